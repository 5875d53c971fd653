#include "core/currency.hpp"

#include <charconv>

namespace brisq::currency::detail {

std::string fixed(double value, int precision) {
    if (precision < 0) precision = 0;
    // Largest double: 309 integral digits; a precision of up to 255 decimals fits as well.
    char buf[640];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
    if (res.ec != std::errc{}) return std::string{};
    return std::string(buf, res.ptr);
}

}  // namespace brisq::currency::detail

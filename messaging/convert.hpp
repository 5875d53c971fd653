#pragma once

// Conversions of the catalogue's value constructors into the base's number. None fails:
// they truncate and narrow.

#include <chrono>
#include <cmath>
#include <cstdint>

#include "core/currency.hpp"

namespace brisq::messaging::convert {

// Keeps the low 32 bits, two's complement: 2^31 seconds goes out as -2147483648.
constexpr std::int32_t narrow(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

template <class E>
constexpr std::int32_t code(E e) {
    return static_cast<std::int32_t>(e);
}

// Whole dollars toward zero; NaN, infinities and anything outside 32 bits give INT32_MIN.
// Checked explicitly: the plain cast of such a value is undefined.
inline std::int32_t truncate_usd(currency::Currency<currency::USD> const& amount) {
    double const v = static_cast<double>(amount);
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// Time since the epoch cut toward zero.
inline std::int64_t epoch_seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
inline std::int64_t epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace brisq::messaging::convert

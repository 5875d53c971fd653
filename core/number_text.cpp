/*
 * Gives the C library's verdict for fields that the header's from_chars path does not settle.
 * strtod and strtoull read from `first` to wherever the number ends, and their outcome becomes the
 * exceptions std::stod and std::stoull throw.
 */
#include "core/number_text.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace brisq::number_text::detail {

// errno is the caller's again afterwards unless the conversion itself set it, as the
// standard conversions leave it.
double c_library_double(char const* first, char const* name) {
    char* end = nullptr;
    int const saved = errno;
    // Cleared first, so that an ERANGE seen afterwards can only come from this conversion.
    errno = 0;
    double const value = std::strtod(first, &end);
    bool const range = errno == ERANGE;
    if (errno == 0) errno = saved;
    if (end == first) throw std::invalid_argument(name);
    if (range) throw std::out_of_range(name);
    return value;
}

std::uint64_t c_library_uint64(char const* first, char const* name) {
    static_assert(sizeof(unsigned long long) == sizeof(std::uint64_t));
    char* end = nullptr;
    int const saved = errno;
    errno = 0;
    unsigned long long const value = std::strtoull(first, &end, 10);
    bool const range = errno == ERANGE;
    if (errno == 0) errno = saved;
    if (end == first) throw std::invalid_argument(name);
    if (range) throw std::out_of_range(name);
    return value;
}

}  // namespace brisq::number_text::detail

#pragma once

// Numbers read from the text other processes send (order-book lines, order arrays and
// updates), with exactly the verdicts of std::stod and std::stoull: leading blanks skipped,
// a sign, the hex and nan/inf forms, the longest number taken and the rest of the field
// ignored; std::invalid_argument when no number starts the field, std::out_of_range when
// the value overflows or (for floats) is subnormal or underflows to zero.
//
// The plain decimal forms that make up nearly every field are read with std::from_chars,
// which rounds the same way; whatever it does not settle on its own (blanks, '+', hex,
// nan/inf, results at the edges of the range, errors) goes to the C library's reading,
// whose verdict stands.
//
// A field is [first, last). The text must go on NUL-terminated at or after `last`, and the
// byte at `last` must not continue a number (a separator, or the terminating NUL): the C
// library then stops where it would for the field cut out on its own.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

namespace brisq::number_text {

namespace detail {
double c_library_double(char const* first, char const* name);
std::uint64_t c_library_uint64(char const* first, char const* name);

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional '-', then digits (not "0x") or a point and a digit.
inline bool plain_decimal(char const* p, char const* last) {
    if (p != last && *p == '-') ++p;
    if (p == last) return false;
    if (is_digit(*p)) return !(*p == '0' && p + 1 != last && (p[1] == 'x' || p[1] == 'X'));
    return *p == '.' && p + 1 != last && is_digit(p[1]);
}
}  // namespace detail

// `name` is the text of the exceptions, as the standard conversions name themselves.
inline double read_double(char const* first, char const* last, char const* name = "stod") {
    if (detail::plain_decimal(first, last)) {
        double value = 0;
        auto const res = std::from_chars(first, last, value);
        // A zero here had only zero digits; a subnormal or infinite result is left to the C
        // library, whose range verdict is the one kept.
        if (res.ec == std::errc{} && (value == 0 || std::isnormal(value))) return value;
    }
    return detail::c_library_double(first, name);
}

inline double read_double(std::string const& text, char const* name = "stod") {
    return read_double(text.data(), text.data() + text.size(), name);
}

inline std::uint64_t read_uint64(char const* first, char const* last, char const* name = "stoull") {
    if (first != last && detail::is_digit(*first)) {
        std::uint64_t value = 0;
        auto const res = std::from_chars(first, last, value);
        if (res.ec == std::errc{}) return value;
    }
    return detail::c_library_uint64(first, name);
}

inline std::uint64_t read_uint64(std::string const& text, char const* name = "stoull") {
    return read_uint64(text.data(), text.data() + text.size(), name);
}

}  // namespace brisq::number_text

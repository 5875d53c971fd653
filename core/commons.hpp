#pragma once

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/currency.hpp"

namespace brisq::commons {

// Installation root: configuration files and the web application lie under it.
inline const std::string PATH = "/etc/brisq-ng/";
inline const std::string SERVICES_DIR = "/usr/lib/systemd/system/";

// Values a module's countdown field holds instead of the seconds left.
inline constexpr std::chrono::seconds TIMER_VALUE_READY{0};
inline constexpr std::chrono::seconds TIMER_VALUE_DISARMED{-1};
inline constexpr std::chrono::seconds TIMER_VALUE_EXECUTING{-2};

// White space: space, tab, line feed, vertical tab, form feed, carriage return.
void ltrim(std::string& text);
void rtrim(std::string& text);
void trim(std::string& text);
std::string rtrims(std::string text);
// Only the ASCII letters change; every other byte stays.
std::string uppercase(std::string text);
std::string lowercase(std::string text);

// Fixed notation with exactly `precision` decimals (nan, inf and -inf as such).
// The amount form, which writes "Infinity", is declared with the amounts.
std::string to_string_with_precision(double value, int const& precision);
// Rounds the way the fixed notation does (0.125 -> 0.12, 0.375 -> 0.38).
double force_round(double value, int const& precision);

// Local time "%d.%m.%y %T", without milliseconds.
std::string time_point_to_str(std::chrono::system_clock::time_point t);
// UTC "%FT%T.mmmZ".
std::string time_point_to_gmt_timestamp(std::chrono::system_clock::time_point t);
// The same, appended to `out`; cheap enough for millions of cells.
void append_gmt_timestamp(std::string& out, std::chrono::system_clock::time_point t);

template <class To, class From>
constexpr To bit_cast(From const& value) {
    return std::bit_cast<To>(value);
}

// The value's bytes in memory order (least significant first for integers here).
template <class T>
constexpr std::array<std::uint8_t, sizeof(T)> convert_to_bytes(T const& value) {
    return bit_cast<std::array<std::uint8_t, sizeof(T)>>(value);
}

}  // namespace brisq::commons

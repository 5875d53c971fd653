/*
 * Holds text helpers for trimming, ASCII case and fixed decimals, and two time formats. Local time
 * goes through localtime_r and strftime. The UTC timestamp is built by calendar arithmetic
 * straight into a fixed buffer. Fixed notation comes from the currency formatter, and force_round
 * parses that text back so the rounded double equals what gets printed.
 */
#include "core/commons.hpp"

#include <charconv>
#include <ctime>

namespace brisq::commons {

namespace {
constexpr char const* white = " \t\n\v\f\r";

// Whole seconds (floored) and the milliseconds within them, 0-999.
std::pair<std::time_t, int> split(std::chrono::system_clock::time_point t) {
    // Floors rather than truncates, so times before the epoch keep the milliseconds in 0-999: 1.5
    // s before the epoch gives -2 s and 500 ms.
    auto const secs = std::chrono::floor<std::chrono::seconds>(t);
    auto const ms = std::chrono::floor<std::chrono::milliseconds>(t) - secs;
    return {static_cast<std::time_t>(secs.time_since_epoch().count()), static_cast<int>(ms.count())};
}
}  // namespace

// On an empty or all-white string find_first_not_of gives npos, and erase(0, npos) empties it.
void ltrim(std::string& text) { text.erase(0, text.find_first_not_of(white)); }

void rtrim(std::string& text) {
    auto const last = text.find_last_not_of(white);
    // With no non-white byte everything is erased; otherwise the text is kept through its last
    // non-white byte.
    text.erase(last == std::string::npos ? 0 : last + 1);
}

void trim(std::string& text) {
    rtrim(text);
    ltrim(text);
}

std::string rtrims(std::string text) {
    rtrim(text);
    return text;
}

std::string uppercase(std::string text) {
    for (auto& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string lowercase(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string to_string_with_precision(double value, int const& precision) {
    return currency::detail::fixed(value, precision);
}

double force_round(double value, int const& precision) {
    // Read back locale-independently, as the text was written.
    std::string const text = to_string_with_precision(value, precision);
    double out = value;
    // If the parse fails, from_chars leaves out untouched, so the value comes back unrounded.
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

std::string time_point_to_str(std::chrono::system_clock::time_point t) {
    std::time_t const secs = split(t).first;
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[64];
    // strftime returns 0 when the text does not fit, which would give an empty string; the
    // 17-character form fits in 64 bytes.
    return std::string(buf, std::strftime(buf, sizeof buf, "%d.%m.%y %T", &tm));
}

std::string time_point_to_gmt_timestamp(std::chrono::system_clock::time_point t) {
    std::string out;
    append_gmt_timestamp(out, t);
    return out;
}

void append_gmt_timestamp(std::string& out, std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Calendar arithmetic instead of gmtime_r and strftime: no time zone lookup, no locale.
    // A nanosecond time point spans the years 1677 to 2262, always four digits.
    auto const ms = floor<milliseconds>(t);
    auto const day = floor<days>(ms);
    year_month_day const date{day};
    // The day is floored, so the time since midnight is never negative, even before the epoch.
    hh_mm_ss const time{ms - day};
    // Writes exactly `width` digits from the right, padding with zeros: 7 at width 2 becomes "07".
    auto put = [](char* at, unsigned value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
    };
    // The separators are fixed in the template and only the digits are overwritten; there is no
    // terminator, since all 24 bytes are appended.
    char buf[24] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', 'T', '0',
                    '0', ':', '0', '0', ':', '0', '0', '.', '0', '0', '0', 'Z'};
    put(buf, static_cast<unsigned>(static_cast<int>(date.year())), 4);
    put(buf + 5, static_cast<unsigned>(date.month()), 2);
    put(buf + 8, static_cast<unsigned>(date.day()), 2);
    put(buf + 11, static_cast<unsigned>(time.hours().count()), 2);
    put(buf + 14, static_cast<unsigned>(time.minutes().count()), 2);
    put(buf + 17, static_cast<unsigned>(time.seconds().count()), 2);
    put(buf + 20, static_cast<unsigned>(time.subseconds().count()), 3);
    out.append(buf, sizeof buf);
}

}  // namespace brisq::commons

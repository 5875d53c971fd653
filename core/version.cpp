/*
 * Produces the build number and the revision text: as_string prefers the number given by the build
 * system and otherwise derives one from the compiler's __DATE__ and __TIME__ through
 * from_build_date, computing it once and keeping it for every later call.
 */
#include "core/version.hpp"

#include <array>

// The build system passes both from the checked-out revision; outside a git checkout
// the build number falls back to this file's compile date and time.
#ifndef BQ_BUILD_NUMBER
#define BQ_BUILD_NUMBER ""
#endif
#ifndef BQ_COMMIT
#define BQ_COMMIT "00000000"
#endif

namespace brisq::version {

// Trace for "Feb  3 2025" and "14:07:59": month "Feb" becomes "02", the extra space before the day
// is skipped, day "3" is padded to "03", year "2025" shortens to "25", and the result is
// "25.02.03.1407".
std::string from_build_date(std::string_view date, std::string_view time) {
    auto const first = date.find(' ');
    if (first == std::string_view::npos) return "UNKNOWN";
    std::string month(date.substr(0, first));
    static constexpr std::array<std::string_view, 12> names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // An unknown month name is kept as written.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (month == names[i]) month = std::string(i < 9 ? "0" : "") + std::to_string(i + 1);

    std::string_view rest = date.substr(first + 1);
    auto const lead = rest.find_first_not_of(" \t\n\v\f\r");
    rest = lead == std::string_view::npos ? std::string_view{} : rest.substr(lead);
    auto const second = rest.find(' ');
    if (second == std::string_view::npos) return "UNKNOWN";
    std::string day(rest.substr(0, second));
    if (day.size() == 1) day = "0" + day;
    std::string_view const year = rest.substr(second + 1);
    std::string_view const yy = year.size() >= 4 ? year.substr(2, 2) : year;
    std::string_view const hh = time.substr(0, 2);
    std::string_view const mm = time.size() >= 5 ? time.substr(3, 2) : std::string_view{};

    std::string out;
    out.append(yy).append(".").append(month).append(".").append(day).append(".").append(hh).append(mm);
    return out;
}

std::string as_string() {
    // A non-empty BQ_BUILD_NUMBER wins; the static is initialised on the first call only.
    static std::string const number = *BQ_BUILD_NUMBER ? std::string(BQ_BUILD_NUMBER)
                                                        : from_build_date(__DATE__, __TIME__);
    return number;
}

std::string commit() { return BQ_COMMIT; }

}  // namespace brisq::version

#pragma once

// Number texts at the edges of what the order and order-book decoders take, each with the
// verdict it gets: the value read, or the standard conversion error. The decoders read a
// number the way the C library's strtod/strtoull do in the classic locale (leading blanks
// skipped, a sign, hex and nan/inf forms, the longest number taken and the rest ignored,
// an out-of-range or subnormal result refused), and these rows pin that down.
//
// No text holds a separator byte or the readable stand-ins "|", "^" and "~".

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace brisq::test::number_texts {

enum class verdict { value, invalid, range };

struct amount_case {
    std::string text;
    verdict outcome;
    double value = 0;  // for verdict::value; a NaN matches any NaN of the same sign
};

inline std::vector<amount_case> const& amount_cases() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    static std::vector<amount_case> const cases = {
        {"", verdict::invalid},
        {" ", verdict::invalid},
        {" 12.5", verdict::value, 12.5},
        {"\t\n\v\f\r7", verdict::value, 7},
        {"+3.5", verdict::value, 3.5},
        {"-3.5", verdict::value, -3.5},
        {"+-1", verdict::invalid},
        {"- 1", verdict::invalid},
        {"+", verdict::invalid},
        {"-", verdict::invalid},
        {"nan", verdict::value, nan},
        {"-NaN", verdict::value, -nan},
        {"nan(12_a)", verdict::value, nan},
        {"nanx", verdict::value, nan},
        {"na", verdict::invalid},
        {"inf", verdict::value, inf},
        {"+inf", verdict::value, inf},
        {"-Infinity", verdict::value, -inf},
        {"INFINIT", verdict::value, inf},
        {"0x10", verdict::value, 16},
        {"0x1p4", verdict::value, 16},
        {"-0X.8", verdict::value, -0.5},
        {" 0x1A", verdict::value, 26},
        {"0x", verdict::value, 0},
        {"0xg", verdict::value, 0},
        {"1e2", verdict::value, 100},
        {"1E+2", verdict::value, 100},
        {"25e-1", verdict::value, 2.5},
        {"1e", verdict::value, 1},
        {"1e+", verdict::value, 1},
        {".5", verdict::value, 0.5},
        {"-.5", verdict::value, -0.5},
        {"5.", verdict::value, 5},
        {"1.e1", verdict::value, 10},
        {".", verdict::invalid},
        {"e5", verdict::invalid},
        {".e5", verdict::invalid},
        {"1e999", verdict::range},
        {"-1e999", verdict::range},
        {"1.7976931348623159e308", verdict::range},
        {"1.7976931348623157e308", verdict::value, 1.7976931348623157e308},
        {"1e-400", verdict::range},
        {"1e-310", verdict::range},                   // subnormal
        {"2.2250738585072011e-308", verdict::range},  // rounds to the largest subnormal
        {"2.2250738585072014e-308", verdict::value, 2.2250738585072014e-308},
        {"0e999999", verdict::value, 0},
        {"0.000000", verdict::value, 0},
        {"-0", verdict::value, -0.0},
        {"12abc", verdict::value, 12},
        {"1,5", verdict::value, 1},
        {"27000.123456", verdict::value, 27000.123456},
        {"0.1000000000000000055511151231257827021181583404541015625", verdict::value, 0.1},
        {"000000000000000000000000000001.5", verdict::value, 1.5},
        {"123456789012345678901234567890", verdict::value, 1.2345678901234568e29},
        {"9007199254740993", verdict::value, 9007199254740992.0},  // a tie, rounded to even
    };
    return cases;
}

struct stamp_case {
    std::string text;
    verdict outcome;
    std::uint64_t value = 0;
};

inline std::vector<stamp_case> const& stamp_cases() {
    static std::vector<stamp_case> const cases = {
        {"", verdict::invalid},
        {" ", verdict::invalid},
        {"x", verdict::invalid},
        {"-", verdict::invalid},
        {"- 1", verdict::invalid},
        {"1700000000000", verdict::value, 1700000000000u},
        {" 5", verdict::value, 5},
        {"+5", verdict::value, 5},
        {"-1", verdict::value, 18446744073709551615u},  // negated in unsigned arithmetic
        {"-18446744073709551615", verdict::value, 1},
        {"-0", verdict::value, 0},
        {"18446744073709551615", verdict::value, 18446744073709551615u},
        {"18446744073709551616", verdict::range},
        {"-18446744073709551616", verdict::range},
        {"99999999999999999999", verdict::range},
        {"0x10", verdict::value, 0},
        {"5.9", verdict::value, 5},
        {"1e3", verdict::value, 1},
        {"007", verdict::value, 7},
    };
    return cases;
}

// Runs `read` (which returns the number or throws) and checks it against the case. An
// amount type that keeps no negative zero reads "-0" as 0: `zero_sign` false allows it.
template <class Case, class Read>
void expect_verdict(Case const& c, Read&& read, bool zero_sign = true) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    switch (c.outcome) {
        case verdict::invalid:
            EXPECT_THROW(read(), std::invalid_argument);
            break;
        case verdict::range:
            EXPECT_THROW(read(), std::out_of_range);
            break;
        case verdict::value: {
            try {
                auto const got = read();
                if constexpr (std::is_floating_point_v<std::remove_cvref_t<decltype(got)>>) {
                    if (std::isnan(c.value)) {
                        EXPECT_TRUE(std::isnan(got)) << got;
                    } else {
                        EXPECT_EQ(got, c.value);
                    }
                    if (zero_sign || got != 0) {
                        EXPECT_EQ(std::signbit(got), std::signbit(c.value));
                    }
                } else {
                    EXPECT_EQ(got, c.value);
                }
            } catch (std::exception const& e) {
                ADD_FAILURE() << "threw " << e.what();
            }
            break;
        }
    }
}

}  // namespace brisq::test::number_texts

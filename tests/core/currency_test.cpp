/*
 * Tests the value rules of Currency<Tag>: per-tag precision and labels, and comparisons that scale
 * and truncate by the left operand's precision. It also covers NaN and infinity, which operations
 * carry precision, text forms, and rounding to int32.
 */
#include <gtest/gtest.h>

#include <limits>
#include <type_traits>

#include "core/currency.hpp"

namespace {

using namespace brisq::currency;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// An amount of one unit must not turn into another unit by accident.
static_assert(!std::is_constructible_v<Currency<USD>, Currency<CONT>>);
// Construction from, or assignment of, another tag's amount must not compile.
static_assert(!std::is_assignable_v<Currency<USD>&, Currency<ASSET>>);

TEST(Currency, TagDefaults) {
    EXPECT_EQ(Currency<USD>().precision(), 2);
    // The multiplier is ten to the power of the precision: 2 gives 100, and 8 gives 100000000.
    EXPECT_EQ(Currency<USD>().multiplier(), 100);
    for (auto p : {Currency<ASSET>().precision(), Currency<CONT>().precision(), Currency<PTS>().precision(),
                   Currency<NPTS>().precision(), Currency<PERCENT>().precision()})
        EXPECT_EQ(p, 8);
    EXPECT_EQ(Currency<CONT>().multiplier(), 100000000);
    EXPECT_EQ(Currency<PTS>().as_string(true), "0.00000000 PTS");
    EXPECT_EQ(Currency<NPTS>().as_string(true), "0.00000000 NPTS");
}

// Comparisons scale by the left multiplier and truncate toward zero. 10.009 gives 1000.9, kept as
// 1000, which equals 10.0, so 10.009 is not above 10.0, while 10.01 gives 1001.
TEST(Currency, ComparisonTruncatesAtLeftPrecision) {
    Currency<USD> const a(2.51);
    EXPECT_TRUE(a == 2.5);  // 250.99999999999997 truncates to 250
    EXPECT_TRUE(Currency<USD>(10.009) == 10.0);
    EXPECT_TRUE(Currency<USD>(-10.019) == -10.01);  // toward zero below zero as well
    EXPECT_FALSE(Currency<USD>(-10.019) == -10.02);
    EXPECT_TRUE(Currency<USD>(10.0) < 10.01);
    EXPECT_FALSE(Currency<USD>(10.0) < 10.009);
    EXPECT_TRUE(Currency<USD>(0.009) == 0.0);
    // 0.009 scales to 0.9, which rounds to 1, while 0.004 gives 0.4, which rounds to 0.
    EXPECT_FALSE(Currency<USD>(0.009).isZero());  // isZero rounds, comparisons truncate
    EXPECT_TRUE(Currency<USD>(0.004).isZero());
    EXPECT_TRUE(Currency<USD>(0.01) != 0.0);
}

// With the fine side on the left, both scale by 10^8, and 100100000 differs from 100000000. With
// the coarse side on the left, both scale by 100, and 100.1 truncates to 100, so they match.
TEST(Currency, EqualityIsAsymmetricAcrossPrecisions) {
    Currency<USD> fine;
    fine.set_precision(8);
    fine = 1.001;
    Currency<USD> const coarse(1.0);
    EXPECT_FALSE(fine == coarse);
    EXPECT_TRUE(coarse == fine);
    EXPECT_TRUE(fine != coarse);
}

// Unlike IEEE rules, NaN equals NaN, and both <= and >= hold between NaNs. Against any number,
// every ordering is false and only != is true.
TEST(Currency, SpecialValues) {
    Currency<USD> const n(NaN);
    EXPECT_TRUE(n == Currency<USD>(NaN));
    EXPECT_TRUE(n <= NaN);
    EXPECT_TRUE(n >= NaN);
    EXPECT_FALSE(n < NaN);
    EXPECT_FALSE(n > NaN);
    EXPECT_FALSE(n != NaN);
    for (double v : {0.0, 10.0, INF, -INF}) {
        EXPECT_FALSE(n == v);
        EXPECT_FALSE(n < v);
        EXPECT_FALSE(n <= v);
        EXPECT_FALSE(n > v);
        EXPECT_FALSE(n >= v);
        EXPECT_TRUE(n != v);
        EXPECT_FALSE(Currency<USD>(v) >= NaN);
    }
    EXPECT_TRUE(Currency<USD>(10.0) < INF);
    EXPECT_TRUE(Currency<USD>(INF) > 10.0);
    EXPECT_TRUE(Currency<USD>(INF) >= INF);
    EXPECT_FALSE(Currency<USD>(-INF) > INF);
    EXPECT_TRUE(n.isNaN() && !n.isValidNumber() && n.isNotZero());
    EXPECT_TRUE(Currency<USD>(-INF).isInfinity());
    EXPECT_FALSE(Currency<USD>(INF).isZero());
}

// Scaled values beyond the signed 64-bit range used to be an undefined conversion;
// they now compare by their truncated scaled doubles.
TEST(Currency, OutOfRangeFiniteValuesCompareSensibly) {
    Currency<ASSET> const huge(1e12);  // 1e20 scaled
    EXPECT_TRUE(huge == 1e12);
    EXPECT_TRUE(huge > 9e11);
    EXPECT_TRUE(huge < 2e12);
    EXPECT_TRUE(Currency<ASSET>(-1e12) < 1.0);
    EXPECT_TRUE(Currency<ASSET>(1.0) > -1e12);  // one side in range, one not
    // Scaled by 100 these are 1e302 and 1e301, still far apart.
    EXPECT_FALSE(Currency<USD>(1e300) == 1e299);
    EXPECT_TRUE(Currency<USD>(std::numeric_limits<double>::max()) > 0.0);
}

// Assignment takes only the value: the target keeps precision 8 and its multiplier. A unit set
// earlier also stays, so 1.5 prints as "1.50 USD". Copy construction carries the precision along.
TEST(Currency, AssignmentCopiesValueOnly) {
    Currency<USD> const source(3.14159);
    Currency<USD> target;
    target.set_precision(8);
    target = source;
    EXPECT_EQ(target.precision(), 8);
    EXPECT_EQ(target.multiplier(), 100000000);
    EXPECT_DOUBLE_EQ(static_cast<double>(target), 3.14159);
    Currency<USD> copy(target);
    EXPECT_EQ(copy.precision(), 8);
    Currency<USD> other(source);
    EXPECT_EQ(other.precision(), 2);

    Currency<ASSET> price;
    price.set_precision(2);
    price.set_unit(titles::USD);
    price = Currency<ASSET>(1.5);
    EXPECT_EQ(price.as_string(true), "1.50 USD");

    Currency<USD> neg;
    neg = -0.0;  // assignment keeps the sign, construction does not
    EXPECT_EQ(neg.as_string(), "-0.00");
    EXPECT_EQ(Currency<USD>(-0.0).as_string(), "0.00");
    EXPECT_EQ(Currency<USD>(std::int64_t{0}).as_string(), "0.00");
}

// Each result takes the left operand's precision, so b + a has 2, and a += b returns an amount
// with a's precision of 4.
TEST(Currency, ArithmeticTakesLeftOperandSettings) {
    Currency<USD> a(10.0);
    a.set_precision(4);
    Currency<USD> const b(2.5);
    auto sum = a + b;
    EXPECT_EQ(sum.precision(), 4);
    EXPECT_EQ(sum.as_string(), "12.5000");
    EXPECT_EQ((b + a).precision(), 2);
    EXPECT_DOUBLE_EQ(static_cast<double>(a - b), 7.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(a * 3), 30.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(a / 4.0), 2.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(a / b), 4.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(Currency<USD>(-3.0).abs()), 3.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(a + 1), 11.0);
    auto r = a += b;
    EXPECT_DOUBLE_EQ(static_cast<double>(a), 12.5);
    EXPECT_EQ(r.precision(), 4);
    a -= b;
    EXPECT_DOUBLE_EQ(static_cast<double>(a), 10.0);
    EXPECT_TRUE((Currency<USD>(1.0) + NaN).isNaN());
    EXPECT_TRUE((Currency<USD>(1.0) / 0.0).isInfinity());
}

TEST(Currency, TextForms) {
    // A default ASSET amount is labelled "NTN".
    EXPECT_EQ(Currency<ASSET>().as_string(true), "0.00000000 NTN");
    EXPECT_EQ(Currency<USD>(1234.5).as_string(true), "1234.50 USD");
    EXPECT_EQ(Currency<PERCENT>(0.05).as_string(true), "0.05000000 %");
    EXPECT_EQ(Currency<USD>(-0.0).as_string(true), "0.00 USD");
    EXPECT_EQ(Currency<USD>(2.675).as_string(), "2.67");  // exact binary value rounds down
    // 1.005 is stored slightly below itself, so it rounds to "1.00". The string cast carries no
    // unit label.
    EXPECT_EQ(static_cast<std::string>(Currency<USD>(1.005)), "1.00");
    EXPECT_EQ(Currency<USD>(1234567.891).as_string(), "1234567.89");
    EXPECT_EQ(Currency<USD>(INF).as_string(true), "inf USD");
    EXPECT_EQ(Currency<USD>(-INF).as_string(false), "-inf");
    EXPECT_EQ(Currency<USD>(NaN).as_string(true), "nan USD");
    // The sign of NaN is kept in the text.
    EXPECT_EQ(Currency<USD>(-NaN).as_string(), "-nan");
    Currency<USD> whole(7.6);
    // Precision 0 rounds to a whole number, so 7.6 prints as "8".
    whole.set_precision(0);
    EXPECT_EQ(whole.as_string(), "8");

    using brisq::commons::to_string_with_precision;
    // Either infinity prints as "Infinity". Precision -1 gives the amount's own two decimals.
    EXPECT_EQ(to_string_with_precision(Currency<USD>(INF), 2), "Infinity");
    EXPECT_EQ(to_string_with_precision(Currency<USD>(-INF), -1), "Infinity");
    EXPECT_EQ(to_string_with_precision(Currency<USD>(1.5), -1), "1.50");
    EXPECT_EQ(to_string_with_precision(Currency<USD>(1.5), 4), "1.5000");
    EXPECT_EQ(to_string_with_precision(Currency<USD>(NaN), 2), "nan");
}

// Halves round away from zero, NaN gives 0, and values past the int32 range clamp to its ends.
// 2147483646.6 rounds to 2147483647, which is INT32_MAX.
TEST(Currency, IntConversionRoundsHalvesAwayFromZero) {
    struct Case {
        double in;
        std::int32_t out;
    };
    for (auto c : {Case{2.5, 3}, Case{-2.5, -3}, Case{2.4999, 2}, Case{-0.5, -1}, Case{0.0, 0},
                   Case{NaN, 0}, Case{1e12, INT32_MAX}, Case{-1e12, INT32_MIN}, Case{INF, INT32_MAX},
                   Case{-INF, INT32_MIN}, Case{2147483646.6, INT32_MAX}})
        EXPECT_EQ(static_cast<std::int32_t>(Currency<USD>(c.in)), c.out) << c.in;
}

}  // namespace

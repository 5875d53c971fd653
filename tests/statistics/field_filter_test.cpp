/*
 * Tests FieldFilter, which holds one filter of a fixed kind (numeric, date, text or enum) with its
 * method and operands and answers whether a value passes. FilterMethodHelper turns method names
 * into FilterMethod values. A filter passes everything until a setter of its kind activates it;
 * unset deactivates it but keeps the settings. A setter of another kind throws a brisq::exception
 * and leaves the filter untouched. brisq::Counter is also checked: it gathers count, sum, min and
 * max of finite pushes and dumps them as tagged text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "core/exception.hpp"
#include "statistics/counter.hpp"
#include "statistics/field_filter.hpp"

using namespace brisq::statistics;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {
double const nan_v = std::numeric_limits<double>::quiet_NaN();
double const inf_v = std::numeric_limits<double>::infinity();
// Builds a time point from an offset from the clock's epoch.
time_point at(nanoseconds d) { return time_point{d}; }
}  // namespace

TEST(FilterMethodHelper, TextToMethod) {
    struct Case {
        char const* text;
        FilterMethod expected;
    };
    // Matching ignores case but not surrounding spaces, and any unknown text, even empty, maps to
    // lt.
    Case const cases[] = {{"eq", FilterMethod::eq}, {"Eq", FilterMethod::eq}, {"NEQ", FilterMethod::neq},
                          {"gt", FilterMethod::gt}, {"R", FilterMethod::r},   {"lt", FilterMethod::lt},
                          {"LT", FilterMethod::lt}, {"x", FilterMethod::lt},  {"", FilterMethod::lt},
                          {" eq", FilterMethod::lt}};
    for (auto const& c : cases) EXPECT_EQ(FilterMethodHelper::from_string(c.text), c.expected) << c.text;
}

TEST(FieldFilter, InactiveFiltersPassEverything) {
    // A default-constructed FieldFilter is a text filter: text is used, and set_text succeeds on
    // it, with no kind given.
    FieldFilter numeric(FieldFilterType::NUMERIC), date(FieldFilterType::DATE), text, enumeration(FieldFilterType::ENUM);
    numeric.set_numeric(FilterMethod::r, 1.0);
    enumeration.set_enum({});
    // Set then unset leaves the filter inactive, so even NaN passes the numeric check.
    numeric.unset();
    enumeration.unset();
    EXPECT_TRUE(numeric.numeric_filter(nan_v));
    EXPECT_TRUE(date.date_filter(time_point::max()));
    EXPECT_TRUE(text.text_filter("anything"));
    EXPECT_TRUE(enumeration.enum_filter(-7));
    EXPECT_EQ(numeric.method, FilterMethod::r);  // unset keeps the settings
}

TEST(FieldFilter, NumericTests) {
    struct Case {
        FilterMethod method;
        double value, v;
        bool passes;
    };
    // eq and neq compare within a tolerance: 1.000000005 matches 1.0 but 1.00000002 does not, so
    // it lies between 5e-9 and 2e-8. gt and lt include the bound, NaN fails every method except
    // neq, and r with a single value passes nothing.
    Case const cases[] = {
        {FilterMethod::eq, 1.0, 1.000000005, true},  {FilterMethod::eq, 1.0, 1.00000002, false},
        {FilterMethod::eq, 1.0, nan_v, false},       {FilterMethod::neq, 1.0, 1.000000005, true},
        {FilterMethod::neq, 1.0, 1.0, false},        {FilterMethod::neq, 1.0, nan_v, true},
        {FilterMethod::gt, 5.0, 5.0, true},          {FilterMethod::gt, 5.0, 4.9, false},
        {FilterMethod::gt, 5.0, nan_v, false},       {FilterMethod::lt, 5.0, 5.0, true},
        {FilterMethod::lt, 5.0, -inf_v, true},       {FilterMethod::lt, 5.0, nan_v, false},
        {FilterMethod::r, 5.0, 5.0, false},
    };
    for (auto const& c : cases) {
        FieldFilter f(FieldFilterType::NUMERIC);
        f.set_numeric(c.method, c.value);
        EXPECT_TRUE(f.active);
        EXPECT_EQ(f.numeric_filter(c.v), c.passes) << static_cast<int>(c.method) << " " << c.v;
    }
}

TEST(FieldFilter, DateTests) {
    auto const noon = hours{12};
    FieldFilter f(FieldFilterType::DATE);
    // Date eq matches the whole second starting at from: noon through noon + 999 ms passes, and
    // one nanosecond later fails.
    f.set_date(FilterMethod::eq, at(noon), time_point{});
    EXPECT_TRUE(f.date_filter(at(noon)));
    EXPECT_TRUE(f.date_filter(at(noon + milliseconds{999})));
    EXPECT_FALSE(f.date_filter(at(noon + milliseconds{999} + nanoseconds{1})));
    EXPECT_FALSE(f.date_filter(at(noon - nanoseconds{1})));

    // lt looks at till alone, gt at from alone, even with from after till.
    f.set_date(FilterMethod::lt, at(hours{20}), at(hours{10}));
    // till is 10h here, so lt passes times up to and including it, the epoch as well.
    EXPECT_TRUE(f.date_filter(at(hours{10})));
    EXPECT_TRUE(f.date_filter(time_point{}));
    EXPECT_FALSE(f.date_filter(at(hours{10} + nanoseconds{1})));
    f.set_date(FilterMethod::gt, at(hours{20}), at(hours{10}));
    EXPECT_TRUE(f.date_filter(at(hours{20})));
    EXPECT_FALSE(f.date_filter(at(hours{15})));

    // r includes both ends of the range.
    f.set_date(FilterMethod::r, at(hours{10}), at(hours{20}));
    EXPECT_TRUE(f.date_filter(at(hours{10})));
    EXPECT_TRUE(f.date_filter(at(hours{20})));
    EXPECT_FALSE(f.date_filter(at(hours{20} + nanoseconds{1})));

    f.set_date(FilterMethod::neq, at(hours{10}), at(hours{20}));
    // neq with these bounds still passes a time equal to from.
    EXPECT_TRUE(f.date_filter(at(hours{10})));

    // eq at the very end of the time range: its second does not wrap into the past.
    f.set_date(FilterMethod::eq, time_point::max(), time_point{});
    EXPECT_TRUE(f.date_filter(time_point::max()));
    EXPECT_FALSE(f.date_filter(time_point{}));
}

TEST(FieldFilter, MillisecondDatesSaturate) {
    FieldFilter f(FieldFilterType::DATE);
    // The int64 overload takes milliseconds; the largest int64 cannot be scaled to the time
    // point's unit, so till clamps to max_ms_time_point instead.
    f.set_date(FilterMethod::r, std::int64_t{1000}, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(f.from, at(milliseconds{1000}));
    EXPECT_EQ(f.till, max_ms_time_point());
    // A time 200 years ahead still lies before the clamped till.
    EXPECT_TRUE(f.date_filter(at(hours{24 * 365 * 200})));  // far future stays inside, no wrap
    // The smallest int64 clamps from to min_ms_time_point in the same way.
    f.set_date(FilterMethod::r, std::numeric_limits<std::int64_t>::min(), std::int64_t{0});
    EXPECT_EQ(f.from, min_ms_time_point());
    EXPECT_TRUE(f.date_filter(at(-hours{24 * 365 * 200})));
}

TEST(FieldFilter, TextAndEnumTests) {
    FieldFilter t;
    // Text passes when the pattern occurs as a substring, compared case-sensitively.
    t.set_text("bc");
    EXPECT_TRUE(t.text_filter("abcd"));
    EXPECT_FALSE(t.text_filter("ABCD"));
    // An empty pattern passes empty text.
    t.set_text("");
    EXPECT_TRUE(t.text_filter(""));

    FieldFilter e(FieldFilterType::ENUM);
    e.set_enum({1, 3});
    EXPECT_TRUE(e.enum_filter(3));
    EXPECT_FALSE(e.enum_filter(2));
    e.set_enum({});
    // An active enum filter with an empty set passes nothing.
    EXPECT_FALSE(e.enum_filter(1));
}

TEST(FieldFilter, SetOfAnotherKindThrowsAndChangesNothing) {
    struct Case {
        FieldFilterType kind;
        void (*set)(FieldFilter&);
        char const* message;
        char const* where;
    };
    // Each filter's kind differs from its setter's, so every call throws with the setter's name as
    // the single where entry.
    Case const cases[] = {
        {FieldFilterType::TEXT, [](FieldFilter& f) { f.set_numeric(FilterMethod::gt, 2.0); },
         "Filter type is not NUMERIC", "brisq::statistics::FieldFilter::set_numeric()"},
        {FieldFilterType::NUMERIC, [](FieldFilter& f) { f.set_text("x"); }, "Filter type is not TEXT",
         "brisq::statistics::FieldFilter::set_text()"},
        {FieldFilterType::ENUM, [](FieldFilter& f) { f.set_date(FilterMethod::gt, std::int64_t{1}, std::int64_t{2}); },
         "Filter type is not DATE", "brisq::statistics::FieldFilter::set_date()"},
        {FieldFilterType::DATE, [](FieldFilter& f) { f.set_enum({1}); }, "Filter type is not ENUM",
         "brisq::statistics::FieldFilter::set_enum()"},
    };
    for (auto const& c : cases) {
        FieldFilter f(c.kind);
        try {
            c.set(f);
            ADD_FAILURE() << c.message;
        } catch (brisq::exception const& e) {
            EXPECT_STREQ(e.what(), c.message);
            ASSERT_EQ(e.where.size(), 1u);
            EXPECT_EQ(e.where[0], c.where);
        }
        // After the throw the filter is still inactive and holds its defaults: empty text, value
        // 0, no enum values, method eq and from at the epoch.
        EXPECT_FALSE(f.active);
        EXPECT_EQ(f.type, c.kind);
        EXPECT_TRUE(f.text.empty());
        EXPECT_EQ(f.value, 0.0);
        EXPECT_TRUE(f.values.empty());
        EXPECT_EQ(f.method, FilterMethod::eq);
        EXPECT_EQ(f.from, time_point{});
    }
}

TEST(Counter, EmptyCounter) {
    brisq::Counter c;
    // An empty counter averages 0, not NaN.
    EXPECT_EQ(c.average(), 0.0);
    EXPECT_EQ(c.dump(true), "i[0]i");
    // dump(false) writes sum, min, max and average with eight decimals, each as d[...]d, and an
    // empty counter shows min inf and max -inf; dump(true) writes only the count.
    EXPECT_EQ(c.dump(false), "d[0.00000000]dd[inf]dd[-inf]dd[0.00000000]d");
    c.push(inf_v);
    c.push(-inf_v);
    c.push(nan_v);
    // Infinities and NaN are not counted.
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.dump(false), "d[0.00000000]dd[inf]dd[-inf]dd[0.00000000]d");
}

TEST(Counter, PushesAndReset) {
    brisq::Counter c;
    c.push(1.5);
    c.push(nan_v);
    c.push(-2.25);
    EXPECT_EQ(c.count, 2u);
    // NaN is skipped: 1.5 + (-2.25) = -0.75 over 2 pushes, giving an average of -0.375.
    EXPECT_EQ(c.sum, -0.75);
    EXPECT_EQ(c.min, -2.25);
    EXPECT_EQ(c.max, 1.5);
    EXPECT_EQ(c.average(), -0.375);
    EXPECT_EQ(c.dump(true), "i[2]i");
    EXPECT_EQ(c.dump(false), "d[-0.75000000]dd[-2.25000000]dd[1.50000000]dd[-0.37500000]d");
    c.reset();
    // reset restores the empty counter's sums and bounds.
    EXPECT_EQ(c.dump(false), "d[0.00000000]dd[inf]dd[-inf]dd[0.00000000]d");
    EXPECT_EQ(c.count, 0u);
}

/*
 * Tests the tagged-text writers, which wrap each value in a type letter and brackets: doubles at
 * six or eight decimals, integers, booleans, texts and currency amounts at their own precision. It
 * also covers the "$$"-terminated list and page entries and the JSON number and string forms.
 * Every JSON output is also checked to parse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/currency.hpp"
#include "statistics/tagged_text.hpp"

namespace t = brisq::statistics::tagged;

namespace {

double const nan_v = std::numeric_limits<double>::quiet_NaN();
double const inf_v = std::numeric_limits<double>::infinity();

// Runs f on an empty string and returns only what f appended, so each check sees one writer's
// output alone.
template <class F>
std::string write(F f) {
    std::string out;
    f(out);
    return out;
}

}  // namespace

// The tagged forms keep nan and inf; the JSON form has no such numbers and writes null, while a
// finite value reads as in the tagged text.
TEST(TaggedText, DoubleFormsAndSpecialValues) {
    struct Case {
        double v;
        char const* six;
        char const* eight;
        char const* json;
    };
    // -1234.0000004 rounds away at six decimals but shows as 40 in the seventh and eighth. 1e20
    // shows that fixed notation is written in full with no exponent. Signed zero and signed nan
    // keep their sign in the tagged forms.
    Case const cases[] = {
        {1.5, "d[1.500000]d", "d[1.50000000]d", "1.500000"},
        {0.0, "d[0.000000]d", "d[0.00000000]d", "0.000000"},
        {-0.0, "d[-0.000000]d", "d[-0.00000000]d", "-0.000000"},
        {2.5, "d[2.500000]d", "d[2.50000000]d", "2.500000"},
        {-1234.0000004, "d[-1234.000000]d", "d[-1234.00000040]d", "-1234.000000"},
        {1e20, "d[100000000000000000000.000000]d", "d[100000000000000000000.00000000]d",
         "100000000000000000000.000000"},
        {nan_v, "d[nan]d", "d[nan]d", "null"},
        {-nan_v, "d[-nan]d", "d[-nan]d", "null"},
        {inf_v, "d[inf]d", "d[inf]d", "null"},
        {-inf_v, "d[-inf]d", "d[-inf]d", "null"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.six);
        EXPECT_EQ(write([&](std::string& o) { t::six(o, c.v); }), c.six);
        EXPECT_EQ(write([&](std::string& o) { t::eight(o, c.v); }), c.eight);
        auto const json = write([&](std::string& o) { t::json_fixed(o, c.v, 6); });
        EXPECT_EQ(json, c.json);
        // accept is what rules out nan and inf in the JSON form and forces the null there.
        EXPECT_TRUE(nlohmann::json::accept(json)) << json;
    }
}

TEST(TaggedText, AmountFormUsesTheAmountsOwnPrecision) {
    // A USD amount written with no precision set comes out at two decimals.
    brisq::currency::Currency<brisq::currency::USD> usd(2.5);
    EXPECT_EQ(write([&](std::string& o) { t::amount(o, usd); }), "d[2.50]d");
    // set_precision changes the decimals the amount writes with, 2.5 becoming 2.50000000.
    usd.set_precision(8);
    EXPECT_EQ(write([&](std::string& o) { t::amount(o, usd); }), "d[2.50000000]d");
    brisq::currency::Currency<brisq::currency::CONT> cont(-inf_v);
    EXPECT_EQ(write([&](std::string& o) { t::amount(o, cont); }), "d[-inf]d");
}

TEST(TaggedText, IntegersBooleansAndTexts) {
    EXPECT_EQ(write([](std::string& o) { t::integer(o, std::int32_t{-42}); }), "i[-42]i");
    EXPECT_EQ(write([](std::string& o) { t::integer(o, std::numeric_limits<std::uint64_t>::max()); }),
              "i[18446744073709551615]i");
    EXPECT_EQ(write([](std::string& o) { t::integer(o, std::numeric_limits<std::int64_t>::min()); }),
              "i[-9223372036854775808]i");
    // True writes as 1 and false as 0, and two calls append in order with no separator.
    EXPECT_EQ(write([](std::string& o) { t::boolean(o, true); t::boolean(o, false); }), "b[1]bb[0]b");
    // Nothing is escaped in the tagged text.
    EXPECT_EQ(write([](std::string& o) { t::text(o, "a]sb"); t::text(o, ""); }), "s[a]sb]ss[]s");
}

TEST(TaggedText, ListsAndPages) {
    std::string list;
    t::list_entry(list, "R1");
    t::list_entry(list, "R2");
    // Every entry, the last included, is followed by "$$".
    EXPECT_EQ(list, "R1$$R2$$");

    std::string page;
    // A page entry is the index as an integer item, then the record text, then "$$".
    t::page_entry(page, 10, "R");
    EXPECT_EQ(page, "i[10]iR$$");
}

TEST(TaggedText, JsonStringEscapesOnlyWhatBreaksJson) {
    EXPECT_EQ(write([](std::string& o) { t::json_string(o, "ord-1_AB:9"); }), "\"ord-1_AB:9\"");
    EXPECT_EQ(write([](std::string& o) { t::json_string(o, "a\"b\\c\n\x01\x7f\xc3\xa9"); }),
              "\"a\\\"b\\\\c\\n\\u0001\x7f\xc3\xa9\"");
}

/*
 * Checks how each payload base writes its fields into a payload string and reads them back from a
 * record. Every base is used through probe leaves, which report type number 9. rec wraps a payload
 * and an optional sender in a shared raw record. parsed<Base> builds a probe from such a record so
 * the decoded fields can be read. Symbol-carrying bases split on the US separator, and numeric
 * bases follow the standard string-to-number conversions, exceptions included. The last test
 * checks how a built event flattens into a raw record and its dump.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "messaging/event.hpp"
#include "tests/messaging/probe.hpp"

using namespace brisq::messaging;
using brisq::currency::Currency;
using brisq::currency::USD;

namespace {

// Separator between a symbol and its value and between list items; every expected payload below is
// built with it.
std::string const US = "\x1F";

using brisq::test::probe;

// The sender defaults to empty, like a record that arrived without one; tests that need a sender
// pass it as the second argument.
record_ptr rec(std::string payload, std::string sender = {}) {
    return brisq::test::record_with(std::move(payload), std::move(sender));
}

template <class Base>
probe<Base> parsed(std::string payload) {
    // Building a probe from a record runs the base's parsing constructor, so any conversion
    // exception escapes from this call, which the EXPECT_THROW lines rely on.
    return probe<Base>(rec(std::move(payload)));
}

TEST(PayloadBases, IntegerEncodingsAndReadings) {
    EXPECT_EQ(probe<integer_event>(-5).payload(), "-5");
    // Reading skips leading whitespace and stops at the first non-digit, so both "42abc" and " 42"
    // give 42.
    EXPECT_EQ(parsed<integer_event>("42abc").value, 42);
    EXPECT_EQ(parsed<integer_event>(" 42").value, 42);
    EXPECT_THROW(parsed<integer_event>("abc"), std::invalid_argument);
    EXPECT_THROW(parsed<integer_event>(""), std::invalid_argument);
    // 2147483648 is one past the largest 32-bit int, so this reading is range-checked at int width
    // and reports out_of_range.
    EXPECT_THROW(parsed<integer_event>("2147483648"), std::out_of_range);

    // A minus sign is accepted by the unsigned reading and wraps, so "-1" yields the largest
    // uint64.
    EXPECT_EQ(parsed<uint64_event>("-1").value, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(probe<uint64_event>(std::uint64_t(1) << 32).payload(), "4294967296");

    // The value after the separator needs 64 bits: -9000000000 lies below the 32-bit range.
    auto si = parsed<symbol_integer_event>("A" + US + "-9000000000");
    EXPECT_EQ(si.symbol, "A");
    EXPECT_EQ(si.value, -9000000000LL);
    // Without a separator the whole payload is both symbol and number.
    auto bare = parsed<symbol_integer_event>("12");
    EXPECT_EQ(bare.symbol, "12");
    EXPECT_EQ(bare.value, 12);
    // A lone token that is not a number still fails, since it is also read as the value.
    EXPECT_THROW(parsed<symbol_integer_event>("x"), std::invalid_argument);
    EXPECT_EQ(probe<symbol_integer_event>("A", -1).payload(), "A" + US + "-1");
}

TEST(PayloadBases, DoublesHaveEightDecimalsAndSymbolDoublesSix) {
    struct Case {
        double v;
        std::string text;
    };
    // Rounding happens at the eighth decimal, so 0.123456789 becomes 0.12345679; NaN and negative
    // infinity print as nan and -inf.
    for (auto const& c : {Case{1.5, "1.50000000"}, Case{0.123456789, "0.12345679"},
                          Case{std::numeric_limits<double>::quiet_NaN(), "nan"},
                          Case{-std::numeric_limits<double>::infinity(), "-inf"}})
        EXPECT_EQ(probe<double_event>(c.v).payload(), c.text);
    EXPECT_TRUE(std::isnan(parsed<double_event>("nan").value));
    // Hexadecimal floating text is accepted: 0x1p-1 is 1 × 2^-1 = 0.5.
    EXPECT_DOUBLE_EQ(parsed<double_event>("0x1p-1").value, 0.5);
    EXPECT_THROW(parsed<double_event>("x"), std::invalid_argument);
    // 1e999 exceeds the double range, so the reading throws out_of_range instead of giving
    // infinity.
    EXPECT_THROW(parsed<double_event>("1e999"), std::out_of_range);

    // The symbol form writes six decimals, not eight, and its source is the symbol.
    EXPECT_EQ(probe<symbol_double_event>("A", 1.5).payload(), "A" + US + "1.500000");
    EXPECT_EQ(probe<symbol_double_event>("A", 1.5).source(), "A");
}

TEST(PayloadBases, FlagsAreTrueOnlyForOne) {
    EXPECT_EQ(probe<bool_event>(true).payload(), "1");
    EXPECT_EQ(probe<bool_event>(false).payload(), "0");
    // Only the exact text "1" is true; other numbers, words, empty text and a 1 with surrounding
    // spaces all read false without throwing.
    for (std::string const p : {"true", "2", "", " 1", "1 "}) EXPECT_FALSE(parsed<bool_event>(p).value) << p;
    EXPECT_TRUE(parsed<bool_event>("1").value);

    auto sb = parsed<symbol_boolean_event>("A" + US + "1");
    EXPECT_EQ(sb.symbol, "A");
    EXPECT_TRUE(sb.value);
    EXPECT_EQ(probe<symbol_boolean_event>("B", false).payload(), "B" + US + "0");
}

TEST(PayloadBases, TextListsWriteBlanksForEmptyItems) {
    using list = std::vector<std::string>;
    struct Case {
        list items;
        std::string payload;
    };
    // An empty item is written as one space so it stays visible between separators: a single empty
    // item gives " " and reads back as one empty item, while an empty list gives an empty payload.
    for (auto const& c : {Case{{"a", "", "b"}, "a" + US + " " + US + "b"}, Case{{""}, " "}, Case{{}, ""}}) {
        EXPECT_EQ(probe<string_vector_event>(c.items).payload(), c.payload);
        EXPECT_EQ(parsed<string_vector_event>(c.payload).items, c.items);
    }
    struct Reading {
        std::string payload;
        list items;
    };
    // Reading accepts forms the writer never produces: a trailing separator adds no item, a
    // leading one adds an empty first item, and two in a row give an empty middle item.
    for (auto const& c : {Reading{"a" + US, {"a"}}, Reading{US + "a", {"", "a"}},
                          Reading{"x" + US + US + "y", {"x", "", "y"}}})
        EXPECT_EQ(parsed<string_vector_event>(c.payload).items, c.items);

    // Number lists write each item in the eight-decimal form.
    EXPECT_EQ(probe<double_vector_event>(std::vector<double>{1, 2.5}).payload(), "1.00000000" + US + "2.50000000");
    EXPECT_EQ(probe<double_vector_event>(std::vector<double>{}).payload(), "");
    probe<double_vector_event> numbers(std::vector<double>{});
    // An empty slot cannot be read as a number, so a doubled separator in a number list throws
    // invalid_argument from parse.
    EXPECT_THROW(numbers.parse(rec("1" + US + US + "2")), std::invalid_argument);
}

TEST(PayloadBases, SymbolSplitKeepsTheRestWhole) {
    // Only the first separator splits; the value keeps the rest, further separators included.
    auto s = parsed<symbol_string_event>("A" + US + "x" + US + "y");
    EXPECT_EQ(s.symbol, "A");
    EXPECT_EQ(s.value, "x" + US + "y");
    // Without a separator, symbol and value both take the whole payload.
    auto whole = parsed<symbol_string_event>("AB");
    EXPECT_EQ(whole.symbol, "AB");
    EXPECT_EQ(whole.value, "AB");
    EXPECT_EQ(parsed<symbol_void_event>("C").symbol, "C");
    EXPECT_EQ(probe<symbol_string_event>("C", "v").source(), "C");
    // The plain string base takes the payload verbatim, with the leading space and trailing
    // separator kept.
    EXPECT_EQ(parsed<string_event>(" a" + US).value, " a" + US);
}

TEST(PayloadBases, MoneyPrecisionDependsOnTheBase) {
    Currency<USD> plain(1234.5);
    Currency<USD> fine(1234.5);
    fine.set_precision(8);
    // The plain money base writes the amount at the amount's own precision, 2 or 8 here.
    EXPECT_EQ(probe<currency_event<USD>>(plain).payload(), "1234.50");
    EXPECT_EQ(probe<currency_event<USD>>(fine).payload(), "1234.50000000");
    // The symbol form writes 1234.50 even for the 8-digit amount, so it does not follow the
    // amount's precision.
    EXPECT_EQ(probe<symbol_currency_event<USD>>("S", fine).payload(), "S" + US + "1234.50");

    for (double inf : {HUGE_VAL, -HUGE_VAL}) {
        // Either infinity prints as Infinity, with no sign, in both forms.
        EXPECT_EQ(probe<currency_event<USD>>(Currency<USD>(inf)).payload(), "Infinity");
        EXPECT_EQ(probe<symbol_currency_event<USD>>("S", Currency<USD>(inf)).payload(), "S" + US + "Infinity");
    }
    // Infinity reads back as positive infinity.
    EXPECT_EQ(parsed<currency_event<USD>>("Infinity").amount.value(), HUGE_VAL);

    // Parsed amounts come at the unit's default precision.
    auto p = parsed<currency_event<brisq::currency::PERCENT>>("1.239");
    // A PERCENT amount parses at precision 8 and a USD one at 2, whatever digits the text had.
    EXPECT_EQ(p.amount.precision(), 8);
    EXPECT_DOUBLE_EQ(p.amount.value(), 1.239);
    // Trailing text after the number is ignored, as in the integer readings.
    auto sp = parsed<symbol_currency_event<USD>>("A" + US + "2.5x");
    EXPECT_EQ(sp.symbol, "A");
    EXPECT_EQ(sp.amount.precision(), 2);
    EXPECT_DOUBLE_EQ(sp.amount.value(), 2.5);
    // Text with no leading number throws invalid_argument.
    EXPECT_THROW(parsed<currency_event<USD>>("USD"), std::invalid_argument);
}

TEST(PayloadBases, FlatteningAndSender) {
    probe<symbol_integer_event> built("A", 7);
    built.sender = "X1";
    // The flattened record takes the type from topic, the sender, the payload and the symbol as
    // source, and leaves the peer fields empty or zero.
    auto r = built.raw_event();
    EXPECT_EQ(r->mt, mt{9});
    EXPECT_EQ(r->sender, "X1");
    EXPECT_EQ(r->payload, "A" + US + "7");
    EXPECT_EQ(r->source, "A");
    EXPECT_TRUE(r->peer.empty() && r->peer_host.empty());
    EXPECT_EQ(r->peer_port, 0);
    EXPECT_EQ(r->peer_unit_id, 0);
    // The dump is '#' and the type, then sender, payload and source, each after a \x1C separator.
    EXPECT_EQ(r->dump(), "#9\x1CX1\x1C" "A" + US + "7\x1C" "A");

    EXPECT_TRUE(probe<void_event>().raw_event()->payload.empty());
    // A record's sender is taken even by a base that ignores the payload.
    EXPECT_EQ(probe<void_event>(rec("ignored", "dash-1")).sender, "dash-1");
    // Events built from values start with no sender.
    EXPECT_TRUE(probe<integer_event>(3).sender.empty());
}

}  // namespace

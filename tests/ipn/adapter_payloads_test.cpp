/*
 * Tests how adapter messages for orders, order books, accounts, funding, the journal and DEX tasks
 * write and read their payloads. Each case writes a payload in readable form, where '|', '^' and
 * '~' stand for the item, line and side separators 0x1F, 0x1E and 0x1D, turns it into a frame
 * under the class's topic, and decodes it. Failures are checked either by their standard or
 * nlohmann::json exception type or, for brisq::exception, by the first name in its where list,
 * which tells which constructor or parser refused the input. Number edge cases come from the
 * shared amount and stamp case lists, so every numeric field is held to the same verdicts as the
 * standard conversions.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>

#include "core/exception.hpp"
#include "tests/core/order_number_texts.hpp"
#include "tests/ipn/adapter_message_rows.hpp"

using namespace brisq;
using namespace brisq::ipn;
using namespace brisq::ipn::adapters;
using brisq::test::adapter_rows::frame;
using brisq::test::adapter_rows::wire;

namespace {

template <class M>
M decode(std::string const& readable) {
    // The frame always carries the class's own topic, so only the payload decides the outcome.
    return M(frame(M::topic, wire(readable)));
}

// The frame name and message of the brisq::exception that `f` throws.
template <class F>
std::pair<std::string, std::string> brisq_failure(F&& f) {
    try {
        f();
    } catch (brisq::exception const& e) {
        // Only the first name of where is compared; an empty list yields an empty name.
        return {e.where.empty() ? std::string() : e.where.front(), e.what()};
    }
    // Returning a text that is never a frame name makes an equality check fail with a readable
    // value when nothing was thrown.
    return {"no exception", ""};
}

}  // namespace

// Orders.

TEST(OrderMessages, CancelOrderSendsBothIdsAndTheRequestInOrder) {
    uid const request(std::string("R2d2C3po"));
    // An empty id still occupies its item, written as a single space, so the request id always
    // stays third.
    EXPECT_EQ(CancelOrder(InternalOrderID(""), ExternalOrderID("X"), request).payload(), wire(" |X|R2d2C3po"));
    EXPECT_EQ(CancelOrder(InternalOrderID("I"), ExternalOrderID(""), request).payload(), wire("I| |R2d2C3po"));
}

TEST(OrderMessages, PlaceOrderTakesTheOrderAsItWasWhenBuilt) {
    auto order = brisq::test::adapter_rows::sample_order();
    PlaceOrder const message(order);
    auto const sent = message.payload();
    // Changing the order after construction leaves the payload as it was, so the message does not
    // read the order again when its payload is asked for.
    order->price = 1.0;
    EXPECT_EQ(message.payload(), sent);
    Order back;
    // Reading the sent text back yields the sample's price of 27000.5, not the later 1.0.
    back.parse(sent);
    EXPECT_EQ(back.price, 27000.5);

    // A null order is refused by the constructor, whose name is the first in where.
    EXPECT_EQ(brisq_failure([] { PlaceOrder(std::shared_ptr<Order>{}); }).first,
              "brisq::ipn::adapters::PlaceOrder::constructor");
}

TEST(OrderMessages, MovingMethodNeedsExactlyFourItems) {
    // With three items the method is absent and reads as UNDEFINED; four items give code 2,
    // MAKER_TICK; five give UNDEFINED again, so the method is taken only from a list of exactly
    // four.
    auto const three = decode<Broadcast_OrderMovingInitiated>("id|100.5|101");
    EXPECT_EQ(three.get_method(), MovingMethod::UNDEFINED);
    EXPECT_EQ(three.get_old_price(), 100.5);
    EXPECT_EQ(three.get_new_price(), 101.0);
    EXPECT_EQ(decode<Broadcast_OrderMovingInitiated>("id|100.5|101|2").get_method(), MovingMethod::MAKER_TICK);
    EXPECT_EQ(decode<Broadcast_OrderMovingInitiated>("id|100.5|101|2|x").get_method(), MovingMethod::UNDEFINED);
}

TEST(OrderMessages, CancelledOrderWithNaNPriceAndBlankNote) {
    // Items in order: id, filled, fill price, market role, fee, realised result, reason, note;
    // "nan" reads as a NaN price, role 1 as MAKER, and the single space as an empty note.
    auto const m = decode<Broadcast_OrderCancelled>("id|0|nan|1|0|0|2| ");
    EXPECT_EQ(m.get_order_id(), "id");
    EXPECT_EQ(m.get_filled(), 0.0);
    EXPECT_TRUE(m.get_fill_price().isNaN());
    EXPECT_EQ(m.get_market_role(), MarketRole::MAKER);
    EXPECT_EQ(m.get_reason(), OrderCancellationReason(2));
    EXPECT_EQ(m.get_note(), "");
}

TEST(OrderMessages, BadItemsFailInTheirAccessorOnlyAndCodesPassUnchecked) {
    // Reason code 9 comes back as 9 without a range check.
    EXPECT_EQ(static_cast<int>(decode<Broadcast_OrderRejected>("id|9|n").get_reason()), 9);

    // Construction succeeds despite bad items; each accessor converts its own item when called, so
    // one bad item fails only its own accessor.
    auto const m = decode<Broadcast_OrderCancelled>("id|lots|27000|x|0|1e999|2|n");
    EXPECT_THROW(m.get_filled(), std::invalid_argument);
    EXPECT_THROW(m.get_market_role(), std::invalid_argument);
    EXPECT_THROW(m.get_rpl(), std::out_of_range);
    EXPECT_EQ(m.get_fill_price(), 27000.0);  // the message stays usable
    EXPECT_EQ(m.get_order_id(), "id");

    // The '-' in "Ab-1" is outside the characters a uid accepts, so only the request id accessor
    // fails, while the external id still reads.
    auto const accepted = decode<Broadcast_OrderCancellationRequestAccepted>("Ab-1|i|e");
    try {
        accepted.get_req_id();
        FAIL() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Unexpected character in UID <Ab-1>");
    }
    EXPECT_EQ(accepted.get_ext_id(), "e");
}

TEST(OrderMessages, OrderUpdatesCarryTheWholeOrderOrFailAsItsParser) {
    auto const order = brisq::test::adapter_rows::sample_order();
    // The payload is the order's own dump text, decoded whole into the order member.
    Broadcast_OrderGone const gone(frame(Broadcast_OrderGone::topic, order->dump()));
    EXPECT_EQ(gone.order.external_id, "E-9");
    EXPECT_EQ(gone.order.side, OrderSide::SELL);

    for (std::string const bad : {"", "[1,2", R"(["only one"])", R"({"id":"x"})"}) {
        auto const [where, what] = brisq_failure([&] { Broadcast_OrderInfo(frame(Broadcast_OrderInfo::topic, bad)); });
        // Each malformed text fails inside Order::parse, and that frame is the first name the
        // caught exception carries.
        EXPECT_EQ(where, "brisq::Order::parse()") << bad;
    }
}

// Each amount item of the order updates reads an edge text as the standard conversion does.
TEST(OrderMessages, AmountItemsTakeTheStandardConversionsVerdicts) {
    using namespace brisq::test::number_texts;
    for (auto const& c : amount_cases()) {
        auto const t = c.text.empty() ? std::string(" ") : c.text;  // an empty item travels as " "
        auto const cancelled = decode<Broadcast_OrderCancelled>("id|" + t + "|" + t + "|1|" + t + "|" + t + "|1| ");
        // One edge text placed in every amount item must give the case's value or the same
        // exception the standard conversion throws.
        expect_verdict(c, [&] { return cancelled.get_filled().value(); }, false);
        expect_verdict(c, [&] { return cancelled.get_fill_price().value(); }, false);
        expect_verdict(c, [&] { return cancelled.get_fee().value(); }, false);
        expect_verdict(c, [&] { return cancelled.get_rpl().value(); }, false);
        auto const initiated = decode<Broadcast_OrderMovingInitiated>("id|" + t + "|" + t);
        expect_verdict(c, [&] { return initiated.get_old_price().value(); }, false);
        expect_verdict(c, [&] { return initiated.get_new_price().value(); }, false);
        auto const succeed = decode<Broadcast_OrderMovingSucceed>("id|" + t + "|" + t);
        expect_verdict(c, [&] { return succeed.get_old_price().value(); }, false);
        expect_verdict(c, [&] { return succeed.get_new_price().value(); }, false);
        auto const failed = decode<Broadcast_OrderMovingFailed>("id|" + t + "|" + t + "|why");
        expect_verdict(c, [&] { return failed.get_old_price().value(); }, false);
        expect_verdict(c, [&] { return failed.get_new_price().value(); }, false);
    }
}

// Every positional message refuses a list too short for its accessors, naming itself.
TEST(AdapterMessages, ShortItemListsAreRejectedAtConstruction) {
    // A case pairs a class name with the item count it needs and a function that constructs that
    // class from a frame.
    struct Case {
        std::string name;
        std::size_t needed;
        std::function<void(std::shared_ptr<RawEvent> const&)> make;
    };
    auto const c = [](auto tag, char const* name, std::size_t needed) {
        using M = typename decltype(tag)::type;
        // The object built is discarded; only whether the constructor throws matters.
        return Case{name, needed, [](std::shared_ptr<RawEvent> const& raw) { M m(raw); }};
    };
    std::vector<Case> const cases{
        c(std::type_identity<Broadcast_OrderAccepted>{}, "Broadcast_OrderAccepted", 2),
        c(std::type_identity<Broadcast_OrderRejected>{}, "Broadcast_OrderRejected", 3),
        c(std::type_identity<Broadcast_OrderCancelled>{}, "Broadcast_OrderCancelled", 8),
        c(std::type_identity<Broadcast_OrderCancellationRequestAccepted>{},
          "Broadcast_OrderCancellationRequestAccepted", 3),
        c(std::type_identity<Broadcast_OrderCancellationRequestRejected>{},
          "Broadcast_OrderCancellationRequestRejected", 2),
        c(std::type_identity<Broadcast_AmendOrderSucceed>{}, "Broadcast_AmendOrderSucceed", 3),
        c(std::type_identity<Broadcast_AmendOrderFailed>{}, "Broadcast_AmendOrderFailed", 4),
        c(std::type_identity<Broadcast_OrderMovingInitiated>{}, "Broadcast_OrderMovingInitiated", 3),
        c(std::type_identity<Broadcast_OrderMovingSucceed>{}, "Broadcast_OrderMovingSucceed", 3),
        c(std::type_identity<Broadcast_OrderMovingFailed>{}, "Broadcast_OrderMovingFailed", 4),
        c(std::type_identity<Broadcast_Funding>{}, "Broadcast_Funding", 3),
        c(std::type_identity<Broadcast_PositionTokens>{}, "Broadcast_PositionTokens", 5),
        c(std::type_identity<Broadcast_MAM_Autoconversion>{}, "Broadcast_MAM_Autoconversion", 3),
        c(std::type_identity<Broadcast_JournalRecord>{}, "Broadcast_JournalRecord", 2),
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        std::string payload;
        // Builds one item too few, each "1", joined by 0x1F: a needed count of 3 gives "1", 0x1F,
        // "1".
        for (std::size_t i = 1; i < k.needed; ++i) payload += (i > 1 ? "\x1F" : "") + std::string("1");
        // Topic 4242 belongs to none of these classes; the constructors judge only the item count,
        // as the no-throw case below confirms.
        auto const raw = frame(4242, payload);
        auto const [where, what] = brisq_failure([&] { k.make(raw); });
        EXPECT_EQ(where, "brisq::ipn::adapters::" + k.name + "::constructor");
        // The message names the class, the counts found and expected, then a carriage return and
        // the whole frame dump, e.g. "Broadcast_OrderRejected holds 2 items, 3 expected".
        EXPECT_EQ(what, k.name + " holds " + std::to_string(k.needed - 1) + " items, " + std::to_string(k.needed) +
                            " expected\r" + raw->dump());
        // A final separator adds no item, so it cannot make up the count either.
        EXPECT_THROW(k.make(frame(4242, payload + "\x1F")), brisq::exception);
        // Adding a separator and a blank item reaches the needed count; a single space counts as
        // an item where a bare trailing separator does not.
        EXPECT_NO_THROW(k.make(frame(4242, payload + (k.needed > 1 ? "\x1F" : "") + " ")));
    }
}

// Order books.

namespace {

// The tests append a digit to this prefix; each digit marks a different check inside the
// order-book parser.
std::string const book_frame = "brisq::messaging::broadcast_orderbook::parse()::";

std::string book_failure(std::string const& readable) {
    return brisq_failure([&] { decode<Broadcast_Orderbook>(readable); }).first;
}

}  // namespace

TEST(OrderbookMessages, DecodesLinesAndReportsEachMissingSeparator) {
    // Each truncation stops at a different missing separator: no side separator at all, then
    // missing field separators in an ask line and in a bid line, each with its own suffix.
    EXPECT_EQ(book_failure(""), book_frame + "2");
    EXPECT_EQ(book_failure("100|2|5"), book_frame + "2");
    EXPECT_EQ(book_failure("100~"), book_frame + "3");
    EXPECT_EQ(book_failure("100|2~"), book_frame + "4");
    EXPECT_EQ(book_failure("~99"), book_frame + "5");
    EXPECT_EQ(book_failure("100|2|5~99|3"), book_frame + "6");
    // With all separators present, an empty stamp field is a number error, thrown as the standard
    // conversion throws it.
    EXPECT_THROW(decode<Broadcast_Orderbook>("100|2|~"), std::invalid_argument);  // empty stamp
    EXPECT_THROW(decode<Broadcast_Orderbook>("~99|3|"), std::invalid_argument);
    EXPECT_THROW(decode<Broadcast_Orderbook>("x|2|5~"), std::invalid_argument);
    // 1e999 overflows a double price; the 20-digit stamp overflows 64 bits.
    EXPECT_THROW(decode<Broadcast_Orderbook>("1e999|2|5~"), std::out_of_range);
    EXPECT_THROW(decode<Broadcast_Orderbook>("1|2|99999999999999999999~"), std::out_of_range);

    // A lone side separator is a valid book with no lines on either side.
    EXPECT_TRUE(decode<Broadcast_Orderbook>("~").orderbook.asks.empty());
    for (std::string const asks : {"100|2|5", "100|2|5^"}) {
        // A trailing line separator adds no line, so both texts give the same single ask.
        auto const book = decode<Broadcast_Orderbook>(asks + "~").orderbook;
        ASSERT_EQ(book.asks.size(), 1u) << asks;
        EXPECT_EQ(book.asks.at(100).amount, 2);
        EXPECT_EQ(book.asks.at(100).stamp, 5u);
        EXPECT_TRUE(book.bids.empty());
    }

    // A repeated price keeps the later line; the text after a number in its field is ignored;
    // later 0x1D bytes belong to the bids.
    auto const book = decode<Broadcast_Orderbook>("100|2|5^100|4|6~99 |1x|7~junk^98|1|8").orderbook;
    ASSERT_EQ(book.asks.size(), 1u);
    EXPECT_EQ(book.asks.at(100).amount, 4);
    EXPECT_EQ(book.asks.at(100).stamp, 6u);
    ASSERT_EQ(book.bids.size(), 2u);
    EXPECT_EQ(book.bids.at(99).amount, 1);
    EXPECT_EQ(book.bids.at(99).stamp, 7u);
    // Bids are ordered from the highest price, so 99 comes before 98.
    EXPECT_EQ(book.bids.begin()->first, 99);
}

// A NaN price is equivalent to every price: taken in, its line would overwrite another level
// under that level's key, and the book written out and read back would lose a further level
// on each round. It is refused wherever it sits, and a book it arrives on keeps its lines.
TEST(OrderbookMessages, ANanPriceIsRefusedAndChangesNothing) {
    // The expected suffix depends only on whether the NaN sits among the asks or the bids, not on
    // its position in the side; "-nan(1)", "NAN" and "nanx" are all taken as NaN.
    for (auto const& [text, frame_end] : std::vector<std::pair<std::string, std::string>>{
             {"1|1|1^2|2|2^3|3|3^nan|9|9^4|4|4~", "7"},
             {"nan|9|9~", "7"},
             {"-nan(1)|9|9~5|1|1", "7"},
             {"1|1|1~5|1|1^4|1|1^NAN|9|9", "8"},
             {"~nanx|9|9^4|1|1", "8"},
         }) {
        auto const [where, message] = brisq_failure([&] { decode<Broadcast_Orderbook>(text); });
        EXPECT_EQ(where, book_frame + frame_end) << text;
        EXPECT_EQ(message, "Order book price is not a number") << text;
    }
    auto message = decode<Broadcast_Orderbook>("1|1|1^2|2|2~5|1|1^4|1|1");
    auto const before = message.orderbook;
    // The NaN sits in the last bid line, after ask 3 and bid 6 have been read, yet neither of them
    // reaches the book: a frame is applied whole or not at all.
    EXPECT_THROW(message.parse(frame(Broadcast_Orderbook::topic, wire("3|3|3~6|1|1^nan|9|9"))), brisq::exception);
    EXPECT_TRUE(message.orderbook == before);

    // A NaN quantity and an infinite price are lines like any other, and survive their own writing.
    auto const odd = decode<Broadcast_Orderbook>("1|nan|1^inf|2|2~-inf|1|1");
    auto const text = odd.payload();
    // Prices and quantities are written with six decimals and stamps as integers; NaN and
    // infinities are written as text that reads back to the same payload.
    EXPECT_EQ(text, wire("1.000000|nan|1^inf|2.000000|2~-inf|1.000000|1"));
    EXPECT_EQ(decode<Broadcast_Orderbook>(text).payload(), text);
}

// Each number field of a line reads an edge text as the standard conversion does, wherever
// the field sits: before a 0x1F, before a 0x1E or 0x1D, or at the payload's end.
TEST(OrderbookMessages, NumberFieldsTakeTheStandardConversionsVerdicts) {
    using namespace brisq::test::number_texts;
    for (auto const& c : amount_cases()) {
        // A text that converts to NaN must be refused as a price; as a quantity it is an ordinary
        // value.
        if (c.outcome == verdict::value && std::isnan(c.value))
            EXPECT_THROW(decode<Broadcast_Orderbook>(c.text + "|2|5~"), brisq::exception) << c.text;
        else
            expect_verdict(c, [&] { return decode<Broadcast_Orderbook>(c.text + "|2|5~").orderbook.asks.begin()->second.price; });
        // The quantity here is the last field of the payload, so no separator follows it.
        expect_verdict(c, [&] { return decode<Broadcast_Orderbook>("~1|" + c.text + "|5").orderbook.bids.begin()->second.amount; });
    }
    for (auto const& c : stamp_cases()) {
        // The three stamp checks place the field before the side separator, before a line
        // separator, and at the payload's end.
        expect_verdict(c, [&] { return decode<Broadcast_Orderbook>("1|2|" + c.text + "~").orderbook.asks.begin()->second.stamp; });
        expect_verdict(c, [&] { return decode<Broadcast_Orderbook>("1|2|" + c.text + "^3|4|5~").orderbook.asks.begin()->second.stamp; });
        expect_verdict(c, [&] { return decode<Broadcast_Orderbook>("~1|2|" + c.text).orderbook.bids.begin()->second.stamp; });
    }
}

// Prices, quantities and stamps in the form adapters write are read on a short path of their
// own. Generated texts of that form, up to and past the digit counts where the short path
// gives way, read as the C library reads them, to the last bit and the sign of a zero.
TEST(OrderbookMessages, AdapterFormNumbersReadAsTheCLibraryReadsThem) {
    // A fixed seed makes every run generate the same texts.
    std::mt19937_64 rng(2211);
    auto digits_of = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += static_cast<char>('0' + rng() % 10);
        return out;
    };
    for (int round = 0; round < 20000; ++round) {
        // Digit counts cycle from 1 to 18, reaching past the lengths the short path handles.
        int const count = 1 + round % 18;
        std::string number = digits_of(count);
        // For count 3 and digits "123", point 0 gives ".123", point 3 gives "123." and point 4
        // leaves "123".
        auto const point = static_cast<int>(rng() % static_cast<unsigned>(count + 2));  // count + 1: no point
        if (point <= count) number.insert(static_cast<std::size_t>(point), ".");
        std::string const text = (rng() % 4 == 0 ? "-" : "") + number;
        double const expected = std::strtod(text.c_str(), nullptr);
        auto const book = decode<Broadcast_Orderbook>(text + "|2|5~1|" + text + "|5").orderbook;
        ASSERT_EQ(book.asks.size(), 1u) << text;
        // Comparing bit patterns catches a difference in the last bit and tells -0.0 from 0.0,
        // e.g. for "-0" or "-.00".
        EXPECT_EQ(std::bit_cast<std::uint64_t>(book.asks.begin()->second.price), std::bit_cast<std::uint64_t>(expected))
            << text;
        // The same text is also read as a bid quantity at the end of the payload.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(book.bids.at(1).amount), std::bit_cast<std::uint64_t>(expected)) << text;
    }
    // Twenty digits reach past 18446744073709551615, the largest 64-bit unsigned value, where
    // strtoull sets ERANGE and the parser must throw out_of_range instead.
    for (int count = 1; count <= 20; ++count) {
        for (int round = 0; round < 200; ++round) {
            std::string const text = digits_of(count);
            errno = 0;
            auto const expected = std::strtoull(text.c_str(), nullptr, 10);
            if (errno == ERANGE) {
                EXPECT_THROW(decode<Broadcast_Orderbook>("1|2|" + text + "~"), std::out_of_range) << text;
                continue;
            }
            EXPECT_EQ(decode<Broadcast_Orderbook>("1|2|" + text + "^3|4|5~").orderbook.asks.at(1).stamp, expected) << text;
            EXPECT_EQ(decode<Broadcast_Orderbook>("~1|2|" + text).orderbook.bids.at(1).stamp, expected) << text;
        }
    }
}

TEST(OrderbookMessages, WritesTheTwentyFiveBestLevelsOfEachSide) {
    auto message = decode<Broadcast_Orderbook>("~");
    for (int i = 0; i < 30; ++i) {
        // Thirty levels per side: asks 100 to 129, bids 99 down to 70, each stamp being its index.
        message.orderbook.asks[100.0 + i] = {100.0 + i, 1.5, static_cast<std::uint64_t>(i)};
        message.orderbook.bids[99.0 - i] = {99.0 - i, 0.25, static_cast<std::uint64_t>(i)};
    }
    auto const text = message.payload();
    auto const split = text.find('\x1D');
    ASSERT_NE(split, std::string::npos);
    auto const asks = split_items(text.substr(0, split));
    // Twenty-five lines per side need 24 line separators, with none after the last line of either
    // side.
    EXPECT_EQ(std::count(text.begin(), text.begin() + split, '\x1E'), 24);
    EXPECT_EQ(std::count(text.begin() + split, text.end(), '\x1E'), 24);
    EXPECT_NE(text[split - 1], '\x1E');
    EXPECT_NE(text.back(), '\x1E');
    EXPECT_EQ(text.substr(0, 22), wire("100.000000|1.500000|0^"));
    EXPECT_EQ(text.substr(split + 1, 21), wire("99.000000|0.250000|0^"));
    // Ask 124 is the 25th best and ends the ask side; 125 and beyond are left out.
    EXPECT_NE(text.find(wire("124.000000|1.500000|24~")), std::string::npos);
    EXPECT_EQ(text.find("125.000000"), std::string::npos);
    // On the bid side the 25th best is 75, ending the payload.
    EXPECT_TRUE(text.ends_with(wire("75.000000|0.250000|24")));

    // The written text decodes to the same 25 + 25 lines.
    auto const back = decode<Broadcast_Orderbook>(text).orderbook;
    EXPECT_EQ(back.asks.size(), 25u);
    EXPECT_EQ(back.bids.size(), 25u);
    // Asks are ordered from the lowest price, so the last is 124; bids run from the highest, so
    // their last is 75.
    EXPECT_EQ(back.asks.rbegin()->first, 124.0);
    EXPECT_EQ(back.bids.rbegin()->first, 75.0);
}

TEST(OrderbookMessages, ParseAddsToTheBookAndABadFrameChangesNothing) {
    auto message = decode<Broadcast_Orderbook>("100|2|5~99|1|1");
    // Parse adds to the existing book: ask 101 joins ask 100, and bid 99 is replaced by the new
    // line with amount 3.
    message.parse(frame(Broadcast_Orderbook::topic, wire("101|1|6~99|3|2")));
    EXPECT_EQ(message.orderbook.asks.size(), 2u);
    EXPECT_EQ(message.orderbook.bids.at(99).amount, 3);

    auto const before = message.orderbook;
    // A missing stamp separator throws brisq::exception and a bad stamp throws invalid_argument;
    // in both cases the book is left as it was.
    EXPECT_THROW(message.parse(frame(Broadcast_Orderbook::topic, wire("102|1|7~98|1"))), brisq::exception);
    EXPECT_THROW(message.parse(frame(Broadcast_Orderbook::topic, wire("103|1|7~98|1|x"))), std::invalid_argument);
    EXPECT_TRUE(message.orderbook == before);
}

TEST(OrderbookMessages, ChannelListSplitsAtTheFirstTab) {
    auto const list = decode<Broadcast_OrderbookChannelsList>("a\tx|b|a\ty|c\td\te").get_list();
    // Each item is split at its first tab only: a later duplicate key replaces the earlier value,
    // an item without a tab maps to itself, and further tabs stay in the value.
    EXPECT_EQ(list, (std::map<std::string, std::string>{{"a", "y"}, {"b", "b"}, {"c", "d\te"}}));
}

// Account, market, funding and journal payloads.

TEST(AccountMessages, PerAssetMapsTakeNumbersOnly) {
    EXPECT_EQ(decode<Broadcast_EquityMarks>(R"({"BTC":1.5,"USDT":100})").get().size(), 2u);
    EXPECT_TRUE(decode<Broadcast_UPL_Marks>("{}").get().empty());
    EXPECT_TRUE(decode<Broadcast_AVLS>("null").get().empty());
    // An array gives its indexes as keys, so "[1.5,2]" maps "1" to 2.0; a lone number is stored
    // under the key "".
    auto const array = decode<Broadcast_AVLS>("[1.5,2]").get();
    EXPECT_EQ(array.at("1"), 2.0);
    EXPECT_EQ(decode<Broadcast_AVLS>("7").get().at(""), 7.0);

    // Only JSON numbers are accepted as values: a string or a boolean is a type_error thrown by
    // the constructor.
    EXPECT_THROW(decode<Broadcast_EquityMarks>(R"({"BTC":"1.5"})"), nlohmann::json::type_error);
    EXPECT_THROW(decode<Broadcast_EquityMarks>(R"({"BTC":true})"), nlohmann::json::type_error);
    EXPECT_THROW(decode<Broadcast_UPL_Marks>(R"({"BTC":1.5)"), nlohmann::json::parse_error);
    // The JSON parser is used without comment support, so a comment is a parse error.
    EXPECT_THROW(decode<Broadcast_AVLS>(R"({/*c*/"BTC":1})"), nlohmann::json::parse_error);
    EXPECT_THROW(decode<Broadcast_AVLS>(""), nlohmann::json::parse_error);
}

TEST(AccountMessages, WalletsAreNamePairsWithTextBalances) {
    // Balances arrive as strings and are converted to numbers; a numeric balance is a type_error,
    // and text with no number throws as the standard conversion does.
    auto const wallets = decode<Broadcast_Wallets>(R"([["BTC","0.25"],["ETH","3"]])").decode();
    ASSERT_TRUE(wallets.has_value());
    EXPECT_EQ(wallets->at("BTC"), 0.25);
    EXPECT_EQ(wallets->at("ETH"), 3.0);
    // An empty payload yields no map at all, while "[]" yields an empty one.
    EXPECT_FALSE(decode<Broadcast_Wallets>("").decode().has_value());
    EXPECT_TRUE(decode<Broadcast_Wallets>("[]").decode()->empty());

    EXPECT_THROW(decode<Broadcast_Wallets>(R"([["BTC",0.25]])").decode(), nlohmann::json::type_error);
    EXPECT_THROW(decode<Broadcast_Wallets>(R"([["BTC"]])").decode(), nlohmann::json::type_error);
    EXPECT_THROW(decode<Broadcast_Wallets>(R"([5])").decode(), nlohmann::json::type_error);
    EXPECT_THROW(decode<Broadcast_Wallets>(R"([["BTC","lots"]])").decode(), std::invalid_argument);
    EXPECT_THROW(decode<Broadcast_Wallets>(R"([["BTC")").decode(), nlohmann::json::parse_error);
}

TEST(AccountMessages, InstrumentListIsTakenWholeOrNotAtAll) {
    using brisq::test::adapter_rows::instruments_json;
    // Entries are keyed by their id.
    auto const list = decode<Broadcast_InstrumentsList>(instruments_json).decode();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list.at("BTC-USDT-SWAP").favorite);
    EXPECT_TRUE(list.at("ETH-USD").favorite);
    EXPECT_EQ(list.at("ETH-USD").contract_type, ContractType::INVERSE);

    auto const no_ticker = R"([{"id":"X","tick_size":1,"lot_size":1,"contract_type":1,"multiplier":1,)"
                           R"("is_futures":true,"currency":"USD"}])";
    // One instrument missing its ticker makes the whole decode throw, so no partial list is
    // returned.
    EXPECT_THROW(decode<Broadcast_InstrumentsList>(no_ticker).decode(), nlohmann::json::exception);
    EXPECT_THROW(decode<Broadcast_InstrumentsList>(R"({"id":"X"})").decode(), nlohmann::json::type_error);
    EXPECT_THROW(decode<Broadcast_InstrumentsList>("[").decode(), nlohmann::json::parse_error);
}

TEST(AccountMessages, TradeIsReadFromItsObjectOnEachCall) {
    using brisq::test::adapter_rows::trade_json;
    // Starts from the sample trade and replaces one key with the given JSON, or removes that key
    // when the value is empty.
    auto const with = [](std::string const& key, std::string const& value) {
        auto j = nlohmann::json::parse(trade_json);
        if (value.empty())
            j.erase(key);
        else
            j[key] = nlohmann::json::parse(value);
        return decode<Broadcast_Trade>(j.dump());
    };
    EXPECT_EQ(with("letter", R"("b")").get().letter(), Letter::B);
    // The letter is read case-insensitively for "b"; an unknown letter becomes UNDEFINED rather
    // than an error.
    EXPECT_EQ(with("letter", R"("E")").get().letter(), Letter::UNDEFINED);
    // An empty routine id becomes a null uid, while "a-b" is refused by the uid check.
    EXPECT_TRUE(with("routine_id", R"("")").get()._routine_id.is_null());
    EXPECT_THROW(with("fee", "").get(), nlohmann::json::type_error);
    EXPECT_THROW(with("side", R"("1")").get(), nlohmann::json::type_error);
    EXPECT_THROW(with("routine_id", R"("a-b")").get(), std::invalid_argument);
    EXPECT_THROW(decode<Broadcast_Trade>("{").get(), nlohmann::json::parse_error);
}

TEST(AccountMessages, FundingHistoryRequestAndAnswer) {
    using tp = std::chrono::system_clock::time_point;
    uid const request(std::string("Fund1234"));
    // Times are sent in whole milliseconds since the epoch: 1,000,900 µs becomes 1000 and 5 s
    // becomes 5000.
    EXPECT_EQ(
        RequestFundingHistory(request, tp(std::chrono::microseconds(1000900)), tp(std::chrono::seconds(5))).payload(),
        wire("Fund1234|1000|5000"));
    // Toward zero, also before the epoch.
    EXPECT_EQ(RequestFundingHistory(request, tp(std::chrono::microseconds(-1500)), tp{}).payload(),
              wire("Fund1234|-1|0"));

    // Each record is [milliseconds, rate, cost]; 60000 ms is one minute after the epoch.
    auto const history = decode<Broadcast_FundingHistory>("[[60000,0.01,-0.5]]").decode();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].time, tp(std::chrono::minutes(1)));
    EXPECT_EQ(history[0].rate, 0.01);
    EXPECT_EQ(history[0].cost, -0.5);
    EXPECT_TRUE(decode<Broadcast_FundingHistory>("[]").decode().empty());
    // A record missing its cost or carrying a string rate is a type_error.
    EXPECT_THROW(decode<Broadcast_FundingHistory>("[[60000,0.01]]").decode(), nlohmann::json::type_error);
    EXPECT_THROW(decode<Broadcast_FundingHistory>(R"([[60000,"0.01",1]])").decode(), nlohmann::json::type_error);
    EXPECT_THROW(decode<Broadcast_FundingHistory>("[[-1,0.01,1]]").decode(), std::exception);  // no negative time
    EXPECT_THROW(decode<Broadcast_FundingHistory>(R"({"a":[1,2,3]})").decode(), nlohmann::json::type_error);
    // A time beyond the clock's range saturates instead of wrapping.
    auto const far = decode<Broadcast_FundingHistory>("[[18446744073709551615,0,0]]").decode();
    // The largest 64-bit millisecond count yields a time more than 200 years past the epoch
    // instead of a wrapped one.
    EXPECT_GT(far.at(0).time, tp(std::chrono::hours(24 * 365 * 200)));
}

TEST(AccountMessages, ItemMessagesDecodeTheirPositions) {
    // Items in order: id, amount0, amount1, fee0, fee1.
    auto const tokens = decode<Broadcast_PositionTokens>("42|1.5|2000|0.001|2.5");
    EXPECT_EQ(tokens.id(), 42);
    EXPECT_EQ(tokens.amount0(), 1.5);
    EXPECT_EQ(tokens.amount1(), 2000.0);
    EXPECT_EQ(tokens.fee0(), 0.001);
    EXPECT_EQ(tokens.fee1(), 2.5);

    auto const funding = decode<Broadcast_Funding>("18446744073709551615|x|1");
    EXPECT_GT(funding.get_timestamp(), std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 200)));
    // The bad rate item fails only its accessor; the timestamp and cost items still read.
    EXPECT_THROW(funding.get_rate(), std::invalid_argument);
    EXPECT_EQ(funding.get_cost(), 1.0);

    auto const journal = decode<Broadcast_JournalRecord>("hello|3");
    EXPECT_EQ(journal.message(), "hello");
    EXPECT_EQ(journal.type(), 3);
    // The record type must be an integer; "warning" is refused.
    EXPECT_THROW(decode<Broadcast_JournalRecord>("hello|warning").type(), std::invalid_argument);
}

// DEX tasks.

TEST(TaskMessages, CommandsCarryIdsSymbolsAndAmounts) {
    auto swap = std::make_shared<blockchain::SwapTaskOnClient>();
    swap->id = uid(std::string("Swap0001"));
    swap->token_in = blockchain::Tokens::WETH;
    swap->token_out = blockchain::Tokens::USDC;
    swap->amount = 1.5;
    // Tokens are written by symbol and the amount with eight decimals.
    EXPECT_EQ(BlockchainSwapTask(swap).payload(), wire("Swap0001|WETH|USDC|1.50000000"));

    auto mint = std::make_shared<blockchain::MintTask>();
    mint->id = uid(std::string("Mint0001"));
    mint->token0 = blockchain::Tokens::ETH;
    mint->token1 = blockchain::Tokens::USDT;
    mint->amount0 = 0.1;
    mint->amount1 = 300;
    mint->bandwidth = 60;
    // Item 5 holds the bandwidth as an integer text.
    EXPECT_EQ(BlockchainMintTask(mint).items.at(5), "60");

    auto remove = std::make_shared<blockchain::RemoveTask>();
    remove->id = uid(std::string("Rmv00001"));
    remove->position_id = 12345;
    EXPECT_EQ(BlockchainRemoveTask(remove).payload(), wire("Rmv00001|12345"));
}

TEST(TaskMessages, CommandsRefuseTasksTheAdapterCannotCarryOut) {
    auto swap = std::make_shared<blockchain::SwapTaskOnClient>();
    swap->token_in = blockchain::Tokens::WETH;
    // A swap task without an output token is refused in the constructor, with a message that names
    // the missing token.
    auto const [where, what] = brisq_failure([&] { BlockchainSwapTask{swap}; });
    EXPECT_EQ(where, "brisq::ipn::adapters::BlockchainSwapTask::constructor");
    EXPECT_NE(what.find("token out"), std::string::npos);

    auto mint = std::make_shared<blockchain::MintTask>();
    mint->token1 = blockchain::Tokens::USDC;
    EXPECT_EQ(brisq_failure([&] { BlockchainMintTask{mint}; }).first,
              "brisq::ipn::adapters::BlockchainMintTask::constructor");
    // Null tasks are refused by the constructors as well.
    EXPECT_EQ(brisq_failure([] { BlockchainRemoveTask{nullptr}; }).first,
              "brisq::ipn::adapters::BlockchainRemoveTask::constructor");
    EXPECT_EQ(brisq_failure([] { BlockchainSwapTask{nullptr}; }).first,
              "brisq::ipn::adapters::BlockchainSwapTask::constructor");
}

TEST(TaskMessages, UpdatesDecodeOnEachCallAndFailWithTheRecordsFrame) {
    auto const swap = decode<BlockchainSwapTaskUpdate>(
        R"({"id":"Swap0001","state":7,"token_in":"WETH","token_out":"DOGE","amount":1.5,"result":1,"fail_reason":0,"note":""})");
    auto const task = swap.get();
    EXPECT_EQ(task.token_in, blockchain::Tokens::WETH);
    // An unknown symbol such as "DOGE" decodes to a null token, not an error.
    EXPECT_EQ(task.token_out, nullptr);
    EXPECT_EQ(task.state, 7);

    std::string const no_note = R"({"id":"Rmv00001","state":7,"position_id":1,"result":2,"fail_reason":1})";
    auto const remove = decode<BlockchainRemoveTaskUpdate>(no_note);
    // The failure repeats on the second call, so get() parses the stored text again each time
    // rather than keeping a first result.
    for (int call = 0; call < 2; ++call) {
        try {
            remove.get();
            FAIL() << "no exception";
        } catch (brisq::exception const& e) {
            EXPECT_EQ(e.where.at(0), "brisq::blockchain::RemoveTask::parse()");
            // The exception carries the raw JSON it failed on as its original message.
            EXPECT_EQ(e.original_message, no_note);
        }
    }
    // A malformed mint record fails in MintTask::parse when get() is called.
    EXPECT_EQ(brisq_failure([] { decode<BlockchainMintTaskUpdate>("{").get(); }).first,
              "brisq::blockchain::MintTask::parse()");
}

/*
 * Tests Order's hand-built JSON text and its setter flagging, and Trade's reading, checking and
 * writing of adapter JSON. Order text keeps a fixed key order, prints amounts with six decimals,
 * writes non-finite amounts as null and escapes strings, so each tested text parses as strict
 * JSON. Trade construction checks member types and ranges and throws instead of building. Its
 * dump_json gives sorted keys and reads back to an equal, unflagged trade.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "statistics/order.hpp"
#include "core/trade.hpp"

using namespace brisq;
using nlohmann::json;
using statistics::Order;
using statistics::Trade;

namespace {

double const nan_v = std::numeric_limits<double>::quiet_NaN();

// A full adapter trade whose letter is padded and lower-case and which carries an extra member;
// the reader trims and folds the letter and ignores the extra member.
json adapter_trade() {
    return json::parse(R"({"id":"T-1","timestamp":1715299200123,"letter":" b ","symbol":"ETHUSDT",
        "exchange":"BYBIT","side":2,"market_role":1,"amount":150.5,"price":3012.25,"fee":0.00012,
        "external_order_id":"ext-9","internal_order_id":"int-7","routine_id":"4C92","extra":true})");
}

}  // namespace

TEST(Order, FreshRecordText) {
    Order o;
    // Fresh order: empty strings, zero numbers, side 1 for the default BUY side, and routine_id
    // "0" for a zero uid.
    EXPECT_EQ(o.dump_str(),
              R"({"id":"","ext_id":"","ts":0,"letter":"","state":0,"result":0,"type":0,"ticker":"",)"
              R"("exchange":"","side":1,"role":0,"plan_volume":0.000000,"plan_amount":0.000000,)"
              R"("plan_price":0.000000,"fact_volume":0.000000,"fact_amount":0.000000,"fact_price":0.000000,)"
              R"("fee":0.000000,"slip":0.000000,"rpl":0.000000,"ordId":"","routine_id":"0"})");
    // The hand-written text must be valid JSON.
    EXPECT_TRUE(json::parse(o.dump_str()).is_object());
}

TEST(Order, FilledRecordText) {
    Order o;
    o.setId("ABX-17");
    o.setExternalOrderId("8f2c-11");
    o.setTimestamp(1715299200123);
    o.set_letter(Letter::B);
    o.setState(statistics::OrderState::completed);
    o.setResult(statistics::OrderResult::partially_filled);
    o.setType(OrderType::POST_ONLY);
    o.set_ticker("XBTUSD");
    o.setExchange(Exchange::BITMEX);
    o.setSide(OrderSide::SELL);
    o.setMarketRole(MarketRole::MAKER);
    o.setPlanAmountUsd(100.0);
    o.setPlanAmountCont(0.5);
    o.setPlanPrice(1234.5);
    o.setFactAmountUsd(50.0);
    o.setFactAmountCont(0.25);
    o.setFactPrice(1234.25);
    o.setFee(0.0001);
    o.setSlip(-0.25);
    // A NaN rpl is written as null.
    o.set_rpl(nan_v);
    o.setRoutineId(uid(std::uint64_t{3844}));
    // ordId repeats id. Letter and exchange are written by name, other enums as numbers, and the
    // routine uid in its string form.
    EXPECT_EQ(o.dump_str(),
              R"({"id":"ABX-17","ext_id":"8f2c-11","ts":1715299200123,"letter":"B","state":2,"result":3,"type":3,)"
              R"("ticker":"XBTUSD","exchange":"Bitmex","side":2,"role":1,"plan_volume":100.000000,)"
              R"("plan_amount":0.500000,"plan_price":1234.500000,"fact_volume":50.000000,"fact_amount":0.250000,)"
              R"("fact_price":1234.250000,"fee":0.000100,"slip":-0.250000,"rpl":null,"ordId":"ABX-17",)"
              R"("routine_id":"100"})");
}

// A hand trade's market order has no planned volume or price, and its slip follows: each amount
// that is not a finite number is null, the text stays strict JSON and every other member keeps
// the text it had.
TEST(Order, AmountsThatAreNoFiniteNumberAreNull) {
    using Setter = void (*)(Order&, double);
    struct Member {
        char const* key;
        Setter set;
    };
    // One setter per floating-point member, keyed by the name it is written under; plan_volume
    // holds the USD amount and plan_amount the contract amount.
    Member const members[] = {
        {"plan_volume", [](Order& o, double v) { o.setPlanAmountUsd(v); }},
        {"plan_amount", [](Order& o, double v) { o.setPlanAmountCont(v); }},
        {"plan_price", [](Order& o, double v) { o.setPlanPrice(v); }},
        {"fact_volume", [](Order& o, double v) { o.setFactAmountUsd(v); }},
        {"fact_amount", [](Order& o, double v) { o.setFactAmountCont(v); }},
        {"fact_price", [](Order& o, double v) { o.setFactPrice(v); }},
        {"fee", [](Order& o, double v) { o.setFee(v); }},
        {"slip", [](Order& o, double v) { o.setSlip(v); }},
        {"rpl", [](Order& o, double v) { o.set_rpl(v); }},
    };
    double const inf_v = std::numeric_limits<double>::infinity();
    std::string const fresh = Order().dump_str();
    // Both NaN signs and both infinities; each case sets one member on a fresh order and expects
    // only that member's 0.000000 to become null.
    for (double const v : {nan_v, -nan_v, inf_v, -inf_v}) {
        for (auto const& m : members) {
            SCOPED_TRACE(std::string(m.key) + " = " + std::to_string(v));
            Order o;
            m.set(o, v);
            std::string expected = fresh;
            std::string const was = "\"" + std::string(m.key) + "\":0.000000";
            // Each key appears once in the fresh text, so find locates exactly the member being
            // replaced.
            expected.replace(expected.find(was), was.size(), "\"" + std::string(m.key) + "\":null");
            EXPECT_EQ(o.dump_str(), expected);
            EXPECT_TRUE(json::parse(o.dump_str())[m.key].is_null());
        }
    }
}

TEST(Order, TextsFromExchangesCannotBreakTheJson) {
    Order o;
    // An id built to close its own string and inject a state member; escaping keeps it one string
    // value.
    o.setId("x\",\"state\":99,\"y\":\"");
    // Backslash, newline and a control byte must round-trip through the escaping.
    o.setExternalOrderId("a\\b\n\x01");
    o.set_ticker("ETH\"USD");
    auto const parsed = json::parse(o.dump_str());
    // Still 22 members, so nothing was injected and state keeps its own value.
    EXPECT_EQ(parsed.size(), 22u);
    EXPECT_EQ(parsed["id"], "x\",\"state\":99,\"y\":\"");
    EXPECT_EQ(parsed["ordId"], parsed["id"]);
    EXPECT_EQ(parsed["state"], 0);
    EXPECT_EQ(parsed["ext_id"], "a\\b\n\x01");
    EXPECT_EQ(parsed["ticker"], "ETH\"USD");
}

TEST(Order, SettersFlagOnlyRealChanges) {
    struct Case {
        char const* name;
        std::function<void(Order&)> prepare;
        std::function<void(Order&)> act;
        bool flagged;
    };
    auto const never = [](Order&) {};
    // Tolerances as tested: USD amounts ignore changes below a cent, and contract and asset
    // amounts ignore changes below 1e-8. NaN over a number flags, NaN over NaN does not.
    Case const cases[] = {
        {"usd below a cent", [](Order& o) { o._plan_amount_usd = 10.0; }, [](Order& o) { o.setPlanAmountUsd(10.004); },
         false},
        {"cont below 1e-8", [](Order& o) { o._fact_amount_cont = 1.0; },
         [](Order& o) { o.setFactAmountCont(1.000000004); }, false},
        {"asset below 1e-8", [](Order& o) { o._rpl = 1.0; }, [](Order& o) { o.set_rpl(1.000000004); }, false},
        {"NaN over a number", never, [](Order& o) { o.setFee(nan_v); }, true},
        {"NaN over NaN", [](Order& o) { o._slip = nan_v; }, [](Order& o) { o.setSlip(nan_v); }, false},
        {"same values", never,
         [](Order& o) {
             o.setId("");
             o.setExternalOrderId("");
             o.setRoutineId(uid(std::uint64_t{0}));
             o.setTimestamp(0);
             o.set_letter(Letter::UNDEFINED);
             o.set_ticker("");
             o.setExchange(Exchange::UNDEFINED);
             o.setType(OrderType::UNDEFINED);
             o.setSide(OrderSide::BUY);
             o.setMarketRole(MarketRole::UNDEFINED);
             o.setResult(statistics::OrderResult::none);
             o.setState(statistics::OrderState::none);
             o.setPlanPrice(0.0);
             o.setFactPrice(0.0);
         },
         false},
        {"other side", never, [](Order& o) { o.setSide(OrderSide::SELL); }, true},
        {"other routine id", never, [](Order& o) { o.setRoutineId(uid(std::uint64_t{5})); }, true},
        {"other text", never, [](Order& o) { o.setExternalOrderId("x"); }, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Order o;
        c.prepare(o);
        // Cleared after prepare, so only the act's effect is judged.
        o.clearModifiedFlag();
        c.act(o);
        EXPECT_EQ(o.modified(), c.flagged);
    }
    Order kept;
    kept._plan_amount_usd = 10.0;
    kept.setPlanAmountUsd(10.004);
    // An ignored change also leaves the stored value as it was.
    EXPECT_EQ(static_cast<double>(kept.planAmountUsd()), 10.0);
}

TEST(Trade, ReadFromAdapterJson) {
    // Construction from adapter JSON is not itself a change.
    Trade t(adapter_trade());
    EXPECT_FALSE(t.modified());
    EXPECT_EQ(t._id, "T-1");
    EXPECT_EQ(t.timestamp().time_since_epoch(), std::chrono::milliseconds{1715299200123});
    EXPECT_EQ(t.letter(), Letter::B);
    EXPECT_EQ(t._exchange, Exchange::BYBIT);
    EXPECT_EQ(t._symbol, "ETHUSDT");
    EXPECT_EQ(t._side, OrderSide::SELL);
    EXPECT_EQ(t._market_role, MarketRole::MAKER);
    EXPECT_EQ(static_cast<double>(t._amount), 150.5);
    EXPECT_EQ(static_cast<double>(t._price), 3012.25);
    EXPECT_EQ(static_cast<double>(t._fee), 0.00012);
    EXPECT_EQ(t._external_order_id, "ext-9");
    EXPECT_EQ(t._internal_order_id, "int-7");
    // The routine_id string is parsed into a uid whose number the test fixes at 1000000.
    EXPECT_EQ(t._routine_id.as_number(), 1000000u);

    auto j = adapter_trade();
    // Unknown letter and exchange names map to UNDEFINED instead of throwing.
    j["letter"] = "X";
    j["exchange"] = "Kraken";
    Trade unknown(j);
    EXPECT_EQ(unknown.letter(), Letter::UNDEFINED);
    EXPECT_EQ(unknown._exchange, Exchange::UNDEFINED);
}

TEST(Trade, BadAdapterJsonThrowsAndBuildsNothing) {
    // Each of these members is required; its absence throws the JSON library's type_error.
    for (char const* member : {"id", "timestamp", "letter", "amount", "routine_id"}) {
        auto j = adapter_trade();
        j.erase(member);
        EXPECT_THROW(Trade{j}, json::type_error) << member;
    }
    auto wrong = adapter_trade();
    wrong["price"] = "3012.25";
    EXPECT_THROW(Trade{wrong}, json::type_error);
    auto bad_id = adapter_trade();
    bad_id["routine_id"] = "ab-c";
    // A routine id that does not parse as a uid string throws std::invalid_argument.
    EXPECT_THROW(Trade{bad_id}, std::invalid_argument);
    EXPECT_THROW(Trade{json::array()}, json::type_error);

    // The JSON library alone would take these as 1, a wrapped side and a huge timestamp.
    struct Case {
        char const* member;
        json value;
    };
    // Each value is one a loose read would accept but is the wrong type or out of range. The cases
    // are a bool amount or side, a side beyond 32 bits, a market role below the 32-bit range, a
    // negative timestamp, and a fee given as text.
    for (auto const& c : {Case{"amount", true}, Case{"side", true}, Case{"side", 4294967298.0},
                          Case{"market_role", -3000000000LL}, Case{"timestamp", -5}, Case{"fee", "0.1"}}) {
        auto j = adapter_trade();
        j[c.member] = c.value;
        EXPECT_ANY_THROW(Trade{j}) << c.member << " = " << c.value.dump();
    }
}

TEST(Trade, TimestampBeyondTheTimePointRangeSaturates) {
    auto j = adapter_trade();
    // A timestamp too large for the time point is capped instead of wrapping, so it still compares
    // later than the normal trade.
    j["timestamp"] = std::numeric_limits<std::uint64_t>::max();
    Trade t(j);
    // The capped value, written in whole milliseconds.
    EXPECT_EQ(t.dump_json()["timestamp"], 9223372036854);
    EXPECT_GT(t.timestamp(), Trade(adapter_trade()).timestamp());
}

TEST(Trade, JsonHasSortedKeysAndReadsBack) {
    Trade t(adapter_trade());
    // Microseconds are dropped from the written timestamp, so the read-back trade lands on the
    // whole millisecond.
    t._timestamp += std::chrono::microseconds{250};  // only whole milliseconds survive
    t.setModifiedFlag();
    auto const j = t.dump_json();
    // Keys come out alphabetically, letter and exchange are written by name, and the routine uid
    // is written back as the string it was read from.
    EXPECT_EQ(j.dump(),
              R"({"amount":150.5,"exchange":"Bybit","external_order_id":"ext-9","fee":0.00012,"id":"T-1",)"
              R"("internal_order_id":"int-7","letter":"B","market_role":1,"price":3012.25,"routine_id":"4C92",)"
              R"("side":2,"symbol":"ETHUSDT","timestamp":1715299200123})");
    // Reading the dump back gives an unflagged trade whose own dump is identical.
    Trade back(j);
    EXPECT_FALSE(back.modified());
    EXPECT_EQ(back.dump_json(), j);
    EXPECT_EQ(back.timestamp().time_since_epoch(), std::chrono::milliseconds{1715299200123});

    // Non-finite fee and price are written as null.
    t._fee = nan_v;
    t._price = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(t.dump_json()["fee"].is_null());
    EXPECT_TRUE(t.dump_json()["price"].is_null());
}

TEST(Trade, SetLetterFlagsOnlyAChange) {
    Trade t;
    // Setting the default letter again is no change.
    t.setLetter(Letter::UNDEFINED);
    EXPECT_FALSE(t.modified());
    t.setLetter(Letter::C);
    EXPECT_TRUE(t.modified());
    EXPECT_EQ(t.letter(), Letter::C);
}

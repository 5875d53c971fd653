/*
 * Tests the Vertical record. It checks the item order of its dump text for a new and a filled
 * record, and that each setter raises the modified flag only when the stored value really changes,
 * compared at that field's precision. It also covers timestamp saturation, how the two market
 * roles combine by direction, NaN spreading into derived values, and parsing a category from text.
 * Fields are sometimes written directly (v._profit and so on) to set a starting value without
 * touching the flag.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>

#include "statistics/vertical.hpp"
#include "tests/statistics/repeat.hpp"

using namespace brisq;
using brisq::test::repeat;
using brisq::statistics::Vertical;
using USD = currency::Currency<currency::USD>;
using NPTS = currency::Currency<currency::NPTS>;

namespace {

double const nan_v = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(Vertical, NewRecordText) {
    Vertical v;
    // A new record gets an eight-character id, and its text appears twice in the dump.
    auto const id = v.id().as_string();
    EXPECT_EQ(id.size(), 8u);
    EXPECT_FALSE(v.modified());
    EXPECT_EQ(v.dump(), "i[0]is[" + id + "]si[0]ii[0]ii[0]ii[0]ii[3]ii[0]is[" + id + "]si[0]i" +
                            repeat("d[0.000000]d", 20) + "b[0]bd[0.000000]d");
}

TEST(Vertical, FilledRecordTextOrder) {
    Vertical v;
    // The number 62 writes as the id text "10", which is the s[10]s seen twice in the expected
    // text.
    v.setId(uid(std::uint64_t{62}));
    v.set_no(7);
    v.setTimestamp(1715299200123);
    v.setState(statistics::VerticalState::completed);
    v.setResult(statistics::VerticalResult::filled);
    v.setCategory(statistics::VerticalCategory::placed);
    v.setDirection(TradeVerticalSignalDirection::AB);
    v.setTradeMode(TradeMode::VOLATILE);
    v.setMarketRoleA(MarketRole::MAKER);
    v.setMarketRoleB(MarketRole::TAKER);
    v.setBestBarrier(1.0);
    v.setDoubleAmount(200.0);
    v.setDeltaPlan(2.0);
    v.setDeltaFact(3.0);
    v.setSlipA(0.5);
    v.setSlipB(0.25);
    v.setFeeA(0.125);
    v.setFeeB(0.0625);
    v.setPricePlanA(100.0);
    v.setPricePlanB(101.0);
    v.setPriceFactA(102.0);
    v.setPriceFactB(103.0);
    v.setUsdRate(1.5);
    v.setProfit(4.0);
    v.setFeeUsd(0.75);
    v.setFinalized(true);
    v.setStableCoinRate(0.999);
    // The derived items follow from the inputs. Slip 0.75 is 0.5 + 0.25, and fee 0.1875 is 0.125 +
    // 0.0625.
    EXPECT_EQ(v.dump(),
              "i[7]is[10]si[1715299200123]ii[2]ii[2]ii[3]ii[1]ii[1]is[10]si[3]i"
              "d[1.000000]d"    // best barrier
              "d[200.000000]d"  // double amount
              "d[2.000000]dd[3.000000]d"              // delta plan, fact
              "d[0.750000]dd[0.500000]dd[0.250000]d"  // slip, A, B
              "d[0.187500]dd[0.125000]dd[0.062500]d"  // fee, A, B
              "d[100.000000]dd[101.000000]dd[102.000000]dd[103.000000]d"
              "d[1.812500]d"   // slip fee barrier: (3 - 1) - 0.1875
              "d[0.562500]d"   // slip fee delta: 0.75 - 0.1875
              "d[2.000000]d"   // slip barrier
              "d[1.500000]dd[4.000000]dd[0.750000]db[1]bd[0.999000]d");
}

// Each case starts from a new record and runs prepare, which writes fields directly. The flag is
// then cleared so that only the setters called in act count. Last, the flag and the optional holds
// check are tested.
TEST(Vertical, SettersFlagOnlyRealChanges) {
    struct Case {
        char const* name;
        std::function<void(Vertical&)> prepare;
        std::function<void(Vertical&)> act;
        bool flagged;
        std::function<bool(Vertical const&)> holds;
    };
    // A no-op prepare, for cases that start from a new record's defaults.
    auto const never = [](Vertical&) {};
    // USD plan prices compare at cents: 100.004 over 100.0 keeps 100.0 unflagged. The delta plan
    // amount ignores a change in the ninth decimal. A NaN fact price is dropped, while a NaN plan
    // price is stored. NaN over a NaN amount is no change, but the usd rate flags even then. Ids
    // compare by number, so "00A" equals 10 and leaves the stored text "A".
    Case const cases[] = {
        {"usd amount below a cent", [](Vertical& v) { v._price_plan_a = 100.0; },
         [](Vertical& v) { v.setPricePlanA(100.004); }, false,
         [](Vertical const& v) { return static_cast<double>(v.pricePlanA()) == 100.0; }},
        {"usd amount a cent away", never, [](Vertical& v) { v.setPricePlanA(100.01); }, true,
         [](Vertical const& v) { return static_cast<double>(v.pricePlanA()) == 100.01; }},
        {"npts amount in the ninth decimal", [](Vertical& v) { v._delta_plan = 1.0; },
         [](Vertical& v) { v.setDeltaPlan(1.000000001); }, false,
         [](Vertical const& v) { return static_cast<double>(v.deltaPlan()) == 1.0; }},
        {"fact price NaN is ignored", [](Vertical& v) { v._price_fact_a = 5.0; },
         [](Vertical& v) { v.setPriceFactB(nan_v); v.setPriceFactA(nan_v); }, false,
         [](Vertical const& v) { return static_cast<double>(v.priceFactA()) == 5.0; }},
        {"plan price NaN is stored", never, [](Vertical& v) { v.setPricePlanA(nan_v); }, true,
         [](Vertical const& v) { return v.pricePlanA().isNaN(); }},
        {"NaN over NaN amount is no change", [](Vertical& v) { v._profit = nan_v; },
         [](Vertical& v) { v.setProfit(nan_v); }, false, [](Vertical const& v) { return v.profit().isNaN(); }},
        {"usd rate NaN over NaN still flags", [](Vertical& v) { v._usd_rate = nan_v; },
         [](Vertical& v) { v.setUsdRate(nan_v); }, true, nullptr},
        {"stable coin rate equal", [](Vertical& v) { v._stable_coin_rate = 0.5; },
         [](Vertical& v) { v.setStableCoinRate(0.5); }, false, nullptr},
        {"same id by number", [](Vertical& v) { v._id = uid(std::uint64_t{10}); },
         [](Vertical& v) { v.setId(uid(std::string("00A"))); }, false,
         [](Vertical const& v) { return v.id().as_string() == "A"; }},
        {"other id", never, [](Vertical& v) { v.setId(uid(std::uint64_t{10})); }, true, nullptr},
        {"same enums and flags", never,
         [](Vertical& v) {
             // Every value set here equals a new record's default, so none of these calls flags.
             v.setState(statistics::VerticalState::none);
             v.setResult(statistics::VerticalResult::none);
             v.setCategory(statistics::VerticalCategory::none);
             v.setDirection(TradeVerticalSignalDirection::UNDEFINED);
             v.setTradeMode(TradeMode::FLAT);
             v.setMarketRoleA(MarketRole::UNDEFINED);
             v.setFinalized(false);
             v.set_no(0);
             v.setTimestamp(0);
         },
         false, nullptr},
        {"other state", never, [](Vertical& v) { v.setState(statistics::VerticalState::processing); }, true,
         nullptr},
        {"same millisecond despite sub-millisecond part",
         [](Vertical& v) { v._timestamp = statistics::time_point{std::chrono::nanoseconds{5'000'700'000}}; },
         [](Vertical& v) { v.setTimestamp(5000); }, false,
         [](Vertical const& v) { return v._timestamp.time_since_epoch().count() == 5'000'700'000; }},
        {"other millisecond stores the whole millisecond",
         [](Vertical& v) { v._timestamp = statistics::time_point{std::chrono::nanoseconds{5'000'700'000}}; },
         [](Vertical& v) { v.setTimestamp(5001); }, true,
         [](Vertical const& v) { return v._timestamp.time_since_epoch().count() == 5'001'000'000; }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Vertical v;
        c.prepare(v);
        // Clearing here keeps prepare's direct writes from counting as changes.
        v.clearModifiedFlag();
        c.act(v);
        EXPECT_EQ(v.modified(), c.flagged);
        if (c.holds) {
            EXPECT_TRUE(c.holds(v));
        }
    }
}

// A setter given an equal value (0.0 on a new record) leaves an already raised flag raised, so no
// setter ever lowers it.
TEST(Vertical, NoSetterClearsTheFlag) {
    Vertical v;
    v.setModifiedFlag();
    v.setPricePlanA(0.0);
    v.setUsdRate(0.0);
    EXPECT_TRUE(v.modified());
}

// uint64 max milliseconds is past the nanosecond time point's range. INT64_MAX ns is
// 9223372036854.775807 ms, which saturates to 9223372036854.
TEST(Vertical, TimestampBeyondTheTimePointRangeSaturates) {
    Vertical v;
    v.setTimestamp(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(v.timestamp(), 9223372036854);  // largest whole millisecond of a nanosecond time point
    EXPECT_TRUE(v.modified());
    v.clearModifiedFlag();
    // max - 1 saturates to the same millisecond, so nothing changes and nothing flags.
    v.setTimestamp(std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_FALSE(v.modified());
}

TEST(Vertical, MarketRoleCombination) {
    using R = MarketRole;
    using D = TradeVerticalSignalDirection;
    struct Case {
        D dir;
        R a, b, expected;
    };
    // Equal roles give that role for any direction. Differing roles under AB read as A then B, so
    // MAKER, TAKER gives MAKER_TAKER. BA reads them swapped, so TAKER, MAKER also gives
    // MAKER_TAKER. Differing roles under NONE or UNDEFINED, or any UNDEFINED role, give UNDEFINED.
    Case const cases[] = {
        {D::NONE, R::MAKER, R::MAKER, R::MAKER},          {D::UNDEFINED, R::TAKER, R::TAKER, R::TAKER},
        {D::AB, R::MAKER, R::TAKER, R::MAKER_TAKER},      {D::AB, R::TAKER, R::MAKER, R::TAKER_MAKER},
        {D::BA, R::TAKER, R::MAKER, R::MAKER_TAKER},      {D::BA, R::MAKER, R::TAKER, R::TAKER_MAKER},
        {D::NONE, R::MAKER, R::TAKER, R::UNDEFINED},      {D::UNDEFINED, R::TAKER, R::MAKER, R::UNDEFINED},
        {D::AB, R::UNDEFINED, R::TAKER, R::UNDEFINED},
    };
    for (auto const& c : cases) {
        Vertical v;
        v.setDirection(c.dir);
        v.setMarketRoleA(c.a);
        v.setMarketRoleB(c.b);
        EXPECT_EQ(v.marketRole(), c.expected) << static_cast<int>(c.dir) << static_cast<int>(c.a)
                                              << static_cast<int>(c.b);
    }
}

// A NaN fee B makes the fee NaN, along with the two derived values that use the fee. The slip
// barrier stays finite.
TEST(Vertical, NaNFeePropagatesIntoDerivedValuesAndText) {
    Vertical v;
    v.setFeeA(0.001);
    v.setFeeB(nan_v);
    EXPECT_TRUE(v.fee().isNaN());
    EXPECT_TRUE(v.slipFeeBarrier().isNaN());
    EXPECT_TRUE(v.slipFeeDelta().isNaN());
    EXPECT_FALSE(v.slipBarrier().isNaN());
    auto const text = v.dump();
    auto const nan_items = [&] {
        int n = 0;
        // Searching again from pos + 1 counts every occurrence of "nan]d" once.
        for (auto pos = text.find("nan]d"); pos != std::string::npos; pos = text.find("nan]d", pos + 1)) ++n;
        return n;
    }();
    EXPECT_EQ(nan_items, 4);  // fee, fee B, slip fee barrier, slip fee delta
}

TEST(Vertical, CategoryFromText) {
    using C = statistics::VerticalCategory;
    using H = statistics::VerticalCategoryHelper;
    // Matching ignores case, and text that is empty or has a leading space gives none.
    EXPECT_EQ(H::from_string("Regular"), C::regular);
    EXPECT_EQ(H::from_string("UNCAUGHT"), C::uncaught);
    EXPECT_EQ(H::from_string("Placed"), C::placed);
    EXPECT_EQ(H::from_string("unplaced"), C::unplaced);
    EXPECT_EQ(H::from_string(""), C::none);
    EXPECT_EQ(H::from_string(" placed"), C::none);
}

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/universal/ruverudu_hedger.hpp"
#include "cloud/registry.hpp"
#include "journal/journal.hpp"
#include "tests/algo/universal/hh_modules.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using namespace std::chrono_literals;
using H = algo::universal::RuveruduHedger;
using ipn::adapters::Broadcast_OrderAccepted;
using ipn::adapters::Broadcast_OrderInfo;
using ipn::adapters::PlaceOrder;
using ipn::adapters::Set_MovingEnabled;
constexpr double inf = std::numeric_limits<double>::infinity();

// The hedger with adapter A on a simulated adapter (ETH at 2500 USD) and the DEX offline and
// operative, switched on with block size 1 and no delay.
struct Hedging : hh_modules {
    std::shared_ptr<H>& m = hedger;

    Hedging() : hh_modules(dex::offline, false, exchange::linked) {
        b->operative.set(true);
        h.send(697, "1.00000000");
        h.send(695, "1");
    }
    void exposure(double amount0) { b->position_amount0.set(amount0); }
    void position(double contracts) { a->position.set(contracts); }
    void step(int times = 1) {
        for (int i = 0; i < times; ++i) {
            h.cycle(rate);
            h.cycle(hedger);
        }
    }
    // Sets the delay and the two amounts, and takes the first step.
    void arm(std::string const& delay_s, double amount0, double contracts) {
        h.send(699, delay_s);
        exposure(amount0);
        position(contracts);
        step();
    }
    // The n-th order the hedger sent to adapter A.
    Order placed(std::size_t n = 1) { return link_a->script().expect<PlaceOrder>(n); }
    void wait_state(int s) { EXPECT_TRUE(wait_until([&] { return m->get_state() == s; })) << "state " << s; }
    bool placed_nothing() { return m->get_order_id().empty(); }
    bool journal_has(std::string const& text) {
        for (auto const& e : h.journal_texts())
            if (e == text) return true;
        return false;
    }
};

TEST(RuveruduHedger, DeltaAgainstAShortOfTheTargetSize) {
    struct Case {
        double position, amount0, block, delta;
    };
    std::vector<Case> const cases{
        {-3, 2.5, 1, 0},          // target 3
        {-4, 3.0, 1, 0},          // a whole number of blocks gets one more: target 4
        {0, 3.0, 1, -4},          // nothing hedged yet: sell 4
        {-0.75, 0, 1, 0.75},      // no exposure, target 0: buy the short back
        {-1.234, 1.5, 1, -0.766}, // target 2
        {-2.5, 1.5, 1, 0.5},      // too large a short: buy
        {5, 3.0, 1, -9},          // a long position is sold toward the short target, never bought
        {0.75, 0, 1, -0.75},      // a long position without exposure is sold
        {-1, -0.6, 0.5, 0},       // the exposure is the size of amount 0
    };
    for (auto const& c : cases) {
        EXPECT_NEAR(H::delta(c.position, c.amount0, c.block).value(), c.delta, 1e-12)
            << c.position << " against " << c.amount0 << " in blocks of " << c.block;
    }
    for (auto const& unknown : {H::delta(nan, 1, 1), H::delta(-1, nan, 1), H::delta(inf, 1, 1), H::delta(-1, inf, 1),
                                H::delta(-1, 1, 0)})
        EXPECT_FALSE(unknown.isValidNumber());
    EXPECT_DOUBLE_EQ(H::delta(-1, 0, 0).value(), 1);  // no exposure needs no block

    // Whole hundredths, taken at 8 decimals.
    EXPECT_DOUBLE_EQ(H::quantity(-0.766).value(), 0.76);
    EXPECT_DOUBLE_EQ(H::quantity(0.75).value(), 0.75);
    EXPECT_DOUBLE_EQ(H::quantity(0.29).value(), 0.29);  // 0.29 / 0.01 is 28.999... in doubles
    EXPECT_DOUBLE_EQ(H::quantity(0.004).value(), 0.0);
}

TEST(RuveruduHedger, SettingsAreStoredAndResentInOrder) {
    Hedging t;
    t.h.send(699, "5");
    EXPECT_TRUE(t.m->switch_on->get());
    EXPECT_DOUBLE_EQ(t.m->block_size->get().value(), 1.0);
    EXPECT_EQ(t.m->delay->get(), 5s);
    EXPECT_TRUE(registry::getBool(H::FIELD_SWITCH_ON));
    EXPECT_EQ(registry::getDouble(H::FIELD_BLOCK_SIZE), 1.0);
    EXPECT_FALSE(registry::contains(H::FIELD_TIMER));
    EXPECT_EQ(t.h.payloads(698), std::vector<std::string>{"5"});
    t.h.clear_bus();
    t.h.dashboard_connects();
    EXPECT_EQ(t.h.types({694, 696, 698, 700, 701}), (std::vector<int>{694, 696, 698, 700, 701}));
    EXPECT_EQ(t.h.payloads(701), std::vector<std::string>{"IDLE"});
    EXPECT_EQ(t.h.payloads(700), std::vector<std::string>{"-1"});
}

// The worked example over the adapter: a short of 1.234 against 1.5 WETH (target 2) sells 0.76
// post-only at ETH + 200 in the step that sees it, then follows the order to its result.
TEST(RuveruduHedger, AnUnderHedgedShortSellsTheDifferenceAndWaitsForTheResult) {
    Hedging t;
    t.exposure(1.5);
    t.position(-1.234);
    t.step();
    EXPECT_EQ(t.m->status->get(), "Awaiting order placement");
    EXPECT_EQ(t.m->timer->get(), -2s);
    auto const order = t.placed();
    EXPECT_EQ(order.id, t.m->get_order_id());
    EXPECT_EQ(order.type, OrderType::POST_ONLY);
    EXPECT_EQ(order.side, OrderSide::SELL);
    EXPECT_DOUBLE_EQ(order.size.value(), 0.76);
    EXPECT_DOUBLE_EQ(order.price.value(), 2700.0);
    EXPECT_FALSE(order.reduce_only);
    EXPECT_EQ(t.h.payloads(701), (std::vector<std::string>{"Switched off", "Monitoring", "Delaying", "Increasing hedge",
                                                            "Awaiting order placement"}));

    t.link_a->script().send<Broadcast_OrderAccepted>({order.id, ExternalOrderID("E1")});
    t.wait_state(H::AWAITING_EXECUTION);
    t.step();
    EXPECT_EQ(t.m->status->get(), "Awaiting order execution");

    Order fill;
    fill.id = order.id;
    fill.result = OrderResult::FILLED;
    fill.filled = 0.76;
    fill.fill_price = 2700;
    t.link_a->script().send<Broadcast_OrderInfo>(fill);
    t.wait_state(H::DONE);
    t.step();
    EXPECT_EQ(t.m->status->get(), "Awaiting result");
    EXPECT_EQ(t.m->timer->get(), 10s);
    EXPECT_TRUE(t.journal_has("Hedging is done"));
    t.h.clock.advance(3s);
    t.step();
    EXPECT_EQ(t.m->timer->get(), 7s);

    // The account reports the new position: the hedger looks again at once and finds it right.
    t.position(-2.0);
    t.step();
    EXPECT_EQ(t.m->get_state(), H::MONITORING);
    EXPECT_EQ(t.m->timer->get(), -1s);
    t.step();
    EXPECT_EQ(t.m->status->get(), "Monitoring");
    EXPECT_EQ(t.m->get_state(), H::MONITORING);

    // The moving setting goes to adapter A in every step, whatever the state.
    for (std::size_t n = 1; n <= 5; ++n) EXPECT_TRUE(t.link_a->script().expect<Set_MovingEnabled>(n));
}

// As written, a long position larger than the target bought more each round without bound; it
// is sold down to a short of the target size.
TEST(RuveruduHedger, ALongPositionIsSoldTowardTheShortTarget) {
    Hedging t;
    t.exposure(3.0);  // target 4
    t.position(5);
    t.step();
    auto const order = t.placed();
    EXPECT_EQ(order.side, OrderSide::SELL);
    EXPECT_DOUBLE_EQ(order.size.value(), 9.0);
    EXPECT_DOUBLE_EQ(order.price.value(), 2700.0);

    // An over-hedged short is bought back at ETH - 200.
    t.m->on_order_update(t.a, [&] {
        auto o = std::make_shared<Order>();
        o->id = order.id;
        o->status = 9;
        o->result = OrderResult::CANCELLED;
        return o;
    }());
    t.step();
    t.h.clock.advance(10s);
    t.position(-4.5);
    t.step(2);
    auto const buy = t.placed(2);
    EXPECT_EQ(buy.side, OrderSide::BUY);
    EXPECT_DOUBLE_EQ(buy.size.value(), 0.5);
    EXPECT_DOUBLE_EQ(buy.price.value(), 2300.0);
    EXPECT_TRUE(t.journal_has("Hedging is failed"));
}

TEST(RuveruduHedger, NothingIsPlacedWithoutAFiniteEthRate) {
    Hedging t;
    t.exposure(1.5);
    t.position(-1.234);
    t.a->index_price.set(nan);
    t.step(3);
    EXPECT_EQ(t.m->status->get(), "ETH rate is NaN");
    EXPECT_TRUE(t.placed_nothing());

    // The rate is lost during the delay: the step at its end places nothing either.
    t.h.send(699, "2");
    t.a->index_price.set(2500.0);
    t.step();
    EXPECT_EQ(t.m->get_state(), H::DELAYING);
    t.a->index_price.set(inf);
    t.h.clock.advance(2s);
    t.step();
    EXPECT_EQ(t.m->get_state(), H::MONITORING);
    EXPECT_TRUE(t.placed_nothing());
}

TEST(RuveruduHedger, TheDelayCountsDownAndTheOrderGoesOutInItsLastSecond) {
    Hedging t;
    t.arm("5", 0, -0.75);
    EXPECT_EQ(t.m->status->get(), "Delaying");
    std::vector<std::chrono::seconds> shown;
    for (int i = 0; i < 4; ++i) {
        t.h.clock.advance(i == 0 ? 500ms : 1s);
        t.step();
        shown.push_back(t.m->timer->get());
    }
    EXPECT_EQ(shown, (std::vector<std::chrono::seconds>{4s, 3s, 2s, 1s}));
    EXPECT_TRUE(t.placed_nothing());
    t.h.clock.advance(1s);  // less than a whole second left
    t.step();
    auto const order = t.placed();
    EXPECT_EQ(order.side, OrderSide::BUY);
    EXPECT_DOUBLE_EQ(order.size.value(), 0.75);
    EXPECT_DOUBLE_EQ(order.price.value(), 2300.0);
}

TEST(RuveruduHedger, ADeltaGoneDuringTheDelayOrUnderAHundredthPlacesNothing) {
    Hedging u;
    u.arm("5", 0, -0.75);
    u.position(0);
    u.step();
    EXPECT_EQ(u.m->get_state(), H::MONITORING);
    EXPECT_TRUE(u.placed_nothing());

    // A delta under one hundredth runs the delay and places nothing, again and again.
    u.position(-0.004);
    for (int round = 0; round < 2; ++round) {
        u.step();
        EXPECT_EQ(u.m->get_state(), H::DELAYING);
        u.h.clock.advance(5s);
        u.step();
        EXPECT_EQ(u.m->get_state(), H::MONITORING);
    }
    EXPECT_TRUE(u.placed_nothing());
}

TEST(RuveruduHedger, MonitoringSaysWhatItWaitsFor) {
    Hedging t;
    t.exposure(1.5);
    t.position(-2);
    t.step();
    EXPECT_EQ(t.m->status->get(), "Monitoring");
    t.h.send(697, "0");
    t.step();
    EXPECT_EQ(t.m->status->get(), "Delta is NaN");
    t.h.send(697, "1");
    t.exposure(inf);
    t.step();
    EXPECT_EQ(t.m->status->get(), "Delta is NaN");
    t.b->operative.set(false);
    t.step();
    EXPECT_EQ(t.m->status->get(), "Adapter B is INOP");
    t.link_a->set_operative(false);
    t.step();
    EXPECT_EQ(t.m->status->get(), "Adapter A is INOP");
    EXPECT_TRUE(t.placed_nothing());
    t.h.send(695, "0");
    t.step();
    EXPECT_EQ(t.m->status->get(), "Switched off");
    EXPECT_EQ(t.m->get_state(), H::OFF);
}

// Order outcomes from the state they find; only the order placed last counts.
TEST(RuveruduHedger, OrderOutcomes) {
    enum class Outcome { accepted, rejected, cancelled, filled, partly_filled };
    struct Case {
        int from;
        Outcome outcome;
        bool ours;
        int to;
    };
    std::vector<Case> const cases{
        {H::AWAITING_PLACEMENT, Outcome::accepted, true, H::AWAITING_EXECUTION},
        {H::AWAITING_PLACEMENT, Outcome::rejected, true, H::FAILED},
        {H::AWAITING_PLACEMENT, Outcome::cancelled, true, H::FAILED},
        {H::AWAITING_PLACEMENT, Outcome::filled, true, H::DONE},
        {H::AWAITING_EXECUTION, Outcome::rejected, true, H::AWAITING_EXECUTION},
        {H::AWAITING_EXECUTION, Outcome::cancelled, true, H::FAILED},
        {H::AWAITING_EXECUTION, Outcome::partly_filled, true, H::DONE},
        {H::AWAITING_PLACEMENT, Outcome::rejected, false, H::AWAITING_PLACEMENT},
        {H::AWAITING_EXECUTION, Outcome::filled, false, H::AWAITING_EXECUTION},
    };
    Hedging t;
    t.exposure(1.5);
    t.position(-1.234);
    t.step();
    InternalOrderID id = t.placed().id;
    auto update = [&](bool ours, auto&& shape) {
        auto o = std::make_shared<Order>();
        o->id = ours ? id : InternalOrderID("other");
        o->size = 0.76;
        shape(*o);
        t.m->on_order_update(t.a, o);
    };
    for (auto const& c : cases) {
        update(true, [](Order& o) { o.status = 3; });
        if (c.from == H::AWAITING_EXECUTION) update(true, [](Order& o) { o.status = 6; });
        ASSERT_EQ(t.m->get_state(), c.from);
        update(c.ours, [&](Order& o) {
            o.status = 9;
            switch (c.outcome) {
                case Outcome::accepted: o.status = 6; break;
                case Outcome::rejected: o.result = OrderResult::REJECTED; break;
                case Outcome::cancelled: o.result = OrderResult::CANCELLED; break;
                case Outcome::filled: o.result = OrderResult::FILLED; o.filled = 0.76; break;
                case Outcome::partly_filled: o.result = OrderResult::FILLED; o.filled = 0.2; break;
            }
        });
        EXPECT_EQ(t.m->get_state(), c.to) << "from " << c.from << ", outcome " << static_cast<int>(c.outcome);
        // Back to waiting for placement, as after a fresh order.
        t.m->on_order_update(t.a, [&] {
            auto o = std::make_shared<Order>();
            o->id = id;
            o->status = 9;
            o->result = OrderResult::CANCELLED;
            return o;
        }());
        t.step();  // failed: awaiting the result
        t.h.clock.advance(10s);
        t.step();  // monitoring; the delta is still there, so the next order goes out
        t.step();
        ASSERT_EQ(t.m->get_state(), H::AWAITING_PLACEMENT);
        id = t.m->get_order_id();
    }
}

TEST(RuveruduHedger, SwitchingOffLeavesThePlacedOrderAlone) {
    Hedging t;
    t.exposure(1.5);
    t.position(-1.234);
    t.step();
    auto const order = t.placed();
    t.link_a->script().send<Broadcast_OrderAccepted>({order.id, ExternalOrderID("E1")});
    t.wait_state(H::AWAITING_EXECUTION);
    t.h.send(695, "0");
    t.step();
    EXPECT_EQ(t.m->status->get(), "Switched off");
    EXPECT_EQ(t.m->timer->get(), -1s);
    EXPECT_FALSE(t.a->get_order(order.id)->is_done());
    EXPECT_TRUE(t.link_a->script().sent<ipn::adapters::CancelOrder>().empty());
}

TEST(RuveruduHedger, MovingNoticesOfAnyOrderAreJournaled) {
    Hedging t;
    auto script = t.link_a->script();
    script.send<ipn::adapters::Broadcast_OrderMovingInitiated>({InternalOrderID("x1"), 2700, 2699.5, std::nullopt});
    script.send<ipn::adapters::Broadcast_OrderMovingSucceed>({InternalOrderID("x1"), 2700, 2699.5});
    script.send<ipn::adapters::Broadcast_OrderMovingFailed>({InternalOrderID("x2"), 2699.5, 2699, "post only"});
    auto const E = [](std::string const& name, std::string const& value) { return journal::decorate_entity(name, value); };
    std::vector<std::string> const expected{
        "Moving order " + E("Int. ID", "x1") + " from " + E("Old Price", "2700.00000000 NTN") + " to " +
            E("New Price", "2699.50000000 NTN"),
        "Order " + E("Int. ID", "x1") + " moving  from " + E("Old Price", "2700.00000000 NTN") + " to " +
            E("New Price", "2699.50000000 NTN") + " is " + journal::decorate_positive("SUCCEED"),
        "Order " + E("Int. ID", "x2") + " moving  from " + E("Old Price", "2699.50000000 NTN") + " to " +
            E("New Price", "2699.00000000 NTN") + " is " + journal::decorate_negative("FAILED") + " with " +
            E("Reason", "post only"),
    };
    std::vector<journal_entry> mine;
    ASSERT_TRUE(wait_until([&] {
        mine.clear();
        for (auto const& e : t.h.journal())
            if (e.message.starts_with("Moving order ") || e.message.starts_with("Order [")) mine.push_back(e);
        return mine.size() >= expected.size();
    }));
    ASSERT_EQ(mine.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(mine[i].message, expected[i]);
        EXPECT_EQ(mine[i].topic, 0);
        EXPECT_EQ(mine[i].type, JournalRecordType::MESSAGE);
    }
}

}  // namespace
}  // namespace brisq::test

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "algo/universal/forced_vertical.hpp"
#include "algo/universal/kill_position.hpp"
#include "algo/universal/reduce_position.hpp"
#include "journal/journal.hpp"
#include "tests/algo/universal/ld_action_rig.hpp"

namespace brisq::test {
namespace {

using algo::OrderTask;
using algo::OrderTaskState;
using algo::universal::ForcedVertical;
using algo::universal::KillPosition;
using algo::universal::ReducePosition;
using ipn::adapters::Broadcast_OrderAccepted;
using ipn::adapters::Broadcast_OrderInfo;
using ipn::adapters::CloseAllPositions;
using ipn::adapters::PlaceOrder;
using std::chrono::seconds;
using CONT = currency::Currency<currency::CONT>;

// The three actions on adapters A and B linked over TLS: the margin ratio that adapter A reports
// moves the unit along the ladder, and each action answers its rung with what it sends them.
struct LiquidationDistanceActions : ::testing::Test {
    ld_action_rig r{{Letter::A, Letter::B}};

    void SetUp() override {
        r.type_b->set(OrderType::MARKET);
        r.fv->max_block_field->set(1000.0);
        r.reduce->block_field->set(100.0);
        for (auto const& [max, total] : {std::pair{r.reduce->attempts_max_field, r.reduce->total_max_field},
                                         std::pair{r.kill->attempts_max_field, r.kill->total_max_field}}) {
            max->set(1);
            total->set(5);
        }
        r.kill->delay_field->set(seconds(10));
        r.position(Letter::A, 500);
        r.position(Letter::B, -300);
    }

    // The order the adapter of `l` receives next (the n-th since the start), filled by it.
    Order fill_next(Letter l, std::size_t n) {
        auto const script = r.linked(l).script();
        auto const placed = script.expect<PlaceOrder>(n);
        script.send<Broadcast_OrderAccepted>({placed.id, ExternalOrderID("E" + std::to_string(n))});
        script.send<Broadcast_OrderInfo>(automaton_rig::fill_report(placed.id, placed.size.value(), 100));
        return placed;
    }
    // Steps the cycle until the adapter's fill has reached the task and the automaton has
    // finished it (the fill arrives on the client's thread at its own time).
    void finish(std::shared_ptr<OrderTask> const& task) {
        ASSERT_TRUE(wait_until([&] {
            r.cycle();
            return r.read([&] { return task->is_done(); });
        }));
    }
};

TEST_F(LiquidationDistanceActions, TheAdaptersMarginFiguresDriveForcedVerticalReduceAndKill) {
    // Rung 3: the forced vertical sells the long A and buys back the short B.
    r.margin_ratio(ld_action_rig::FORCED_VERTICAL);
    r.cycle();
    ASSERT_EQ(r.unit_state(), 3);
    ASSERT_EQ(r.fv->state.load(), ForcedVertical::STATE_RUNNING);
    auto legs = r.tasks();
    ASSERT_EQ(legs.size(), 2u);
    r.cycle();  // placed
    auto const sell = fill_next(Letter::A, 1);
    auto const buy = fill_next(Letter::B, 1);
    EXPECT_EQ(sell.side, OrderSide::SELL);
    EXPECT_EQ(buy.side, OrderSide::BUY);
    for (auto const& o : {sell, buy}) {
        EXPECT_TRUE(o.reduce_only);
        EXPECT_EQ(o.type, OrderType::MARKET);
        EXPECT_EQ(o.size, CONT(99));
    }
    finish(legs[0]);
    finish(legs[1]);
    EXPECT_EQ(r.fv->state.load(), ForcedVertical::STATE_RUNNING);  // the positions have not moved yet
    r.position(Letter::A, 401);
    r.position(Letter::B, -201);
    r.cycle();
    EXPECT_EQ(r.fv->state.load(), ForcedVertical::STATE_WAITING);
    EXPECT_EQ(r.texts(6).back(), "Forced vertical " + journal::decorate_title(r.fv->run_id.as_string()) + " is " +
                                     journal::decorate_positive("EXECUTED") + journal::decorate_finish());

    // Rung 4: one reduce-only market order on each adapter, against its position.
    r.margin_ratio(ld_action_rig::REDUCE);
    r.cycle();
    ASSERT_EQ(r.unit_state(), 4);
    ASSERT_EQ(r.reduce->state, ReducePosition::AWAIT_ORDERS);
    auto const reduce_a = r.reduce->task_a;
    auto const reduce_b = r.reduce->task_b;
    r.cycle();
    auto const on_a = fill_next(Letter::A, 2);
    auto const on_b = fill_next(Letter::B, 2);
    EXPECT_EQ(on_a.side, OrderSide::SELL);
    EXPECT_EQ(on_b.side, OrderSide::BUY);
    for (auto const& o : {on_a, on_b}) {
        EXPECT_TRUE(o.reduce_only);
        EXPECT_EQ(o.type, OrderType::MARKET);
        EXPECT_EQ(o.size, CONT(9));
    }

    // Rung 5 while the orders run: the reduction is judged a success, the kill action starts.
    r.margin_ratio(ld_action_rig::KILL);
    finish(reduce_a);
    finish(reduce_b);
    EXPECT_EQ(r.unit_state(), 5);
    EXPECT_EQ(r.reduce->state, ReducePosition::IDLE);
    EXPECT_EQ(r.reduce->total_field->get(), 1);
    EXPECT_EQ(r.reduce->attempts_field->get(), 0);
    ASSERT_EQ(r.kill->state, KillPosition::DELAY);
    EXPECT_TRUE(r.linked(Letter::A).script().sent<CloseAllPositions>().empty());

    r.h.clock.advance(seconds(10));
    r.cycle();
    EXPECT_EQ(r.kill->state, KillPosition::AWAIT_RESULT);
    for (auto l : {Letter::A, Letter::B}) EXPECT_NO_THROW(r.linked(l).script().expect<CloseAllPositions>());

    // The adapters closed: the account recovers before the time is up.
    r.margin_ratio(ld_action_rig::OPEN);
    r.cycle();
    EXPECT_EQ(r.unit_state(), 1);
    EXPECT_EQ(r.kill->state, KillPosition::IDLE);
    EXPECT_EQ(r.kill->total_field->get(), 1);
    EXPECT_EQ(r.kill->attempts_field->get(), 0);
    for (auto const& board : {r.board_a, r.board_b, r.board_c}) EXPECT_EQ(board->as_string(), "[2]");
    for (auto l : {Letter::A, Letter::B}) EXPECT_EQ(r.linked(l).script().sent<CloseAllPositions>().size(), 1u);

    // After a restart the reduce counters are back, the kill counters start again.
    r.h.restart();
    auto const reduce = r.h.make<ReducePosition>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    auto const kill = r.h.make<KillPosition>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(reduce->total_field->get(), 1);
    EXPECT_EQ(reduce->attempts_max_field->get(), 1);
    EXPECT_EQ(kill->total_field->get(), 0);
    EXPECT_EQ(kill->attempts_max_field->get(), 1);
}

}  // namespace
}  // namespace brisq::test

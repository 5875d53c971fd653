/*
 * Checks ReducePosition, the reduce-position step driven through the LD action rig. Its settings
 * and counters are set by commands, stored, and reloaded on restart. When the margin ratio reaches
 * the reduce rung, it starts a run that pauses other tasks and places one reduce-only market order
 * per adapter. Once both orders are done and the delay has passed, it judges the run failed if the
 * unit state is unchanged and succeeded if it has left. Limits on failed runs in a row and in all
 * keep it idle. The rig's cycle, fill and clock calls drive the automaton step by step, and the
 * tests read journal texts and bus payloads back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "algo/universal/reduce_position.hpp"
#include "cloud/registry.hpp"
#include "journal/journal.hpp"
#include "tests/algo/universal/ld_action_rig.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::ReducePosition;
using CONT = currency::Currency<currency::CONT>;
using USD = currency::Currency<currency::USD>;
using std::chrono::seconds;
using strings = std::vector<std::string>;


// Only reduce position steps; a block of 100 USD (9 contracts at contract value 10 and lot 3),
// no delay, at most 1 failed run in a row and 5 in all; A long 5, B short 3.
struct repos_rig : ld_action_rig {
    // With contract value 10, a block of 100 USD is 10 contracts, cut to 9, the largest multiple
    // of the lot of 3.
    repos_rig() {
        only(true, false, false);
        reduce->block_field->set(100.0);
        reduce->attempts_max_field->set(1);
        reduce->total_max_field->set(5);
        position(Letter::A, 5);
        position(Letter::B, -3);
    }
    // The step's own automaton state, distinct from the rig's unit state.
    int state() const { return reduce->state; }
    // Fills the run's two orders and steps until the automaton has reported them.
    void fill_both() {
        cycle();  // placed
        // Each order is filled for its whole amount at price 100.
        fill(reduce->task_a, reduce->task_a->amount.value(), 100);
        fill(reduce->task_b, reduce->task_b->amount.value(), 100);
        // Two more cycles let the automaton report the fills and the step judge them.
        cycle(2);
    }
};

TEST(ReducePosition, CommandsSetTheSettingsAndARestartKeepsThemWithTheCounters) {
    module_harness h;
    // Built with null collaborators, since only its settings, counters and timer are checked.
    auto m = h.make<ReducePosition>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    m->begin();
    // A timer of -1 s means no delay is counting.
    EXPECT_EQ(m->timer_field->get(), seconds(-1));
    EXPECT_LT(m->deadline, clock::now());  // in the past until the procedure arms it

    // Block size, attempts limit, total limit and delay, each sent as text.
    h.send(295, "2500.5");
    h.send(297, "3");
    h.send(299, "-4");  // taken as it comes
    h.send(293, "45");
    // The block is echoed with two decimals, and the limits and the delay as whole numbers.
    EXPECT_EQ(h.payloads(294), strings{"2500.50"});
    EXPECT_EQ(h.payloads(296), strings{"3"});
    EXPECT_EQ(h.payloads(298), strings{"-4"});
    EXPECT_EQ(h.payloads(292), strings{"45"});
    // The counters are set directly, and the restart shows they are stored as well.
    m->attempts_field->set(2);
    m->total_field->set(5);

    m.reset();
    h.restart();
    auto again = h.make<ReducePosition>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(again->block_field->get(), USD(2500.5));
    EXPECT_EQ(again->attempts_max_field->get(), 3);
    EXPECT_EQ(again->total_max_field->get(), -4);
    EXPECT_EQ(again->delay_field->get(), seconds(45));
    EXPECT_EQ(again->attempts_field->get(), 2);
    EXPECT_EQ(again->total_field->get(), 5);
    // The timer is not restored, so the fresh module shows -1 again.
    EXPECT_EQ(again->timer_field->get(), seconds(-1));
}

TEST(ReducePosition, ResetZeroesTheCountersOnlyAndConnectResendsAllInOrder) {
    repos_rig r;
    auto& h = r.h;
    h.send(297, "3");
    h.send(299, "4");
    r.reduce->total_field->set(5);
    h.clear_bus();
    // The reset command carries an empty payload.
    h.send(302, "");
    EXPECT_EQ(r.reduce->attempts_field->get(), 0);
    EXPECT_EQ(r.reduce->total_field->get(), 0);
    // The limits set above survive the reset.
    EXPECT_EQ(r.reduce->attempts_max_field->get(), 3);
    EXPECT_EQ(r.reduce->total_max_field->get(), 4);
    // Only the counter that changed is announced.
    EXPECT_EQ(h.types({300, 301}), (std::vector<int>{301}));

    h.clear_bus();
    h.dashboard_connects();
    // The dashboard order is the module's own, not the numeric order of the filter.
    EXPECT_EQ(h.types({291, 292, 294, 296, 298, 300, 301}), (std::vector<int>{294, 291, 296, 298, 300, 301, 292}));
}

TEST(ReducePosition, EitherLimitAtZeroKeepsItIdle) {
    // A limit of zero on either counter: zero attempts with five in all, or one attempt with none
    // in all.
    for (auto const& [attempts_max, total_max] : std::vector<std::pair<int, int>>{{0, 5}, {1, 0}}) {
        repos_rig r;
        r.reduce->attempts_max_field->set(attempts_max);
        r.reduce->total_max_field->set(total_max);
        r.margin_ratio(ld_action_rig::REDUCE);
        r.cycle(2);
        // The rig's unit is at the reduce rung, yet the step places nothing.
        EXPECT_EQ(r.unit_state(), 4);
        EXPECT_EQ(r.state(), ReducePosition::IDLE);
        EXPECT_TRUE(r.tasks().empty());
        EXPECT_EQ(r.board_a->as_string(), "[2]");
    }
}

TEST(ReducePosition, ARunPausesTheOthersReducesBothAndIsJudgedFailedWhileTheStateStays) {
    repos_rig r;
    // Three tasks of other origins: one on A, one on C, and one on B that is filled and done
    // before the run.
    auto const other_a = r.push(r.task(Letter::A, OrderType::MARKET, OrderSide::BUY, 2));
    auto const other_c = r.push(r.task(Letter::C, OrderType::MARKET, OrderSide::BUY, 2));
    auto const done_b = r.push(r.task(Letter::B, OrderType::MARKET, OrderSide::BUY, 2));
    r.cycle();
    r.fill(done_b, 2, 100);
    r.cycle(2);
    ASSERT_TRUE(r.read([&] { return done_b->is_done(); }));
    r.h.clear_journal();
    r.h.clear_bus();

    r.margin_ratio(ld_action_rig::REDUCE);
    r.cycle();
    EXPECT_EQ(r.state(), ReducePosition::AWAIT_ORDERS);
    EXPECT_EQ(r.h.payloads(291), (strings{"0", "-2"}));
    // The run marks all three boards the same way, and they return to their idle value when it
    // ends.
    for (auto const& board : {r.board_a, r.board_b, r.board_c}) EXPECT_EQ(board->as_string(), "[8]");
    auto const tasks = r.tasks();
    // The run's two orders are appended after the three existing tasks.
    ASSERT_EQ(tasks.size(), 5u);
    EXPECT_EQ(tasks[3], r.reduce->task_a);
    EXPECT_EQ(tasks[4], r.reduce->task_b);
    r.read([&] {
        EXPECT_TRUE(other_a->paused);
        EXPECT_TRUE(other_c->paused);
        EXPECT_FALSE(r.reduce->task_a->paused);
        EXPECT_FALSE(r.reduce->task_b->paused);
        return 0;
    });
    struct order {
        Letter letter;
        OrderSide side;
    };
    // A is long 5, so it sells; B is short 3, so it buys.
    for (auto const& [task, expected] : {std::pair{r.reduce->task_a, order{Letter::A, OrderSide::SELL}},
                                         std::pair{r.reduce->task_b, order{Letter::B, OrderSide::BUY}}}) {
        EXPECT_EQ(task->letter, expected.letter);
        EXPECT_EQ(task->side, expected.side);
        EXPECT_EQ(task->amount, CONT(9));  // 100 / 10 = 10 contracts: 3 whole lots
        EXPECT_EQ(task->order_type, OrderType::MARKET);
        EXPECT_TRUE(task->reduce_only);
        EXPECT_EQ(task->origin, 6);
        EXPECT_EQ(task->portions, 1);
        EXPECT_EQ(task->routine_id, r.reduce->run_id);
    }

    r.fill_both();
    EXPECT_EQ(r.state(), ReducePosition::IDLE);  // judged as soon as both are done: no delay
    // The unit state never left the reduce rung, so the run counts as a failure, both in a row and
    // in all.
    EXPECT_EQ(r.reduce->attempts_field->get(), 1);
    EXPECT_EQ(r.reduce->total_field->get(), 1);
    EXPECT_EQ(r.reduce->timer_field->get(), seconds(-1));
    for (auto const& board : {r.board_a, r.board_b, r.board_c}) EXPECT_EQ(board->as_string(), "[2]");
    r.read([&] {
        // Of the earlier tasks only the unfinished one on A is recalled, while C's task and B's
        // finished task are left alone.
        EXPECT_TRUE(other_a->recalled);
        EXPECT_FALSE(other_c->recalled);
        EXPECT_FALSE(done_b->recalled);
        // Every remaining task is unpaused once the run ends.
        for (auto const& t : *r.automaton->get_order_tasks()) EXPECT_FALSE(t->paused);
        return 0;
    });
    // The cap of one failure in a row holds the next run back.
    r.cycle(2);
    // Attempts are at 1 of 1, so no new run starts although the signal is still present.
    EXPECT_EQ(r.state(), ReducePosition::IDLE);

    auto const counters = [](int attempts, int total) {
        return entity("Attempts", std::to_string(attempts) + " of 1") + entity("Total", std::to_string(total) + " of 5");
    };
    auto const ld = entity("A LD Raw", "250.500000") + entity("A LD aPTS", "1500.00000000 PTS");
    // The journal of one failed run with no delay: trigger, diagnosis, orders, verdict, then the
    // counters and values after it.
    strings const expected{
        "Reduce position is triggered, awaiting repos delay 0 s" + journal::decorate_start(),
        "Performing Reduce Position",
        entity("NT AB", "NT AB=J"),
        entity("NT C", "NT C=J"),
        entity("Block Size", "100.00 USD") + counters(0, 0),
        ld_action_rig::best_equities(),
        ld_action_rig::mark_equities(),
        entity("Repos LD", "20.00000000 %") + ld,
        "Repos orders are executed, awaiting result",
        "Reduce Position is " + journal::decorate_negative("FAILED") + journal::decorate_finish(),
        counters(1, 1),
        entity("NT AB", "NT AB=J"),
        entity("NT C", "NT C=J"),
        ld,
        "End task subroutine is started"};
    EXPECT_EQ(r.texts(10), expected);
    int alarms = 0;
    for (auto const& e : r.h.journal()) alarms += e.topic == 10 && e.alarm == 9;
    EXPECT_EQ(alarms, 1);
}

TEST(ReducePosition, AStateThatLeavesFourDuringTheOrdersEndsTheRunSucceeded) {
    repos_rig r;
    // Attempts start at zero, and a success leaves them there while only the total rises.
    r.reduce->attempts_field->set(0);
    r.margin_ratio(ld_action_rig::REDUCE);
    r.cycle();
    ASSERT_EQ(r.state(), ReducePosition::AWAIT_ORDERS);
    r.margin_ratio(ld_action_rig::KILL);  // any other rung counts
    r.fill_both();
    // The rig's unit state is now 5, off the reduce rung, so the run is judged a success.
    EXPECT_EQ(r.unit_state(), 5);
    EXPECT_EQ(r.state(), ReducePosition::IDLE);
    EXPECT_EQ(r.reduce->attempts_field->get(), 0);
    EXPECT_EQ(r.reduce->total_field->get(), 1);
    EXPECT_EQ(r.texts(10).at(9), "Reduce Position is " + journal::decorate_positive("SUCCEED") + journal::decorate_finish());
}

TEST(ReducePosition, ASignalLostDuringTheDelayFreesTheSymbolsAndCountsNothing) {
    repos_rig r;
    // A delay of 10 s before the orders are placed.
    r.h.send(293, "10");
    r.margin_ratio(ld_action_rig::REDUCE);
    r.cycle();
    r.h.clock.advance(std::chrono::milliseconds(2500));
    r.cycle();
    // 10 s minus 2.5 s leaves 7.5 s, shown in whole seconds as 7.
    EXPECT_EQ(r.reduce->timer_field->get(), seconds(7));
    // Any rung other than the reduce one during the delay cancels the run.
    r.margin_ratio(ld_action_rig::FORCED_VERTICAL);
    r.cycle();
    EXPECT_EQ(r.state(), ReducePosition::IDLE);
    EXPECT_EQ(r.reduce->timer_field->get(), seconds(-1));
    EXPECT_EQ(r.board_c->as_string(), "[2]");
    EXPECT_TRUE(r.tasks().empty());
    // A cancelled run is counted neither as a failure nor in the total.
    EXPECT_EQ(r.reduce->total_field->get(), 0);
    EXPECT_EQ(r.texts(10).back(), "Reduce position signal is lost" + journal::decorate_finish());
}

TEST(ReducePosition, TheResultIsJudgedTheDelayAfterTheLaterOrderAndAResetMeanwhileCounts) {
    repos_rig r;
    // The 5 s delay applies before the orders and again after the later of them is done.
    r.h.send(293, "5");
    r.reduce->attempts_max_field->set(3);
    // Two failures against a limit of three, and three runs in all.
    r.reduce->attempts_field->set(2);
    r.reduce->total_field->set(3);
    r.margin_ratio(ld_action_rig::REDUCE);
    r.cycle();
    r.h.clock.advance(seconds(5));
    r.cycle();
    ASSERT_EQ(r.state(), ReducePosition::AWAIT_ORDERS);
    r.fill_both();
    ASSERT_EQ(r.state(), ReducePosition::AWAIT_RESULT);
    // A reset while the result is awaited zeroes both counters, so this run's failure counts from
    // zero.
    r.h.send(302, "");
    r.h.clock.advance(std::chrono::milliseconds(3900));
    r.cycle();
    // 3.9 s of the 5 s have passed, so the step is still waiting.
    EXPECT_EQ(r.state(), ReducePosition::AWAIT_RESULT);
    r.h.clock.advance(std::chrono::milliseconds(200));  // less than a whole second left
    r.cycle();
    // At 4.1 s, 0.9 s remains, which is less than a whole second, so the run is judged.
    EXPECT_EQ(r.state(), ReducePosition::IDLE);
    // The run failed: 0 + 1 in a row and 0 + 1 in all.
    EXPECT_EQ(r.reduce->attempts_field->get(), 1);
    EXPECT_EQ(r.reduce->total_field->get(), 1);
}

TEST(ReducePosition, EachSideAndAmountFromItsOwnAdapter) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct row {
        char const* name;
        double position, block;
        OrderSide side;
        double amount;
    };
    // A flat or near-zero position sells like a long one, and an unknown position buys like a
    // short one. A block of 20 USD is 2 contracts, under one lot of 3, so that amount is 0.
    for (auto const& c : std::vector<row>{{"flat", 0, 100, OrderSide::SELL, 9},
                                          {"below the precision", -0.000000001, 100, OrderSide::SELL, 9},
                                          {"position unknown", nan, 100, OrderSide::BUY, 9},
                                          {"short", -4, 100, OrderSide::BUY, 9},
                                          {"block under one lot", 4, 20, OrderSide::SELL, 0}}) {
        SCOPED_TRACE(c.name);
        repos_rig r;
        r.reduce->block_field->set(c.block);
        r.position(Letter::A, c.position);
        r.margin_ratio(ld_action_rig::REDUCE);
        r.cycle();
        ASSERT_TRUE(r.reduce->task_a);
        EXPECT_EQ(r.reduce->task_a->side, c.side);
        EXPECT_EQ(r.reduce->task_a->amount, CONT(c.amount));
        // Every row keeps both orders, including the one with an amount of 0.
        EXPECT_EQ(r.tasks().size(), 2u);
    }
}

TEST(ReducePosition, AnAmountThatIsNoNumberIsNotPushedAndTheRunIsStillJudged) {
    repos_rig r;
    // B's contract value of 0 makes its amount 100 / 0, an infinite volume.
    r.h.cloud->get_field<USD>("positions:cv:B")->set(0.0);
    r.margin_ratio(ld_action_rig::REDUCE);
    r.cycle();
    auto const tasks = r.tasks();
    // Only A's order is pushed, and B's is reported as an error instead.
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]->letter, Letter::A);
    bool reported = false;
    for (auto const& e : r.h.journal())
        reported |= e.type == JournalRecordType::ERROR && e.topic == 10 &&
                    e.message == "Reduce position order on " + journal::decorate_symbol("B") + " is not placed because " +
                                     entity("Order Volume", "inf NTN") + " is not a valid amount";
    EXPECT_TRUE(reported);
    r.cycle();
    // A's order of 9 contracts is filled at 100.
    r.fill(tasks[0], 9, 100);
    r.cycle(2);
    EXPECT_EQ(r.state(), ReducePosition::IDLE);
    // The run with a single order is still counted in the total.
    EXPECT_EQ(r.reduce->total_field->get(), 1);
}

}  // namespace
}  // namespace brisq::test

/*
 * Tests AdjustPositionC, the module that places orders on instrument C to bring C's NT back inside
 * its band, with two rigs. The light adjust_c_rig runs no orders: it uses an offline client and
 * registers the sibling fields by hand to check field wiring, commands, announcements and what a
 * restart keeps. The run tests use adjust_c_run_rig, which has a live orders automaton and a
 * simulated adapter for C. Each test sets NT, the mode, the counters or C's figures, calls cycle()
 * and advances the harness clock. It then checks the state, the status text, the automaton's
 * tasks, the counters and the journal records of the run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "algo/universal/adjust_position_c.hpp"
#include "cloud/registry.hpp"
#include "tests/algo/universal/adjust_position_c_rig.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::AdjustPositionC;
using USD = currency::Currency<currency::USD>;
using std::chrono::seconds;
using strings = std::vector<std::string>;

// The module on client C with the siblings' fields its run() looks up.
struct adjust_c_rig {
    // Members are built in the order they are declared, so the harness must come first: the client
    // and the module below are both made from it.
    module_harness h;
    // An offline client has no adapter behind it, which is enough here because this rig never
    // sends an order.
    adapters::Client* client = h.offline_client(Letter::C);
    std::shared_ptr<AdjustPositionC> m;

    adjust_c_rig() {
        // These four fields are registered before the module is made; TakesWhatItLooksUpByKey
        // checks that the module holds these same field objects, found by key.
        h.cloud->register_field<OperatingMode>("operating_mode", OperatingMode::AUTOMATIC, false, nullptr, nullptr);
        h.cloud->register_field<USD>("nt:val:C", 0.0, false, nullptr, nullptr);
        h.cloud->register_field<std::string>("nt:journal_formula:C", "", false, nullptr, nullptr);
        h.cloud->register_field<USD>("positions:cv:C", 1.0, false, nullptr, nullptr);
        // No automaton and no board: this rig only checks fields and commands, never a run.
        m = h.make<AdjustPositionC>(nullptr, client, nullptr);
        // The module is started with C's LD state field, registered here with a default LDState
        // because no distance module exists in this rig.
        h.start(m, h.cloud->register_field<LDState>("ld::state::C", LDState{}, false, nullptr, nullptr));
    }
};

// Pointer equality shows the module keeps the Cloud's own field objects. A timer of -1 is what an
// idle module shows; the run tests see -2 while an order is out.
TEST(AdjustPositionC, TakesWhatItLooksUpByKey) {
    adjust_c_rig r;
    EXPECT_EQ(r.m->needed_fields(),
              (strings{"operating_mode", "nt:val:C", "nt:journal_formula:C", "positions:cv:C"}));
    EXPECT_EQ(r.m->contract_value_c, r.h.cloud->get_field<USD>("positions:cv:C"));
    EXPECT_EQ(r.m->nt_formula_c, r.h.cloud->get_field<std::string>("nt:journal_formula:C"));
    EXPECT_EQ(r.m->timer_field->get(), seconds(-1));
    EXPECT_EQ(r.m->order_type_field->get(), OrderType::MARKET);
    EXPECT_EQ(r.m->state, 0);
}

// The first send repeats the current minimum NT of 0, so nothing is broadcast and the registry
// gains no entry for it. Each row pairs a set message with the broadcast that announces the new
// value: USD fields come back with two decimals ("10" becomes "10.00"), while counts, seconds and
// the order type come back as sent.
TEST(AdjustPositionC, EachCommandSetsItsFieldAndARestartKeepsThem) {
    adjust_c_rig r;
    auto& h = r.h;
    // The value it already has: no announcement, no write.
    h.send(645, "0");
    EXPECT_TRUE(h.payloads(644).empty());
    EXPECT_FALSE(registry::contains(AdjustPositionC::FIELD_MIN_NT));
    struct row {
        int set_mt, broadcast_mt;
        std::string payload, announced;
    };
    for (auto const& c : std::vector<row>{{645, 644, "10", "10.00"},
                                          {647, 646, "-5.5", "-5.50"},  // taken as it comes
                                          {633, 632, "45", "45"},
                                          {649, 648, "9", "9"},
                                          {638, 637, "2", "2"},
                                          {641, 640, "3", "3"},
                                          {635, 634, "250", "250.00"}}) {
        SCOPED_TRACE(c.set_mt);
        h.send(c.set_mt, c.payload);
        EXPECT_EQ(h.payloads(c.broadcast_mt), strings{c.announced});
    }
    // This overrides the 10 set in the loop, so the restarted module must show 12, the last value
    // written.
    h.send(645, "12");

    r.m->attempts_field->set(1);
    r.m->succeed_field->set(4);
    r.m->verbose_status_field->set("waiting");
    // The module is dropped before the restart, and a new one is made on the same client; the new
    // one must read back what the first one stored.
    r.m.reset();
    h.restart();
    auto again = h.make<AdjustPositionC>(nullptr, r.client, nullptr);
    EXPECT_EQ(again->min_nt_field->get(), USD(12.0));
    EXPECT_EQ(again->max_nt_field->get(), USD(-5.5));
    EXPECT_EQ(again->delay_field->get(), seconds(45));
    // Order type 9 is kept as the raw enum value it was sent as, so it is compared through a cast.
    EXPECT_EQ(static_cast<int>(again->order_type_field->get()), 9);
    EXPECT_EQ(again->attempts_limit_field->get(), 2);
    EXPECT_EQ(again->total_limit_field->get(), 3);
    EXPECT_EQ(again->max_block_field->get(), USD(250.0));
    EXPECT_EQ(again->attempts_field->get(), 1);
    EXPECT_EQ(again->succeed_field->get(), 4);
    // The status text and the timer are not kept across the restart, unlike the counters and the
    // limits.
    EXPECT_EQ(again->verbose_status_field->get(), "");
    EXPECT_EQ(again->timer_field->get(), seconds(-1));
}

// Of the four watched broadcasts, only 636 and 643 arrive after the reset, matching the two
// counters set to 1 and 2 above. The limits sent with 638 and 641 stay as they were.
TEST(AdjustPositionC, ResetZeroesTheCountersAndConnectResendsAllInItsOrder) {
    adjust_c_rig r;
    auto& h = r.h;
    h.send(638, "2");
    h.send(641, "3");
    r.m->attempts_field->set(1);
    r.m->failed_field->set(2);
    h.clear_bus();
    h.send(650, "");
    EXPECT_EQ(h.types({636, 639, 642, 643}), (std::vector<int>{636, 643}));
    EXPECT_EQ(r.m->attempts_limit_field->get(), 2);
    EXPECT_EQ(r.m->total_limit_field->get(), 3);

    h.clear_bus();
    h.dashboard_connects();
    // On connect the dashboard gets all thirteen broadcasts in this fixed order; comparing the
    // filtered types with the list checks order as well as presence.
    std::vector<int> const order{644, 646, 632, 648, 636, 637, 639, 640, 642, 643, 634, 651, 652};
    EXPECT_EQ(h.types(order), order);
}

// The journal line of a failed run. A run judged unsuccessful by NT gives an empty reason.
std::string failed_with(std::string const& reason) {
    return "Adjustment C is " + journal::decorate_negative("failed") + " with reason : " +
           journal::decorate_value(reason) + journal::decorate_finish();
}
// Whether `part` appears in `all` in its order (other texts may come between).
::testing::AssertionResult in_order(strings const& all, strings const& part) {
    // The search restarts just past the previous match, so a text listed twice, such as "NT C =
    // F", needs two separate occurrences.
    auto it = all.begin();
    for (auto const& p : part) {
        it = std::find(it, all.end(), p);
        if (it == all.end()) return ::testing::AssertionFailure() << "missing or out of order: " << p;
        ++it;
    }
    return ::testing::AssertionSuccess();
}
using CONT = currency::Currency<currency::CONT>;
using std::chrono::milliseconds;

// Block 30, contract value 1, lot 7: floor(30 / 7) x 7 = 28 contracts toward NT, sent in the
// arming cycle; 1500 ms after the fill NT C decides.
TEST(AdjustPositionC, ARunInTheBandPlacesTheFlooredOrderAndNTDecidesItsOutcome) {
    // NT 50 gives a buy and -50 a sell. Afterwards, -5 lies inside 10 in size and counts as
    // success. -15 is still 15 and counts as failure.
    struct row {
        double nt;
        OrderSide side;
        double nt_after;
        bool succeeds;
    };
    for (auto const& c : std::vector<row>{{50, OrderSide::BUY, -5, true}, {-50, OrderSide::SELL, -15, false}}) {
        SCOPED_TRACE(c.nt);
        adjust_c_run_rig r;
        r.nt->set(c.nt);
        r.cycle();
        EXPECT_EQ(r.m->state, AdjustPositionC::ORDER_RUNNING);
        // -2 on the timer marks an order in progress.
        EXPECT_EQ(r.m->timer_field->get(), seconds(-2));
        EXPECT_EQ(r.m->verbose_status_field->get(), "Awaiting order execution");
        ASSERT_EQ(r.tasks().size(), 1u);
        auto const task = r.tasks()[0];
        // The module and the automaton hold the same task object, so the automaton's updates reach
        // the module through it.
        EXPECT_EQ(task, r.m->task);  // shared with the automaton
        EXPECT_EQ(task->letter, Letter::C);
        EXPECT_EQ(task->side, c.side);
        EXPECT_EQ(task->amount, CONT(28.0));
        EXPECT_EQ(task->origin, 8);
        EXPECT_EQ(task->order_type, OrderType::MARKET);
        EXPECT_EQ(task->portions, 1);
        EXPECT_FALSE(task->reduce_only);
        EXPECT_EQ(task->routine_id, r.m->run_id);
        // The board shows one text while the run holds C and returns to "[2]", the text it shows
        // after set_idle, when the run ends.
        EXPECT_EQ(r.board->as_string(), "[12]");
        auto const run = r.m->run_id.as_string();

        // The fill completes the task, which moves the module to waiting for NT rather than
        // straight to judging.
        r.fill_on_adapter(task);
        EXPECT_EQ(r.m->state, AdjustPositionC::AWAITING_NT);
        r.nt->set(c.nt_after);
        // At 1499 ms the wait is one millisecond short of its 1500 ms, so the module still waits.
        // The final millisecond lets it judge and finish in a single cycle.
        r.h.clock.advance(milliseconds(1499));
        r.cycle();
        EXPECT_EQ(r.m->state, AdjustPositionC::AWAITING_NT);
        EXPECT_EQ(r.m->verbose_status_field->get(), "Awaiting C NT update");
        r.h.clock.advance(milliseconds(1));
        r.cycle();  // judged and finished in the same cycle
        EXPECT_EQ(r.m->state, AdjustPositionC::IDLE);
        EXPECT_EQ(r.m->timer_field->get(), seconds(-1));
        // The run id is zeroed when the run ends, so the test captured it earlier to filter the
        // journal.
        EXPECT_EQ(r.m->run_id, uid(std::uint64_t{0}));
        EXPECT_EQ(r.board->as_string(), "[2]");
        EXPECT_EQ(r.m->total_field->get(), 1);
        EXPECT_EQ(r.m->succeed_field->get(), c.succeeds ? 1 : 0);
        EXPECT_EQ(r.m->failed_field->get(), c.succeeds ? 0 : 1);
        // A success leaves attempts at 0 while a failure adds one, and total counts both.
        EXPECT_EQ(r.m->attempts_field->get(), c.succeeds ? 0 : 1);
        // The module's own records, in order, among the automaton's records of the run's task.
        EXPECT_TRUE(in_order(r.run_texts(run),
                  strings{"Adjustment C conditions met" + journal::decorate_start(), "NT C = F",
                           entity("Adjustment Side", c.side == OrderSide::BUY ? "buy" : "sell"),
                           entity("Adjustment Volume", "28.00000000 NTN"),
                           "Order is " + journal::decorate_positive("done"), "NT C = F",
                           c.succeeds ? "Adjustment C is " + journal::decorate_positive("succeed") +
                                            journal::decorate_finish()
                                      : failed_with("")}));
        // With no delay, an NT of -15 inside the band re-arms and places the next order in this
        // same cycle, hence "Awaiting order execution".
        r.cycle();  // NT -5 is out of the band; -15 arms the next run
        EXPECT_EQ(r.m->verbose_status_field->get(), c.succeeds ? "Monitoring" : "Awaiting order execution");
    }
}

// Arming: both band edges included, C open allow (from its adapter's figures) and idle. With a
// delay the run waits in state 1.
TEST(AdjustPositionC, ArmsInsideTheBandOnlyWhenCMayOpenAndIsIdle) {
    // A 5 s delay makes an armed run stop in DELAY, so arming can be seen without any order being
    // placed.
    adjust_c_run_rig r;
    r.m->delay_field->set(seconds(5));
    struct row {
        char const* name;
        double nt;
        std::function<void()> setup, undo;
        bool arms;
    };
    // Each row's undo puts the rig back, so every row starts from the same idle, open-allow C with
    // NT changed only by the row.
    auto const nothing = [] {};
    std::vector<row> const rows{
        {"lower edge", 10, nothing, nothing, true},
        {"upper edge, short", -100, nothing, nothing, true},
        {"below the band", 9.99, nothing, nothing, false},
        {"above the band", 100.01, nothing, nothing, false},
        {"NT not available", nan, nothing, nothing, false},
        {"C close only", 50, [&] { r.figures(nan, 150); }, [&] { r.figures(nan, 200); }, false},
        {"C busy", 50, [&] { r.board->set_correction(); }, [&] { r.board->set_idle(); }, false},
    };
    for (auto const& c : rows) {
        SCOPED_TRACE(c.name);
        // For "C close only", a margin ratio of 150 from the adapter changes C's liquidation
        // state. The lot is NaN, so it is not sent and stays 7.
        c.setup();
        r.nt->set(c.nt);
        r.cycle();
        EXPECT_EQ(r.m->state, c.arms ? AdjustPositionC::DELAY : AdjustPositionC::IDLE);
        EXPECT_EQ(r.m->verbose_status_field->get(), c.arms ? "Awaiting signal delay" : "Monitoring");
        c.undo();
        // Manual mode cancels the armed run before any order; the final checks show it was neither
        // counted nor traded.
        if (c.arms) {  // cancelled by manual mode, uncounted
            r.mode->set(OperatingMode::MANUAL);
            r.cycle();
            r.mode->set(OperatingMode::AUTOMATIC);
            EXPECT_EQ(r.m->state, AdjustPositionC::IDLE);
        }
    }
    EXPECT_EQ(static_cast<int>(r.ld_c->state_field->get()), 1);
    EXPECT_EQ(r.m->total_field->get(), 0);
    EXPECT_TRUE(r.tasks().empty());
}

// After 1.5 s of a 3 s delay, 1.5 s remain and the timer shows the whole seconds, 1.
TEST(AdjustPositionC, TheDelayCountsDownAndManualModeCancelsIt) {
    adjust_c_run_rig r;
    r.m->delay_field->set(seconds(3));
    r.nt->set(50.0);
    r.cycle();
    auto const run = r.m->run_id.as_string();
    EXPECT_EQ(r.m->state, AdjustPositionC::DELAY);
    EXPECT_EQ(r.m->timer_field->get(), seconds(3));
    r.h.clock.advance(milliseconds(1500));
    r.cycle();
    EXPECT_EQ(r.m->timer_field->get(), seconds(1));
    r.mode->set(OperatingMode::MANUAL);
    r.cycle();
    EXPECT_EQ(r.m->state, AdjustPositionC::IDLE);
    EXPECT_EQ(r.m->timer_field->get(), seconds(-1));
    EXPECT_EQ(r.run_texts(run),
              (strings{"Adjustment C conditions met" + journal::decorate_start(),
                       "Awaiting " + entity("Delay", "3 sec."),
                       "Adjustment C is " + journal::decorate_negative("cancelled") + " with reason : " +
                           journal::decorate_value("trading mode were switched to MANUAL during signal delay") +
                           journal::decorate_finish()}));
    // A cancel during the delay leaves both total and attempts untouched.
    EXPECT_EQ(r.m->total_field->get(), 0);
    EXPECT_EQ(r.m->attempts_field->get(), 0);
    r.cycle();
    EXPECT_EQ(r.m->verbose_status_field->get(), "Disabled due to the manual trading mode");

    // Run out: ready, then placing in the same cycle.
    r.mode->set(OperatingMode::AUTOMATIC);
    r.cycle();
    r.h.clock.advance(seconds(3));
    r.h.clear_bus();
    r.cycle();
    EXPECT_EQ(r.h.payloads(651), (strings{"0", "-2"}));
    EXPECT_EQ(r.tasks().size(), 1u);
}

// Nothing the automaton could trade is sent: the run fails before any order and is counted.
TEST(AdjustPositionC, AnOrderThatCannotBeSentFailsTheRun) {
    struct row {
        char const* name;
        double block, cv, lot, min_nt, nt;
        std::string reason;
    };
    for (auto const& c : std::vector<row>{
             {"3 / 5 lots round down to 0", 30, 10, 5, 10, 50, "Adjustment order volume is zero"},
             {"lot size 0", 30, 1, 0, 10, 50, "Adjustment order volume is not a valid amount"},
             {"contract value not available", 30, nan, 7, 10, 50, "Adjustment order volume is not a valid amount"},
             {"a negative max block", -30, 1, 7, 10, 50, "Adjustment order volume is not a valid amount"},
             {"NT below a cent", 30, 0.0001, 1, 0, 0.004, "Adjustment side is undefined"},
         }) {
        SCOPED_TRACE(c.name);
        adjust_c_run_rig r;
        r.m->max_block_field->set(c.block);
        r.h.cloud->get_field<USD>("positions:cv:C")->set(c.cv);
        // Only the lot is reported; the NaN margin ratio is not sent, so C's liquidation state
        // does not change.
        r.figures(c.lot, nan);
        r.m->min_nt_field->set(c.min_nt);
        r.nt->set(1.0);  // a value below a cent is taken only as a change from a larger one
        r.nt->set(c.nt);
        r.cycle();
        EXPECT_TRUE(r.tasks().empty());
        EXPECT_EQ(r.m->state, AdjustPositionC::IDLE);
        EXPECT_EQ(r.m->failed_field->get(), 1);
        EXPECT_EQ(r.m->attempts_field->get(), 1);
        // The failure is counted like any run that places an order: one attempt, one failure and
        // one in total.
        EXPECT_EQ(r.m->total_field->get(), 1);
        EXPECT_EQ(r.board->as_string(), "[2]");
        EXPECT_EQ(r.h.journal_texts().back(), failed_with(c.reason));
    }
}

// Each row breaks one arming condition and checks that the idle status names it. The fields are
// restored after each row so only one condition is broken at a time.
TEST(AdjustPositionC, IdleStatusTellsWhyItDoesNotArm) {
    adjust_c_run_rig r;
    r.nt->set(50.0);
    struct row {
        char const* name;
        std::function<void()> setup;
        std::string status;
    };
    for (auto const& c : std::vector<row>{
             {"manual mode", [&] { r.mode->set(OperatingMode::MANUAL); }, "Disabled due to the manual trading mode"},
             {"total at its limit", [&] { r.m->total_field->set(5); }, "Total counter reached its maximum"},
             {"attempts at their limit", [&] { r.m->attempts_field->set(5); }, "Attempts counter reached its maximum"},
             {"max block below a cent", [&] { r.m->max_block_field->set(0.004); }, "Max block size is zero"},
         }) {
        SCOPED_TRACE(c.name);
        c.setup();
        r.cycle();
        EXPECT_EQ(r.m->verbose_status_field->get(), c.status);
        EXPECT_EQ(r.m->state, AdjustPositionC::IDLE);
        r.mode->set(OperatingMode::AUTOMATIC);
        r.m->total_field->set(0);
        r.m->attempts_field->set(0);
        r.m->max_block_field->set(30.0);
    }
    // Refusing to arm writes nothing to the journal; only the status shows why.
    EXPECT_TRUE(r.h.journal_texts().empty());
    // An unchanged status is neither stored nor announced again.
    r.h.clear_bus();
    // The last row left this very text, so setting it again produces no 652 broadcast.
    r.m->verbose_status_field->set("Max block size is zero");
    EXPECT_TRUE(r.h.payloads(652).empty());
}

// Attempts 2 and total 3 before the run. The reset during the order zeroes both, and then the
// run's failure is counted on top, giving 1 each.
TEST(AdjustPositionC, AResetDuringTheOrderLeavesTheRunItsOwnCountAndALateCallbackChangesNothing) {
    adjust_c_run_rig r;
    r.m->attempts_field->set(2);
    r.m->total_field->set(3);
    r.nt->set(50.0);
    r.cycle();
    auto const task = r.m->task;
    ASSERT_TRUE(task);
    r.h.send(650, "");
    EXPECT_EQ(r.m->total_field->get(), 0);
    r.fill_on_adapter(task);
    r.h.clock.advance(milliseconds(1500));
    r.cycle();
    EXPECT_EQ(r.m->failed_field->get(), 1);  // NT stayed at 50
    EXPECT_EQ(r.m->attempts_field->get(), 1);
    EXPECT_EQ(r.m->total_field->get(), 1);

    r.h.clear_journal();
    // A completion callback after the run has ended leaves the module idle and writes nothing.
    task->on_complete(task);
    EXPECT_EQ(r.m->state, AdjustPositionC::IDLE);
    EXPECT_TRUE(r.h.journal_texts().empty());
}

}  // namespace
}  // namespace brisq::test

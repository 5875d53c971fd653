/*
 * Tests KillPosition, mostly on kill_rig, where only kill position is stepped each cycle. A margin
 * ratio of 105 puts the unit on rung 5, which triggers a run. The run waits out the delay and
 * sends CloseAllPositions to A and B, sending none to C while C is in emergency mode. It succeeds
 * if the state leaves five before the timer ends; otherwise it fails and counts. The cases are
 * counters against settings across a restart, the reset command, repeated failures up to a cap, a
 * successful run, and a signal lost during the delay or to manual mode.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "algo/universal/kill_position.hpp"
#include "cloud/registry.hpp"
#include "journal/journal.hpp"
#include "tests/algo/universal/ld_action_rig.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::KillPosition;
using ipn::adapters::CloseAllPositions;
using std::chrono::milliseconds;
using std::chrono::seconds;
using strings = std::vector<std::string>;


// Only kill position steps, with at most 1 failed run in a row and 5 in all and no delay.
struct kill_rig : ld_action_rig {
    // The rig's default limits keep kill idle, so raising the caps here is what lets runs start;
    // reduce and forced vertical are not stepped.
    explicit kill_rig(std::vector<Letter> const& linked = {}) : ld_action_rig(linked) {
        only(false, true, false);
        kill->attempts_max_field->set(1);
        kill->total_max_field->set(5);
    }
    int state() const { return kill->state; }
};

// No rig is used: null clients and boards suffice because the module is only begun, never cycled.
// Commands 386, 388 and 381 set the attempt cap, the total cap and the delay in seconds, as the
// checks after the restart show.
TEST(KillPosition, CountersStartAtZeroAfterARestartWhileTheSettingsStay) {
    module_harness h;
    h.cloud->register_field<OperatingMode>("operating_mode", OperatingMode::AUTOMATIC, false, nullptr, nullptr);
    auto m = h.make<KillPosition>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    m->begin();
    h.send(386, "2");
    h.send(388, "7");
    h.send(381, "30");
    m->attempts_field->set(1);
    m->total_field->set(6);
    // The counters are not kept in the registry, so they read zero after the restart while the
    // three settings return.
    EXPECT_FALSE(registry::contains(KillPosition::FIELD_ATTEMPTS));

    m.reset();
    h.restart();
    auto again = h.make<KillPosition>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(again->attempts_field->get(), 0);
    EXPECT_EQ(again->total_field->get(), 0);
    EXPECT_EQ(again->attempts_max_field->get(), 2);
    EXPECT_EQ(again->total_max_field->get(), 7);
    EXPECT_EQ(again->delay_field->get(), seconds(30));
    // -1 s is the timer's value when no run is timing.
    EXPECT_EQ(again->timer_field->get(), seconds(-1));
}

TEST(KillPosition, ResetZeroesBothCountersAndKeepsTheCaps) {
    kill_rig r;
    r.kill->attempts_field->set(1);
    r.kill->total_field->set(6);
    r.h.clear_bus();
    // Command 391 zeroes both counters and announces them on 389 and 390, in that order; the caps
    // of 1 and 5 stay.
    r.h.send(391, "");
    EXPECT_EQ(r.h.types({389, 390}), (std::vector<int>{389, 390}));
    EXPECT_EQ(r.kill->attempts_field->get(), 0);
    EXPECT_EQ(r.kill->total_field->get(), 0);
    EXPECT_EQ(r.kill->attempts_max_field->get(), 1);
    EXPECT_EQ(r.kill->total_max_field->get(), 5);
}

TEST(KillPosition, WithoutDelayEachCycleClosesAndFailsUntilACapHolds) {
    kill_rig r({Letter::A, Letter::B, Letter::C});
    // A cap of 2 attempts lets two failed runs happen before the cap stops further runs.
    r.kill->attempts_max_field->set(2);
    r.client(Letter::C)->set_emergency_mode(true);
    r.margin_ratio(ld_action_rig::KILL);
    r.cycle();
    EXPECT_EQ(r.unit_state(), 5);
    EXPECT_EQ(r.state(), KillPosition::IDLE);  // closed and judged in the same call
    EXPECT_EQ(r.kill->attempts_field->get(), 1);
    EXPECT_EQ(r.kill->total_field->get(), 1);
    auto const first = r.kill->run_id;
    r.cycle();
    EXPECT_EQ(r.kill->attempts_field->get(), 2);
    EXPECT_NE(r.kill->run_id, first);
    // With attempts at the cap of 2, neither of the next two cycles starts a run, so the total
    // stays 2.
    r.cycle(2);  // the cap holds
    EXPECT_EQ(r.kill->total_field->get(), 2);
    EXPECT_EQ(r.kill->timer_field->get(), seconds(-1));
    for (auto const& board : {r.board_a, r.board_b, r.board_c}) EXPECT_EQ(board->as_string(), "[2]");

    // One request per run to A and B; C in emergency mode gets none.
    for (auto l : {Letter::A, Letter::B}) {
        // Waits for the second request on each link, then checks that there were exactly two.
        EXPECT_NO_THROW(r.linked(l).script().expect<CloseAllPositions>(2));
        EXPECT_EQ(r.linked(l).script().sent<CloseAllPositions>().size(), 2u);
    }
    EXPECT_TRUE(r.linked(Letter::C).script().sent<CloseAllPositions>().empty());

    auto const counters = [](int attempts, int total) {
        return entity("Attempts", std::to_string(attempts) + " of 2") + entity("Total", std::to_string(total) + " of 5");
    };
    // These are the rig's ld::value::A of 250.5 and ld::aps::A of 1500, as the journal formats
    // them.
    auto const ld = entity("LD Raw", "250.500000") + entity("LD aPTS", "1500.00000000 PTS");
    // Each run writes eleven texts: the counters read 0 of 2 and 0 of 5 before the failure and 1
    // and 1 after, and the threshold line shows the rig's kill threshold of 10 %.
    strings const one_run{
        "Kill position is triggered, awaiting killpos delay 0 s" + journal::decorate_start(),
        "Performing Kill Position",
        entity("NT AB", "NT AB=F"),
        entity("NT C", "NT C=F"),
        ld_action_rig::best_equities(),
        ld_action_rig::mark_equities(),
        entity("Killpos Threshold", "10.00000000 %") + ld + counters(0, 0),
        "Kill Position is " + journal::decorate_negative("FAILED") + journal::decorate_finish(),
        ld + counters(1, 1),
        entity("NT AB", "NT AB=F"),
        entity("NT C", "NT C=F")};
    // texts() drops the automaton's own records on topic 11, so two runs give exactly 22 lines.
    auto const texts = r.texts(11);
    ASSERT_EQ(texts.size(), 22u);
    EXPECT_EQ(strings(texts.begin(), texts.begin() + 11), one_run);
    int alarms = 0;
    for (auto const& e : r.h.journal()) alarms += e.topic == 11 && e.alarm == 10;
    EXPECT_EQ(alarms, 2);
}

TEST(KillPosition, AStateThatLeavesFiveInTimeSucceedsAndAtTheEndTheTasksOfAAndBAreRecalled) {
    kill_rig r;
    r.h.send(381, "5");
    // Running market buys on all three letters show which tasks a run pauses and recalls.
    auto const running_a = r.push(r.task(Letter::A, OrderType::MARKET, OrderSide::BUY, 2));
    auto const running_b = r.push(r.task(Letter::B, OrderType::MARKET, OrderSide::BUY, 2));
    auto const running_c = r.push(r.task(Letter::C, OrderType::MARKET, OrderSide::BUY, 2));
    r.margin_ratio(ld_action_rig::KILL);
    r.cycle();
    EXPECT_EQ(r.state(), KillPosition::DELAY);
    EXPECT_EQ(r.kill->timer_field->get(), seconds(5));
    for (auto const& board : {r.board_a, r.board_b, r.board_c}) EXPECT_EQ(board->as_string(), "[9]");
    r.h.clock.advance(seconds(5));
    // After the 5 s delay the run awaits its result, and the timer restarts at 5 s.
    r.cycle();
    EXPECT_EQ(r.state(), KillPosition::AWAIT_RESULT);
    EXPECT_EQ(r.kill->timer_field->get(), seconds(5));  // the time left for the state to leave five
    r.read([&] {
        for (auto const& t : {running_a, running_b, running_c}) EXPECT_TRUE(t->paused);
        return 0;
    });
    // 3.5 s into the 5 s wait, 1.5 s remain and the timer shows 1 s.
    r.h.clock.advance(milliseconds(3500));
    r.cycle();
    EXPECT_EQ(r.kill->timer_field->get(), seconds(1));

    // A ratio of 120 gives unit state 4, so the state leaves five before the timer ends: the run
    // succeeds, attempts go back to 0 and the total is 1.
    r.margin_ratio(ld_action_rig::REDUCE);
    r.cycle();
    EXPECT_EQ(r.state(), KillPosition::IDLE);
    EXPECT_EQ(r.kill->attempts_field->get(), 0);
    EXPECT_EQ(r.kill->total_field->get(), 1);
    EXPECT_EQ(r.texts(11).at(7), "Kill Position is " + journal::decorate_positive("SUCCEED") + journal::decorate_finish());
    r.read([&] {
        // Only the tasks of A and B are recalled; C's task survives, and all three are resumed.
        EXPECT_TRUE(running_a->recalled);
        EXPECT_TRUE(running_b->recalled);
        EXPECT_FALSE(running_c->recalled);
        for (auto const& t : {running_a, running_b, running_c}) EXPECT_FALSE(t->paused);
        return 0;
    });
}

TEST(KillPosition, ASignalLostDuringTheDelaySendsNothingAndCountsNothing) {
    kill_rig r({Letter::A});
    r.h.send(381, "10");
    r.margin_ratio(ld_action_rig::KILL);
    // The delay is 10 s, so the second cycle still finds the run in its delay when the ratio rises
    // to state 4.
    r.cycle();
    r.margin_ratio(ld_action_rig::REDUCE);
    r.cycle();
    EXPECT_EQ(r.state(), KillPosition::IDLE);
    EXPECT_EQ(r.kill->timer_field->get(), seconds(-1));
    EXPECT_EQ(r.board_a->as_string(), "[2]");
    EXPECT_EQ(r.kill->total_field->get(), 0);
    EXPECT_EQ(r.texts(11).back(), "Kill position signal is lost" + journal::decorate_finish());
    // Syncing first means any close request already sent would have reached the script before the
    // emptiness check.
    r.linked(Letter::A).sync();
    EXPECT_TRUE(r.linked(Letter::A).script().sent<CloseAllPositions>().empty());
}

TEST(KillPosition, ManualModeHoldsTheTriggerAndLosesTheSignalDuringTheDelay) {
    kill_rig r;
    r.h.send(381, "10");
    r.mode->set(OperatingMode::MANUAL);
    r.margin_ratio(ld_action_rig::KILL);
    // In manual mode rung 5 starts nothing. Switching to automatic with the ratio unchanged starts
    // the delay, and switching back to manual ends it as a lost signal.
    r.cycle();
    EXPECT_EQ(r.state(), KillPosition::IDLE);
    r.mode->set(OperatingMode::AUTOMATIC);
    r.cycle();
    EXPECT_EQ(r.state(), KillPosition::DELAY);
    r.mode->set(OperatingMode::MANUAL);
    r.cycle();
    EXPECT_EQ(r.state(), KillPosition::IDLE);
    EXPECT_EQ(r.texts(11).back(), "Kill position signal is lost" + journal::decorate_finish());
}

}  // namespace
}  // namespace brisq::test

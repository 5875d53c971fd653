/*
 * Tests the liquidation-distance ladder and the module that applies it. ld_ladder maps an
 * exchange, four percentage thresholds and the account figures to a rung from 1 to 5, or to
 * nothing when a figure is missing or the exchange gets no rung, in which case the previous state
 * stands. The fixture makes LiquidationDistanceState on two offline clients next to AlarmSettings
 * and AccountBalancing, whose fields it reads each cycle. state() runs one cycle and returns the
 * rung, where 0 means not yet evaluated. Further tests cover threshold ordering over the bus,
 * repeating alarms and per-account states.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algo/universal/account_balancing.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "cloud/registry.hpp"
#include "journal/journal.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::AccountBalancing;
using algo::universal::AlarmSettings;
using algo::universal::ld_ladder;
using algo::universal::LDThresholds;
using algo::universal::LiquidationDistanceState;
using std::chrono::seconds;
using strings = std::vector<std::string>;
using PERCENT = currency::Currency<currency::PERCENT>;
using USD = currency::Currency<currency::USD>;

// Maps an absent rung to -1, so one table column can hold both "no new state" and the rungs 1 to
// 5.
int rung(std::optional<LDState> s) { return s ? static_cast<int>(*s) : -1; }

TEST(LiquidationDistanceLadder, RungsByExchangeAndNothingFromMissingFigures) {
    LDThresholds const set{10, 20, 30, 40};
    LDThresholds const zeros{0, 0, 0, 0};
    LDThresholds const hundred{10, 20, 30, 100};
    struct row {
        char const* name;
        Exchange exchange;
        LDThresholds thresholds;
        double equity, locked, ratio;
        int state;  // -1: the previous state stands
    };
    // The listed levels equal 100 / (1 − threshold / 100): 10 gives 111.11 and 40 gives 166.67. A
    // ratio at or above the close-only level is rung 1, and a ratio below the kill level is rung
    // 5. All-zero thresholds put every level at 100, so 100 is rung 1 and 99.99 is rung 5. A
    // threshold of 100 makes the top level infinite, so even 1e9 only reaches rung 2. For Bitmex
    // the levels scale with locked margin, so locked 0 puts every level at 0.
    for (auto const& r : std::vector<row>{
             // OKX levels 111.11, 125, 142.86, 166.67.
             {"OKX 200", Exchange::OKX, set, nan, nan, 200, 1},
             {"OKX 166.67", Exchange::OKX, set, nan, nan, 166.67, 1},
             {"OKX 150", Exchange::OKX, set, nan, nan, 150, 2},
             {"OKX 130", Exchange::OKX, set, nan, nan, 130, 3},
             {"OKX 124.99", Exchange::OKX, set, nan, nan, 124.99, 4},
             {"OKX 111.12", Exchange::OKX, set, nan, nan, 111.12, 4},
             {"OKX 100", Exchange::OKX, set, nan, nan, 100, 5},
             {"OKX all-zero thresholds, 99.99", Exchange::OKX, zeros, nan, nan, 99.99, 5},
             {"OKX all-zero thresholds, 100", Exchange::OKX, zeros, nan, nan, 100, 1},
             {"OKX threshold 100: the level is infinite", Exchange::OKX, hundred, nan, nan, 1e9, 2},
             {"OKX ratio never reported (0)", Exchange::OKX, set, nan, nan, 0, -1},
             {"OKX ratio NaN", Exchange::OKX, set, nan, nan, nan, -1},
             // Bitmex levels for LM 1000: 1111.11, 1250, 1428.57, 1666.67.
             {"Bitmex 2000", Exchange::BITMEX, set, 2000, 1000, nan, 1},
             {"Bitmex 1500", Exchange::BITMEX, set, 1500, 1000, nan, 2},
             {"Bitmex 1300", Exchange::BITMEX, set, 1300, 1000, nan, 3},
             {"Bitmex 1200", Exchange::BITMEX, set, 1200, 1000, nan, 4},
             {"Bitmex 1111", Exchange::BITMEX, set, 1111, 1000, nan, 5},
             {"Bitmex all-zero thresholds below LM", Exchange::BITMEX, zeros, 999, 1000, nan, 5},
             {"Bitmex all-zero thresholds at LM", Exchange::BITMEX, zeros, 1000, 1000, nan, 1},
             {"Bitmex threshold 100", Exchange::BITMEX, hundred, 1e9, 1000, nan, 2},
             {"Bitmex without a position", Exchange::BITMEX, set, 500, 0, nan, 1},
             {"Bitmex equity NaN", Exchange::BITMEX, set, nan, 1000, nan, -1},
             {"Bitmex locked margin NaN", Exchange::BITMEX, set, 2000, nan, nan, -1},
             {"threshold NaN", Exchange::OKX, {10, 20, nan, 40}, nan, nan, 150, -1},
             {"Bybit", Exchange::BYBIT, set, 2000, 1000, 150, -1},
             {"exchange not reported", Exchange::UNDEFINED, set, 2000, 1000, 150, -1},
         }) {
        SCOPED_TRACE(r.name);
        // SCOPED_TRACE tags any failure with the row's name.
        EXPECT_EQ(rung(ld_ladder(r.exchange, r.thresholds, r.equity, r.locked, r.ratio)), r.state);
    }
}

// The balancing figures the ladder reads, the repeat interval, and clients A and B.
struct LiquidationDistanceStateModule : ::testing::Test {
    module_harness h;
    adapters::Client* a = h.offline_client(Letter::A);
    adapters::Client* b = h.offline_client(Letter::B);
    std::shared_ptr<AlarmSettings> alarms = h.make<AlarmSettings>();
    // AccountBalancing is made on the same two clients, and its maintenance ratio and MAM equity
    // and locked figures are what the unit state reads.
    std::shared_ptr<AccountBalancing> balancing = h.make<AccountBalancing>(a, b);
    std::shared_ptr<LiquidationDistanceState> m = h.make<LiquidationDistanceState>(a, b);

    // Only the module under test is started; the tests set the sibling modules' fields directly.
    void SetUp() override { h.start(m); }

    // Runs one cycle so the module re-reads the sibling fields, then returns the unit rung as an
    // int.
    int state() {
        h.cycle(m);
        return static_cast<int>(m->state_field->get());
    }
    // Writes the four fields directly, skipping the bus ordering checks. This is why kill 10 can
    // be set while reduce is still 0.
    void thresholds(int kill, int reduce, int forced, int close) {
        m->thresholds.kill_position->set(kill);
        m->thresholds.reduce_position->set(reduce);
        m->thresholds.forced_vertical->set(forced);
        m->thresholds.close_only->set(close);
    }
    // Keeps only journal entries with a nonzero alarm code, dropping error and other records.
    std::vector<journal_entry> alarms_written() {
        std::vector<journal_entry> out;
        for (auto const& e : h.journal())
            if (e.alarm != 0) out.push_back(e);
        return out;
    }
};

TEST_F(LiquidationDistanceStateModule, ThresholdsStayStrictlyOrdered) {
    // Builds the decorated names that refusals use, each value with eight decimals and a percent
    // sign.
    auto const kp = [](std::string const& v) { return journal::decorate_entity("Killpos Threshold", v + " %"); };
    auto const rp = [](std::string const& v) { return journal::decorate_entity("Repos Threshold", v + " %"); };
    auto const fv = [](std::string const& v) { return journal::decorate_entity("Forced Vertical Threshold", v + " %"); };
    auto const co = [](std::string const& v) { return journal::decorate_entity("Close Only Threshold", v + " %"); };

    h.send(262, "10");  // kill position first: above reduce position (0)
    EXPECT_EQ(m->thresholds.kill_position->get(), 0);
    EXPECT_EQ(h.payloads(261), strings{"0.00000000"});  // the unchanged value again
    // A refusal is a single ERROR entry with topic 0, naming the rejected value and the neighbour
    // it would pass.
    ASSERT_EQ(h.journal().size(), 1u);
    EXPECT_EQ(h.journal()[0].type, JournalRecordType::ERROR);
    EXPECT_EQ(h.journal()[0].topic, 0);
    EXPECT_EQ(h.journal()[0].message, kp("10.00000000") + " should be lower than " + rp("0.00000000"));

    h.clear_journal();
    // Setting from the top down keeps each new value below the one above it: close only 40, forced
    // vertical 30, reduce 20, then kill 10.
    h.send(274, "40");
    h.send(270, "30");
    h.send(264, "20");
    h.send(262, "10");
    EXPECT_TRUE(h.journal().empty());
    EXPECT_EQ(m->thresholds.get().kill_position, 10);
    // Accepted thresholds are persisted in the registry.
    EXPECT_EQ(registry::getDouble(LiquidationDistanceState::FIELD_THRESHOLD_REDUCE_POSITION), 20.0);

    // Equal neighbours are refused too; each setter names the neighbour it would pass.
    struct row {
        int mt;
        std::string value, refusal;
    };
    for (auto const& r : std::vector<row>{
             {274, "30", co("30.00000000") + " should be greater than " + fv("30.00000000")},
             {270, "20", fv("20.00000000") + " should be greater than " + rp("20.00000000")},
             {270, "45", fv("45.00000000") + " should be lower than " + co("40.00000000")},
             {264, "5", rp("5.00000000") + " should be greater than " + kp("10.00000000")},
             {264, "30", rp("30.00000000") + " should be lower than " + fv("30.00000000")},
             {262, "20", kp("20.00000000") + " should be lower than " + rp("20.00000000")},
         }) {
        SCOPED_TRACE(r.mt);
        h.clear_journal();
        h.send(r.mt, r.value);
        ASSERT_EQ(h.journal().size(), 1u);
        EXPECT_EQ(h.journal()[0].message, r.refusal);
    }
    // None of the refused commands changed a threshold.
    auto const t = m->thresholds.get();
    EXPECT_EQ(std::vector<double>({t.kill_position, t.reduce_position, t.forced_vertical, t.close_only}),
              std::vector<double>({10, 20, 30, 40}));
    // No upper bound on close only, no lower bound on kill position.
    h.send(274, "400");
    h.send(262, "-50");
    EXPECT_EQ(m->thresholds.get().close_only, 400);
    EXPECT_EQ(m->thresholds.get().kill_position, -50);
}

// Before the balancing module has written a ratio, an OKX robot must not see "kill position".
TEST_F(LiquidationDistanceStateModule, StaysUnevaluatedUntilTheFiguresAreReported) {
    thresholds(10, 20, 30, 40);
    EXPECT_EQ(state(), 0);  // no exchange yet
    a->exchange.set(Exchange::OKX);
    EXPECT_EQ(state(), 0);  // ratio still at its default 0
    balancing->maintenance_margin_ratio->set(150);
    // 150 lies between the 142.86 and 166.67 levels, giving rung 2; 130 lies between 125 and
    // 142.86, giving 3.
    EXPECT_EQ(state(), 2);
    balancing->maintenance_margin_ratio->set(130);
    EXPECT_EQ(state(), 3);
    balancing->maintenance_margin_ratio->set(nan);
    // A NaN ratio yields no rung, so 3 stands.
    EXPECT_EQ(state(), 3);
    balancing->maintenance_margin_ratio->set(100);
    // 100 is below the kill level of 111.11, giving rung 5.
    EXPECT_EQ(state(), 5);

    // Bitmex reads the MAM equity and locked margin, which start at NaN.
    a->exchange.set(Exchange::BITMEX);
    // The Bitmex figures are still NaN, so 5 stands.
    EXPECT_EQ(state(), 5);
    balancing->mam_locked.value->set(1000);
    balancing->mam_equity.value->set(2000);
    // Equity 2000 against locked 1000 clears the close-only level of 1666.67, giving rung 1; 1300
    // lies between 1250 and 1428.57, giving 3.
    EXPECT_EQ(state(), 1);
    balancing->mam_equity.value->set(1300);
    EXPECT_EQ(state(), 3);
    // Another exchange code, or none after a disconnect, holds the state.
    a->exchange.set(Exchange::UNDEFINED);
    balancing->mam_equity.value->set(2000);
    EXPECT_EQ(state(), 3);
    // Each of the five changes is announced once, in order, with no account number before the
    // value. Held states and the repeated 3 add nothing.
    EXPECT_EQ(h.payloads(268), (strings{"\x1F" "2", "\x1F" "3", "\x1F" "5", "\x1F" "1", "\x1F" "3"}));
    EXPECT_TRUE(h.journal().empty());  // a change itself is not journaled
}

TEST_F(LiquidationDistanceStateModule, AnActionRungRepeatsItsAlarm) {
    // With an interval of 60 s, an action rung writes one alarm each time a full interval has
    // passed.
    alarms->repeat_interval_field->set(seconds{60});
    thresholds(10, 20, 30, 40);
    a->exchange.set(Exchange::OKX);
    balancing->maintenance_margin_ratio->set(120);  // reduce position
    // 120 lies between the 111.11 and 125 levels, giving rung 4.
    EXPECT_EQ(state(), 4);
    h.clock.advance(seconds{59});
    EXPECT_EQ(state(), 4);
    EXPECT_TRUE(alarms_written().empty());  // the first interval runs from construction
    h.clock.advance(seconds{1});
    state();
    state();
    // Two cycles at the same instant write only one alarm.
    ASSERT_EQ(alarms_written().size(), 1u);
    // Rung 4 writes alarm code 9 with topic 0 and the state's name.
    EXPECT_EQ(alarms_written()[0].alarm, 9);
    EXPECT_EQ(alarms_written()[0].topic, 0);
    EXPECT_EQ(alarms_written()[0].message,
              journal::decorate_title("Unit LD State") + " is now " + journal::decorate_value("reduce position"));

    // The alarm looks at the previous cycle's state: the cycle that moves to 5 still says 4.
    h.clock.advance(seconds{60});
    balancing->maintenance_margin_ratio->set(100);
    state();
    h.clock.advance(seconds{60});
    state();
    // Each of the two cycles 60 s apart wrote one alarm. The first still reported rung 4 and the
    // second reported rung 5 with code 10.
    ASSERT_EQ(alarms_written().size(), 3u);
    EXPECT_EQ(alarms_written()[1].alarm, 9);
    EXPECT_EQ(alarms_written()[2].alarm, 10);

    // Close only stops them, and so does an interval of 0.
    balancing->maintenance_margin_ratio->set(150);
    h.clock.advance(seconds{60});
    state();  // says "kill position" one last time, then 2
    h.clock.advance(seconds{60});
    state();
    balancing->maintenance_margin_ratio->set(135);
    state();
    alarms->repeat_interval_field->set(seconds{0});
    h.clock.advance(seconds{600});
    state();
    // The cycle after 150 adds the fourth alarm, still for rung 5. The next cycle, at rung 2,
    // writes none. Then 135 gives rung 3, and with an interval of 0 no alarm follows even after
    // 600 s.
    EXPECT_EQ(alarms_written().size(), 4u);
    EXPECT_EQ(static_cast<int>(m->state_field->get()), 3);
}

TEST_F(LiquidationDistanceStateModule, AccountStatesFollowTheirOwnAdaptersAndAllSevenGoOnConnect) {
    thresholds(10, 20, 30, 40);
    a->exchange.set(Exchange::BITMEX);
    a->margin_equity.set(USD(1300));
    a->locked_margin.set(USD(1000));
    b->exchange.set(Exchange::OKX);
    // The unit state waits for the balancing module's figures, but each account state reads its
    // own client directly.
    EXPECT_EQ(state(), 0);  // the balancing module has not written its figures
    // A's own Bitmex figures, 1300 against 1000, give rung 3.
    EXPECT_EQ(static_cast<int>(m->acc_one_field->get()), 3);
    EXPECT_EQ(static_cast<int>(m->acc_two_field->get()), 0);
    b->maintenance_margin_ratio.set(PERCENT(150));
    state();
    // B on OKX reads its own ratio: 150 gives rung 2.
    EXPECT_EQ(static_cast<int>(m->acc_two_field->get()), 2);

    h.clear_bus();
    h.dashboard_connects();
    // On connect the three states go first (unit, account one, account two), then the four
    // thresholds from close only (273) down to kill position (261).
    EXPECT_EQ(h.types({268, 273, 269, 263, 261}), (std::vector<int>{268, 268, 268, 273, 269, 263, 261}));
    // Account states carry their number 1 or 2 before the value, while the unit state has none.
    EXPECT_EQ(h.payloads(268), (strings{"\x1F" "0", "1\x1F" "3", "2\x1F" "2"}));
    EXPECT_EQ(h.payloads(273), strings{"40.00000000"});
}

}  // namespace
}  // namespace brisq::test

/*
 * Tests AdjustPosition, which picks instrument A or B, places one sized order and then waits for
 * both the task and the position before judging NT AB. A run is started by setting NT in the band
 * and calling cycle(). The delay is counted down on the harness clock, and manual mode, the
 * counter limits, bad inputs, the barrier table and the LD guard each stop or redirect the run.
 * Each test checks the state, timer, counters, tasks and journal lines that result, and the last
 * tests cover commands, the dashboard and restart persistence.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/universal/adjust_position.hpp"
#include "algo/universal/adjustment_sbc.hpp"
#include "algo/universal/symbol_state.hpp"
#include "cloud/registry.hpp"
#include "tests/algo/universal/adjust_position_rig.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::AdjustmentSBC;
using algo::universal::AdjustPosition;
using algo::universal::SymbolState;
using USD = currency::Currency<currency::USD>;
using CONT = currency::Currency<currency::CONT>;
using NPTS = currency::Currency<currency::NPTS>;
using ASSET = currency::Currency<currency::ASSET>;
using Instrument = AdjustPosition::AdjustmentInstrument;
using std::chrono::milliseconds;
using std::chrono::seconds;
using strings = std::vector<std::string>;
using ipn::adapters::Broadcast_OrderAccepted;
using ipn::adapters::Broadcast_OrderInfo;
using ipn::adapters::PlaceOrder;

std::string value(std::string const& t) { return journal::decorate_value(t); }

// NT 150 is positive, so the order is a buy. The run stays AWAITING after the fill until B's
// position changes, and then the new NT decides success.
TEST(AdjustPosition, AFixedInstrumentRunPlacesOneSizedTaskWaitsForThePositionAndCounts) {
    adjust_rig r;
    r.m->instrument_field->set(Instrument::B);
    r.nt->set(150.0);
    r.cycle();  // delay 0: the order goes out in the starting cycle
    EXPECT_EQ(r.m->state, AdjustPosition::AWAITING);
    EXPECT_EQ(r.m->timer_field->get(), seconds(-2));
    auto const tasks = r.tasks();
    ASSERT_EQ(tasks.size(), 1u);
    auto const& t = *tasks[0];
    EXPECT_EQ(t.letter, Letter::B);
    EXPECT_EQ(t.side, OrderSide::BUY);
    EXPECT_EQ(t.amount, CONT(9.0));  // min(150, 100) / 10 = 10 contracts, 3 whole lots of 3
    EXPECT_EQ(t.portions, 1);
    EXPECT_EQ(t.origin, 8);
    EXPECT_EQ(t.order_type, OrderType::MARKET);
    EXPECT_EQ(r.board_a->as_string(), "[12]");
    EXPECT_EQ(r.board_b->as_string(), "[12]");

    // pass() lets the automaton act between steps; the task is filled with 9 contracts at price
    // 100.
    r.pass();
    r.fill(tasks[0], 9, 100);
    r.pass(2);
    ASSERT_TRUE(tasks[0]->is_done());
    r.cycle(3);  // done, but the position has not moved yet
    EXPECT_EQ(r.m->state, AdjustPosition::AWAITING);
    // The position now shows the fill, and an NT of 5 is below the minimum of 10, so the run is
    // judged a success.
    r.pos_b->set(9.0);
    r.nt->set(5.0);
    r.cycle();
    EXPECT_EQ(r.m->state, AdjustPosition::IDLE);
    EXPECT_EQ(r.m->timer_field->get(), seconds(-1));
    EXPECT_EQ(r.m->total_field->get(), 1);
    EXPECT_EQ(r.m->succeed_field->get(), 1);
    EXPECT_EQ(r.m->failed_field->get(), 0);
    EXPECT_EQ(r.adjustments(), 1);
    EXPECT_EQ(r.board_b->as_string(), "[2]");

    auto const run = r.m->run_id.as_string();
    strings texts;
    // Only topic 5 records carrying this run's id are the module's own lines.
    for (auto const& e : r.h.journal()) {
        if (e.topic != 5 || e.routine_id != run) continue;
        texts.push_back(e.message);
    }
    EXPECT_EQ(texts, (strings{"Adjustment conditions met" + journal::decorate_start(),
                              title("Adjustment Instrument") + " = " + journal::decorate_symbol("B"),
                              title("Adjustment Side") + " = " + title("buy"),
                              title("Adjustment Volume") + " = " + value("9.00000000 NTN"),
                              "Adjustment procedure finished" + journal::decorate_finish(), entity("NT AB", "NT=F"),
                              entity("Position A", "0.00000000 NTN") + entity("Position B", "9.00000000 NTN")}));
}

TEST(AdjustPosition, TheOrderGoesToTheAdapterAndItsFillEndsTheRun) {
    adjust_rig r(true);
    auto script = r.link->script();
    r.m->instrument_field->set(Instrument::B);
    r.nt->set(40.0);
    r.cycle();
    auto const task = r.tasks().at(0);
    r.pass();
    // 40 USD at 10 per contract is 4 contracts, one lot of 3, so the adapter receives size 3.
    auto const placed = script.expect<PlaceOrder>(1);
    EXPECT_EQ(placed.size.value(), 3);  // 40 / 10 = 4 contracts, one lot of 3
    EXPECT_EQ(placed.side, OrderSide::BUY);
    EXPECT_EQ(placed.type, OrderType::MARKET);
    script.send<Broadcast_OrderAccepted>({placed.id, ExternalOrderID("E1")});
    // The accept then the fill report move the task to PORTION_DONE, and a couple more passes
    // complete it.
    script.send<Broadcast_OrderInfo>(automaton_rig::fill_report(placed.id, 3, 100));
    ASSERT_TRUE(r.reaches(task, algo::OrderTaskState::PORTION_DONE));
    r.pass(2);
    ASSERT_TRUE(r.read([&] { return task->is_done(); }));
    r.cycle();
    EXPECT_EQ(r.m->state, AdjustPosition::AWAITING);  // the position has not moved yet
    r.pos_b->set(3.0);
    r.nt->set(10.0);  // not below min_nt: the run failed
    r.cycle();
    EXPECT_EQ(r.m->state, AdjustPosition::IDLE);
    EXPECT_EQ(r.m->failed_field->get(), 1);
    EXPECT_EQ(r.m->attempts_field->get(), 1);
}

// A negative NT gives a sell. The rejected task ends the run as failed without waiting for any
// position change.
TEST(AdjustPosition, AFailedTaskEndsTheRunAsFailed) {
    adjust_rig r;
    r.m->instrument_field->set(Instrument::A);
    r.nt->set(-40.0);
    r.cycle();
    auto const task = r.tasks().at(0);
    EXPECT_EQ(task->side, OrderSide::SELL);
    EXPECT_EQ(task->letter, Letter::A);
    r.pass();
    r.reject(task, OrderRejectionReason{1});
    r.pass(3);
    ASSERT_TRUE(task->is_done());
    r.cycle();
    EXPECT_EQ(r.m->failed_field->get(), 1);
    EXPECT_EQ(r.m->attempts_field->get(), 1);
    EXPECT_EQ(r.m->total_field->get(), 1);
}

TEST(AdjustPosition, TheDelayCountsDownWholeSecondsBeforeTheOrder) {
    adjust_rig r;
    r.m->instrument_field->set(Instrument::B);
    // Message 425 sets the delay to 5 s.
    r.h.send(425, "5");
    r.nt->set(50.0);
    r.cycle();
    EXPECT_EQ(r.m->state, AdjustPosition::DELAY);
    std::vector<int> shown;
    // Reading 0.1, 1.1, 2.1 and 3.1 s after arming leaves 4.9, 3.9, 2.9 and 1.9 s, which are shown
    // rounded down as 4, 3, 2 and 1.
    for (int i = 0; i < 4; ++i) {
        r.h.clock.advance(i == 0 ? milliseconds(100) : seconds(1));
        r.cycle();
        shown.push_back(static_cast<int>(r.m->timer_field->get().count()));
    }
    EXPECT_EQ(shown, (std::vector<int>{4, 3, 2, 1}));
    EXPECT_TRUE(r.tasks().empty());
    r.h.clock.advance(seconds(1));  // 4.1 s after the start: less than a second left
    r.cycle();
    EXPECT_EQ(r.tasks().size(), 1u);
}

TEST(AdjustPosition, LeavingTheBandDuringTheDelayAbortsQuietly) {
    adjust_rig s;
    s.h.send(425, "5");
    s.nt->set(50.0);
    s.cycle();
    // An NT of 500 is above the band's top of 200, so the armed run is dropped.
    s.nt->set(500.0);
    s.cycle();
    EXPECT_EQ(s.m->state, AdjustPosition::IDLE);
    EXPECT_EQ(s.m->timer_field->get(), seconds(-1));
    EXPECT_EQ(s.h.journal_texts().size(), 1u);  // only the start; an abort is not journaled
}

TEST(AdjustPosition, ManualModeDisarmsTheCountdownAndFreezesARunUnderWay) {
    adjust_rig r;
    r.m->instrument_field->set(Instrument::B);
    r.h.send(425, "5");
    r.nt->set(50.0);
    r.cycle();
    // Manual mode during the delay sends the run back to idle before any order.
    r.mode->set(OperatingMode::MANUAL);
    r.cycle();
    EXPECT_EQ(r.m->state, AdjustPosition::IDLE);
    EXPECT_EQ(r.m->timer_field->get(), seconds(-1));

    r.mode->set(OperatingMode::AUTOMATIC);
    r.h.send(425, "0");
    r.cycle();
    ASSERT_EQ(r.m->state, AdjustPosition::AWAITING);
    auto const task = r.tasks().at(0);
    r.pass();
    r.fill(task, 3, 100);
    r.pass(2);
    ASSERT_TRUE(task->is_done());
    r.pos_b->set(3.0);
    // Once the order is filled, manual mode no longer cancels. The run stays AWAITING with the
    // timer cleared, and it is judged and counted only once the mode is automatic again.
    r.mode->set(OperatingMode::MANUAL);
    r.cycle(3);
    EXPECT_EQ(r.m->state, AdjustPosition::AWAITING);
    EXPECT_EQ(r.m->timer_field->get(), seconds(-1));
    r.mode->set(OperatingMode::AUTOMATIC);
    r.cycle();
    EXPECT_EQ(r.m->state, AdjustPosition::IDLE);
    EXPECT_EQ(r.m->total_field->get(), 1);
}

TEST(AdjustPosition, TheLimitsHoldTheStartUntilTheCountersAreReset) {
    adjust_rig r;
    r.m->instrument_field->set(Instrument::B);
    r.nt->set(50.0);
    // Attempts and then total at their limit of 5 each keep the run from starting.
    r.m->attempts_field->set(5);
    r.cycle();
    EXPECT_EQ(r.m->state, AdjustPosition::IDLE);
    r.m->attempts_field->set(0);
    r.m->total_field->set(5);
    r.cycle();
    EXPECT_EQ(r.m->state, AdjustPosition::IDLE);
    r.m->succeed_field->set(2);
    r.h.clear_bus();
    // Message 438 resets the counters. Only 463 and 383 of the four watched broadcasts are sent,
    // and the limit on total_max_field survives, so the next cycle starts a run.
    r.h.send(438, "");
    EXPECT_EQ(r.h.types({462, 463, 383, 384}), (std::vector<int>{463, 383}));
    EXPECT_EQ(r.m->total_max_field->get(), 5);
    r.cycle();
    EXPECT_EQ(r.m->state, AdjustPosition::AWAITING);
}

// Each row cancels the run before any order. The journal gets the start line and one cancel line,
// the state passes through FINISHING to IDLE, and the run is counted once, as a failure or a
// success, with one SBC adjustment.
TEST(AdjustPosition, EachFaultyChoiceCancelsTheRunWithItsLineAndCountsItFailed) {
    struct row {
        std::string name;
        int instrument;
        double nt, min_nt, max_block, cv, lot;
        std::string line;
    };
    auto const nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<row> const rows{
        {"instrument 3", 3, 50, 10, 100, 10, 3,
         "Adjustment cancelled because " + title("Adjustment Instrument") + " is " + value("undefined")},
        {"NT within a cent of 0", 1, 0.005, 0, 100, 10, 3,
         "Adjustment cancelled because " + title("Adjustment Side") + " is " + value("undefined")},
        {"contract value 0", 1, 50, 10, 100, 0, 3,
         "Adjustment cancelled because " + title("Adjustment Volume") + " is " + value("inf NTN")},
        {"lot NaN", 1, 50, 10, 100, 10, nan, ""},
        // A negative contract value and lot size -4 contracts, which is not below the lot: the
        // amount itself is refused.
        {"negative volume", 1, 50, 10, 100, -10, -4,
         "Adjustment cancelled because " + title("Adjustment Volume") + " is " + value("-4.00000000 NTN")},
        {"max block 0", 1, 50, 10, 0, 10, 3,
         "Adjustment cancelled because " + entity("Order Size", "0.00000000 NTN") + " is less than " +
             entity("Lot Size A", "3.00000000 NTN")},
    };
    for (auto const& c : rows) {
        SCOPED_TRACE(c.name);
        adjust_rig r;
        // Instrument 1 is A, so the contract value and lot are changed on A. Instrument 3 is
        // outside the enum's instruments.
        r.m->instrument_field->set(static_cast<Instrument>(c.instrument));
        r.m->min_nt_field->set(c.min_nt);
        r.m->max_block_field->set(c.max_block);
        r.h.cloud->get_field<USD>("positions:cv:A")->set(c.cv);
        r.client(Letter::A)->lot_size.set(c.lot);
        r.nt->set(c.nt);
        r.cycle();
        EXPECT_EQ(r.m->state, AdjustPosition::FINISHING);
        auto const texts = r.h.journal_texts();
        ASSERT_EQ(texts.size(), 2u);
        // For a NaN lot the expected line is built from the module's own order_size text, since
        // that text depends on how NaN is formatted.
        EXPECT_EQ(texts[1], !c.line.empty() ? c.line
                                             : "Adjustment cancelled because " + title("Adjustment Volume") + " is " +
                                                   value(r.m->order_size(Letter::A).as_string(true)));
        EXPECT_TRUE(r.tasks().empty());
        r.cycle();
        EXPECT_EQ(r.m->state, AdjustPosition::IDLE);
        EXPECT_EQ(r.m->total_field->get(), 1);
        EXPECT_EQ(r.m->failed_field->get() + r.m->succeed_field->get(), 1);
        EXPECT_EQ(r.adjustments(), 1);
    }
}

// Flat B: the zero barrier is current, the second rows of the lists give the bars.
void flat_table(adjust_rig& r, double ab_open, double ba_open) {
    // The first rows are the zero barrier that a flat B lands in. set_barriers fills the table,
    // and then the second rows' open_f values are written straight into the Cloud's lists.
    auto row = [](double limit) { return nlohmann::json{{"enabled", true}, {"limit", limit}, {"open", 1}, {"close", 0.5}}; };
    r.h.cloud->set_barriers(nlohmann::json{{"ab", {row(-1000), row(-2000)}}, {"ba", {row(1000), row(2000)}}});
    auto const lists = r.h.cloud->barrier_lists();
    lists->ab[1]->open_f = ab_open;
    lists->ba[1]->open_f = ba_open;
}

TEST(AdjustPosition, TheBarriersChooseTheCheaperDirection) {
    struct row {
        std::string name;
        double fee_b;
        Letter instrument;
    };
    // NT -50, AB bar 12, BA bar 8, delta AB 3, delta BA 1, fee A 2:
    // cost AB = 12 - 3 + fee B, cost BA = 8 - 1 + 2 = 9.
    for (auto const& c : std::vector<row>{{"14 against 9: BA, a sell on A", 5, Letter::A},
                                          {"equal costs: AB, a sell on B", 0, Letter::B}}) {
        SCOPED_TRACE(c.name);
        adjust_rig r;
        flat_table(r, 12, 8);
        r.delta_ab->set(3.0);
        r.delta_ba->set(1.0);
        // The fee read is the taker fee because both trade-mode order types are market.
        r.taker_a->set(2.0);
        r.taker_b->set(c.fee_b);
        r.maker_b->set(100.0);  // not read: B's trade-mode order type is market
        r.nt->set(-50.0);
        r.cycle();
        auto const tasks = r.tasks();
        ASSERT_EQ(tasks.size(), 1u);
        // When both costs equal 9, AB wins the tie.
        EXPECT_EQ(tasks[0]->letter, c.instrument);
        EXPECT_EQ(tasks[0]->side, OrderSide::SELL);
        EXPECT_EQ(tasks[0]->amount, CONT(3.0));  // 50 / 10 = 5 contracts, one lot of 3
        auto const texts = r.h.journal_texts();
        std::string const direction = c.instrument == Letter::A ? "BA" : "AB";
        EXPECT_NE(std::find(texts.begin(), texts.end(), entity("Adjustment Direction", direction)), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(),
                            entity("BA_bar_npts", "8.00000000 NPTS") + " - " + entity("Delta BA", "1.00000000 NPTS") +
                                " + " + entity("Fee A", "2.00000000 NPTS")),
                  texts.end());
    }
}

TEST(AdjustPosition, TheLdGuardMovesTheOrderToTheOtherInstrument) {
    adjust_rig r;
    // Costs are equal, so a positive NT picks AB, a buy on A, which would grow A's long of 10. The
    // guard sends the buy to B, where it shrinks the short of -5.
    flat_table(r, 8, 8);
    r.ld_a->set(LDState{0});
    r.ld_b->set(LDState{0});
    // NT > 0 with equal costs: "AB", a buy on A, which grows A's long position.
    r.pos_a->set(10.0);
    r.pos_b->set(-5.0);
    r.nt->set(50.0);
    r.cycle();
    ASSERT_EQ(r.tasks().size(), 1u);
    EXPECT_EQ(r.tasks()[0]->letter, Letter::B);
    EXPECT_EQ(r.tasks()[0]->side, OrderSide::BUY);
}

TEST(AdjustPosition, TheLdGuardCancelsWhenBothPositionsWouldGrow) {
    // A and B are both long, so a buy on either would grow a position, and the guard cancels with
    // its own line.
    adjust_rig s;
    flat_table(s, 8, 8);
    s.ld_a->set(LDState{0});
    s.ld_b->set(LDState{2});
    s.pos_a->set(10.0);
    s.pos_b->set(5.0);
    s.nt->set(50.0);
    s.cycle();
    EXPECT_TRUE(s.tasks().empty());
    auto const texts = s.h.journal_texts();
    EXPECT_EQ(texts.back(), "Adjustment cancelled because " + title("Adjustment Instrument LD State") + " is not in " +
                                value("Open Allow") + " on both instruments");
}

TEST(AdjustPosition, WithoutARowAroundThePositionTheRunIsCancelled) {
    adjust_rig r;
    r.nt->set(50.0);
    // B's position is flat and the table is empty, so there is no row to either side.
    r.cycle();  // flat B and an empty table: no next or previous row
    EXPECT_EQ(r.h.journal_texts().back(), "Adjustment cancelled because no next or previous barrier in barriers table");
    r.cycle();
    // A B position of 500 USD with an empty table gives the other cancel line: no current barrier.
    r.pos_usd_b->set(500.0);
    r.cycle();
    EXPECT_EQ(r.h.journal_texts().back(), "Adjustment cancelled because no current barrier in barriers table");
}

TEST(AdjustPosition, CommandsSetTheFieldsAndTheDashboardGetsAllThirteen) {
    adjust_rig r;
    // Message 239 sets the instrument and 238 announces it, while 433 sets a USD field announced
    // with two decimals on 432.
    r.h.send(239, "3");
    EXPECT_EQ(static_cast<int>(r.m->instrument_field->get()), 3);
    EXPECT_EQ(r.h.payloads(238), strings{"3"});
    r.h.send(433, "12.5");
    EXPECT_EQ(r.h.payloads(432), strings{"12.50"});
    r.h.clear_bus();
    r.h.dashboard_connects();
    // On connect all thirteen broadcasts come in this fixed order.
    std::vector<int> const order{432, 434, 424, 436, 462, 428, 463, 430, 383, 384, 426, 439, 238};
    EXPECT_EQ(r.h.types(order), order);

}

TEST(AdjustPosition, ARestartKeepsEveryFieldButTheTimer) {
    module_harness h;
    // With every dependency null, the module is made only to read and write its fields; the
    // defaults are min NT 10 and a market order type.
    auto m = h.make<AdjustPosition>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(m->min_nt_field->get(), USD(10.0));
    EXPECT_EQ(m->order_type_field->get(), OrderType::MARKET);
    m->timer_field->set(seconds(3));
    m->failed_field->set(2);
    m->delay_field->set(seconds(7));
    m->max_block_field->set(250.0);
    m->order_type_field->set(OrderType::POST_ONLY);
    m.reset();
    h.restart();
    auto again = h.make<AdjustPosition>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(again->failed_field->get(), 2);
    EXPECT_EQ(again->delay_field->get(), seconds(7));
    EXPECT_EQ(again->max_block_field->get(), USD(250.0));
    EXPECT_EQ(again->order_type_field->get(), OrderType::POST_ONLY);
    // The timer set to 3 s is not kept and comes back at -1, while the counters, delay, block and
    // order type persist.
    EXPECT_EQ(again->timer_field->get(), seconds(-1));
}

}  // namespace
}  // namespace brisq::test

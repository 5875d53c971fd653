/*
 * Tests ForcedVertical, which closes opposite positions on A and B with one reduce-only sell leg
 * and one reduce-only buy leg once the ladder reaches the forced-vertical level. The legs are
 * sized from a fixed USD block. fv_rig builds on ld_action_rig with a 1000 USD block, A long 5 and
 * B short 3. A run goes from STATE_WAITING, through an optional STATE_DELAY counted down on
 * timer_field, to STATE_RUNNING. It returns to waiting when the legs finish, when a condition
 * lapses, or when manual mode is set. Each path is checked through the tasks, the topic 6 journal
 * texts and the two symbol boards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "algo/universal/forced_vertical.hpp"
#include "cloud/registry.hpp"
#include "journal/journal.hpp"
#include "tests/algo/universal/ld_action_rig.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::OrderTask;
using algo::universal::ForcedVertical;
using USD = currency::Currency<currency::USD>;
using CONT = currency::Currency<currency::CONT>;
using std::chrono::milliseconds;
using std::chrono::seconds;
using strings = std::vector<std::string>;


// The rig with a block of 1000 USD and no delay, A long 5 and B short 3.
struct fv_rig : ld_action_rig {
    explicit fv_rig(std::vector<Letter> const& linked = {}) : ld_action_rig(linked) {
        fv->max_block_field->set(1000.0);
        position(Letter::A, 5);
        position(Letter::B, -3);
    }
    // The state is atomic and is loaded once per call; tests compare it with the
    // ForcedVertical::STATE_ constants.
    int state() const { return fv->state.load(); }
    std::string run() const { return title(fv->run_id.as_string()); }
};

TEST(ForcedVertical, TheMaxBlockTravelsAsWholeDollars) {
    module_harness h;
    auto m = h.make<ForcedVertical>(nullptr, nullptr, nullptr, nullptr, nullptr);
    m->begin();
    // Message 378 sets the block and the field rebroadcasts it on 377 truncated toward zero to
    // whole dollars, so 1500.75 goes out as 1500 and -1500.75 as -1500. The stored value keeps the
    // cents, as the restart check shows.
    h.send(378, "2500");
    EXPECT_EQ(m->max_block_field->get(), USD(2500.0));
    EXPECT_EQ(h.payloads(377), strings{"2500"});
    m->max_block_field->set(USD(1500.75));
    m->max_block_field->set(USD(-1500.75));
    EXPECT_EQ(h.payloads(377), (strings{"2500", "1500", "-1500"}));

    h.clear_bus();
    h.dashboard_connects();
    // A reconnect resends 278, 280 and 377 in that order; 280 carries the timer, which is -1 while
    // waiting.
    EXPECT_EQ(h.types({278, 280, 377}), (std::vector<int>{278, 280, 377}));
    EXPECT_EQ(h.payloads(280), strings{"-1"});

    m.reset();
    h.restart();
    // After a restart the block persists, but the state and timer start fresh at waiting and -1.
    auto again = h.make<ForcedVertical>(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(again->max_block_field->get(), USD(-1500.75));
    EXPECT_EQ(again->state.load(), ForcedVertical::STATE_WAITING);
    EXPECT_EQ(again->timer_field->get(), seconds(-1));
}

TEST(ForcedVertical, LegsAreTheBlockToTheNearestLot) {
    struct row {
        double block, cv, lot, amount;
    };
    // The block divided by the contract value gives contracts, which are rounded to whole lots.
    // 1000 / 10 = 100 contracts, and 100 / 3 = 33.33 lots rounds to 33, giving 99. 100 / 8 = 12.5
    // lots rounds to 13, giving 104. A lot of 0.5 gives exactly 200 lots, giving 100. 10 / 10 = 1
    // contract, and 1 / 3 lots rounds to 0.
    for (auto const& r : std::vector<row>{{1000, 10, 3, 99},    // 33.33 lots
                                          {1000, 10, 8, 104},   // 12.5 lots: halves up
                                          {-1000, 10, 8, -104}, // and away from zero
                                          {1000, 10, 0.5, 100},
                                          {10, 10, 3, 0}}) {
        SCOPED_TRACE(r.lot);
        EXPECT_EQ(ForcedVertical::leg_amount(r.block, r.cv, r.lot), CONT(r.amount));
    }
}

TEST(ForcedVertical, WithoutDelayTheLegsArePushedInTheCycleTheLadderReachesThree) {
    fv_rig r;
    // At CLOSE_ONLY the unit moves to state 2, but forced vertical takes no action.
    r.margin_ratio(ld_action_rig::CLOSE_ONLY);
    r.cycle();
    EXPECT_EQ(r.unit_state(), 2);
    EXPECT_TRUE(r.tasks().empty());

    // At FORCED_VERTICAL with no delay the run starts in the same cycle. The timer is published as
    // 0 and then -2, the value that stands while running, and both boards switch to 7.
    r.margin_ratio(ld_action_rig::FORCED_VERTICAL);
    r.cycle();
    EXPECT_EQ(r.unit_state(), 3);
    EXPECT_EQ(r.state(), ForcedVertical::STATE_RUNNING);
    EXPECT_EQ(r.fv->timer_field->get(), seconds(-2));
    EXPECT_EQ(r.h.payloads(280), (strings{"0", "-2"}));
    EXPECT_EQ(r.board_a->as_string(), "[7]");
    EXPECT_EQ(r.board_b->as_string(), "[7]");

    auto const tasks = r.tasks();
    ASSERT_EQ(tasks.size(), 2u);
    struct leg {
        Letter letter;
        OrderSide side;
        OrderType type;
        double amount;
    };
    // The long side A is sold at market and the short side B is bought at limit, each 99 contracts
    // from the 1000 USD block.
    std::vector<leg> const expected{{Letter::A, OrderSide::SELL, OrderType::MARKET, 99},
                                    {Letter::B, OrderSide::BUY, OrderType::LIMIT, 99}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tasks[i]->letter, expected[i].letter);
        EXPECT_EQ(tasks[i]->side, expected[i].side);
        EXPECT_EQ(tasks[i]->order_type, expected[i].type);
        EXPECT_EQ(tasks[i]->amount, CONT(expected[i].amount));
        EXPECT_TRUE(tasks[i]->reduce_only);
        EXPECT_EQ(tasks[i]->origin, 4);
        EXPECT_EQ(tasks[i]->portions, 1);
        EXPECT_EQ(tasks[i]->routine_id, r.fv->run_id);
    }

    // Starting the run raises exactly one alarm, code 8 on topic 6, tagged with the run's id.
    std::vector<journal_entry> alarms;
    for (auto const& e : r.h.journal())
        if (e.alarm != 0) alarms.push_back(e);
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_EQ(alarms[0].alarm, 8);
    EXPECT_EQ(alarms[0].topic, 6);
    EXPECT_EQ(alarms[0].routine_id, r.fv->run_id.as_string());
    // The LD line closes both the start report and the completion report, so it is built once
    // here.
    auto const ld = entity("A LD Raw", "250.500000") + entity("A LD APS", "1500.00000000 PTS") +
                    entity("B LD Raw", "300.000000") + entity("B LD APS", "1600.00000000 PTS");
    // The start report follows this order: conditions met, the start banner, NT, the positions,
    // the equities, the block settings, the two 99-contract legs, then the LD values.
    EXPECT_EQ(r.texts(6),
              (strings{"Forced vertical " + r.run() + " conditions met" + journal::decorate_start(),
                       "Performing forced vertical" + journal::decorate_start(), entity("NT AB", "NT AB=F"),
                       entity("Position A", "5.00000000 NTN") + entity("Position B", "-3.00000000 NTN"),
                       ld_action_rig::best_equities(),
                       ld_action_rig::mark_equities(),
                       entity("Block Size", "FIXED") + entity("Max Block Size", "1000.00 USD") +
                           entity("Trading Mode", "flat"),
                       entity("Short A", "99.00000000 NTN") + entity("Long B", "99.00000000 NTN"), ld}));

    // Leg A fills, leg B fails: the run reports once A's position shows the fill.
    r.h.clear_journal();
    r.cycle();  // placed
    r.fill(tasks[0], 99, 100);
    r.reject(tasks[1], OrderRejectionReason{1});
    // Both tasks are done, yet the run stays RUNNING with both boards at 2 because A still reads
    // 5. The run finishes only after A reflects the fill: 5 - 99 = -94.
    r.cycle(3);
    ASSERT_TRUE(r.read([&] { return tasks[0]->is_done() && tasks[1]->is_done(); }));
    EXPECT_EQ(r.state(), ForcedVertical::STATE_RUNNING);
    EXPECT_EQ(r.board_a->as_string(), "[2]");
    EXPECT_EQ(r.board_b->as_string(), "[2]");
    r.position(Letter::A, -94);
    r.cycle();
    EXPECT_EQ(r.state(), ForcedVertical::STATE_WAITING);
    EXPECT_EQ(r.fv->timer_field->get(), seconds(-1));
    // The completion report lists each leg's result, then LD, and still ends with EXECUTED
    // although the buy leg failed.
    EXPECT_EQ(r.texts(6), (strings{"Sell order for forced vertical " + r.run() + " is " + journal::decorate_positive("DONE"),
                                   "Buy order for forced vertical " + r.run() + " is " + journal::decorate_negative("FAILED"),
                                   ld, "Forced vertical " + r.run() + " is " + journal::decorate_positive("EXECUTED") +
                                           journal::decorate_finish()}));
}

TEST(ForcedVertical, SidesFollowThePositionsAndSameSidesCancel) {
    struct row {
        char const* name;
        double a, b;
        Letter sell;  // UNDEFINED: cancelled
    };
    // The sell goes to the long side and the buy to the short side. A flat side, two positions of
    // the same sign, or a position below the precision all cancel the run without tasks.
    for (auto const& c : std::vector<row>{{"A long, B short", 5, -3, Letter::A},
                                          {"A short, B long", -5, 3, Letter::B},
                                          {"B flat", 5, 0, Letter::UNDEFINED},
                                          {"both long", 5, 3, Letter::UNDEFINED},
                                          {"both short", -5, -3, Letter::UNDEFINED},
                                          {"A below the precision", 0.000000001, -3, Letter::UNDEFINED}}) {
        SCOPED_TRACE(c.name);
        fv_rig r;
        r.position(Letter::A, c.a);
        r.position(Letter::B, c.b);
        r.margin_ratio(ld_action_rig::FORCED_VERTICAL);
        r.cycle();
        auto const tasks = r.tasks();
        // A cancel returns to waiting with timer -1, frees board A to 2, and ends the journal with
        // the CANCELLED reason.
        if (c.sell == Letter::UNDEFINED) {
            EXPECT_TRUE(tasks.empty());
            EXPECT_EQ(r.state(), ForcedVertical::STATE_WAITING);
            EXPECT_EQ(r.fv->timer_field->get(), seconds(-1));
            EXPECT_EQ(r.board_a->as_string(), "[2]");
            EXPECT_EQ(r.texts(6).back(), "Forced vertical " + r.run() + " is " + journal::decorate_negative("CANCELLED") +
                                             " because both symbols' position is on the same side or one of the "
                                             "instrument's position is zero");
            continue;
        }
        ASSERT_EQ(tasks.size(), 2u);
        EXPECT_EQ(tasks[0]->letter, c.sell);
        EXPECT_EQ(tasks[0]->side, OrderSide::SELL);
        EXPECT_NE(tasks[1]->letter, c.sell);
        EXPECT_EQ(tasks[1]->side, OrderSide::BUY);
    }
}

TEST(ForcedVertical, AnAmountThatIsNoNumberOrNegativeSendsNeitherLeg) {
    // Each row makes the leg size unusable, either through a bad contract value on B or a negative
    // block. Even when only B's value is bad, neither leg is sent, and the run cancels with both
    // boards freed.
    for (auto const& [name, block, cv] : std::vector<std::tuple<char const*, double, double>>{
             {"contract value 0", 1000, 0},
             {"contract value unknown", 1000, std::numeric_limits<double>::quiet_NaN()},
             {"negative block", -1000, 10}}) {
        SCOPED_TRACE(name);
        fv_rig r;
        r.fv->max_block_field->set(block);
        r.h.cloud->get_field<USD>("positions:cv:B")->set(cv);
        r.margin_ratio(ld_action_rig::FORCED_VERTICAL);
        r.cycle();
        EXPECT_TRUE(r.tasks().empty());
        EXPECT_EQ(r.state(), ForcedVertical::STATE_WAITING);
        EXPECT_EQ(r.board_a->as_string(), "[2]");
        EXPECT_EQ(r.board_b->as_string(), "[2]");
        auto const last = r.texts(6).back();
        EXPECT_NE(last.find(journal::decorate_negative("CANCELLED")), std::string::npos) << last;
    }
}

TEST(ForcedVertical, TheDelayCountsDownAndANewDelayRestartsIt) {
    fv_rig r;
    auto const built = r.fv->deadline.load();
    r.h.send(279, "10");
    EXPECT_EQ(r.fv->deadline.load(), built);  // waiting: a new delay is only stored
    // The delay is also kept in the registry as an unsigned whole number of seconds.
    EXPECT_EQ(registry::getUnsignedLongLong(ForcedVertical::FIELD_FV_DELAY), 10u);

    r.margin_ratio(ld_action_rig::FORCED_VERTICAL);
    r.cycle();
    EXPECT_EQ(r.state(), ForcedVertical::STATE_DELAY);
    // Entering the delay sets the deadline to now plus the stored 10 seconds.
    EXPECT_EQ(r.fv->deadline.load(), clock::now() + seconds(10));
    std::vector<int> shown;
    // After 0.1 s and then two 1 s steps, 9.9, 8.9 and 7.9 s remain, which the timer shows rounded
    // down as 9, 8 and 7.
    for (int i = 0; i < 3; ++i) {
        r.h.clock.advance(i == 0 ? milliseconds(100) : seconds(1));
        r.cycle();
        shown.push_back(static_cast<int>(r.fv->timer_field->get().count()));
    }
    EXPECT_EQ(shown, (std::vector<int>{9, 8, 7}));

    // During the delay, a new value restarts the countdown from now rather than from when the
    // delay began.
    r.h.send(279, "2");
    EXPECT_EQ(r.fv->deadline.load(), clock::now() + seconds(2));
    // 0.9 s into the new 2 s delay leaves 1.1 s, shown as 1. The next 0.2 s leaves 0.9 s, and the
    // legs go out without waiting for zero.
    r.h.clock.advance(milliseconds(900));
    r.cycle();
    EXPECT_EQ(r.fv->timer_field->get(), seconds(1));
    EXPECT_TRUE(r.tasks().empty());
    r.h.clock.advance(milliseconds(200));  // less than a whole second left: placed
    r.cycle();
    EXPECT_EQ(r.tasks().size(), 2u);
    EXPECT_EQ(r.state(), ForcedVertical::STATE_RUNNING);
}

TEST(ForcedVertical, LostConditionsDuringTheDelayCancelNamingWhatWasLost) {
    // Builds the expected cancel text up to the required value, which each case appends.
    auto const cancelled = [](std::string const& run, std::string const& why) {
        return "Forced vertical " + run + " is " + journal::decorate_negative("CANCELLED") + " because " + why +
               " is no longer in ";
    };
    {
        fv_rig r;
        r.h.send(279, "10");
        r.margin_ratio(ld_action_rig::FORCED_VERTICAL);
        r.cycle();
        // Both boards turn busy and the level drops in the same cycle, so this case checks which
        // lost condition the text names.
        r.board_a->set_hand_trade();
        r.board_b->set_vertical();
        r.margin_ratio(ld_action_rig::REDUCE);  // the state is named before the symbols
        r.cycle();
        EXPECT_EQ(r.state(), ForcedVertical::STATE_WAITING);
        EXPECT_EQ(r.fv->timer_field->get(), seconds(-1));
        EXPECT_EQ(r.texts(6).back(),
                  cancelled(r.run(), title("LD STATE AB")) + journal::decorate_value("FORCED VERTICAL"));
    }
    {
        fv_rig r;
        r.h.send(279, "10");
        r.margin_ratio(ld_action_rig::FORCED_VERTICAL);
        r.cycle();
        r.board_a->set_hand_trade();
        r.board_b->set_vertical();
        // With the level kept, the busy boards cancel the run. The text names symbol A, the first
        // one checked, and the IDLE value it should hold.
        r.cycle();
        EXPECT_EQ(r.texts(6).back(),
                  cancelled(r.run(), "symbol " + journal::decorate_symbol("A")) + journal::decorate_value("IDLE"));
        // Freeing A alone does not start a new run, because B is still set vertical.
        r.board_a->clear_hand_trade();
        r.cycle();  // B still busy: no new run
        EXPECT_EQ(r.state(), ForcedVertical::STATE_WAITING);
        EXPECT_TRUE(r.tasks().empty());
    }
}

TEST(ForcedVertical, ManualModeDisarmsAtOnceAndTheLegsStillFreeTheSymbols) {
    fv_rig r;
    r.margin_ratio(ld_action_rig::FORCED_VERTICAL);
    r.cycle();
    ASSERT_EQ(r.state(), ForcedVertical::STATE_RUNNING);
    auto const tasks = r.tasks();
    // Switching to MANUAL mid-run drops the state to waiting and the timer to -1 at once, before
    // the legs finish.
    r.mode->set(OperatingMode::MANUAL);
    r.cycle();
    EXPECT_EQ(r.state(), ForcedVertical::STATE_WAITING);
    EXPECT_EQ(r.fv->timer_field->get(), seconds(-1));
    // The legs already placed still complete and free both boards to 2, but manual mode blocks any
    // new run, so no new tasks appear.
    r.fill(tasks[0], 99, 100);
    r.fill(tasks[1], 99, 100);
    r.cycle(3);
    EXPECT_EQ(r.board_a->as_string(), "[2]");
    EXPECT_EQ(r.board_b->as_string(), "[2]");
    EXPECT_EQ(r.state(), ForcedVertical::STATE_WAITING);  // manual: no new run
    EXPECT_EQ(r.tasks().size(), 2u);
}

}  // namespace
}  // namespace brisq::test

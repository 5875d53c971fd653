/*
 * Tests TradeSignal, which each cycle reads the two Deltas modules, the barrier table, B's and A's
 * USD positions, the block size, the NT flag, the LD state and both adapters. From these it builds
 * a TradeVerticalSignal, stores it in the Cloud's slot, and publishes it on type 282 when it
 * changes. The fixture builds delta AB over A and B and delta BA over B and A, registers the
 * sibling fields with passing values, and starts the modules; A's book is 99/101 and B's is
 * 100/102. table() replaces the barrier rows and writes their final levels directly, and deltas()
 * runs both delta modules before overriding their values. The tests cover how the position picks
 * the current row and the delta picks the target, every check that stops a signal, when a signal
 * is published, missing numbers, and reading the slot from another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "algo/universal/deltas.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/trade_mode.hpp"
#include "algo/universal/trade_signal.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/algo/universal/books.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::universal::Deltas;
using algo::universal::LiquidationDistanceState;
using algo::universal::NecessaryTransaction;
using algo::universal::Positions;
using algo::universal::TradeMode;
using algo::universal::TradeSignal;
using USD = currency::Currency<currency::USD>;
using NPTS = currency::Currency<currency::NPTS>;
using Direction = TradeVerticalSignalDirection;
using Way = TradeVerticalWay;
using strings = std::vector<std::string>;


// A row of the barrier table with its final thresholds.
struct row {
    // limit is the position the row stands for; open_f and close_f are its final open and close
    // levels.
    double limit;
    double open_f = 0.0;
    double close_f = 0.0;
    bool enabled = true;
};

class TradeSignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        a = h.offline_client(Letter::A);
        b = h.offline_client(Letter::B);
        deltas_ab = h.make<Deltas>(std::string("AB"), a, b);
        deltas_ba = h.make<Deltas>(std::string("BA"), b, a);
        // A block size of 1000 USD, flat positions, a GREEN NT flag and LD state 1: values that
        // let a signal through.
        block = sibling_field<USD>(h, TradeMode::FIELD_BLOCK_SIZE, USD(1000.0));
        pos_a = sibling_field<USD>(h, Positions::FIELD_POSITION_USD + "A", USD(0.0));
        pos_b = sibling_field<USD>(h, Positions::FIELD_POSITION_USD + "B", USD(0.0));
        nt = sibling_field<NecessaryTransactionFlag>(h, NecessaryTransaction::FIELD_NT_FLAG + "AB",
                                                     NecessaryTransactionFlag::GREEN);
        ld = sibling_field<LDState>(h, LiquidationDistanceState::FIELD_STATE, LDState{1});
        ts = h.make<TradeSignal>(a, b, deltas_ab, deltas_ba);
        // The same k field is handed to both delta modules when they start.
        auto const k = sibling_field<int>(h, "k", 1000);
        h.start(deltas_ab, k);
        h.start(deltas_ba, k);
        h.start(ts, nt, ld);
        a->operative.set(true);
        b->operative.set(true);
        // For AB, the signal prices A at its best ask 101 and B at its best bid 100.
        a->orderbook.set(bid_ask_book(99.0, 101.0));
        b->orderbook.set(bid_ask_book(100.0, 102.0));
    }

    // Replaces the table; every enabled row is calculated unless said otherwise.
    void table(std::vector<row> const& ab, std::vector<row> const& ba, bool calculated = true) {
        // The JSON carries only enabled and limit; the open/close levels written below are the
        // final ones the signal compares against.
        nlohmann::json doc{{"ab", nlohmann::json::array()}, {"ba", nlohmann::json::array()}};
        for (auto const& r : ab) doc["ab"].push_back({{"enabled", r.enabled}, {"limit", r.limit}, {"open", 0}, {"close", 0}});
        for (auto const& r : ba) doc["ba"].push_back({{"enabled", r.enabled}, {"limit", r.limit}, {"open", 0}, {"close", 0}});
        h.cloud->set_barriers(doc);
        auto const t = h.cloud->barrier_lists();
        // Row i of the argument updates object i of the list built from the JSON, so both must
        // keep the same order.
        auto const finals = [&](auto const& rows, auto const& list) {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                list[i]->open_f.store(rows[i].open_f);
                list[i]->close_f.store(rows[i].close_f);
                list[i]->calculated.store(calculated);
            }
        };
        finals(ab, t->ab);
        finals(ba, t->ba);
    }

    // Both deltas are first worked out from the books, as the cycle does, then replaced; the
    // classic ones, only reported, go back to 0.
    void deltas(double ab, double ba) {
        // Cycling the modules first marks the deltas as worked out. Without it, the signal's
        // reason is "Deltas are not calculated".
        h.cycle(deltas_ab);
        h.cycle(deltas_ba);
        deltas_ab->pts_field->set(Deltas::PTS(0.0));
        deltas_ba->pts_field->set(Deltas::PTS(0.0));
        deltas_ab->npts_field->set(NPTS(ab));
        deltas_ba->npts_field->set(NPTS(ba));
    }

    std::shared_ptr<TradeVerticalSignal> cycle() {
        h.cycle(ts);
        return h.cloud->trade_signal();
    }

    // The flat case: AB levels 0-2 opening at 0, 5 and 8; BA levels 0-1.
    void flat_case() {
        // A position of 0 sits on AB row 0. An AB delta of 6 reaches level 1 (5) but not level 2
        // (8), so AB 1 is the target.
        table({{0, 0}, {-1000, 5}, {-2000, 8}}, {{0, 0}, {1000, 7}});
        deltas(6.0, 0.0);
        block->set(USD(500.0));
    }

    module_harness h;
    adapters::Client* a = nullptr;
    adapters::Client* b = nullptr;
    std::shared_ptr<Deltas> deltas_ab, deltas_ba;
    std::shared_ptr<CloudField<USD>> block, pos_a, pos_b;
    std::shared_ptr<CloudField<NecessaryTransactionFlag>> nt;
    std::shared_ptr<CloudField<LDState>> ld;
    std::shared_ptr<TradeSignal> ts;
};

TEST_F(TradeSignalTest, FromAFlatPositionTheAbWalkTakesLevelOneAndTheBlockSizeClampsTheAmount) {
    flat_case();
    h.clear_bus();
    // The vertical amount from limit 0 to -1000 is 1000 USD; the 500 USD block size clamps it,
    // which adds the sixth line.
    auto const s = cycle();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->direction, Direction::AB);
    EXPECT_EQ(s->way, Way::OPEN);
    EXPECT_DOUBLE_EQ(s->amount, 500.0);
    EXPECT_EQ(s->target_barrier, h.cloud->barrier_lists()->ab[1]);
    EXPECT_DOUBLE_EQ(s->threshold, 5.0);
    EXPECT_EQ(s->current_barrier->direction.load(), BarrierDirection{0});
    EXPECT_DOUBLE_EQ(s->price_a, 101.0);  // A's best ask
    EXPECT_DOUBLE_EQ(s->price_b, 100.0);  // B's best bid
    EXPECT_EQ(s->reason, "");
    ASSERT_EQ(s->lines.size(), 6u);
    EXPECT_EQ(s->lines[0].rfind("Orderbook A:", 0), 0u);
    EXPECT_EQ(s->lines[1].rfind("Orderbook B:", 0), 0u);
    EXPECT_EQ(s->lines[2], "[=AB Delta|6.00000000 NPTS][=AB Delta Classic|0.00000000 PTS][=BA Delta|0.00000000 "
                           "NPTS][=BA Delta Classic|0.00000000 PTS]");
    EXPECT_EQ(s->lines[3], "Current level is 0; Target level is AB 1; Direction = AB; Vertical Amount = "
                           "1000.000000 USD; Block size limit = 500.00 USD;");
    EXPECT_EQ(s->lines[4], "[=NT|GREEN]");
    EXPECT_EQ(s->lines[5], "Applying block size limit (which currently is 500.00 USD)");
    EXPECT_EQ(h.payloads(282), strings{"1" + US + "500.000000" + US + " " + US + "1" + US + "2"});
}

TEST_F(TradeSignalTest, APositionInsideABaRowClosesBackToTheRowBelow) {
    // B's position of 1500 lies between BA limits 1000 and 2000, so ba[2] is current. Closing to
    // ba[1] needs the AB delta to reach its close level of 2, and 2.5 does.
    table({{0, 0}, {-1000, 5}}, {{0, 0, 10}, {1000, 0, 2}, {2000, 0, 3}});
    pos_b->set(USD(1500.0));
    pos_a->set(USD(-1500.0));
    deltas(2.5, 0.0);
    block->set(USD(1000.0));
    h.clear_bus();
    auto const s = cycle();
    auto const t = h.cloud->barrier_lists();
    EXPECT_EQ(s->current_barrier, t->ba[2]);
    EXPECT_EQ(s->target_barrier, t->ba[1]);
    EXPECT_DOUBLE_EQ(s->threshold, 2.0);
    EXPECT_EQ(s->direction, Direction::AB);
    // 1500 − 1000 = 500, below the 1000 block size, so no clamp line is added and there are five
    // lines.
    EXPECT_DOUBLE_EQ(s->amount, 500.0);
    EXPECT_DOUBLE_EQ(s->price_a, 101.0);
    EXPECT_DOUBLE_EQ(s->price_b, 100.0);
    EXPECT_EQ(s->way, Way::CLOSE);
    ASSERT_EQ(s->lines.size(), 5u);
    EXPECT_EQ(s->lines[3], "Current level is BA 2; Target level is BA 1; Direction = AB; Vertical Amount = "
                           "500.000000 USD; Block size limit = 1000.00 USD;");
    EXPECT_EQ(h.payloads(282), strings{"2" + US + "500.000000" + US + " " + US + "1" + US + "3"});
}

// After a restart at an AB level, the deltas still hold their default 0 until the books have
// both been read; 0 passes this row's close threshold, so acting on it would close at once.
TEST_F(TradeSignalTest, NoVerticalFollowsADeltaNotYetWorkedOutFromTheBooks) {
    // B's position of -1000 sits on AB row 1, whose close level is -1.
    table({{0, 0}, {-1000, 5, -1}}, {{0, 0}, {1000, 7}});
    pos_b->set(USD(-1000.0));
    pos_a->set(USD(1000.0));
    auto const early = cycle();
    EXPECT_EQ(early->direction, Direction::UNDEFINED);
    EXPECT_EQ(early->reason, "Deltas are not calculated");
    EXPECT_FALSE(early->target_barrier);

    deltas(0.0, 0.0);  // now measured, and the same 0 is a spread to act on
    auto const later = cycle();
    EXPECT_NE(later->direction, Direction::UNDEFINED);
    EXPECT_EQ(later->reason, "");
}

// Each case starts from the flat case and must first give an AB signal, so the one change that
// follows is the only cause of its outcome. Note that the published line and the reason can
// differ.
TEST_F(TradeSignalTest, EachFailedCheckPublishesItsDirectionLineAndReason) {
    struct failure {
        std::string name;
        std::function<void()> make;
        Direction direction;
        std::string line;
        std::string reason;
    };
    std::vector<failure> const failures{
        {"A down", [&] { a->operative.set(false); }, Direction::NONE, "Adapter A is not operative",
         "Adapter A is not operative"},
        {"B down", [&] { b->operative.set(false); }, Direction::NONE, "Adapter B is not operative",
         "Adapter B is not operative"},
        {"one row", [&] { table({{0}}, {{0}, {1000}}); }, Direction::UNDEFINED, "Barriers table is empty",
         "Not enough levels defined in barriers table"},
        {"AB not calculated", [&] { h.cloud->barrier_lists()->ab[1]->calculated.store(false); }, Direction::UNDEFINED,
         "Final barriers for AB side in inconsistent", "Final barriers for AB side in not calculated"},
        {"BA not calculated", [&] { h.cloud->barrier_lists()->ba[0]->calculated.store(false); }, Direction::UNDEFINED,
         "Final barriers for BA side in inconsistent", "Final barriers for BA side in not calculated"},
        {"NT", [&] { nt->set(NecessaryTransactionFlag::ORANGE); }, Direction::NONE, "NT is out of bounds",
         "NT should be in green zone"},
        {"no current row",
         [&] {
             // With both AB rows disabled, a position of -500 falls in no enabled row.
             table({{0, 0, 0, false}, {-1000, 5, 0, false}}, {{0}, {1000}});
             pos_b->set(USD(-500.0));
         },
         Direction::UNDEFINED, "Current barrier level undefined", "Current barrier level undefined"},
        {"book", [&] { b->orderbook.set(bid_ask_book(100.0, nan)); }, Direction::UNDEFINED, "Orderbook is inconsistent",
         "Orderbook is inconsistent"},
    };
    for (auto const& f : failures) {
        flat_case();
        // A disabled row that is not calculated does not count.
        h.cloud->barrier_lists()->ab[2]->enabled.store(false);
        h.cloud->barrier_lists()->ab[2]->calculated.store(false);
        a->operative.set(true);
        b->operative.set(true);
        a->orderbook.set(bid_ask_book(99.0, 101.0));
        b->orderbook.set(bid_ask_book(100.0, 102.0));
        nt->set(NecessaryTransactionFlag::GREEN);
        pos_b->set(USD(0.0));
        ASSERT_EQ(cycle()->direction, Direction::AB) << f.name;
        f.make();
        auto const s = cycle();
        EXPECT_EQ(s->direction, f.direction) << f.name;
        EXPECT_EQ(s->lines, strings{f.line}) << f.name;
        EXPECT_EQ(s->reason, f.reason) << f.name;
        EXPECT_EQ(s->way, Way::UNDEFINED) << f.name;
        EXPECT_DOUBLE_EQ(s->amount, 0.0) << f.name;
        EXPECT_FALSE(s->target_barrier) << f.name;
    }
}

TEST_F(TradeSignalTest, ASignalIsPublishedOnlyWhenItsDirectionAmountReasonOrTargetChanges) {
    flat_case();
    a->operative.set(false);
    h.clear_bus();
    // Two identical cycles publish one payload.
    cycle();
    cycle();
    EXPECT_EQ(h.payloads(282), strings{"0" + US + "0.000000" + US + "Adapter A is not operative" + US + "0" + US + "0"});

    a->operative.set(true);
    a->orderbook.set(bid_ask_book(99.0, 101.0));
    cycle();
    EXPECT_EQ(h.payloads(282).size(), 2u);
    // Only the way changes (A's position leaves zero): the slot takes the new signal, nothing is published.
    pos_a->set(USD(100.0));
    auto const s = cycle();
    EXPECT_EQ(s->way, Way::NONE);
    EXPECT_EQ(h.payloads(282).size(), 2u);

    // The same values on a new row object count as a change.
    flat_case();
    cycle();
    EXPECT_EQ(h.payloads(282).size(), 3u);

    // A dashboard that connects gets the stored signal.
    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.payloads(282), strings{"1" + US + "500.000000" + US + " " + US + "1" + US + "1"});
}

TEST_F(TradeSignalTest, TheRowAtThePositionReachesTheLimitAndAPositionBeyondItsRowWaitsForTheCloseLevel) {
    // p on AB level 1's limit: the forward walk takes that row whatever its level.
    table({{0, 0, 100}, {-1000, 5}, {-2000, 8}}, {{0}, {1000}});
    pos_b->set(USD(-1000.0));
    deltas(0.0, 0.0);
    auto s = cycle();
    EXPECT_EQ(s->direction, Direction::NONE);
    EXPECT_EQ(s->reason, "Position limit reached");
    EXPECT_EQ(s->lines.back(), "Position limit reached");
    EXPECT_FALSE(s->target_barrier);
    EXPECT_EQ(s->way, Way::UNDEFINED);

    // Beyond the last BA row and below its close level: nothing to do.
    table({{0}, {-1000, 5}}, {{0, 0, 10}, {1000, 0, 2}, {2000, 0, 3}});
    // 2500 is beyond the last BA limit of 2000, so ba[2] stays current. Its close level is 3 and
    // the AB delta is 1, so no target is set and there are three lines.
    pos_b->set(USD(2500.0));
    deltas(1.0, 0.0);
    s = cycle();
    EXPECT_EQ(s->current_barrier, h.cloud->barrier_lists()->ba[2]);
    EXPECT_FALSE(s->target_barrier);
    EXPECT_EQ(s->direction, Direction::NONE);
    EXPECT_EQ(s->way, Way::NONE);
    EXPECT_DOUBLE_EQ(s->amount, 0.0);
    EXPECT_EQ(s->reason, "");
    EXPECT_EQ(s->lines.size(), 3u);

    // At the close level it closes that row, then goes on down.
    deltas(3.0, 0.0);
    s = cycle();
    EXPECT_EQ(s->target_barrier, h.cloud->barrier_lists()->ba[1]);
    // 1000, no more than the 1000 USD block size left from SetUp.
    EXPECT_DOUBLE_EQ(s->amount, 1000.0);
}

TEST_F(TradeSignalTest, MissingNumbersNeverSignalAVertical) {
    struct input {
        std::string name;
        std::function<void()> make;
        std::string reason;
    };
    // Each case breaks one input of the otherwise passing flat case; the signal must then be NONE,
    // with the given reason or none at all.
    std::vector<input> const inputs{
        // A NaN delta or level stops the walk instead of taking every row.
        {"NaN deltas", [&] { deltas(nan, nan); }, ""},
        {"NaN level", [&] { h.cloud->barrier_lists()->ab[1]->open_f.store(nan); }, ""},
        {"NaN position of B", [&] { pos_b->set(USD(nan)); }, "Position B USD is not available"},
        {"infinite limit",
         [&] { h.cloud->barrier_lists()->ab[1]->limit.store(-std::numeric_limits<double>::infinity()); },
         "Target barrier limit is not a finite number"},
    };
    for (auto const& in : inputs) {
        flat_case();
        pos_b->set(USD(0.0));
        in.make();
        auto const s = cycle();
        EXPECT_EQ(s->direction, Direction::NONE) << in.name;
        EXPECT_EQ(s->way, Way::NONE) << in.name;
        EXPECT_DOUBLE_EQ(s->amount, 0.0) << in.name;
        EXPECT_FALSE(s->target_barrier) << in.name;
        EXPECT_EQ(s->reason, in.reason) << in.name;
    }

    // A negative block size never turns the amount negative.
    flat_case();
    block->set(USD(-100.0));
    // The target is still found; only the amount is held at 0.
    auto const s = cycle();
    EXPECT_DOUBLE_EQ(s->amount, 0.0);
    EXPECT_EQ(s->target_barrier, h.cloud->barrier_lists()->ab[1]);
}

TEST_F(TradeSignalTest, TheSlotIsReadWhileTheMainThreadReplacesIt) {
    flat_case();
    std::atomic<bool> done{false};
    // Reads the slot while the main thread keeps replacing it. The table does not change, so every
    // signal read must be an AB one.
    std::thread reader([&] {
        while (!done.load()) {
            auto const s = h.cloud->trade_signal();
            if (s) {
                EXPECT_EQ(s->direction, Direction::AB);
            }
        }
    });
    for (int i = 0; i < 2000; ++i) cycle();
    done.store(true);
    reader.join();
}

}  // namespace
}  // namespace brisq::test

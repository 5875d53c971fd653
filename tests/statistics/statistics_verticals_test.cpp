// Verticals in the store: start and end reports, numbering, the dashboards' datasets, removal,
// and their finalization from the legs' orders.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/statistics/statistics_rig.hpp"

namespace brisq::test {
namespace {

namespace m = messaging;
using statistics::VerticalCategory;
using statistics::VerticalResult;
using statistics::VerticalState;
using PTS = currency::Currency<currency::PTS>;
using Dir = TradeVerticalSignalDirection;

// Starts a vertical with plan prices `a` and `b`, trade mode FLAT and a best barrier of 7 points.
// With K = 10000, AB gives a delta plan of K·(b/a − 1), which is 100 for 100 and 101. BA gives
// K·(a/b − 1).
std::shared_ptr<statistics::Vertical> start(stats_rig& r, uid id, Dir d = Dir::AB, double a = 100, double b = 101) {
    return r.s->report_vertical_start(id, d, USD(a), USD(b), TradeMode::FLAT, PTS(7));
}

// The usual path for a new vertical: the plan comes from K and the USD rate, numbers come from
// what the verticals table already holds, and a duplicate id is turned away.
TEST(StatisticsVerticals, StartSetsThePlanAndNumbersFromTheTable) {
    stats_rig r;
    r.field<int>(algo::universal::K::FIELD_K)->set(10000);
    r.field<double>(algo::universal::UsdRate::FIELD_USD_RATE_AB)->set(1.5);
    // Each default-constructed uid is a fresh id, so these three ids differ.
    uid const id1, id2, id3;
    auto const v1 = start(r, id1);
    EXPECT_EQ(v1->_no, 1);
    EXPECT_EQ(v1->state(), VerticalState::processing);
    EXPECT_EQ(v1->_result, VerticalResult::processing);
    EXPECT_EQ(v1->direction(), Dir::AB);
    EXPECT_NEAR(v1->deltaPlan().value(), 100.0, 1e-9);
    EXPECT_EQ(v1->usdRate(), 1.5);
    EXPECT_EQ(v1->bestBarrier().value(), 7.0);
    EXPECT_EQ(v1->timestamp(), 1'700'000'000'000);
    EXPECT_TRUE(v1->modified());
    // Not saved yet: the second one gets 1 as well. Same millisecond: the next key, no loss.
    auto const v2 = start(r, id2, Dir::BA);
    // The number comes from the table, not from memory. v1 has not been written yet, so v2 is
    // numbered 1 as well.
    EXPECT_EQ(v2->_no, 1);
    EXPECT_NEAR(v2->deltaPlan().value(), 10000 * (100.0 / 101.0 - 1), 1e-9);
    // v2 starts in the same millisecond as v1. It takes the next millisecond, so the two verticals
    // do not collide.
    EXPECT_EQ(v2->timestamp(), 1'700'000'000'001);
    EXPECT_EQ(r.s->verticals_list().size(), 2u);
    r.cycle();
    // After the save the table holds two rows, both numbered 1. The third vertical gets 2, not 3,
    // so the number is the highest stored number plus one, not a row count.
    EXPECT_EQ(start(r, id3)->_no, 2);

    // A known id throws and changes nothing.
    try {
        start(r, id1);
        ADD_FAILURE() << "no throw";
    } catch (std::domain_error const& e) {
        EXPECT_EQ(std::string(e.what()), "Vertical with ID \"" + id1.as_string() + "\" is already exists");
    }
    // The rejected start leaves the list at the three verticals from before, and id1 still maps to
    // the original v1 record.
    EXPECT_EQ(r.s->verticals_list().size(), 3u);
    EXPECT_EQ(r.s->get_vertical(id1), v1);
    EXPECT_EQ(r.s->get_vertical(uid()), nullptr);
}

// Numbering follows the rows on disk. Removing vertical 2 lets the next start reuse 2, and
// clearing the list starts again from 1.
TEST(StatisticsVerticals, NumbersFollowTheTableAfterARemoval) {
    stats_rig r;
    uid const id1, id2;
    start(r, id1);
    r.cycle();
    EXPECT_EQ(start(r, id2)->_no, 2);
    r.cycle();
    // Vertical 2 is saved before it is removed, so its row really leaves the table. That is why
    // the next start can use 2 again.
    r.h.send(m::ev_stats_remove_vertical::MT, id2.as_string());
    EXPECT_EQ(start(r, uid())->_no, 2);
    r.h.send(m::ev_clear_stats_verticals_list::MT, "");
    EXPECT_EQ(start(r, uid())->_no, 1);
}

// Each end report completes the vertical and sets its result and category. Only filled and
// partially filled replace the USD rate, with the rate they carry. Empty and invalid keep 1.5 from
// the field, and invalid also keeps the category it already had.
TEST(StatisticsVerticals, EndReports) {
    stats_rig r;
    r.field<double>(algo::universal::UsdRate::FIELD_USD_RATE_AB)->set(1.5);
    struct end_case {
        char const* name;
        // Each case calls one report on the store, either for an unknown id or for the vertical
        // just started.
        std::function<void(Statistics&, uid)> report;
        VerticalResult result;
        double rate;
        VerticalCategory category;
    };
    std::vector<end_case> const cases{
        {"filled", [](Statistics& s, uid id) { s.report_vertical_filled(id, 2.0, VerticalCategory::uncaught); },
         VerticalResult::filled, 2.0, VerticalCategory::uncaught},
        {"partially", [](Statistics& s, uid id) { s.report_vertical_partially_filled(id, 3.0, VerticalCategory::regular); },
         VerticalResult::partially_filled, 3.0, VerticalCategory::regular},
        {"empty", [](Statistics& s, uid id) { s.report_vertical_empty(id, VerticalCategory::unplaced); },
         VerticalResult::empty, 1.5, VerticalCategory::unplaced},
        {"invalid", [](Statistics& s, uid id) { s.report_vertical_invalid(id); }, VerticalResult::invalid, 1.5,
         VerticalCategory::placed},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        uid const id;
        auto const v = start(r, id);
        // Sets a category beforehand, so the invalid case can show that its report leaves the
        // category unchanged.
        v->setCategory(VerticalCategory::placed);  // what the invalid report keeps
        // Moves the clock between start and end, so the end report comes at a later millisecond
        // than the start.
        r.h.clock.advance(std::chrono::milliseconds(5));
        // A report for an unknown id must not touch any vertical. The state check below confirms
        // that.
        c.report(*r.s, uid());  // unknown: nothing
        EXPECT_EQ(v->state(), VerticalState::processing);
        c.report(*r.s, id);
        EXPECT_EQ(v->state(), VerticalState::completed);
        EXPECT_EQ(v->_result, c.result);
        EXPECT_EQ(v->usdRate(), c.rate);
        EXPECT_EQ(v->_category, c.category);
    }
}

// Three verticals one second apart. dump_verticals(n) gives the n oldest, each followed by "$$",
// and 0 means all of them.
TEST(StatisticsVerticals, DumpListsTheOldestFirst) {
    stats_rig r;
    std::vector<std::shared_ptr<statistics::Vertical>> vs;
    for (int i = 0; i < 3; ++i) {
        vs.push_back(start(r, uid()));
        r.h.clock.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(r.s->dump_verticals(2), vs[0]->dump() + "$$" + vs[1]->dump() + "$$");
    EXPECT_EQ(r.s->dump_verticals(0), vs[0]->dump() + "$$" + vs[1]->dump() + "$$" + vs[2]->dump() + "$$");
    // After clearing, the dump is the empty string, not a lone separator.
    r.s->clear_verticals();
    EXPECT_EQ(r.s->dump_verticals(0), "");
}

// One saved vertical is announced to every registered dataset. For each dataset there is a 502
// size message followed by a 508, in the order the datasets were added.
TEST(StatisticsVerticals, EveryClientHearsOfEachSavedVertical) {
    stats_rig r;
    r.s->add_verticals_dataset("c1");
    r.s->add_verticals_dataset("c2");
    uid const id;
    start(r, id);
    r.h.clear_bus();
    r.cycle();
    EXPECT_EQ(r.h.types({502, 508}), (std::vector<int>{502, 508, 502, 508}));
    EXPECT_EQ(r.h.payloads(502), (std::vector<std::string>{m::ev_stats_verticals_dataset_size("c1", 1).payload(),
                                                            m::ev_stats_verticals_dataset_size("c2", 1).payload()}));
    // Nothing changed: nothing is said.
    r.h.clear_bus();
    // The second pass finds no modified record, so neither dataset hears anything.
    r.cycle();
    EXPECT_TRUE(r.h.types({502, 508}).empty());

    // Removed from memory, from every dataset and from the table, for good.
    r.h.send(m::ev_stats_remove_vertical::MT, id.as_string());
    // Removal acts at once, outside the save pass. The record is gone from memory, each dataset's
    // size drops to 0, and the row is deleted, so a restart loads nothing.
    EXPECT_EQ(r.s->get_vertical(id), nullptr);
    EXPECT_EQ(r.h.payloads(502), (std::vector<std::string>{m::ev_stats_verticals_dataset_size("c1", 0).payload(),
                                                            m::ev_stats_verticals_dataset_size("c2", 0).payload()}));
    EXPECT_EQ(row_count(Statistics::VERTICALS_TABLE_NAME), 0);
    r.restart();
    EXPECT_TRUE(r.s->verticals_list().empty());
}

// Removal texts that match no vertical are three here: an unknown id, a text with quote and
// comment syntax, and the empty string. None deletes a row or writes to the journal.
TEST(StatisticsVerticals, RemovingAnUnknownOrMalformedIdDeletesNothingButStillAnnounces) {
    stats_rig r;
    r.s->add_verticals_dataset("c1");
    start(r, uid());
    r.cycle();
    r.h.clear_bus();
    r.h.clear_journal();
    for (auto const* text : {"ZZZZZZZZ", "x' OR 1=1 --", ""}) r.h.send(m::ev_stats_remove_vertical::MT, text);
    EXPECT_EQ(r.s->verticals_list().size(), 1u);
    EXPECT_EQ(row_count(Statistics::VERTICALS_TABLE_NAME), 1);
    // Each of the three messages still announces 502 and 508 for the one dataset: 3 × 2 = 6.
    EXPECT_EQ(r.h.types({502, 508}).size(), 6u);
    EXPECT_TRUE(r.h.journal().empty());
}

// Clearing empties memory and the table, then announces size 0 once to the single dataset,
// followed by one 508.
TEST(StatisticsVerticals, ClearEmptiesMemoryTableAndDatasets) {
    stats_rig r;
    r.s->add_verticals_dataset("c1");
    start(r, uid());
    r.cycle();
    r.h.clear_bus();
    r.h.send(m::ev_clear_stats_verticals_list::MT, "");
    EXPECT_TRUE(r.s->verticals_list().empty());
    EXPECT_EQ(row_count(Statistics::VERTICALS_TABLE_NAME), 0);
    EXPECT_EQ(r.h.payloads(502), std::vector<std::string>{m::ev_stats_verticals_dataset_size("c1", 0).payload()});
    EXPECT_EQ(r.h.types({502, 508}), (std::vector<int>{502, 508}));
}

// ---- finalization ----

struct fin_rig : stats_rig {
    // Fixed inputs for finalization: K = 10000, both USD rates at 1, and a reference price of 100.
    // With these, fees and deltas come out in round numbers.
    explicit fin_rig(bool start_now = true) : stats_rig(start_now) {
        field<int>(algo::universal::K::FIELD_K)->set(10000);
        field<double>(algo::universal::UsdRate::FIELD_USD_RATE_AB)->set(1.0);
        field<double>(algo::universal::UsdRate::FIELD_STABLE_COIN_RATE)->set(1.0);
        field<double>(algo::universal::GenSamPrice::FIELD_GEN_SAM_PRICE)->set(100.0);
    }
    // One fill of a leg of vertical `v`.
    std::shared_ptr<statistics::Order> fill(uid v, Letter letter, double cont, double price,
                                            MarketRole role = MarketRole::TAKER, double fee = 0) {
        // Moves the clock 1 ms so that every fill is a separate order at its own time.
        h.clock.advance(std::chrono::milliseconds(1));
        auto const id = uid().as_string();
        // A fresh uid text serves as the order id. Leg A buys, leg B sells, and the routine id
        // links the order to vertical `v`.
        auto o = created(id, letter, letter == Letter::A ? OrderSide::BUY : OrderSide::SELL, cont, price, v);
        s->report_order_finished(id, "X", role, USD(cont * price), CONT(cont), ASSET(price), ASSET(0.0), ASSET(0.0),
                                 nullptr);
        // The fee is set on the finished order, so the vertical reads it at finalization.
        o->setFee(ASSET(fee));
        return o;
    }
    // An ended vertical of `amount` USD over both legs, with plan and fill prices of 100.
    std::shared_ptr<statistics::Vertical> vertical(Dir d, double amount,
                                                   VerticalResult result = VerticalResult::filled) {
        h.clock.advance(std::chrono::seconds(1));
        uid const id;
        // Plan prices of 100 on both sides give a delta plan of 0.
        auto v = s->report_vertical_start(id, d, USD(100), USD(100), TradeMode::FLAT, PTS(0));
        // Each leg fills amount / 200 contracts at 100, which is amount / 2 USD per leg. For
        // amount = 300: 1.5 contracts and 150 USD per leg, 300 over both.
        fill(id, Letter::A, amount / 200, 100);
        fill(id, Letter::B, amount / 200, 100);
        if (result == VerticalResult::filled)
            s->report_vertical_filled(id, 1.0, VerticalCategory::regular);
        else
            s->report_vertical_empty(id, VerticalCategory::placed);
        return v;
    }
};

// Finalization happens on the save pass after the end report. It turns the legs' fills into fact
// prices, fees, delta, slips and profit.
TEST(StatisticsFinalization, FactPricesFeesDeltaSlipsAndProfit) {
    fin_rig r;
    r.field<PERCENT>(algo::universal::Fees::FIELD_MAKER_FEE_A)->set(PERCENT(0.02));
    uid const id;
    auto const v = r.s->report_vertical_start(id, Dir::AB, USD(100), USD(102), TradeMode::FLAT, PTS(0));
    // Leg A: 1 at 100 as maker with fee 1, and 1 at 102 as taker with fee 2. The fact price is
    // (100 + 102) / 2 = 101.
    r.fill(id, Letter::A, 1, 100, MarketRole::MAKER, 1.0);
    r.fill(id, Letter::A, 1, 102, MarketRole::TAKER, 2.0);
    // A fill of 0 contracts adds nothing to price, amount, fee or role. This is why feeUsd is 3
    // below and not 8.
    r.fill(id, Letter::A, 0, 100, MarketRole::MAKER, 5);  // adds nothing, not even its role
    r.fill(id, Letter::B, 2, 102.02, MarketRole::MAKER);
    r.cycle();
    // A pass while the vertical is still processing does not finalize it.
    EXPECT_FALSE(v->finalized());  // still processing
    r.s->report_vertical_filled(id, 1.0, VerticalCategory::regular);
    r.h.clear_journal();
    r.cycle();

    EXPECT_TRUE(v->finalized());
    EXPECT_DOUBLE_EQ(v->priceFactA().value(), 101.0);
    EXPECT_DOUBLE_EQ(v->priceFactB().value(), 102.02);
    EXPECT_EQ(v->_market_role_a, MarketRole::TAKER);
    EXPECT_EQ(v->_market_role_b, MarketRole::MAKER);
    // Double amount is the sum of the legs' USD: 1·100 + 1·102 + 2·102.02 = 202 + 204.04.
    EXPECT_DOUBLE_EQ(v->doubleAmount().value(), 202 + 204.04);
    // Maker 0.02 % at 100 over a reference of 100: 2 NPTS; the taker fill at the zero taker rate adds 0.
    EXPECT_NEAR(v->feeA().value(), 2.0, 1e-9);
    EXPECT_EQ(v->feeB().value(), 0.0);
    // Both offline clients trade no linear contract: the USD rate converts the asset fee.
    EXPECT_NEAR(v->feeUsd().value(), 3.0, 1e-12);
    // AB fact delta uses the same formula as the plan, applied to the fact prices: 10000 · (102.02
    // / 101 − 1).
    EXPECT_NEAR(v->deltaFact().value(), 10000 * (102.02 / 101 - 1), 1e-6);
    // Slip compares plan with fact per leg. For A the plan was 100 and the fact 101, giving 10000
    // · (100 / 101 − 1).
    EXPECT_NEAR(v->_slip_a.value(), 10000 * (100.0 / 101 - 1), 1e-6);
    EXPECT_NEAR(v->_slip_b.value(), 10000 * (102.02 / 102 - 1), 1e-6);
    EXPECT_NEAR(v->profit().value(), (2.0 - 2.0) - 3.0, 1e-9);

    // Finalization writes exactly one journal entry on topic 4. It carries the vertical's routine
    // id and the decorated fact delta.
    auto const j = r.h.journal();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].topic, 4);
    EXPECT_EQ(j[0].routine_id, id.as_string());
    EXPECT_EQ(j[0].message, journal::decorate_entity("Delta Fact", v->deltaFact().as_string(true)));

    // Finalized once: later fills change nothing, and it is stored so.
    r.fill(id, Letter::B, 5, 200);
    r.cycle();
    EXPECT_DOUBLE_EQ(v->priceFactB().value(), 102.02);
    r.restart();
    EXPECT_TRUE(r.s->get_vertical(id)->finalized());
    EXPECT_DOUBLE_EQ(r.s->get_vertical(id)->priceFactA().value(), 101.0);
}

// For the AB vertical at 100 and 101 with fills at the plan prices, the fact delta equals the plan
// delta of 100.
TEST(StatisticsFinalization, DeltaFactOfTheWorkedExampleAndAMissingLeg) {
    fin_rig r;
    uid const id, lone;
    auto const v = r.s->report_vertical_start(id, Dir::AB, USD(100), USD(101), TradeMode::FLAT, PTS(0));
    r.fill(id, Letter::A, 1, 100);
    r.fill(id, Letter::B, 1, 101);
    r.s->report_vertical_filled(id, 1.0, VerticalCategory::regular);
    // A leg without fills keeps its price fact 0; its quotients are stored as they come.
    auto const w = r.s->report_vertical_start(lone, Dir::BA, USD(100), USD(101), TradeMode::FLAT, PTS(0));
    r.fill(lone, Letter::A, 1, 100);
    r.s->report_vertical_partially_filled(lone, 1.0, VerticalCategory::regular);
    r.cycle();
    EXPECT_NEAR(v->deltaFact().value(), 100.0, 1e-9);
    EXPECT_EQ(w->priceFactB().value(), 0.0);
    EXPECT_TRUE(std::isinf(w->deltaFact().value()));
    EXPECT_TRUE(w->finalized());
}

TEST(StatisticsFinalization, LinearOkxAndBitmexLegsConvertTheirFeeByTheStableCoinRate) {
    // The store is started only after client A is swapped for a linked client, so the store gets
    // the linked one.
    fin_rig r(false);
    auto& link = r.h.linked_client(Letter::A);
    r.a = link.client.get();
    r.start();
    r.field<double>(algo::universal::UsdRate::FIELD_STABLE_COIN_RATE)->set(0.5);
    r.field<double>(algo::universal::UsdRate::FIELD_USD_RATE_AB)->set(3.0);
    give_instrument(link, ContractType::LINEAR, "USDT");
    struct fee_case {
        Exchange exchange;
        double expected;
    };
    // Leg A trades a linear USDT contract. On OKX and BITMEX the fee of 1 is converted at the
    // stable coin rate, 1 × 0.5. On BYBIT it is converted at the USD rate, 1 × 3.0.
    for (auto const& c : {fee_case{Exchange::OKX, 0.5}, fee_case{Exchange::BITMEX, 0.5}, fee_case{Exchange::BYBIT, 3.0}}) {
        r.a->exchange.set(c.exchange);
        uid const id;
        auto const v = r.s->report_vertical_start(id, Dir::AB, USD(100), USD(100), TradeMode::FLAT, PTS(0));
        r.fill(id, Letter::A, 1, 100, MarketRole::TAKER, 1.0);
        r.s->report_vertical_filled(id, 1.0, VerticalCategory::regular);
        r.cycle();
        EXPECT_DOUBLE_EQ(v->feeUsd().value(), c.expected) << static_cast<int>(c.exchange);
    }
    r.s.reset();
}

// ---- iterations ----

std::vector<double> opened_of(Statistics& s) {
    std::vector<double> out;
    for (auto const& i : s.iterations_list()) out.push_back(i->_opened.value());
    return out;
}

// Block 1000 gives each iteration side 500. v1 (AB, 300) opens the first iteration with 300. v2
// (BA, 600) fills that iteration's closed side to 500, and its remaining 100 opens a second
// iteration in BA.
TEST(StatisticsIterations, TheWalkThroughOfThreeVerticals) {
    fin_rig r;
    r.s->iteration_block->set(USD(1000));
    auto const v1 = r.vertical(Dir::AB, 300);
    r.cycle();
    auto its = r.s->iterations_list();
    ASSERT_EQ(its.size(), 1u);
    auto const i1 = its[0];
    EXPECT_EQ(i1->_opened.value(), 300.0);
    EXPECT_EQ(i1->_direction, Dir::AB);
    EXPECT_EQ(i1->_state, statistics::IterationState::completed);
    EXPECT_EQ(i1->_maturity, statistics::IterationMaturity::open);

    // An empty vertical still places volume. It adds nothing to the iteration's profits.
    auto const v2 = r.vertical(Dir::BA, 600, VerticalResult::empty);  // counted in volume, not in profit
    r.cycle();
    its = r.s->iterations_list();
    ASSERT_EQ(its.size(), 2u);
    EXPECT_EQ(i1->_closed.value(), 500.0);
    EXPECT_EQ(its[1]->_direction, Dir::BA);
    EXPECT_EQ(its[1]->_opened.value(), 100.0);

    // Give the verticals distinct plans and profits to see the shares.
    v1->_delta_plan = 10;
    v1->_profit = 1;
    // v3 (AB, 200) brings the first iteration's opened side to 500. With both sides full it
    // becomes closed, while the second stays open.
    auto const v3 = r.vertical(Dir::AB, 200);
    r.cycle();
    EXPECT_EQ(i1->_opened.value(), 500.0);
    EXPECT_EQ(i1->_maturity, statistics::IterationMaturity::closed);
    EXPECT_EQ(its[1]->_maturity, statistics::IterationMaturity::open);
    auto const links = r.s->get_verticals_in_iteration(i1->_id);
    EXPECT_EQ(links.at(v1->id().as_number()).value(), 300.0);
    EXPECT_EQ(links.at(v2->id().as_number()).value(), 500.0);
    EXPECT_EQ(links.at(v3->id().as_number()).value(), 200.0);
    // v1 at 0.6 and v3 at 0.4 (both AB, Filled); v2 (BA, Empty) counts nothing.
    double const p3 = v3->profit().value();
    // The AB shares are 300 / 500 = 0.6 for v1 and 200 / 500 = 0.4 for v3. v3's plan delta is 0
    // because its plan prices are equal.
    EXPECT_NEAR(i1->_profit_ab_plan.value(), 10 * 0.6 + 0 * 0.4, 1e-9);
    EXPECT_NEAR(i1->_profit_ab_fact.value(), 1 * 0.6 + p3 * 0.4, 1e-9);
    EXPECT_EQ(i1->_profit_ba_plan.value(), 0.0);
    EXPECT_EQ(i1->_profit_ba_fact.value(), 0.0);

    // Stored with its links; the list went out.
    EXPECT_EQ(row_count(Statistics::ITERATIONS_TABLE_NAME), 2);
    // Four links: v1, v2 and v3 in the first iteration, and v2 in the second.
    EXPECT_EQ(row_count(Statistics::VOLUMES_TABLE_NAME), 4);
    r.restart();
    EXPECT_EQ(r.s->iterations_list()[0]->_maturity, statistics::IterationMaturity::closed);
    EXPECT_EQ(r.s->get_verticals_in_iteration(i1->_id).size(), 3u);
}

// AB 1200 against block 1000 fills 500, 500 and then 200 across three iterations. A block of 0 or
// below places nothing, and so does an amount of 0.008. Each case uses a new rig.
TEST(StatisticsIterations, PlacementByBlock) {
    struct block_case {
        double block;
        double amount;
        std::vector<double> opened;
    };
    for (auto const& c : {block_case{1000, 1200, {500, 500, 200}}, block_case{0, 1200, {}},
                          block_case{-1000, 1200, {}}, block_case{1000, 0.008, {}}}) {
        SCOPED_TRACE(c.block);
        fin_rig r;
        r.s->iteration_block->set(USD(c.block));
        auto const v = r.vertical(Dir::AB, c.amount);
        r.cycle();
        EXPECT_TRUE(v->finalized());
        EXPECT_EQ(opened_of(*r.s), c.opened);
        EXPECT_EQ(r.s->volumes_list().size(), c.opened.size());
        auto const its = r.s->iterations_list();
        // Iterations created by one vertical still get strictly increasing timestamps.
        for (std::size_t i = 1; i < its.size(); ++i) EXPECT_GT(its[i]->_timestamp, its[i - 1]->_timestamp);
    }
}

TEST(StatisticsIterations, TheListText) {
    fin_rig r;
    EXPECT_EQ(r.s->dump_iterations(0), "[]");
    r.s->iteration_block->set(USD(1000));
    // 250 placed on a side of 500 shows as a share of 50.0.
    auto const v = r.vertical(Dir::BA, 250);
    r.cycle();
    auto const it = r.s->iterations_list()[0];
    // A second iteration, without links.
    r.s->reset_iterations();
    r.vertical(Dir::AB, 0.0);
    r.cycle();
    auto json = nlohmann::json::parse(r.s->dump_iterations(0));
    ASSERT_EQ(json.size(), 1u);  // nothing placed by an empty vertical
    EXPECT_EQ(json[0]["verticals"], nlohmann::json::parse(R"([{"id":")" + v->id().as_string() + R"(","share":50.0}])"));
    auto const text = r.s->dump_iterations(0);
    // The text's keys appear in alphabetical order. BA is direction 2, and a reset iteration has
    // maturity 3.
    EXPECT_EQ(text.rfind(R"([{"a_hr_eth_profit":0.0,"a_hr_usd_profit":0.0,"ab_usd_profit":0.0,"amount":250.0,)", 0), 0u)
        << text;
    EXPECT_NE(text.find(R"("direction":2,"g_hr_eth_profit":0.0,"g_hr_usd_profit":0.0,"g_usd_profit":0.0,"id":")" +
                        it->_id.as_string() + R"(","maturity":3,"opened":250.0,)"),
              std::string::npos)
        << text;

    // An iteration without links shows null; 25 iterations: the 20 oldest go out.
    r.s->clear_iterations();
    // A block of 2 means a side of 1, so the AB vertical of 25 opens 25 iterations.
    r.s->iteration_block->set(USD(2));
    r.vertical(Dir::AB, 25);
    r.cycle();
    ASSERT_EQ(r.s->iterations_list().size(), 25u);
    r.h.clear_bus();
    // The announcement carries only the 20 oldest, in list order, while the dump with 0 gives all
    // 25.
    r.s->notify_iterations_list_change();
    auto const sent = nlohmann::json::parse(r.h.payloads(248).at(0));
    ASSERT_EQ(sent.size(), 20u);
    EXPECT_EQ(sent[0]["id"], r.s->iterations_list()[0]->_id.as_string());
    EXPECT_EQ(sent[19]["id"], r.s->iterations_list()[19]->_id.as_string());
    EXPECT_EQ(nlohmann::json::parse(r.s->dump_iterations(0)).size(), 25u);
}

TEST(StatisticsIterations, DashboardCommands) {
    fin_rig r;
    r.s->iteration_block->set(USD(1000));
    r.vertical(Dir::AB, 500);
    // This vertical closes the first iteration with 500 BA, and its remaining 500 opens a second.
    // The next AB 100 fills the second's closed side.
    r.vertical(Dir::BA, 1000);  // completes the first, opens a second
    r.vertical(Dir::AB, 100);   // fills the second's closed side
    r.cycle();
    auto const its = r.s->iterations_list();
    ASSERT_EQ(its.size(), 2u);
    ASSERT_EQ(its[0]->_maturity, statistics::IterationMaturity::closed);

    // Reset: the open one only; the next save writes and announces.
    r.h.clear_bus();
    // The reset marks only the open iteration and completes it. The change is written and
    // announced on the next pass, not at once.
    r.h.send(m::ev_reset_stats_iteration::MT, "");
    EXPECT_EQ(its[0]->_maturity, statistics::IterationMaturity::closed);
    EXPECT_EQ(its[1]->_maturity, statistics::IterationMaturity::reset);
    EXPECT_EQ(its[1]->_state, statistics::IterationState::completed);
    EXPECT_TRUE(r.h.payloads(248).empty());
    r.cycle();
    EXPECT_EQ(r.h.payloads(248).size(), 1u);
    // Ordered by time, the stored maturities are 1 for the closed iteration and 3 for the reset
    // one.
    EXPECT_EQ(column_of("SELECT maturity FROM " + Statistics::ITERATIONS_TABLE_NAME + " ORDER BY timestamp;"),
              (std::vector<std::string>{"1", "3"}));
    // A reset iteration takes no more volume.
    r.vertical(Dir::AB, 100);
    // A reset iteration takes no more volume, so this vertical opens a third iteration.
    r.cycle();
    EXPECT_EQ(r.s->iterations_list().size(), 3u);

    // The same link twice keeps one link with the second volume.
    uid const vid;
    auto const links_before = r.s->volumes_list().size();
    // Setting the same iteration and vertical pair twice keeps one link and replaces its volume:
    // 10, then 20.
    r.s->set_vertical_volume_in_interation(its[1]->_id, vid, USD(10));
    r.s->set_vertical_volume_in_interation(its[1]->_id, vid, USD(20));
    EXPECT_EQ(r.s->volumes_list().size(), links_before + 1);
    EXPECT_EQ(r.s->get_verticals_in_iteration(its[1]->_id).at(vid.as_number()).value(), 20.0);

    // Removal deletes the row for good; a malformed id deletes nothing; both announce.
    r.cycle();
    r.h.clear_bus();
    // An id that cannot be read removes nothing, yet the list is announced anyway.
    r.h.send(m::ev_stats_remove_iteration::MT, "no such");
    EXPECT_EQ(r.h.payloads(248).size(), 1u);
    r.h.send(m::ev_stats_remove_iteration::MT, its[0]->_id.as_string());
    EXPECT_EQ(r.h.payloads(248).size(), 2u);
    // Three iterations less the one removed leaves two rows.
    EXPECT_EQ(row_count(Statistics::ITERATIONS_TABLE_NAME), 2);
    // Clear: the links stay.
    r.h.send(m::ev_clear_stats_iterations_list::MT, "");
    EXPECT_TRUE(r.s->iterations_list().empty());
    EXPECT_EQ(row_count(Statistics::ITERATIONS_TABLE_NAME), 0);
    EXPECT_EQ(r.s->volumes_list().size(), links_before + 1);
    EXPECT_EQ(r.h.payloads(248).back(), "[]");
    r.restart();
    EXPECT_TRUE(r.s->iterations_list().empty());
    EXPECT_EQ(r.s->volumes_list().size(), links_before + 1);
    EXPECT_EQ(r.s->cpl_usd().value(), 0.0);
}

}  // namespace
}  // namespace brisq::test

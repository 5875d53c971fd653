/*
 * Tests the verticals module through the shared rig, building a fresh rig in each test. Areas
 * covered: the dashboard fields and the close limit coefficient command, and the close limit per
 * contract type. Then arming, sizing in lots, placement and the result, the signal delay and
 * refused signals. Last, in-line mode with its finish and the switch to volatile mode. Each test
 * stores a signal, runs cycles, answers for the exchange through the adapter scripts and steps the
 * automaton. It then checks states, tasks, placed orders, journal texts and topics, bus payloads
 * and the statistics record.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/algo/universal/verticals_rig.hpp"

namespace brisq::test {
namespace {

using namespace verticals;

// ---------------------------------------------------------------------------------------------
// Fields and commands

TEST(Verticals, ADashboardGetsTheSevenFieldsInOrderAndTheCoefficientIsStoredAsSent) {
    // On connect, 221 comes first with -1000, then 655 three times, 656, 662 and a fourth 655. The
    // text before US in the 655 payloads names A, B, an empty one and BS.
    verticals_rig r;
    r.h.dashboard_connects();
    EXPECT_EQ(r.h.types({221, 655, 656, 662}), (std::vector<int>{221, 655, 655, 655, 656, 662, 655}));
    EXPECT_EQ(r.h.payloads(221), std::vector<std::string>{"-1000"});
    std::vector<std::string> symbols;
    for (auto const& p : r.h.payloads(655)) symbols.push_back(p.substr(0, p.find(US)));
    EXPECT_EQ(symbols, (std::vector<std::string>{"A", "B", "", "BS"}));
    // The diagnostics exist but are never sent.
    EXPECT_TRUE(r.h.cloud->has_field(Verticals::FIELD___A_calc__block_size_cont));
    EXPECT_TRUE(r.h.cloud->has_field(Verticals::FIELD___order_supposedly_placed));

    r.h.clear_bus();
    // A coefficient sent on 657 lands in the field and the registry and is published once on 656.
    r.h.send(657, "-250");
    EXPECT_EQ(r.v->close_limit_coefficient->get().value(), -250.0);
    EXPECT_EQ(registry::getDouble(Verticals::FIELD_VERTICAL_CLOSE_LIMIT_COEFFICIENT), -250.0);
    EXPECT_EQ(r.h.payloads(656).size(), 1u);
    r.h.send(657, "-250");  // the same value: nothing stored or published again
    EXPECT_EQ(r.h.payloads(656).size(), 1u);
    r.h.send(657, "a lot");  // refused whole
    EXPECT_EQ(r.v->close_limit_coefficient->get().value(), -250.0);
    EXPECT_EQ(r.h.payloads(656).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The close limit

TEST(Verticals, TheCloseLimitFollowsEachSidesContractTypeAndEquity) {
    verticals_rig r;
    // Coefficient 50, and CV A is 30 USD against B's 10, so the larger block is 30 USD.
    r.h.send(657, "50");
    r.field<USD>(U::Positions::FIELD_CV + "A")->set(USD(30.0));
    // Equity here is wallet USD plus upl. 100 - 200 = -100 gives a finite limit. 100 - 50 = 50 and
    // 100 - 100.004 = -0.004, less than a cent below zero, give none. The spot case expects inf,
    // the value the case before it left.
    struct Case {
        char const* name;
        ContractType type;
        double wallet_usd, upl, wallet, mid, entry;
        double limit;
    } const cases[] = {
        {"linear", ContractType::LINEAR, 100, -200, 2, 30000, 40000, 6},
        {"inverse", ContractType::INVERSE, 100, -200, 0.5, 50000, 40000, 100000},
        {"quanto", ContractType::QUANTO, 100, -200, 2, 30000, 40000, 6},  // multiplier 0.001
        {"equity positive", ContractType::LINEAR, 100, -50, 2, 30000, 40000, inf},
        {"equity below a cent", ContractType::LINEAR, 100, -100.004, 2, 30000, 40000, inf},
        {"spot keeps the last", ContractType::SPOT, 100, -200, 2, 30000, 40000, inf},
    };
    r.instrument(*r.lb, ContractType::LINEAR);  // B's equity stays positive: no limit
    r.signal(Direction::AB, 1000, Way::CLOSE);
    // Manual mode keeps the close signal from arming, so each cycle only recomputes the limits.
    r.h.cloud->get_field<OperatingMode>(U::OperatingModeSwitch::FIELD_OPERATING_MODE)->set(OperatingMode::MANUAL);
    for (auto const& c : cases) {
        // Naming a new instrument on A each pass makes the module recompute A's limit from the
        // fields set just below.
        r.instrument(*r.la, c.type, 0.001);
        r.field<USD>("wallet:a:usd")->set(USD(c.wallet_usd));
        r.field<USD>("sym:upl:best:a:usd")->set(USD(c.upl));
        r.field<ASSET>("wallet:a")->set(ASSET(c.wallet));
        r.field<USD>(U::Positions::FIELD_ENTRY_PRICE + "A")->set(USD(c.entry));
        verticals_rig::quote(r.a, c.mid - 0.5, c.mid + 0.5);
        r.cycle();
        EXPECT_PRED2(same, r.v->close_limit_a->get().value(), c.limit) << c.name;
        EXPECT_PRED2(same, r.v->close_limit->get().value(), c.limit) << c.name;
        EXPECT_EQ(r.v->close_limit_b->get().value(), inf) << c.name;
        // The block-size limit is half the limit: 6 gives 3 and inf stays inf.
        EXPECT_PRED2(same, r.v->close_limit_block_size->get().value(), c.limit / 2) << c.name;
        // A close may run only when the limit reaches the larger block (30 USD on A).
        EXPECT_EQ(r.v->close_limit_flag->get(), c.limit >= 30) << c.name;
    }
    // Any other way may always run.
    r.signal(Direction::AB, 1000, Way::OPEN);
    // Naming A's instrument again recomputes the limit, still 6 from the last fields, and the flag
    // is true for the open.
    r.instrument(*r.la, ContractType::LINEAR);
    r.cycle();
    EXPECT_PRED2(same, r.v->close_limit->get().value(), 6);
    EXPECT_TRUE(r.v->close_limit_flag->get());
}

// ---------------------------------------------------------------------------------------------
// Arming, placement and the result

TEST(Verticals, ASimultaneousVerticalIsSizedInLotsPlacedAndEndsRegularOnceBsPositionMoves) {
    verticals_rig r;
    // Lots of 3: 1000 USD at 10 USD per contract is 100 contracts, 33 whole lots, so 99 contracts.
    r.a->lot_size.set(3.0);
    r.b->lot_size.set(3.0);
    r.signal(Direction::BA, 1000);
    r.cycle();  // no delay: armed, executed, placed and waiting in one call
    EXPECT_EQ(r.v->state(), Verticals::STATE_WAITING);
    uid const id = r.v->vertical_id();
    ASSERT_TRUE(id.is_not_null());

    // The first eight records are arming items on topic 4, followed by the delay note and the
    // execution note.
    auto const records = r.records_of(id);
    ASSERT_GE(records.size(), 10u);
    std::vector<std::string> arming;  // the arming items; C's formula is left out, as C is not available
    for (std::size_t i = 0; i < 8; ++i) {
        arming.push_back(records[i].message);
        EXPECT_EQ(records[i].topic, 4);
    }
    std::string const eq_best = E("Eq Best A", ASSET(1.0).as_string(true)) + E("Eq Best A", USD(100.0).as_string(true)) +
                                E("Eq Best B", ASSET(1.0).as_string(true)) + E("Eq Best B", USD(100.0).as_string(true)) +
                                E("Eq Best Sum", USD(100.0).as_string(true));
    std::string const eq_mark = E("Eq Mark A", ASSET(1.0).as_string(true)) + E("Eq Mark A", USD(100.0).as_string(true)) +
                                E("Eq Mark B", ASSET(1.0).as_string(true)) + E("Eq Mark B", USD(100.0).as_string(true)) +
                                E("Eq Mark Sum", USD(100.0).as_string(true));
    EXPECT_EQ(arming, (std::vector<std::string>{
                          "New vertical conditions met{>}",
                          "NT AB formula",  // C is not available: no formula, no position of C
                          E("Position A", CONT(5.0).as_string(true)) + E("Position B", CONT(-5.0).as_string(true)) +
                              E("Type", "BA") + E("Target final barrier", "5.000000") + E("Way", "OPEN"),
                          eq_best,
                          eq_mark,
                          E("Block Size", "FIXED") + E("Max Block Size", USD(10000.0).as_string(true)) +
                              E("Trading Mode", "flat"),
                          E("Current Position Level", "1") + E("Limit", "1000.000000") + " USD",
                          E("Target Position Level", "2") + E("Limit", "2000.000000") + " USD",
                      }));
    EXPECT_EQ(records[8].message, "There is no signal delay set, so proceeding to action");
    EXPECT_EQ(records[9].message, "Executing vertical");
    EXPECT_TRUE(r.journaled(E("Calculated Amount on A", CONT(99.0).as_string(true)) +
                            E("CV A", USD(10.0).as_string(true)) + E("Lot Size A", "3.000000")));
    EXPECT_TRUE(r.journaled("Placing vertical's orders in <%simultaneous%> mode"));

    // BA sells on A and buys on B, 33 lots of 3 each.
    auto const ta = r.v->task_a(), tb = r.v->task_b();
    r.automaton->routine();
    // Each side's first placement is accepted: BA sells 99 on A and buys 99 on B.
    auto const on_a = r.accepted(*r.la, 1);
    auto const on_b = r.accepted(*r.lb, 1);
    EXPECT_EQ(on_a.side, OrderSide::SELL);
    EXPECT_EQ(on_a.size.value(), 99);
    EXPECT_EQ(on_b.side, OrderSide::BUY);
    EXPECT_EQ(on_b.size.value(), 99);
    // Leg A's task carries the vertical's id as routine id and origin 2.
    EXPECT_EQ(r.read([&] { return ta->routine_id; }), id);
    EXPECT_EQ(r.read([&] { return ta->origin; }), 2);
    EXPECT_FALSE(r.board_a->is_idle());
    EXPECT_FALSE(r.board_b->is_idle());
    r.fill(*r.la, on_a, 99);
    r.fill(*r.lb, on_b, 99);
    ASSERT_TRUE(r.finishes(ta));
    ASSERT_TRUE(r.finishes(tb));

    r.cycle(2);  // B filled, but its USD position has not moved yet
    EXPECT_EQ(r.v->state(), Verticals::STATE_WAITING);
    // Only a move of B's USD position lets the next cycle end the wait and finish the vertical.
    r.field<USD>(U::Positions::FIELD_POSITION_USD + "B")->set(USD(990.0));
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_IDLE);
    EXPECT_TRUE(r.journaled(E("Result", "Regular") + E("Interrupted", "FALSE") + E("Ord. Canc. Failed", "TRUE") +
                            E("A Plan", CONT(99.0).as_string(true)) + E("A Fact", CONT(99.0).as_string(true)) +
                            E("B Plan", CONT(99.0).as_string(true)) + E("B Fact", CONT(99.0).as_string(true))));
    auto const last = r.records_of(id).back();
    EXPECT_EQ(last.message, "Vertical is {+COMPLETED+}{<}");
    EXPECT_EQ(last.topic, 4);
    // The record shows a filled regular vertical at the 1.5 AB USD rate the rig registered.
    auto const record = r.stats->get_vertical(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->_result, statistics::VerticalResult::filled);
    EXPECT_EQ(record->_category, statistics::VerticalCategory::regular);
    EXPECT_EQ(record->usdRate(), 1.5);
    EXPECT_TRUE(r.board_a->is_idle());
    EXPECT_TRUE(r.board_b->is_idle());
    // Every stored record of this vertical is on topic 4.
    for (auto t : r.stored_topics(id)) EXPECT_EQ(t, 4);

    // A completed vertical keeps its direction: the next one in it skips the delay.
    EXPECT_EQ(r.v->last_direction(), 2);
    // Even with a 500 ms delay set, the next BA signal goes straight to WAITING in one cycle.
    r.field<ms>(U::TradeMode::FIELD_SIGNAL_DELAY)->set(ms(500));
    r.signal(Direction::BA, 1000);
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_WAITING);
    EXPECT_TRUE(r.journaled("Checking for trading signal to be present at least for a 500 MS"));
}

TEST(Verticals, ACloseIsCutToItsLimitAndACancelledVerticalEndsOnTheCancelledTopic) {
    verticals_rig r;
    r.h.send(657, "50");
    r.v->close_limit->set(USD(800.0));  // no instrument named: the limit is not recomputed
    r.signal(Direction::AB, 1000, Way::CLOSE);
    r.cycle();
    // The 800 USD limit is applied as 400 USD, half of it, so the 1000 USD signal becomes 40
    // contracts at 10 USD on each side.
    EXPECT_TRUE(r.journaled("Applying Vertical Close Limit " + E("Signal Amount", "1000.000000 USD") +
                            E("Limit", "400.000000 USD")));
    auto const ta = r.v->task_a(), tb = r.v->task_b();
    EXPECT_EQ(ta->amount.value(), 40);  // AB buys on A
    EXPECT_EQ(ta->side, OrderSide::BUY);
    EXPECT_EQ(ta->letter, Letter::A);
    EXPECT_EQ(tb->amount.value(), 40);
    EXPECT_EQ(tb->side, OrderSide::SELL);
    uid const first = r.v->vertical_id();

    // A zero block size cancels even a placed vertical; its tasks run on.
    r.field<USD>(U::TradeMode::FIELD_BLOCK_SIZE)->set(USD(0.004));
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_IDLE);
    EXPECT_TRUE(r.journaled("Vertical is {-CANCELLED-}: Max vertical block size set to zero{<}"));
    EXPECT_FALSE(r.read([&] { return ta->recalled; }));
    EXPECT_EQ(r.v->last_direction(), 3);
    // Every stored record of the cancelled vertical, more than ten, is on topic 15.
    auto const topics = r.stored_topics(first);
    EXPECT_GT(topics.size(), 10u);
    for (auto t : topics) EXPECT_EQ(t, 15);

    // A negative coefficient allows nothing: the size is null and no task is pushed.
    r.field<USD>(U::TradeMode::FIELD_BLOCK_SIZE)->set(USD(10000.0));
    // Coefficient -10 gives a limit of 0, so the size is null and the vertical is cancelled before
    // any task is added; listed holds the count from before.
    r.h.send(657, "-10");
    auto const listed = r.automaton->get_order_tasks()->size();
    r.cycle();
    EXPECT_TRUE(r.journaled("Applying Vertical Close Limit " + E("Signal Amount", "1000.000000 USD") +
                            E("Limit", "0.000000 USD")));
    EXPECT_TRUE(r.journaled("Vertical is {-CANCELLED-}: Task size is null{<}"));
    EXPECT_EQ(r.v->state(), Verticals::STATE_IDLE);
    EXPECT_EQ(r.automaton->get_order_tasks()->size(), listed);
}

TEST(Verticals, TheDelayCountsDownOnlyWhileTheDirectionHoldsAndALostSignalCancels) {
    verticals_rig r;
    r.field<ms>(U::TradeMode::FIELD_SIGNAL_DELAY)->set(ms(500));
    r.signal(Direction::AB, 1000);
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_DELAY);
    uid const id = r.v->vertical_id();
    EXPECT_TRUE(r.journaled("Checking for trading signal to be present at least for a 500 MS"));
    // 200 ms into the 500 ms delay the timer reads 300; the same direction with another amount
    // keeps the delay running.
    r.h.clock.advance(ms(200));
    r.signal(Direction::AB, 3000);  // another amount does not matter
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_DELAY);
    r.h.clock.advance(ms(100));
    // A BA signal during an AB delay cancels as a lost signal, and the signal's two lines are
    // journaled just before the cancel record.
    r.signal(Direction::BA, 1000);
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_IDLE);
    auto const records = r.records_of(id);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[records.size() - 3].message, "reason one");
    EXPECT_EQ(records[records.size() - 2].message, "reason two");
    EXPECT_EQ(records.back().message, "Vertical is {-CANCELLED-}: Trade signal lost{<}");
    EXPECT_EQ(records.back().topic, 15);
    for (auto t : r.stored_topics(id)) EXPECT_EQ(t, 15);
    // Timer publications: 500 at arming, 300 after 200 ms, and -1000 once idle.
    EXPECT_EQ(r.h.payloads(221), (std::vector<std::string>{"500", "300", "-1000"}));
    // No task is pushed while a delay runs.
    EXPECT_TRUE(r.automaton->get_order_tasks()->empty());

    // Held to its end, the delay leads to execution in the call that sees it run out.
    r.signal(Direction::AB, 1000);
    r.cycle();
    // Advancing exactly 500 ms ends the delay; that cycle executes, so the timer reads 0 and both
    // tasks are in the automaton.
    r.h.clock.advance(ms(500));
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_WAITING);
    EXPECT_EQ(r.v->timer->get(), ms(0));
    EXPECT_EQ(r.automaton->get_order_tasks()->size(), 2u);
}

TEST(Verticals, NothingArmsOnARefusedSignalAndManualModeCancelsAVerticalInPreparation) {
    verticals_rig r;
    struct Case {
        char const* name;
        std::function<void()> set, undo;
        Direction direction;
        double amount;
        Way way;
    };
    auto op_mode = r.field<OperatingMode>(U::OperatingModeSwitch::FIELD_OPERATING_MODE);
    auto block = r.field<USD>(U::TradeMode::FIELD_BLOCK_SIZE);
    auto ld = r.field<LDState>(U::LiquidationDistanceState::FIELD_STATE);
    auto nothing = [] {};
    // Each case must leave the module idle with no journal record at all; undo restores the rig's
    // default before the next case. 4 USD is 0.4 contracts at 10 USD with lot 1, less than half a
    // lot.
    std::vector<Case> const cases{
        {"less than half a lot", nothing, nothing, Direction::AB, 4, Way::OPEN},
        {"undefined signal", nothing, nothing, Direction::UNDEFINED, 1000, Way::OPEN},
        {"no signal", nothing, nothing, Direction::NONE, 1000, Way::OPEN},
        {"manual", [&] { op_mode->set(OperatingMode::MANUAL); }, [&] { op_mode->set(OperatingMode::AUTOMATIC); },
         Direction::AB, 1000, Way::OPEN},
        {"zero block size", [&] { block->set(USD(0.0)); }, [&] { block->set(USD(10000.0)); }, Direction::BA, 1000,
         Way::OPEN},
        {"opening outside open allow", [&] { ld->set(ld_state::CLOSE_ONLY); }, [&] { ld->set(ld_state::OPEN_ALLOW); },
         Direction::AB, 1000, Way::OPEN},
        {"B not operative", [&] { r.b->operative.set(false); }, [&] { r.b->operative.set(true); }, Direction::AB,
         1000, Way::OPEN},
    };
    for (auto const& c : cases) {
        c.set();
        r.signal(c.direction, c.amount, c.way);
        r.cycle();
        EXPECT_EQ(r.v->state(), Verticals::STATE_IDLE) << c.name;
        EXPECT_TRUE(r.h.journal().empty()) << c.name;
        c.undo();
    }
    // Closing is allowed outside open allow.
    r.field<ms>(U::TradeMode::FIELD_SIGNAL_DELAY)->set(ms(1000));
    ld->set(ld_state::CLOSE_ONLY);
    r.signal(Direction::AB, 1000, Way::CLOSE);
    r.h.send(657, "100");
    r.v->close_limit->set(USD(inf));
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_DELAY);
    op_mode->set(OperatingMode::MANUAL);
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_IDLE);
    EXPECT_TRUE(r.journaled("Vertical is {-CANCELLED-}: Operation mode switched to MANUAL during vertical's preparation{<}"));
}

// ---------------------------------------------------------------------------------------------
// In-line mode and its finish

TEST(Verticals, AnInLineVerticalWhoseDeltaFallsBackIsFinishedAndEndsPlacedWhenNothingFilled) {
    verticals_rig r;
    // Exec timing 1 places in line: only leg A's task is pushed, and B waits on its board.
    r.field<algo::ExecTiming>(U::Barriers::FIELD_EXEC_TIMING)->set(algo::ExecTiming{1});
    r.field<OrderType>(U::TradeMode::FIELD_ORDER_TYPE_A)->set(OrderType::LIMIT);
    r.field<NPTS>(U::Barriers::FIELD_AFFORDABLE_SLIP)->set(NPTS(1.0));
    // Delta 10 is above the target final barrier 5 minus the slip 1, so no finish yet.
    auto delta = r.field<NPTS>(U::Deltas::FIELD_DELTA_NPTS + "AB");
    delta->set(NPTS(10.0));
    r.signal(Direction::AB, 1000);
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_PLACED);
    uid const id = r.v->vertical_id();
    EXPECT_EQ(r.board_b->as_string(), "[10]");  // B waits in line
    auto const ta = r.v->task_a();
    EXPECT_EQ(r.automaton->get_order_tasks()->size(), 1u);

    r.automaton->routine();
    auto const placed = r.accepted(*r.la, 1);
    EXPECT_EQ(placed.type, OrderType::LIMIT);
    // The acceptance of leg A arms the finish 50 ms later.
    ASSERT_TRUE(wait_until([&] { return r.v->interrupt_deadline() < clock::now() + std::chrono::hours(1); }));
    ASSERT_TRUE(r.live(ta));
    delta->set(NPTS(3.0));  // below the target final barrier 5 - affordable slip 1
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_PLACED);
    EXPECT_FALSE(r.v->interrupt_engaged());
    // Once the 50 ms pass with delta 3 below 4, the finish triggers: A is recalled and the order
    // is marked as supposedly placed.
    r.h.clock.advance(ms(50));
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_RECALLING_A);
    EXPECT_TRUE(r.v->interrupted());
    EXPECT_TRUE(r.v->order_supposedly_placed->get());
    EXPECT_TRUE(r.journaled("{-Finish vertical triggered-}" + E("delta_ab", NPTS(3.0).as_string(true)) + " < " +
                            E("max_bar", "5.00000000 NPTS") + " - " +
                            E("affordable_slip", NPTS(1.0).as_string(true))));

    r.automaton->routine();
    // A is cancelled with nothing filled.
    r.cancelled(*r.la, placed, 0);
    ASSERT_TRUE(r.finishes(ta));
    r.cycle();  // 6, 7, back to 5
    EXPECT_EQ(r.v->state(), Verticals::STATE_PLACED);
    r.cycle();  // B is sized from A's fill: nothing
    EXPECT_EQ(r.v->state(), Verticals::STATE_WAITING);
    // B's amount follows A's fill of 0.
    EXPECT_TRUE(r.journaled("Adjusting " + E("B Task Amount", CONT(0.0).as_string(true)) + " according to " +
                            E("A Filled Volume", CONT(0.0).as_string(true) + " / 0.000000 USD")));
    ASSERT_TRUE(r.finishes(r.v->task_b()));
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_IDLE);
    // A's plan is 100 contracts (1000 USD / 10) with a fact of 0. The result is Placed, the record
    // empty and placed, and the flag is cleared again.
    EXPECT_TRUE(r.journaled(E("Result", "Placed") + E("Interrupted", "TRUE") + E("Ord. Canc. Failed", "FALSE") +
                            E("A Plan", CONT(100.0).as_string(true)) + E("A Fact", CONT(0.0).as_string(true)) +
                            E("B Plan", CONT(0.0).as_string(true)) + E("B Fact", CONT(0.0).as_string(true))));
    auto const record = r.stats->get_vertical(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->_result, statistics::VerticalResult::empty);
    EXPECT_EQ(record->_category, statistics::VerticalCategory::placed);
    EXPECT_FALSE(r.v->order_supposedly_placed->get());
}

TEST(Verticals, AnInLineLegAIsTriedOnceAndAPostOnlyRefusalPutsTheFinishOff) {
    verticals_rig r;
    r.field<algo::ExecTiming>(U::Barriers::FIELD_EXEC_TIMING)->set(algo::ExecTiming{1});
    // A's post-only settings allow three tries, yet an in-line leg A is placed only once.
    r.field<OrderType>(U::TradeMode::FIELD_ORDER_TYPE_A)->set(OrderType::POST_ONLY);
    r.post_only[0]->tries_count->set(3);
    r.signal(Direction::AB, 1000);
    r.cycle();
    auto const ta = r.v->task_a();
    r.automaton->routine();
    auto const placed = r.la->script().expect<PlaceOrder>();
    EXPECT_EQ(placed.type, OrderType::POST_ONLY);
    // A post-only rejection moves the finish deadline more than two years away, so it never
    // engages; the task ends FAILED after a single placement.
    r.la->script().send<Broadcast_OrderRejected>(
        {placed.id, OrderRejectionReason::PARTICIPATE_DO_NOT_INITIATE, "would take"});
    EXPECT_TRUE(wait_until([&] { return r.v->interrupt_deadline() > clock::now() + std::chrono::years(2); }));
    EXPECT_FALSE(r.v->interrupt_engaged());
    ASSERT_TRUE(r.finishes(ta));
    EXPECT_EQ(r.la->adapter->frames(PlaceOrder::topic).size(), 1u);
    EXPECT_EQ(r.read([&] { return ta->result; }), algo::OrderTaskResult::FAILED);
}

TEST(Verticals, AnInLineLegBIsResizedFromWhatLegAFilled) {
    verticals_rig r;
    r.field<algo::ExecTiming>(U::Barriers::FIELD_EXEC_TIMING)->set(algo::ExecTiming{1});
    // Lots of 4 on B while A keeps lots of 1.
    r.b->lot_size.set(4.0);
    r.signal(Direction::BA, 1000);
    r.cycle();
    auto const ta = r.v->task_a();
    r.automaton->routine();
    auto const placed = r.accepted(*r.la, 1);
    ASSERT_TRUE(r.live(ta));
    // Recalling through the automaton ends A on its partial fill, which B is then sized from.
    r.automaton->recall_order_task(ta);  // ends it on what it filled
    r.automaton->routine();
    r.cancelled(*r.la, placed, 37);
    ASSERT_TRUE(r.finishes(ta));
    // B places nothing until A's task has finished.
    EXPECT_TRUE(r.lb->adapter->frames(PlaceOrder::topic).empty());
    r.cycle();
    // 37 contracts of 10 USD: 370 USD, 9.25 lots of 4 on B rounds to 9.
    EXPECT_TRUE(r.journaled("Adjusting " + E("B Task Amount", CONT(36.0).as_string(true)) + " according to " +
                            E("A Filled Volume", CONT(37.0).as_string(true) + " / 370.000000 USD")));
    r.automaton->routine();
    auto const on_b = r.accepted(*r.lb, 1);
    // B buys 36, since BA buys on B.
    EXPECT_EQ(on_b.size.value(), 36);
    EXPECT_EQ(on_b.side, OrderSide::BUY);
    EXPECT_EQ(r.v->state(), Verticals::STATE_WAITING);
}

// ---------------------------------------------------------------------------------------------
// The switch to volatile mode

TEST(Verticals, AFlatVerticalTurnedVolatileIsRecalledAndReplacedForWhatIsLeft) {
    verticals_rig r;
    // A flat BA vertical: A fills all 100 contracts while B is still live.
    r.signal(Direction::BA, 1000);
    r.cycle();
    uid const id = r.v->vertical_id();
    auto const ta = r.v->task_a(), tb = r.v->task_b();
    r.automaton->routine();
    auto const on_a = r.accepted(*r.la, 1);
    auto const on_b = r.accepted(*r.lb, 1);
    r.fill(*r.la, on_a, 100);
    ASSERT_TRUE(r.finishes(ta));
    ASSERT_TRUE(r.live(tb));

    // Switching to volatile with limit orders on B moves the vertical to REPLACEMENT. B, still
    // open, is recalled while A is left alone. Each adapter gets one CancelAllOrders, and
    // statistics record FLAT_VOLATILE.
    r.field<brisq::TradeMode>(U::TradeMode::FIELD_TRADE_MODE)->set(brisq::TradeMode::VOLATILE);
    r.field<OrderType>(U::TradeMode::FIELD_ORDER_TYPE_B)->set(OrderType::LIMIT);
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_REPLACEMENT);
    EXPECT_TRUE(r.journaled("Switching to volatile mode"));
    EXPECT_TRUE(r.read([&] { return tb->recalled; }));
    EXPECT_FALSE(r.read([&] { return ta->recalled; }));  // already over
    EXPECT_TRUE(wait_until([&] { return r.la->adapter->frames(CancelAllOrders::topic).size() == 1u; }));
    EXPECT_TRUE(wait_until([&] { return r.lb->adapter->frames(CancelAllOrders::topic).size() == 1u; }));
    auto const record = r.stats->get_vertical(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->_trade_mode, brisq::TradeMode::FLAT_VOLATILE);

    r.automaton->routine();
    // B is cancelled after filling 30, so 70 remain.
    r.cancelled(*r.lb, on_b, 30);
    ASSERT_TRUE(r.finishes(tb));
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_PLACED);
    // New tasks replace both legs under the same vertical id: A with 0, as it filled everything,
    // and B with the 70 left as a limit buy.
    auto const na = r.v->task_a(), nb = r.v->task_b();
    ASSERT_NE(na, ta);
    ASSERT_NE(nb, tb);
    EXPECT_EQ(na->amount.value(), 0);
    EXPECT_EQ(nb->amount.value(), 70);
    EXPECT_EQ(nb->order_type, OrderType::LIMIT);
    EXPECT_EQ(nb->side, OrderSide::BUY);
    EXPECT_EQ(nb->routine_id, id);

    // The re-placed legs end the vertical as a whole.
    r.cycle();
    r.automaton->routine();
    // The second placement on B carries the 70 left.
    auto const rest = r.accepted(*r.lb, 2);
    EXPECT_EQ(rest.size.value(), 70);
    r.fill(*r.lb, rest, 70);
    ASSERT_TRUE(r.finishes(nb));
    ASSERT_TRUE(r.finishes(na));
    // Moving B's USD position ends the vertical as Regular with B's fact 100, 30 plus 70.
    r.field<USD>(U::Positions::FIELD_POSITION_USD + "B")->set(USD(1000.0));
    r.cycle();
    EXPECT_EQ(r.v->state(), Verticals::STATE_IDLE);
    EXPECT_TRUE(r.journaled(E("Result", "Regular") + E("Interrupted", "FALSE") + E("Ord. Canc. Failed", "TRUE") +
                            E("A Plan", CONT(100.0).as_string(true)) + E("A Fact", CONT(100.0).as_string(true)) +
                            E("B Plan", CONT(100.0).as_string(true)) + E("B Fact", CONT(100.0).as_string(true))));
}

}  // namespace
}  // namespace brisq::test

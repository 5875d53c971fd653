/*
 * Tests the order-task record and the orders automaton that carries each pushed task through
 * placement, adapter reports and completion. An automaton_rig pushes tasks, and each pass()
 * advances every task by at most one step. Client reports such as accept, reject, cancel and fill
 * then move a task between passes. Rigs built with true run over a scripted adapter link, where
 * the test reads the outgoing frames and sends broadcasts; reports there arrive asynchronously, so
 * the test waits with reaches or wait_until before checking state. Results are checked through
 * task fields, journal texts, the recording statistics, bus payloads and completion calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/order_task.hpp"
#include "algo/universal/emergency_mode.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/post_only_settings.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/support/recording_order_statistics.hpp"
#include "tests/algo/universal/automaton_rig.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::OrderTask;
using algo::universal::EmergencyMode;
using algo::universal::OrdersAutomaton;
using algo::universal::Positions;
using algo::universal::PostOnlySettings;
using State = algo::OrderTaskState;
using Result = algo::OrderTaskResult;
using USD = currency::Currency<currency::USD>;
using ipn::adapters::Broadcast_OrderAccepted;
using ipn::adapters::Broadcast_OrderCancellationRequestAccepted;
using ipn::adapters::Broadcast_OrderCancelled;
using ipn::adapters::Broadcast_OrderInfo;
using ipn::adapters::Broadcast_OrderRejected;
using ipn::adapters::CancelOrder;
using ipn::adapters::PlaceOrder;
using namespace std::chrono_literals;

// A single record-separator byte (0x1E), used to cut the first record out of the task-list text.
std::string const RS(1, '\x1E');

// These wrap text in the journal's own decorations, so expected lines match without spelling out
// its markup.
std::string value(std::string const& t) { return journal::decorate_value(t); }
std::string positive(std::string const& t) { return journal::decorate_positive(t); }
std::string negative(std::string const& t) { return journal::decorate_negative(t); }

// ---------------------------------------------------------------------------------------------
// The task record

TEST(OrderTask, DefaultsPredicatesAndANewRequestFromAnEarlierTask) {
    // A fresh task has not been given tries or a delay yet (-1 each); the next test shows the
    // first pass replaces these with real values.
    OrderTask t;
    EXPECT_EQ(t.state, State::NEW);
    EXPECT_EQ(t.tries, -1);
    EXPECT_EQ(t.tries_delay, -1);
    EXPECT_EQ(t.portions, 1);
    EXPECT_TRUE(t.no_more_tries());
    EXPECT_FALSE(t.is_last_try());
    // Each construction draws a new task id.
    EXPECT_NE(OrderTask().task_id, t.task_id);

    // With 2 tries and 1 used the next try is the last; with a single try and none used,
    // is_last_try still reports false.
    t.tries = 2;
    EXPECT_FALSE(t.is_last_try());
    t.tries_used = 1;
    EXPECT_TRUE(t.is_last_try());
    t.tries = 1;
    t.tries_used = 0;
    EXPECT_FALSE(t.is_last_try());

    // Done plus failed portions reach the portion count (1 + 2 = 3), so none are left.
    t.portions = 3;
    t.portions_done = 1;
    t.portions_failed = 2;
    EXPECT_TRUE(t.no_more_portions());

    // Success needs both a DONE result and a nonzero amount.
    t.result = Result::DONE;
    EXPECT_FALSE(t.is_succeed());  // amount 0
    t.amount = 5;
    EXPECT_TRUE(t.is_succeed());
    t.result = Result::NONE;
    EXPECT_FALSE(t.is_succeed());

    // Building from an earlier task keeps what to trade, its origin and its completion callback,
    // but resets the id, state, portions, tries, delay and reduce_only.
    auto earlier = std::make_shared<OrderTask>();
    earlier->letter = Letter::B;
    earlier->side = OrderSide::SELL;
    earlier->order_type = OrderType::POST_ONLY;
    earlier->amount = 7;
    earlier->price = 101;
    earlier->origin = 5;
    earlier->portions = 4;
    earlier->tries = 3;
    earlier->tries_delay = 100;
    earlier->reduce_only = true;
    earlier->state = State::DONE;
    int calls = 0;
    earlier->on_complete = [&](std::shared_ptr<OrderTask>) { ++calls; };
    OrderTask again(earlier);
    EXPECT_NE(again.task_id, earlier->task_id);
    EXPECT_EQ(again.state, State::NEW);
    EXPECT_EQ(again.portions, 1);
    EXPECT_EQ(again.tries, -1);
    EXPECT_EQ(again.tries_delay, -1);
    EXPECT_FALSE(again.reduce_only);
    EXPECT_EQ(again.letter, Letter::B);
    EXPECT_EQ(again.side, OrderSide::SELL);
    EXPECT_EQ(again.order_type, OrderType::POST_ONLY);
    EXPECT_EQ(again.amount.value(), 7);
    EXPECT_EQ(again.price, 101);
    EXPECT_EQ(again.origin, 5);
    again.on_complete(nullptr);
    EXPECT_EQ(calls, 1);

    // Codes 0 and 1 have names, and any other code maps to an empty string.
    EXPECT_EQ(algo::ExecTimingHelper::code_to_str(algo::ExecTiming{0}), "simultaneous");
    EXPECT_EQ(algo::ExecTimingHelper::code_to_str(algo::ExecTiming{1}), "consequent");
    EXPECT_EQ(algo::ExecTimingHelper::code_to_str(algo::ExecTiming{2}), "");
}

// ---------------------------------------------------------------------------------------------
// Start of a task

TEST(OrdersAutomaton, ANewTaskTakesItsSettingsAndIsPlacedInItsFirstPass) {
    automaton_rig r;
    // Letter B's post-only settings become 4 tries with a 250 ms delay; these apply only where a
    // post-only task brings no tries of its own.
    r.post_only_settings(Letter::B, 4, 250, true);
    struct Case {
        OrderType type;
        int tries_pushed, delay_pushed;
        int tries, delay;
    };
    std::vector<Case> const cases{
        {OrderType::POST_ONLY, -1, -1, 4, 250},  // the adapter's post-only settings
        {OrderType::POST_ONLY, 0, 30, 1, 30},    // 0 tries is one try; a delay of its own stays
        {OrderType::MARKET, 5, 70, 1, 0},        // other types: one try, no delay
        {OrderType::LIMIT, -1, -1, 1, 0},
    };
    // One rig serves every case. Each case pushes a fresh task, and one pass both fixes its tries
    // and places it.
    for (auto const& c : cases) {
        auto t = r.task(Letter::B, c.type, OrderSide::BUY, 3);
        t.tries = c.tries_pushed;
        t.tries_delay = c.delay_pushed;
        auto const pushed = r.push(t);
        EXPECT_EQ(pushed->task_id, t.task_id);
        r.pass();
        EXPECT_EQ(pushed->state, State::SENT);
        EXPECT_EQ(pushed->tries, c.tries) << static_cast<int>(c.type);
        EXPECT_EQ(pushed->tries_delay, c.delay) << static_cast<int>(c.type);
        EXPECT_TRUE(pushed->last_is_limit);
        EXPECT_EQ(pushed->ticker(), "XBT-B");
    }

    // A market sell of 10 in 2 portions gives a 5 NTN first portion, planned at the bid of 99.5.
    auto const t = r.push(r.task(Letter::B, OrderType::MARKET, OrderSide::SELL, 10, 2));
    r.h.clear_journal();
    r.pass();
    std::string const id = t->task_id.as_string();
    EXPECT_EQ(r.h.journal_texts(),
              (std::vector<std::string>{
                  "New task " + title(id) + " on instrument [%B%]: " + title("market") + " " + title("SELL") + " " +
                      value("10.00000000 NTN") + " by " + value("BEST PRICE") + " with " + value("2 PORTIONS"),
                  "Plan price for order task " + title(id) + " is " + value("99.5 USD"),
                  "Placing portion " + value("1") + " of " + value("2") + " for order task " + title(id) +
                      "(sent order ID is " + title(t->internal_id) + "): " + title("market") +
                      " order on " + value("5.00000000 NTN"),
              }));
    for (auto const& e : r.h.journal()) {
        EXPECT_EQ(e.topic, 4);  // origin 2, the verticals
        EXPECT_EQ(e.routine_id, t->routine_id.as_string());
    }
    // The statistics record the portion (quantity 5) and not the whole task of 10.
    auto const created = r.stats.created().back();
    EXPECT_EQ(created.internal_id, t->internal_id);
    EXPECT_EQ(created.routine_id, t->routine_id.as_string());
    EXPECT_EQ(created.type, OrderType::MARKET);
    EXPECT_EQ(created.quantity, 5);
    EXPECT_EQ(created.volume, 10);  // contract value 2 times 5
    EXPECT_EQ(created.price, 99.5);
}

// A market order fills as soon as the venue reads it, and its trades are kept only for an order
// the statistics know: they must hear of it before it goes out.
TEST(OrdersAutomaton, TheStatisticsHearOfAnOrderBeforeItIsSent) {
    automaton_rig r;
    std::vector<bool> sent_already;
    // Each time the statistics hear of an order, this records whether the client already holds it.
    // A false entry means they heard before placement.
    r.stats.watch_created([&](std::string const& id) { sent_already.push_back(r.client(Letter::B)->has_order(InternalOrderID(id))); });
    for (auto const type : {OrderType::MARKET, OrderType::LIMIT}) {
        auto const t = r.push(r.task(Letter::B, type, OrderSide::BUY, 3));
        r.pass();
        ASSERT_EQ(t->state, State::SENT);
        EXPECT_TRUE(r.client(Letter::B)->has_order(t->internal_id));
    }
    EXPECT_EQ(sent_already, (std::vector<bool>{false, false}));
}

// The rig's book reads 99.5 bid and 100.5 ask. Resting types (LIMIT, POST_ONLY) plan on their own
// side: a buy at 99.5, a sell at 100.5. Taking types (MARKET, IOC, FOK) plan on the far side.
TEST(OrdersAutomaton, PortionsArePricedFromTheBookByTypeAndSide) {
    automaton_rig r;
    r.h.clear_journal();
    struct Case {
        OrderType type;
        OrderSide side;
        double price;
        double planned;
    };
    std::vector<Case> const cases{
        {OrderType::LIMIT, OrderSide::BUY, 0, 99.5},       {OrderType::LIMIT, OrderSide::SELL, 0, 100.5},
        {OrderType::POST_ONLY, OrderSide::BUY, 0, 99.5},   {OrderType::POST_ONLY, OrderSide::SELL, 0, 100.5},
        {OrderType::MARKET, OrderSide::BUY, 0, 100.5},     {OrderType::MARKET, OrderSide::SELL, 0, 99.5},
        {OrderType::IOC, OrderSide::BUY, 0, 100.5},        {OrderType::FOK, OrderSide::SELL, 0, 99.5},
        {OrderType::LIMIT, OrderSide::BUY, 98.25, 98.25},  // a price of its own
    };
    for (auto const& c : cases) {
        auto const t = r.push(r.task(Letter::C, c.type, c.side, 1, 1, c.price));
        r.pass();
        EXPECT_EQ(t->plan_price.value(), c.planned) << static_cast<int>(c.type) << "/" << static_cast<int>(c.side);
        auto const o = r.order(t);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->type, c.type);
        // A market order's price is not compared, because it is placed without one.
        if (c.type != OrderType::MARKET) {
            EXPECT_EQ(o->price.value(), c.planned);
        }
    }
}

// Tasks that cannot trade end at once, failed, and never reach a client.
TEST(OrdersAutomaton, AnInvalidTaskFinishesFailedInItsFirstPass) {
    // Each case gets its own rig, so the journal holds only the two lines of that task. The casts
    // to 5 and 3 give out-of-range values, and STOP is a real type that the automaton does not
    // accept.
    struct Case {
        Letter letter;
        OrderSide side;
        OrderType type;
        double amount;
        std::string why;
    };
    std::vector<Case> const cases{
        {Letter::UNDEFINED, OrderSide::BUY, OrderType::MARKET, 1, "no letter was defined"},
        {static_cast<Letter>(5), OrderSide::BUY, OrderType::MARKET, 1, "no adapter serves letter " + value("5")},
        {Letter::A, OrderSide::BUY, OrderType::MARKET, nan, "order volume is invalid"},
        {Letter::A, OrderSide::BUY, OrderType::MARKET, -2, "order volume is invalid"},
        {Letter::A, OrderSide::UNDEFINED, OrderType::MARKET, 1, "order side is invalid"},
        {Letter::A, static_cast<OrderSide>(3), OrderType::LIMIT, 1, "order side is invalid"},
        {Letter::A, OrderSide::SELL, OrderType::UNDEFINED, 1, "order type is invalid"},
        {Letter::A, OrderSide::SELL, OrderType::STOP, 1, "order type is invalid"},
    };
    for (auto const& c : cases) {
        automaton_rig r;
        auto const t = r.push(r.task(c.letter, c.type, c.side, c.amount));
        r.pass();
        EXPECT_EQ(t->state, State::FAILED) << c.why;
        EXPECT_EQ(t->result, Result::FAILED);
        EXPECT_EQ(r.completions.size(), 1u);
        std::string const id = t->task_id.as_string();
        EXPECT_EQ(r.h.journal_texts(),
                  (std::vector<std::string>{
                      "Task order " + title(id) + " was " + negative("CANCELLED") + " because " + c.why,
                      "Order task " + title(id) + " is " + negative("FAILED")}));
        // None of the four clients received an order.
        for (auto l : {Letter::A, Letter::B, Letter::C, Letter::D}) EXPECT_TRUE(r.orders(l).empty());
    }
}

TEST(OrdersAutomaton, ZeroPortionsOrANothingToTradeEndWithoutAnOrder) {
    automaton_rig r;
    // The fifth argument is the portion count, so this task asks for 4 in 0 portions.
    auto none = r.task(Letter::A, OrderType::MARKET, OrderSide::BUY, 4, 0);
    auto const no_portions = r.push(none);
    auto const zero = r.push(r.task(Letter::A, OrderType::MARKET, OrderSide::BUY, 0));
    r.pass();
    EXPECT_EQ(no_portions->result, Result::FAILED);
    // A zero amount gives a zero portion. The first pass only moves the task to FINISH, and the
    // FAILED result comes one pass later.
    EXPECT_EQ(zero->state, State::FINISH);
    EXPECT_TRUE(r.journaled("Order task " + title(zero->task_id.as_string()) + " is " + negative("CANCELLED") +
                            " because calculated portion size is " + value("0 NTN")));
    r.pass();
    EXPECT_EQ(zero->result, Result::FAILED);
    EXPECT_TRUE(r.orders(Letter::A).empty());
    EXPECT_EQ(r.completions.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Portions and tries over a simulated adapter

TEST(OrdersAutomaton, TenInTwoPortionsIsTradedAsFiveAndFive) {
    // This rig runs over the scripted adapter link, so placements show up as PlaceOrder frames and
    // reports come back as broadcasts.
    automaton_rig r(true);
    auto script = r.link->script();
    auto const t = r.push(r.task(Letter::B, OrderType::MARKET, OrderSide::BUY, 10, 2));
    for (int n = 1; n <= 2; ++n) {
        r.pass(2);  // the first pass places; after a fill the next one starts the portion
        auto const placed = script.expect<PlaceOrder>(n);
        EXPECT_EQ(placed.size.value(), 5);
        EXPECT_EQ(placed.type, OrderType::MARKET);
        EXPECT_EQ(placed.side, OrderSide::BUY);
        script.send<Broadcast_OrderAccepted>({placed.id, ExternalOrderID("E" + std::to_string(n))});
        // The portions fill at 101 and then 102.
        auto info = automaton_rig::fill_report(placed.id, 5, 100 + n);
        info.fee = 0.01;
        info.rpl = 0;
        info.market_role = MarketRole::TAKER;
        script.send<Broadcast_OrderInfo>(info);
        ASSERT_TRUE(r.reaches(t, State::PORTION_DONE));
        r.pass();
        EXPECT_EQ(r.state(t), State::NEXT_PORTION);
    }
    r.pass();
    EXPECT_EQ(t->state, State::DONE);
    EXPECT_EQ(t->result, Result::DONE);
    EXPECT_EQ(t->filled_amount.value(), 10);
    // The task's fill price ends at 102, the second portion's price, rather than the 101.5 average
    // of the two.
    EXPECT_EQ(t->fill_price, 102);
    EXPECT_EQ(t->portions_done, 2);
    // The pusher is told only once, when the whole task ends, not once per portion.
    EXPECT_EQ(r.completions, std::vector<std::string>{t->task_id.as_string() + " 1"});
    EXPECT_EQ(r.stats.created().size(), 2u);
    auto const finished = r.stats.finished();
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].quantity, 5);
    EXPECT_EQ(finished[0].volume, 10);
    EXPECT_EQ(finished[1].price, 102);
    EXPECT_EQ(r.link->adapter->frames(PlaceOrder::topic).size(), 2u);
    EXPECT_TRUE(r.journaled("Portion " + value("2") + " of " + value("2") + " for order task " +
                            title(t->task_id.as_string()) + " is " + positive("DONE")));
}

TEST(OrdersAutomaton, APostOnlyPortionIsRetriedAndItsLastTryGoesOutAsLimit) {
    automaton_rig r(true);
    auto script = r.link->script();
    // Three tries with no delay.
    r.post_only_settings(Letter::B, 3, 0, true);
    auto const t = r.push(r.task(Letter::B, OrderType::POST_ONLY, OrderSide::SELL, 2));
    std::vector<OrderType> types;
    for (int n = 1; n <= 3; ++n) {
        r.pass(n == 1 ? 1 : 2);  // a retry is placed in the pass after it
        auto const placed = script.expect<PlaceOrder>(n);
        types.push_back(placed.type);
        // Every try of this sell plans at the 100.5 ask.
        EXPECT_EQ(placed.price.value(), 100.5);
        if (n < 3) {
            script.send<Broadcast_OrderRejected>(
                {placed.id, OrderRejectionReason::PARTICIPATE_DO_NOT_INITIATE, "would take"});
            ASSERT_TRUE(r.reaches(t, State::RETRY));
        } else {
            script.send<Broadcast_OrderInfo>(automaton_rig::fill_report(placed.id, 2, 100.5));
            ASSERT_TRUE(r.reaches(t, State::PORTION_DONE));
        }
    }
    // The third and last try goes out as LIMIT, so it cannot be rejected for taking.
    EXPECT_EQ(types, (std::vector<OrderType>{OrderType::POST_ONLY, OrderType::POST_ONLY, OrderType::LIMIT}));
    r.pass(2);
    EXPECT_EQ(t->result, Result::DONE);
    // Three orders were placed but tries_used is 2, since it counts the retries after the first
    // try.
    EXPECT_EQ(t->tries_used, 2);
    // Both rejected tries are recorded in the statistics as cancelled orders.
    EXPECT_EQ(r.stats.cancelled().size(), 2u);
    EXPECT_TRUE(r.journaled("Order " + title(r.stats.created()[0].internal_id) + " for task " +
                            title(t->task_id.as_string()) + " is " + negative("REJECTED") +
                            " with reason: " + value("would take")));
}

TEST(OrdersAutomaton, ATryDelayHoldsTheNextPlacementAndAPortionWithoutTriesLeftFails) {
    automaton_rig r;
    // Two tries, with 500 ms between them.
    r.post_only_settings(Letter::A, 2, 500, false);
    auto const t = r.push(r.task(Letter::A, OrderType::POST_ONLY, OrderSide::BUY, 10, 2));
    r.pass();
    auto const first = t->internal_id;
    // The order is cancelled for taking with nothing filled, so the try is retried.
    r.cancel(t, OrderCancellationReason::PARTICIPATE_DO_NOT_INITIATE, 0);
    EXPECT_EQ(t->state, State::RETRY);
    // The next pass starts the delay, and the task waits from this moment.
    r.pass();
    EXPECT_EQ(t->state, State::WAIT);
    // At 499 ms the delay has not yet run out.
    r.h.clock.advance(499ms);
    r.pass();
    EXPECT_EQ(t->state, State::WAIT);
    // At exactly 500 ms the delay is over. The following two passes end the wait and place the
    // second try.
    r.h.clock.advance(1ms);
    r.pass(2);
    EXPECT_EQ(t->state, State::SENT);
    EXPECT_NE(t->internal_id, first);
    EXPECT_EQ(r.orders(Letter::A).size(), 2u);

    // The second try is given up as well: the portion fails and the next one takes all 10.
    r.reject(t, OrderRejectionReason::PARTICIPATE_DO_NOT_INITIATE);
    r.pass(2);
    EXPECT_EQ(t->portions_failed, 1);
    EXPECT_EQ(t->state, State::SENT);
    EXPECT_EQ(r.order(t)->size.value(), 10);
}

// ---------------------------------------------------------------------------------------------
// What the adapters report

TEST(OrdersAutomaton, ReportsMoveOnlyTheTaskOfTheirLetterAndExpectedState) {
    automaton_rig r;
    auto const a = r.push(r.task(Letter::A, OrderType::POST_ONLY, OrderSide::BUY, 4));
    r.pass();
    // The same order id on B is not A's order.
    auto other = std::make_shared<Order>(*r.order(a));
    other->status = 9;
    other->result = OrderResult::FILLED;
    other->filled = other->size;
    r.automaton->on_order_update(r.client(Letter::B), other);
    EXPECT_EQ(a->state, State::SENT);

    r.accept(a, "EXT-1");
    EXPECT_EQ(a->state, State::ACCEPTED);
    EXPECT_EQ(a->external_id, "EXT-1");
    EXPECT_TRUE(r.journaled("Order " + title(a->internal_id) + " for task " + title(a->task_id.as_string()) +
                            " is " + positive("ACCEPTED") + " with external ID " + title("EXT-1")));
    r.reject(a, OrderRejectionReason::PARTICIPATE_DO_NOT_INITIATE);  // rejections count only while sent
    // The task has already left SENT, so this rejection is ignored.
    EXPECT_EQ(a->state, State::ACCEPTED);
    // A pass moves an ACCEPTED task on to LIVE.
    r.pass();
    EXPECT_EQ(a->state, State::LIVE);

    // A post-only order cancelled for taking, after a partial fill: the fill counts, the try is retried.
    r.cancel(a, OrderCancellationReason::PARTICIPATE_DO_NOT_INITIATE, 1.5, "post only");
    EXPECT_EQ(a->state, State::RETRY);
    // The 1.5 filled before the cancellation is kept on the task and is not lost to the retry.
    EXPECT_EQ(a->filled_amount.value(), 1.5);
    EXPECT_TRUE(r.journaled("Order [=Int. ID|" + a->internal_id + "=][=Ext. ID|EXT-1=] for task " +
                            title(a->task_id.as_string()) + " is " + negative("CANCELLED") + " with reason: " +
                            value("post only")));

    auto const b = r.push(r.task(Letter::B, OrderType::LIMIT, OrderSide::SELL, 1));
    r.pass();
    r.h.clear_journal();
    // This rejection carries no text, so the journal line has no reason clause, unlike the
    // post-only rejection above.
    r.reject(b, OrderRejectionReason::UNSPECIFIED);
    // A rejected LIMIT task is not retried. Two passes later its result is FAILED.
    EXPECT_EQ(b->state, State::REJECTED);
    EXPECT_EQ(r.h.journal_texts(), std::vector<std::string>{"Order " + title(b->internal_id) + " for task " +
                                                            title(b->task_id.as_string()) + " is " +
                                                            negative("REJECTED")});
    r.pass(2);
    EXPECT_EQ(b->result, Result::FAILED);
}

// A finished order may be reported again (a repeated info, a late cancellation): the task
// takes its order's outcome once and its pusher hears of it once.
TEST(OrdersAutomaton, RepeatedOrLateReportsNeitherCountTwiceNorReopenATask) {
    // This is atomic because the hook runs on the client's side, while the test thread reads the
    // count.
    std::atomic<int> cancellations{0};  // reports of the cancelled order the automaton has had
    automaton_rig r(true);
    auto script = r.link->script();
    auto* client = r.link->client.get();
    // Called after the automaton's own hook, for the same order.
    auto const counter = client->hook_order_update_callback([&](adapters::Client* c, std::shared_ptr<Order> const& o) {
        auto const view = c->orders();
        if (o->status == 9 && o->result == OrderResult::CANCELLED) ++cancellations;
    });
    auto const t = r.push(r.task(Letter::B, OrderType::LIMIT, OrderSide::BUY, 3));
    r.pass();
    auto const placed = script.expect<PlaceOrder>();
    auto const info = automaton_rig::fill_report(placed.id, 3, 99.5);
    script.send<Broadcast_OrderInfo>(info);
    ASSERT_TRUE(r.reaches(t, State::PORTION_DONE));

    // The same fill again and a cancellation while the portion is being closed.
    script.send<Broadcast_OrderInfo>(info);
    script.send<Broadcast_OrderCancelled>({placed.id, 3, 99.5, MarketRole::MAKER, 0, 0,
                                           OrderCancellationReason::UNSPECIFIED, "late"});
    ASSERT_TRUE(wait_until([&] { return cancellations.load() >= 1; }));
    r.pass(2);
    ASSERT_EQ(r.state(t), State::DONE);

    // And one more once the task is over.
    script.send<Broadcast_OrderCancelled>({placed.id, 3, 99.5, MarketRole::MAKER, 0, 0,
                                           OrderCancellationReason::PARTICIPATE_DO_NOT_INITIATE, "later"});
    ASSERT_TRUE(wait_until([&] { return cancellations.load() >= 2; }));
    // By now the order has been reported four times, yet the checks below show one fill of 3, one
    // completion, one finished record and one placement.
    r.pass(3);
    EXPECT_EQ(r.state(t), State::DONE);
    r.read([&] {
        EXPECT_EQ(t->filled_amount.value(), 3);
        EXPECT_EQ(t->result, Result::DONE);
        return 0;
    });
    EXPECT_EQ(r.completions.size(), 1u);
    EXPECT_EQ(r.stats.finished().size(), 1u);
    EXPECT_EQ(r.link->adapter->frames(PlaceOrder::topic).size(), 1u);
}

// An adapter may read a price that is not a number as 0: such a try is not placed.
TEST(OrdersAutomaton, APricedOrderWithoutAValidPlannedPriceIsNeverPlaced) {
    automaton_rig r;
    // The book for A has no prices at all.
    r.quote(Letter::A, nan, nan);
    auto const limit = r.push(r.task(Letter::A, OrderType::LIMIT, OrderSide::BUY, 1));
    auto const market = r.push(r.task(Letter::A, OrderType::MARKET, OrderSide::BUY, 1));
    r.pass();
    EXPECT_TRUE(r.journaled("Portion " + value("1") + " of " + value("1") + " for order task " +
                            title(limit->task_id.as_string()) + " is not placed: planned price " +
                            value("nan USD") + " is not a valid number"));
    // The LIMIT portion fails at once with no order sent, and the next pass ends its task FAILED.
    EXPECT_EQ(limit->portions_failed, 1);
    EXPECT_EQ(market->state, State::SENT);  // a market order needs no price
    r.pass();
    EXPECT_EQ(limit->result, Result::FAILED);
    ASSERT_EQ(r.orders(Letter::A).size(), 1u);
    EXPECT_EQ(r.orders(Letter::A)[0]->type, OrderType::MARKET);
    EXPECT_EQ(r.stats.created().size(), 1u);

    // A post-only task with tries left is priced again from the book for the next one.
    r.post_only_settings(Letter::B, 3, 0, false);
    // Only the bid is missing, and that is the side a post-only buy is priced from.
    r.quote(Letter::B, nan, 100.5);
    auto const post = r.push(r.task(Letter::B, OrderType::POST_ONLY, OrderSide::BUY, 1));
    r.pass();
    // Because tries are left, the task stays in PLACE instead of failing its portion.
    EXPECT_EQ(post->state, State::PLACE);
    r.quote(Letter::B, 99, 100.5);
    r.pass(2);  // the second try still had the price planned before the new book
    EXPECT_EQ(post->state, State::SENT);
    // Three tries were spent, but only the third, priced at the new 99 bid, became an order.
    EXPECT_EQ(post->tries_used, 2);
    ASSERT_EQ(r.orders(Letter::B).size(), 1u);
    EXPECT_EQ(r.orders(Letter::B)[0]->price.value(), 99);
}

// ---------------------------------------------------------------------------------------------
// Safe mode, recall, pause, removal

TEST(OrdersAutomaton, SafeModeHoldsTasksUntilTheDashboardCancelsThem) {
    automaton_rig r;
    // This switches safe mode on before any task has been placed.
    r.emergency->active_field->set(true);
    auto const held = r.push(r.task(Letter::A, OrderType::MARKET, OrderSide::BUY, 1));
    auto const other = r.push(r.task(Letter::C, OrderType::MARKET, OrderSide::BUY, 1));
    r.pass();
    // The task gets a FAILED result and its pusher is told, but the task stays in the list, held.
    EXPECT_EQ(held->state, State::SAFE_MODE_HOLD);
    EXPECT_EQ(held->result, Result::FAILED);
    EXPECT_TRUE(r.journaled("Order task " + title(held->task_id.as_string()) + " is " + negative("CANCELLED") +
                            " because we are in " + title("SAFE MODE")));
    EXPECT_EQ(r.completions.size(), 2u);
    EXPECT_TRUE(r.orders(Letter::A).empty());
    // Even after 40 s both held tasks are still listed, unlike finished tasks, which go after 30
    // s.
    r.h.clock.advance(40s);
    r.pass();
    EXPECT_EQ(r.automaton->get_order_tasks()->size(), 2u);

    // A running task is not touched by the cancellations; an unknown id changes nothing.
    r.emergency->active_field->set(false);
    auto const running = r.push(r.task(Letter::B, OrderType::MARKET, OrderSide::BUY, 1));
    r.pass();
    // Message 459 carries one task id. Only the held task's id takes effect: an unknown id and the
    // running task's id change nothing.
    r.h.send(459, "nosuchid");
    r.h.send(459, running->task_id.as_string());
    r.h.send(459, held->task_id.as_string());
    r.h.clear_bus();
    r.pass();
    // Three tasks were listed and one held task has gone, leaving the other held task and the
    // running one.
    EXPECT_EQ(r.automaton->get_order_tasks()->size(), 2u);
    // The single list text sent on topic 147 no longer names the removed task.
    auto const text = r.h.payloads(147);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].find(held->task_id.as_string()), std::string::npos);

    // Message 460 with an empty payload clears every task still held and leaves the running one
    // alone.
    r.h.send(460, "");
    r.pass();
    auto const left = r.automaton->get_order_tasks();
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front(), running);
    EXPECT_EQ(running->state, State::SENT);
    EXPECT_EQ(other->result, Result::FAILED);
}

TEST(OrdersAutomaton, ARecalledLiveTaskSendsOneCancellationAndEndsOnWhatFilled) {
    automaton_rig r(true);
    auto script = r.link->script();
    auto const t = r.push(r.task(Letter::B, OrderType::LIMIT, OrderSide::BUY, 4));
    r.pass();
    auto const placed = script.expect<PlaceOrder>();
    script.send<Broadcast_OrderAccepted>({placed.id, ExternalOrderID("X9")});
    ASSERT_TRUE(r.reaches(t, State::ACCEPTED));
    // The task is accepted and its order is live on the venue.
    r.automaton->recall_order_task(t);
    EXPECT_TRUE(r.journaled("Order task [=Task ID|" + t->task_id.as_string() + "=] is marked as " +
                            negative("RECALLED")));
    // Over three passes the automaton sends exactly one cancellation request.
    r.pass(3);
    auto const request = script.expect<CancelOrder>();
    EXPECT_EQ(request.id, placed.id);
    // The request names the order only by its internal id, even though the external id X9 is
    // known.
    EXPECT_TRUE(request.external_id.empty());
    EXPECT_EQ(request.request_id, r.read([&] { return t->cancel_request_id; }));

    script.send<Broadcast_OrderCancellationRequestAccepted>({request.request_id, placed.id, ExternalOrderID("X9")});
    ASSERT_TRUE(wait_until([&] { return r.read([&] { return t->cancel_accepted; }); }));
    // The order is cancelled after filling 1 of 4.
    script.send<Broadcast_OrderCancelled>({placed.id, 1, 99.5, MarketRole::MAKER, 0, 0,
                                           OrderCancellationReason::USER_REQUEST, "recalled"});
    ASSERT_TRUE(r.reaches(t, State::CANCELLED));
    r.pass(2);
    // A cancellation with a partial fill ends the task PARTIALLY_DONE.
    EXPECT_EQ(r.state(t), State::PARTIALLY_DONE);
    // sync lets all frames reach the adapter, so the count below covers every pass so far.
    r.link->sync();
    EXPECT_EQ(r.link->adapter->frames(CancelOrder::topic).size(), 1u);
    EXPECT_EQ(r.completions.size(), 1u);

    // A task that has its result is not recalled again, and nothing is written.
    r.h.clear_journal();
    r.automaton->recall_order_task(t);
    EXPECT_TRUE(r.h.journal_texts().empty());
}

TEST(OrdersAutomaton, RecallBeforeAPlacementAndPauseBetweenPortions) {
    automaton_rig r;
    auto const fresh = r.push(r.task(Letter::A, OrderType::MARKET, OrderSide::BUY, 2));
    // A task recalled before its first pass fails without ever placing an order.
    r.automaton->recall_order_task(fresh);
    r.pass();
    EXPECT_EQ(fresh->result, Result::FAILED);
    EXPECT_TRUE(r.orders(Letter::A).empty());

    auto const t = r.push(r.task(Letter::B, OrderType::MARKET, OrderSide::BUY, 2, 2));
    r.pass();
    // Pausing stops new portions from starting, but does not stop the portion already out.
    r.automaton->pause_order_tasks();
    r.fill(t, 1, 100);
    r.pass(3);
    EXPECT_EQ(t->state, State::NEXT_PORTION);  // the portion in hand finished; no next one starts
    EXPECT_EQ(r.orders(Letter::B).size(), 1u);
    r.automaton->recall_order_task(t);
    // A recall made while paused takes effect on the first pass after unpausing.
    r.automaton->unpause_order_tasks();
    r.pass();
    EXPECT_EQ(t->state, State::FINISH);
    EXPECT_TRUE(r.journaled("Order task [=Task ID|" + t->task_id.as_string() + "=] is " + negative("RECALLED")));
    r.pass();
    // One of the two units filled, so the result is PARTIALLY_DONE.
    EXPECT_EQ(t->result, Result::PARTIALLY_DONE);
}

TEST(OrdersAutomaton, TheTaskListTextIsSentWhenItChangesAndAFinishedTaskGoesAfter30s) {
    automaton_rig r;
    // 1.5 units in 2 portions at a price of 101.25.
    auto one = r.task(Letter::A, OrderType::LIMIT, OrderSide::BUY, 1.5, 2, 101.25);
    auto const first = r.push(one);
    auto const second = r.push(r.task(Letter::B, OrderType::MARKET, OrderSide::SELL, 1));
    r.pass();
    auto text = r.automaton->order_tasks_text();
    // Each record has 15 fields and so 14 unit separators: two records give 28, with one record
    // separator between them.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\x1F'), 28);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\x1E'), 1);
    // The price and amount are written with six decimals, as in 1.500000 and 101.250000.
    EXPECT_EQ(text.substr(0, text.find(RS)), first->task_id.as_string() + US + "2" + US + "2" + US + "XBT-A" + US +
                                                 "1" + US + "1.500000" + US + "101.250000" + US + "2" + US + "0" +
                                                 US + "0" + US + "1" + US + "0" + US + "2" + US + "1" + US + "0");
    // The text is sent on topic 147 as soon as the list changes.
    EXPECT_EQ(r.h.payloads(147), std::vector<std::string>{text});

    r.h.clear_bus();
    r.pass();  // nothing changes
    EXPECT_TRUE(r.h.payloads(147).empty());
    // An unchanged list is sent again only when a dashboard connects.
    r.h.dashboard_connects();
    EXPECT_EQ(r.h.payloads(147), std::vector<std::string>{text});

    r.fill(second, 1, 99.5);
    r.pass(2);
    ASSERT_EQ(second->state, State::DONE);
    // At exactly 30 s after finishing the task is still listed, and no text is sent.
    r.h.clock.advance(30s);
    r.h.clear_bus();
    r.pass();
    EXPECT_EQ(r.automaton->get_order_tasks()->size(), 2u);
    EXPECT_TRUE(r.h.payloads(147).empty());
    // One millisecond later it is removed, and the changed list is sent.
    r.h.clock.advance(1ms);
    r.pass();
    EXPECT_EQ(r.automaton->get_order_tasks()->size(), 1u);
    EXPECT_EQ(r.h.payloads(147).size(), 1u);

    // The test still holds its own pointer to the task, so the task can be read after the
    // automaton is gone.
    r.automaton.reset();  // the list goes with the automaton; a kept task stays readable
    EXPECT_EQ(second->result, Result::DONE);
}

TEST(OrdersAutomaton, RequestAndMovingReportsAreJournaled) {
    automaton_rig r;
    auto const t = r.push(r.task(Letter::C, OrderType::LIMIT, OrderSide::BUY, 1));
    r.pass();
    r.accept(t, "E7");
    r.pass();
    r.automaton->recall_order_task(t);
    r.pass();
    // A pass after the recall has given the task a cancellation request id.
    uid const request = t->cancel_request_id;
    ASSERT_TRUE(request.is_not_null());
    auto* c = r.client(Letter::C);
    r.h.clear_journal();
    r.automaton->on_order_cancellation_request_sent(c, request);
    r.automaton->on_order_cancellation_request_rejected(c, request, "too late");
    // This rejection comes from client A, not C, so it is ignored and not journaled.
    r.automaton->on_order_cancellation_request_rejected(r.client(Letter::A), request, "not A's");
    currency::Currency<currency::ASSET> from(100), to(100.5);
    r.automaton->on_order_moving_initiated(c, t->internal_id, from, to);
    r.automaton->on_order_moving_succeed(c, t->internal_id, from, to);
    r.automaton->on_order_moving_failed(c, t->internal_id, from, to, "gone");
    // Moving reports for an order with no task are not journaled either, which leaves exactly five
    // lines.
    r.automaton->on_order_moving_failed(c, InternalOrderID("unknown"), from, to, "gone");
    std::string const R = request.as_string(), I = t->internal_id, T = t->task_id.as_string();
    std::string const prices = " from [=Old Price|100.00000000 NTN=] to [=New Price|100.50000000 NTN=]";
    EXPECT_EQ(r.h.journal_texts(),
              (std::vector<std::string>{
                  "An adapter [%C%] has passed the cancellation request [=Req.ID|" + R + "=] to the exchange",
                  "Exchange has " + negative("REJECTED") + " the cancellation request [=Req.ID|" + R +
                      "=] on adapter [%C%] with [=Reason|too late=]",
                  "Moving order [=Int. ID|" + I + "=] for [=Task ID|" + T + "=]" + prices,
                  "Order [=Int. ID|" + I + "=] moving for [=Task ID|" + T + "=]" + prices + " is " +
                      positive("SUCCEED"),
                  "Order [=Int. ID|" + I + "=] moving for [=Task ID|" + T + "=]" + prices + " is " +
                      negative("FAILED") + " with [=Reason|gone=]",
              }));
    // The rejection line is written under topic 0, while the moving line carries the task's topic
    // 4.
    EXPECT_EQ(r.h.journal()[1].topic, 0);
    EXPECT_EQ(r.h.journal()[2].topic, 4);
    // A rejected request leaves cancel_accepted false.
    EXPECT_FALSE(t->cancel_accepted);
    r.pass(3);
    EXPECT_EQ(r.orders(Letter::C).size(), 1u);  // a refused request is not repeated
}

}  // namespace
}  // namespace brisq::test

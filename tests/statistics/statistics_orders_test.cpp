// Orders and trades in the statistics store.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "algo/universal/orders_automaton.hpp"
#include "tests/statistics/statistics_rig.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {
namespace {

// The rig's clock is not advanced between these three creations, yet the stamps are expected to
// run 1'700'000'000'000, then +1, then +2: each order gets a millisecond no other order holds. A
// and B take ticker and exchange from their clients, while C's order keeps an empty ticker.
TEST(StatisticsOrders, ACreatedOrderTakesItsClientsNamesAndAUniqueMillisecond) {
    stats_rig r;
    uid const routine;
    auto o1 = r.created("AAAAAAA1", Letter::A, OrderSide::BUY, 2, 100, routine);
    auto o2 = r.created("AAAAAAA2", Letter::B, OrderSide::SELL, 2, 100, routine);
    auto o3 = r.created("AAAAAAA3", Letter::C, OrderSide::SELL, 2);  // no client C
    EXPECT_EQ(o1->timestamp(), 1'700'000'000'000u);
    EXPECT_EQ(o2->timestamp(), o1->timestamp() + 1);
    EXPECT_EQ(o3->timestamp(), o1->timestamp() + 2);
    EXPECT_EQ(o1->_ticker, "XBTUSD");
    EXPECT_EQ(o2->_exchange, Exchange::OKX);
    EXPECT_EQ(o3->_ticker, "");
    EXPECT_EQ(o1->_state, statistics::OrderState::running);
    // Only o1 and o2 were given the routine's uid; o3 was created without it, so the lookup by
    // vertical expects two.
    EXPECT_EQ(r.s->get_orders_by_vertical(routine).size(), 2u);
    EXPECT_EQ(r.s->get_order("AAAAAAA2"), o2);
    EXPECT_FALSE(r.s->has_order("nothing"));
}

// One row of the table below: the order's side, planned and filled contracts, planned and fill
// prices, and the result and slip the store is expected to set.
struct finish_case {
    OrderSide side;
    double planned_cont, filled_cont, planned_price, fill_price;
    statistics::OrderResult result;
    double slip;
};

// Slip is expected in percent and signed so that a better price is positive for either side: SELL
// planned 100, filled 101 gives (101/100 − 1)·100 = 1.0; BUY planned 100, filled 99 gives (100/99
// − 1)·100 ≈ 1.0101. Filled contracts choose the result: 5 of 5 filled, 2 of 5 partially filled, 0
// empty, with slip 0 for both.
TEST(StatisticsOrders, AFinishedOrderGetsItsResultAndSlip) {
    // K = 100.
    std::vector<finish_case> const cases{
        {OrderSide::SELL, 5, 5, 100, 101, statistics::OrderResult::filled, 1.0},
        {OrderSide::BUY, 5, 5, 100, 99, statistics::OrderResult::filled, (100.0 / 99.0 - 1) * 100},
        {OrderSide::BUY, 5, 2, 100, 100, statistics::OrderResult::partially_filled, 0.0},
        {OrderSide::BUY, 5, 0, 100, 100, statistics::OrderResult::empty, 0.0},
    };
    stats_rig r;
    int n = 0;
    for (auto const& c : cases) {
        std::string const id = "ORDER00" + std::to_string(++n);
        // Each volume is contracts times 100 in USD, so 5 planned contracts give USD 500.
        r.s->report_order_created(uid(), id, Letter::A, c.side, OrderType::LIMIT, USD(c.planned_cont * 100),
                                  CONT(c.planned_cont), USD(c.planned_price));
        // The third ASSET value is what the order keeps as _rpl, checked as 0.25 in every case,
        // and "EXT" becomes its external id.
        r.s->report_order_finished(id, "EXT", MarketRole::MAKER, USD(c.filled_cont * 100), CONT(c.filled_cont),
                                   ASSET(c.fill_price), ASSET(0.0), ASSET(0.25), nullptr);
        auto o = r.s->get_order(id);
        EXPECT_EQ(o->_state, statistics::OrderState::completed) << id;
        EXPECT_EQ(o->_result, c.result) << id;
        EXPECT_NEAR(o->_slip.value(), c.slip, 1e-9) << id;
        EXPECT_EQ(o->_rpl.value(), 0.25);
        EXPECT_EQ(o->_external_order_id, "EXT");
    }
    // An unknown order is ignored; a cancelled one is empty.
    r.s->report_order_finished("unknown", "E", MarketRole::MAKER, USD(1.0), CONT(1.0), ASSET(1.0), ASSET(0.0),
                               ASSET(0.0), nullptr);
    r.created("ORDER009", Letter::A, OrderSide::BUY, 1);
    r.s->report_order_cancelled("ORDER009", "E9");
    EXPECT_EQ(r.s->get_order("ORDER009")->_result, statistics::OrderResult::empty);
    EXPECT_EQ(r.s->get_order("ORDER009")->_state, statistics::OrderState::completed);
    // Four cases plus ORDER009 make five: the finish for "unknown" added no order.
    EXPECT_EQ(r.s->orders_list().size(), 5u);
}

// A trade is kept only if its order already exists when it is reported, a repeated trade id is
// kept once, and each kept trade takes its order's routine.
TEST(StatisticsTrades, TradesOfKnownOrdersAreStoredOnceWithTheOrdersFeeSum) {
    stats_rig r;
    uid const routine;
    r.created("AAAAAAA1", Letter::A, OrderSide::BUY, 3, 100, routine);
    auto const t0 = 1'700'000'000'500;
    r.s->report_trade(r.trade("T-early", "NOTYET01", 1.0, t0));  // its order does not exist yet
    r.created("NOTYET01", Letter::A, OrderSide::BUY, 1);
    r.s->report_trade(r.trade("T1", "AAAAAAA1", 0.1, t0));
    r.s->report_trade(r.trade("T2", "AAAAAAA1", 0.2, t0));  // the same time
    r.s->report_trade(r.trade("T2", "AAAAAAA1", 0.2, t0));  // repeated
    r.s->report_trade(r.trade("T3", "AAAAAAA1", 0.3, t0 + 5));
    auto const trades = r.s->trades_list();
    ASSERT_EQ(trades.size(), 3u);
    EXPECT_EQ(trades[0]->_id, "T1");
    EXPECT_EQ(trades[1]->_id, "T2");  // a key 1 ms later, its own time unchanged
    EXPECT_EQ(statistics::ms_since_epoch(trades[1]->timestamp()), t0);
    for (auto const& t : trades) EXPECT_EQ(t->_routine_id, routine);
    // The fee sums each kept trade once: 0.1 + 0.2 + 0.3 = 0.6, the repeat of T2 adding nothing.
    EXPECT_NEAR(r.s->get_order("AAAAAAA1")->fee().value(), 0.6, 1e-12);
    // Creating NOTYET01 afterwards does not bring back the trade reported before it.
    EXPECT_FALSE(r.s->has_trade("T-early"));
    // The cycle's save pass writes the three kept trades as table rows.
    r.cycle();
    EXPECT_EQ(row_count(Statistics::TRADES_TABLE_NAME), 3);
}

// Both trades are kept, since their order is known; only the one whose symbol equals the client's
// announced ticker takes the client's letter.
TEST(StatisticsTrades, AnAdaptersTradeTakesTheLetterOfItsClientWhenTheSymbolIsItsTicker) {
    stats_rig r(false);
    auto& link = r.h.linked_client(Letter::A);
    // The client first announces its instrument, so the store has a ticker to match trade symbols
    // against.
    link.script().send<ipn::adapters::Broadcast_Instrument>("XBTUSD");
    link.sync();
    r.a = link.client.get();
    r.start();
    r.created("AAAAAAA1", Letter::A, OrderSide::BUY, 1);
    auto mine = r.trade("T1", "AAAAAAA1", 0.1, 1);
    auto other = r.trade("T2", "AAAAAAA1", 0.1, 2);
    other._symbol = "ETHUSD";
    link.script().send<ipn::adapters::Broadcast_Trade>(mine);
    link.script().send<ipn::adapters::Broadcast_Trade>(other);
    link.sync();
    // Trades from the adapter arrive on another thread, so the test waits for both instead of
    // reading at once.
    ASSERT_TRUE(wait_until([&] { return r.s->trades_list().size() == 2; }));
    EXPECT_EQ(r.s->trades_list()[0]->letter(), Letter::A);
    EXPECT_EQ(r.s->trades_list()[1]->letter(), Letter::UNDEFINED);
}

TEST(StatisticsOrders, AnIdThatIsNoUidIsFoundBookedTradedAndRemoved) {
    stats_rig r;
    auto const o = r.filled("ORD-1", Letter::A, OrderSide::BUY, 1, 100);
    r.filled("ORD-2", Letter::A, OrderSide::BUY, 1, 100);
    EXPECT_EQ(r.s->get_order("ORD-1"), o);
    EXPECT_EQ(r.s->horizontals_list().size(), 1u);
    r.s->report_trade(r.trade("T1", "ORD-1", 0.25, 1'700'000'000'000));
    r.s->report_trade(r.trade("T2", "ORD-1", 0.5, 1'700'000'000'000));
    // Two trades of ORD-1 add to its fee: 0.25 + 0.5 = 0.75.
    EXPECT_EQ(o->fee().value(), 0.75);
    EXPECT_TRUE(r.s->has_trade("T2"));
    // Type 497 removes one order by id and 498 one trade; each removal leaves the other order and
    // the other trade in place.
    r.h.send(497, "ORD-1");
    EXPECT_FALSE(r.s->has_order("ORD-1"));
    EXPECT_NE(r.s->get_order("ORD-2"), nullptr);
    r.h.send(498, "T1");
    EXPECT_FALSE(r.s->has_trade("T1"));
    EXPECT_TRUE(r.s->has_trade("T2"));
}

TEST(StatisticsOrders, DumpsClearsAndRemovals) {
    stats_rig r;
    // With 600 orders, a bound of 500 caps the dump and a bound of 0 returns all of them.
    for (int i = 0; i < 600; ++i) r.created("ORD" + std::to_string(1000 + i), Letter::A, OrderSide::BUY, 1);
    auto const dumped = nlohmann::json::parse(r.s->dump_orders(500));
    ASSERT_EQ(dumped.size(), 500u);
    // The bounded dump starts with the same order that heads orders_list.
    EXPECT_EQ(dumped.front().dump(), nlohmann::json::parse(r.s->orders_list().front()->dump_str()).dump());
    EXPECT_EQ(nlohmann::json::parse(r.s->dump_orders(0)).size(), 600u);
    EXPECT_EQ(r.s->dump_trades(0), "[]");
    r.cycle();

    // Removals come from the dashboard: its text is a bound value, and an unknown id still
    // announces the list.
    r.h.clear_bus();
    // This id matches no order, so all 600 rows stay, and the orders list is still announced once.
    r.h.send(497, "x' OR '1'='1");
    EXPECT_EQ(row_count(Statistics::ORDERS_TABLE_NAME), 600);
    EXPECT_EQ(r.h.payloads(245).size(), 1u);
    r.h.send(497, "ORD1000");
    EXPECT_EQ(row_count(Statistics::ORDERS_TABLE_NAME), 599);
    EXPECT_FALSE(r.s->has_order("ORD1000"));
    // Type 253 clears every order from the table and announces the list as "[]".
    r.h.send(253, "");
    EXPECT_EQ(row_count(Statistics::ORDERS_TABLE_NAME), 0);
    EXPECT_EQ(r.h.payloads(245).back(), "[]");

    r.created("AAAAAAA1", Letter::A, OrderSide::BUY, 1);
    r.s->report_trade(r.trade("T1", "AAAAAAA1", 0.1, 1));
    r.s->report_trade(r.trade("T2", "AAAAAAA1", 0.1, 2));
    // The cycle saves both trades as rows first, so the removal of T1 takes the count from 2 to 1.
    r.cycle();
    r.h.send(498, "T1");
    EXPECT_EQ(row_count(Statistics::TRADES_TABLE_NAME), 1);
    // Type 252 clears every trade in the same way, announcing "[]".
    r.h.send(252, "");
    EXPECT_EQ(row_count(Statistics::TRADES_TABLE_NAME), 0);
    EXPECT_EQ(r.h.payloads(244).back(), "[]");
}

// A hand trade's market order is reported with no planned volume or price, and so gets no slip.
// The orders list holds them as null, and it and the other JSON lists stay strict JSON in every
// announcement, in the orders' dump, at a dashboard's connect and after a restart.
TEST(StatisticsOrders, AHandTradesOrderLeavesEveryJsonListStrict) {
    // NaN stands for the planned volume and price a market order does not have.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // The JSON lists seen on the bus, each text checked.
    auto const strict_lists = [](stats_rig& r) {
        // Only the four JSON lists are checked; 540 and 534 are left out, as they are announced as
        // empty text when nothing is in them.
        std::set<int> seen;
        for (auto const& rec : r.h.bus()) {
            if (rec.mt != 245 && rec.mt != 244 && rec.mt != 246 && rec.mt != 248) continue;
            seen.insert(rec.mt);
            EXPECT_TRUE(nlohmann::json::accept(rec.payload)) << "list " << rec.mt << ": " << rec.payload;
        }
        return seen;
    };
    // Comparing with this set also requires that each of the four lists was announced at least
    // once.
    std::set<int> const all{244, 245, 246, 248};
    stats_rig r;
    r.s->report_order_created(uid(), "HAND0001", Letter::A, OrderSide::BUY, OrderType::MARKET, USD(nan), CONT(5.0),
                              USD(nan));
    r.s->report_order_finished("HAND0001", "EXT-H1", MarketRole::TAKER, USD(500.0), CONT(5.0), ASSET(100.0),
                               ASSET(0.0), ASSET(0.0), nullptr);
    r.s->report_trade(r.trade("T-HAND0001", "HAND0001", 0.01, 1'700'000'000'000));
    r.cycle();
    r.h.dashboard_connects();
    EXPECT_EQ(strict_lists(r), all);

    auto const order = nlohmann::json::parse(r.s->dump_orders(0)).at(0);
    // Planned volume, planned price and slip must be JSON null, while the filled price keeps its
    // value.
    for (auto const* key : {"plan_volume", "plan_price", "slip"}) EXPECT_TRUE(order.at(key).is_null()) << key;
    EXPECT_EQ(order.at("fact_price"), 100.0);
    // The last orders announcement equals the bounded dump rendered whole.
    EXPECT_EQ(r.h.payloads(245).back(), r.s->dump_orders(500));

    // After the restart the order is read back and is still first in the list, and every list
    // stays strict JSON.
    r.restart();
    r.h.clear_bus();
    r.cycle();
    r.h.dashboard_connects();
    EXPECT_EQ(strict_lists(r), all);
    EXPECT_EQ(nlohmann::json::parse(r.h.payloads(245).back()).at(0).at("id"), "HAND0001");
}

// The automaton's report hooks, taken from the store, must all be set; an order sent through them
// is stored and, once filled, booked into a horizontal.
TEST(StatisticsOrders, TheOrdersAutomatonReportsReachTheStore) {
    stats_rig r;
    auto const reports = algo::universal::order_statistics_of(r.s);
    ASSERT_TRUE(reports.order_created && reports.order_finished && reports.order_cancelled);
    reports.order_created(uid(), "AAAAAAA1", Letter::A, OrderSide::BUY, OrderType::LIMIT, USD(100.0), CONT(1.0),
                          USD(100.0));
    reports.order_finished("AAAAAAA1", "E1", MarketRole::TAKER, USD(100.0), CONT(1.0), ASSET(100.0), ASSET(0.0),
                           ASSET(0.0), nullptr);
    EXPECT_EQ(r.s->get_order("AAAAAAA1")->_result, statistics::OrderResult::filled);
    EXPECT_EQ(r.s->horizontals_list().size(), 1u);
}

// One thread reports orders, fills and trades while the main thread runs cycles, so reports and
// save passes overlap.
TEST(StatisticsOrders, ReportsFromOtherThreadsDoNotRaceTheSavePass) {
    stats_rig r;
    std::atomic<bool> done{false};
    std::thread adapter([&] {
        for (int i = 0; i < 200; ++i) {
            std::string const id = "ORD" + std::to_string(1000 + i);
            r.created(id, i % 2 ? Letter::A : Letter::B, i % 3 ? OrderSide::BUY : OrderSide::SELL, 1 + i % 4);
            r.finished(id, 1 + i % 4, 100.0 * (1 + i % 4));
            r.s->report_trade(r.trade("T" + id, id, 0.01, i));
        }
        done = true;
    });
    while (!done) r.cycle();
    adapter.join();
    r.cycle();
    EXPECT_EQ(row_count(Statistics::ORDERS_TABLE_NAME), 200);
    EXPECT_EQ(row_count(Statistics::TRADES_TABLE_NAME), 200);
    // The junction rows must equal the junctions in memory, whatever number the bookings made.
    EXPECT_EQ(row_count(Statistics::OH_JUNCTIONS_TABLE_NAME), static_cast<int>(r.s->oh_junctions_list().size()));
}

}  // namespace
}  // namespace brisq::test

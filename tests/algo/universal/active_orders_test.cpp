/*
 * Tests the active-orders module, which publishes a letter's orders that are not archived as a
 * JSON list on bus 259 and passes dashboard cancellation requests to the adapter of the named
 * letter. Offline clients serve checks of the text and the journal. A linked client over a
 * scripted adapter serves the tests where placements, acceptances and fills must flow between
 * client and adapter. The harness clock is advanced by hand to age finished orders out of the
 * list.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/universal/active_orders.hpp"
#include "tests/support/adapter_link.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::ActiveOrders;
using ipn::adapters::Broadcast_OrderAccepted;
using ipn::adapters::Broadcast_OrderInfo;
using ipn::adapters::CancelAllOrders;
using ipn::adapters::CancelOrder;
using namespace std::chrono_literals;

constexpr int ACTIVE_ORDERS = 259;

// Builds and starts a module over one client; each test keeps the returned pointer alive for as
// long as it needs the module.
std::shared_ptr<ActiveOrders> started(module_harness& h, adapters::Client* client) {
    auto m = h.make<ActiveOrders>(client);
    h.start(m, nullptr);
    return m;
}

TEST(ActiveOrders, TheTextListsEveryOrderNotArchivedWithItsKeysInOrder) {
    module_harness h;
    auto* a = h.offline_client(Letter::A);
    auto const m = started(h, a);
    h.dashboard_connects();
    // With no orders the list for A is the JSON null, not an empty array.
    EXPECT_EQ(h.payloads(ACTIVE_ORDERS), std::vector<std::string>{"A" + US + "null"});

    a->place_limit_order(InternalOrderID("o1"), OrderSide::BUY, 2.0, 100.5, false);
    // The quote in this id exercises escaping; the order is archived at once, so only o1 should be
    // listed.
    a->place_market_order(InternalOrderID("o\"2"), OrderSide::SELL, 0.125, true);
    a->get_order(InternalOrderID("o\"2"))->status = 10;  // archived
    h.clear_bus();
    h.dashboard_connects();
    // Both stamps of o1 equal this fixed value, as the expected text shows.
    std::string const ts = std::to_string(1715299200000LL);
    // The keys come out in alphabetical order, and unset fill figures are null.
    EXPECT_EQ(h.payloads(ACTIVE_ORDERS),
              std::vector<std::string>{"A" + US +
                                       R"([{"cancellation_reason":0,"created_ts":)" + ts +
                                       R"(,"external_id":"","fill_price":null,"filled":null,"id":"o1","moving_price":null,)"
                                       R"("price":100.5,"rejection_reason":0,"result":0,"side":1,"size":2,"type":2,)"
                                       R"("updated_ts":)" + ts + "}]"});

    a->get_order(InternalOrderID("o1"))->status = 10;
    // When every order is archived the text is again "null".
    EXPECT_EQ(ActiveOrders::active_orders_text(*a->orders()), "null");
    // Status 9 keeps the order in the list, and its quote and control byte must come out
    // JSON-escaped.
    a->get_order(InternalOrderID("o\"2"))->status = 9;
    a->get_order(InternalOrderID("o\"2"))->external_id = "ex\x01";
    auto const text = ActiveOrders::active_orders_text(*a->orders());
    EXPECT_NE(text.find(R"("id":"o\"2")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("external_id":"ex\u0001")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("size":0.125)"), std::string::npos) << text;
}

// An order adopted from an adapter's report may carry any figure: none that is no finite number
// leaves the list unreadable to a strict JSON parser.
TEST(ActiveOrders, FiguresThatAreNoFiniteNumberAreNull) {
    module_harness h;
    auto* a = h.offline_client(Letter::A);
    a->place_limit_order(InternalOrderID("o1"), OrderSide::BUY, 2.0, 100.5, false);
    auto const o = a->get_order(InternalOrderID("o1"));
    double const inf = std::numeric_limits<double>::infinity();
    for (double const v : {std::nan(""), -std::nan(""), inf, -inf}) {
        SCOPED_TRACE(v);
        o->size = v;
        o->set_price(v);
        o->set_moving_price(v);
        o->filled = v;
        o->fill_price = v;
        auto const text = ActiveOrders::active_orders_text(*a->orders());
        // Each non-finite value must still leave text that a strict parser accepts.
        ASSERT_TRUE(nlohmann::json::accept(text)) << text;
        auto const order = nlohmann::json::parse(text).at(0);
        for (auto const* key : {"size", "price", "moving_price", "filled", "fill_price"})
            EXPECT_TRUE(order.at(key).is_null()) << key;
    }
}

// Over a simulated adapter: every changed order publishes the list; an order finished 60 s
// ago leaves it while one finished 30 s ago stays, with its result.
TEST(ActiveOrders, EachOrderChangePublishesTheListAndArchivedOrdersLeaveIt) {
    module_harness h;
    auto& link = h.linked_client(Letter::A);
    // The link is made operative so that placed orders reach the scripted adapter.
    link.set_operative(true);
    auto* a = link.client.get();
    auto const m = started(h, a);
    auto script = link.script();

    a->place_limit_order(InternalOrderID("o1"), OrderSide::BUY, 1.0, 100, false);
    a->place_limit_order(InternalOrderID("o2"), OrderSide::SELL, 1.0, 101, false);
    script.expect<ipn::adapters::PlaceOrder>(2);
    // Waits for a published list in which the placed orders still lack an external id.
    ASSERT_TRUE(wait_until([&] {
        auto const p = h.payloads(ACTIVE_ORDERS);
        return !p.empty() && p.back().find(R"("external_id":"")") != std::string::npos;
    }));
    script.send<Broadcast_OrderAccepted>({InternalOrderID("o1"), ExternalOrderID("E1")});
    ASSERT_TRUE(wait_until([&] {
        auto const p = h.payloads(ACTIVE_ORDERS);
        return !p.empty() && p.back().find(R"("external_id":"E1")") != std::string::npos;
    }));

    // The order is read on the automaton's pass, which holds the list: this thread would race it.
    // Shared, since a hook call that has begun may finish after the test body.
    struct finished_ids {
        std::mutex mtx;
        std::set<std::string> ids;
    };
    auto done = std::make_shared<finished_ids>();
    a->hook_order_update_callback([done](adapters::Client*, std::shared_ptr<Order> const& o) {
        if (!o->is_done()) return;
        std::lock_guard l(done->mtx);
        done->ids.insert(o->id);
    });
    // Reports the order filled at 100 and waits until the hook has seen it finished.
    auto fill = [&](std::string const& id) {
        Order info;
        info.id = id;
        info.result = OrderResult::FILLED;
        info.filled = 1;
        info.fill_price = 100;
        script.send<Broadcast_OrderInfo>(info);
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard l(done->mtx);
            return done->ids.count(id) > 0;
        }));
    };
    fill("o1");
    // o2 finishes 30 s after o1.
    h.clock.advance(30s);
    fill("o2");
    // The bus is cleared so that only lists published after the next advance are read.
    h.clear_bus();
    h.clock.advance(30s);
    // After the second 30 s o1 is 60 s past its finish and must leave; o2, 30 s past, must stay.
    ASSERT_TRUE(wait_until([&] {
        auto const p = h.payloads(ACTIVE_ORDERS);
        return !p.empty() && p.back().find(R"("id":"o1")") == std::string::npos;
    }));
    auto const last = h.payloads(ACTIVE_ORDERS).back();
    EXPECT_NE(last.find(R"("id":"o2")"), std::string::npos);
    EXPECT_NE(last.find(R"("result":1)"), std::string::npos);
}

TEST(ActiveOrders, CancellationsReachOnlyTheNamedAdapter) {
    module_harness h;
    auto* a = h.offline_client(Letter::A);
    auto& link = h.linked_client(Letter::B);
    auto* c = h.offline_client(Letter::C);
    std::vector<std::shared_ptr<ActiveOrders>> modules{started(h, a), started(h, link.client.get()), started(h, c)};
    auto script = link.script();
    // The journal is cleared so that only the cancellation entries are counted.
    h.clear_journal();

    // A single-order request names the letter and the external id, separated like a bus payload.
    h.send(260, "B" + US + "EXT-7");
    auto const request = script.expect<CancelOrder>();
    EXPECT_EQ(request.external_id, "EXT-7");
    // The request carries only the external id; the internal id stays empty.
    EXPECT_TRUE(request.id.empty());
    auto const texts = h.journal_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Velyx user has issued a cancellation request [=Req.ID|" + request.request_id.as_string() +
                            "=] for the order [=Ext.ID|EXT-7=] on adapter [%B%]");
    EXPECT_EQ(h.journal()[0].topic, 0);

    // Naming just the letter asks for all of its orders to be cancelled.
    h.send(290, "B");
    script.expect<CancelAllOrders>();
    EXPECT_EQ(h.journal_texts().back(), "User has issued a cancellation request for all the orders on adapter [%B%]");

    // Nothing serves D; A's client is not connected, so its request is dropped but still journaled.
    h.send(260, "D" + US + "EXT-8");
    h.send(290, "D");
    // The requests for D add no entry: the count stays at two.
    EXPECT_EQ(h.journal_texts().size(), 2u);
    h.send(290, "A");
    EXPECT_EQ(h.journal_texts().size(), 3u);
    // After syncing, B's adapter holds exactly one request of each kind, so nothing meant for A or
    // D reached it.
    link.sync();
    EXPECT_EQ(link.adapter->frames(CancelOrder::topic).size(), 1u);
    EXPECT_EQ(link.adapter->frames(CancelAllOrders::topic).size(), 1u);
}

}  // namespace
}  // namespace brisq::test

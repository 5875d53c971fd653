/*
 * Tests the client's order book using a client built by offline_client. Each placement call must
 * add one new order with fixed starting fields. The orders() view keeps placement order and stays
 * usable while orders are placed under its lock. An id already in the list is refused, whatever
 * its status. Threads racing on the same ids each win a given id at most once. Orders are read
 * back through get_order, has_order and orders().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/client.hpp"
#include "core/exception.hpp"
#include "tests/adapters/adapter_fixture.hpp"

namespace {

using brisq::InternalOrderID;
using brisq::Order;
using brisq::OrderSide;
using brisq::OrderType;
using brisq::adapters::Client;

TEST(ClientOrders, PlacementCallsQueueANewOrder) {
    using Place = std::function<void(Client&, InternalOrderID const&)>;
    struct Case {
        OrderType type;
        Place place;
    };
    // Price and size go in as typed currency values. The size's precision of 2 is not carried
    // over: the stored order reports precision 8, with the same value 2.0.
    Client::ASSET const price = 1850.5;
    Client::CONT size = 2.0;
    size.set_precision(2);  // only the value reaches the order
    Case const cases[] = {
        {OrderType::MARKET, [&](Client& c, InternalOrderID const& id) { c.place_market_order(id, OrderSide::SELL, size, true); }},
        {OrderType::LIMIT, [&](Client& c, InternalOrderID const& id) { c.place_limit_order(id, OrderSide::SELL, size, price, true); }},
        {OrderType::POST_ONLY, [&](Client& c, InternalOrderID const& id) { c.place_post_only_order(id, OrderSide::SELL, size, price, true); }},
        {OrderType::IOC, [&](Client& c, InternalOrderID const& id) { c.place_immediate_or_cancel_order(id, OrderSide::SELL, size, price, true); }},
        {OrderType::FOK, [&](Client& c, InternalOrderID const& id) { c.place_fill_or_kill_order(id, OrderSide::SELL, size, price, true); }},
    };
    auto owned = brisq::test::offline_client();
    Client& client = *owned;
    for (auto const& c : cases) {
        // The id is built from the enum's integer value, so every case gets a distinct id and no
        // placement is refused as a duplicate.
        InternalOrderID const id("id" + std::to_string(static_cast<int>(c.type)));
        c.place(client, id);
        auto const order = client.get_order(id);
        ASSERT_NE(order, nullptr);
        SCOPED_TRACE(id);
        EXPECT_EQ(order->type, c.type);
        EXPECT_EQ(order->side, OrderSide::SELL);
        EXPECT_EQ(static_cast<double>(order->size), 2.0);
        EXPECT_EQ(order->size.precision(), 8);
        // A market order keeps a NaN price, while every priced type stores 1850.5 as given.
        if (c.type == OrderType::MARKET)
            EXPECT_TRUE(order->price.isNaN());
        else
            EXPECT_EQ(static_cast<double>(order->price), 1850.5);
        EXPECT_TRUE(order->reduce_only);
        // Every new order starts the same way: status 1, placed by core, flagged modified, no
        // result, a NaN filled amount and an empty external id.
        EXPECT_EQ(order->status, 1);
        EXPECT_TRUE(order->placed_by_core);
        EXPECT_TRUE(order->modified);
        EXPECT_EQ(order->result, brisq::OrderResult::NONE);
        EXPECT_TRUE(order->filled.isNaN());
        EXPECT_TRUE(order->external_id.empty());
    }
    {
        // The view holds the client's lock for as long as it lives. Placing an order inside the
        // braces still succeeds, and the size rising from 5 to 6 shows the view is live rather
        // than a snapshot.
        auto const list = client.orders();
        ASSERT_EQ(list->size(), 5u);
        EXPECT_EQ(list->front()->type, OrderType::MARKET);  // kept in placement order
        EXPECT_EQ(list->back()->type, OrderType::FOK);
        // The lock is recursive: a module holding the view may still place orders.
        client.place_market_order(InternalOrderID("inside"), OrderSide::BUY, 1.0, false);
        EXPECT_EQ(list->size(), 6u);
    }
    // An unknown id gives a null order from get_order and false from has_order.
    EXPECT_EQ(client.get_order(InternalOrderID("missing")), nullptr);
    EXPECT_FALSE(client.has_order(InternalOrderID("missing")));
}

// A second placement with a taken id throws before anything changes: the count stays 1, and the
// kept order is still the first limit buy. The exception has a fixed text and an empty where.
TEST(ClientOrders, DuplicateIdIsRefusedInAnyStatus) {
    auto owned = brisq::test::offline_client();
    Client& client = *owned;
    InternalOrderID const id("k3Jd93Lz");
    client.place_limit_order(id, OrderSide::BUY, 1.0, 100.0, false);
    try {
        client.place_market_order(id, OrderSide::SELL, 5.0, true);
        FAIL() << "no exception";
    } catch (brisq::exception const& e) {
        EXPECT_STREQ(e.what(), "Order with Int.ID \"k3Jd93Lz\" is already exists in orders list");
        EXPECT_TRUE(e.where.empty());
    }
    EXPECT_EQ(client.orders()->size(), 1u);
    auto const kept = client.get_order(id);
    EXPECT_EQ(kept->type, OrderType::LIMIT);
    EXPECT_EQ(kept->side, OrderSide::BUY);

    // An archived order still holds its id until the automaton erases it.
    auto archived = std::make_shared<Order>();
    archived->id = "old";
    // An order added directly with status 10 is still found by its id, and it still blocks a new
    // placement with that id.
    archived->status = 10;
    client.add_order(archived);
    EXPECT_EQ(client.get_order(InternalOrderID("old")), archived);
    EXPECT_THROW(client.place_post_only_order(InternalOrderID("old"), OrderSide::BUY, 1.0, 1.0, false),
                 brisq::exception);
}

// Threads racing to place the same ids: each id is taken exactly once.
TEST(ClientOrders, ConcurrentPlacementTakesEachIdOnce) {
    auto owned = brisq::test::offline_client();
    Client& client = *owned;
    std::atomic<int> placed{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    // Eight threads each try ids 0 to 199. With 200 distinct ids, exactly 200 placements succeed
    // and the other seven attempts per id throw, 1400 in all. That only holds if the duplicate
    // check and the insert happen together under the client's lock.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                try {
                    client.place_market_order(InternalOrderID(std::to_string(i)), OrderSide::BUY, 1.0, false);
                    ++placed;
                } catch (brisq::exception const&) {
                    ++refused;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(placed.load(), 200);
    EXPECT_EQ(refused.load(), 7 * 200);
    EXPECT_EQ(client.orders()->size(), 200u);
}

}  // namespace

// The simulated venues against the core's own adapter client over TLS: what the client mirrors
// and how it drives orders and tasks must come out as a real adapter would make them.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <optional>

#include "adapters/client.hpp"
#include "blockchain/token.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/simulated_venue.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {
namespace {

using CONT = currency::Currency<currency::CONT>;
using ASSET = currency::Currency<currency::ASSET>;

// One certificate serves every test in this file; the function-local static makes it on first
// call, so the venue, the dex and their adapters all read the same chain and key files.
certificate& cert() {
    static certificate c;
    return c;
}

// The id is the only thing that differs between uses: "SimVenue" for the order venue and "SimDex"
// for the exchange of tokens.
SimulatedAdapter::Options link_options(std::string id) {
    SimulatedAdapter::Options o;
    o.chain_file = cert().chain_file();
    o.key_file = cert().key_file();
    o.id = std::move(id);
    return o;
}

// run() is called before the client is handed back, so it is already connecting when the caller
// starts waiting on is_operative().
std::unique_ptr<adapters::Client> client_of(std::uint16_t port, Letter letter = Letter::A) {
    auto c = std::make_unique<adapters::Client>(application::CORE, "127.0.0.1", port, nullptr, letter, 7, "", "");
    c->run();
    return c;
}

// Each test calls start() first, or builds its own venue, since venue and client stay empty until
// then.
class Venue : public ::testing::Test {
protected:
    // Any adapter options the caller sets are overwritten here, so callers only choose market and
    // account fields.
    void start(SimulatedVenue::Options o = {}) {
        o.adapter = link_options("SimVenue");
        venue = std::make_unique<SimulatedVenue>(o);
        client = client_of(venue->port());
        ASSERT_TRUE(wait_until([&] { return client->is_operative(); }, std::chrono::seconds(20)));
        // Waiting for the mirrored book as well as for is_operative() means each test begins from
        // the same book the venue holds, so prices read from venue->book() are the ones the client
        // trades against.
        ASSERT_TRUE(wait_until([&] { return client->orderbook.get() == venue->book(); }));
    }

    // A copy of the client's order, taken with its order list locked: the automaton thread
    // changes orders under that lock.
    std::optional<Order> order_of(std::string const& id) {
        auto const view = client->orders();
        auto const o = client->get_order(InternalOrderID(id));
        // An id the client has not yet registered, such as one placed a moment ago, gives nullopt
        // rather than a failure.
        if (!o) return std::nullopt;
        return *o;
    }

    // The client's outcome of an order once it is done.
    std::optional<Order> done(std::string const& id) {
        // EXPECT rather than ASSERT: a timeout marks the test failed but still returns whatever
        // copy exists, possibly nullopt or an order not yet done, which is why callers ASSERT_TRUE
        // on the result.
        EXPECT_TRUE(wait_until([&] {
            auto const o = order_of(id);
            return o && o->is_done();
        })) << id;
        return order_of(id);
    }

    std::unique_ptr<SimulatedVenue> venue;
    std::unique_ptr<adapters::Client> client;
};

TEST(BookWalk, TheSameSeedWalksTheSamePathAndAScriptedPathIsFollowed) {
    // one and two share seed 42 and must match at every step; other differs only in its seed, 43.
    BookWalk one(100.0, 0.5, 5, 10.0, 42), two(100.0, 0.5, 5, 10.0, 42), other(100.0, 0.5, 5, 10.0, 43);
    bool differs = false;
    for (int i = 0; i < 200; ++i) {
        one.step();
        two.step();
        other.step();
        ASSERT_EQ(one.orderbook(), two.orderbook()) << "step " << i;
        // Divergence at a single step out of 200 is enough for the final check.
        differs |= !(one.orderbook() == other.orderbook());
        // One tick of spread, every line on the tick grid, the walk pulled toward its start.
        ASSERT_DOUBLE_EQ(one.best_ask() - one.best_bid(), 0.5);
        // A bid on the grid plus a spread of exactly 0.5 puts the ask on the grid as well.
        ASSERT_DOUBLE_EQ(std::fmod(one.best_bid(), 0.5), 0.0);
    }
    EXPECT_TRUE(differs);
    // After 200 steps the mid must still lie within 15 of its start of 100.
    EXPECT_NEAR(one.mid(), 100.0, 15.0);
    // move_to sets the mid exactly and places the best quotes a quarter on each side: 123.25 gives
    // 123.0 and 123.5.
    one.move_to(123.25);
    EXPECT_DOUBLE_EQ(one.mid(), 123.25);
    EXPECT_DOUBLE_EQ(one.best_bid(), 123.0);
    EXPECT_DOUBLE_EQ(one.best_ask(), 123.5);
}

TEST_F(Venue, ReportsItsMarketAndAccountAndTheFiguresFollowThePrice) {
    SimulatedVenue::Options o;
    o.position = 1000;
    o.entry_price = 50000;
    start(o);
    EXPECT_EQ(client->exchange.get(), Exchange::BITMEX);
    EXPECT_EQ(client->exchange_account.get(), "sim-account");
    ASSERT_NE(client->current_instrument(), nullptr);
    EXPECT_EQ(client->tick_size.get(), 0.5);
    EXPECT_EQ(client->lot_size.get(), 1.0);
    EXPECT_EQ(client->position.get(), CONT(1000));

    // Long 1000 contracts of 0.001 at 50000 on a wallet of 10000: equity moves one for one with
    // the price, the locked margin is a tenth of the value, liquidation where the equity meets
    // the maintenance margin.
    venue->move_to(47000.25);
    // Traced: equity 10000 - 2999.75 = 7000.25; locked 1000 x 0.001 x 47000.25 / 10 = 4700.025;
    // liquidation solves P - 40000 = 0.005 P, so P = 40000 / 0.995, about 40201.01.
    auto const a = venue->account();
    EXPECT_NEAR(a.equity, 10000 + (47000.25 - 50000), 1e-6);
    EXPECT_NEAR(a.locked_margin, 4700.025, 1e-6);
    EXPECT_NEAR(a.liquidation_price, 40000 / 0.995, 1e-6);
    // USD figures travel with two decimals.
    auto near = [](auto const& field, double value) { return std::abs(field.get().value() - value) <= 0.01; };
    EXPECT_TRUE(wait_until([&] {
        return near(client->margin_equity, a.equity) && near(client->locked_margin, a.locked_margin) &&
               near(client->liquidation_price, a.liquidation_price) && client->mark_price.get() == 47000.25 &&
               client->orderbook.get() == venue->book();
    })) << client->margin_equity.get().value() << " " << client->locked_margin.get().value() << " "
        << client->liquidation_price.get().value();

    // Funding: the long pays rate times value, reported with its cost, out of the wallet.
    std::mutex m;
    double cost = 0;
    // The hook runs on the client's thread, so cost is written and read only under m.
    client->hook_on_funding([&](adapters::Client*, auto const&, auto const&, ASSET const& c) {
        std::lock_guard lock(m);
        cost = c.value();
    });
    double const wallet = venue->account().wallet;
    venue->settle_funding();
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        // 1000 x 47000.25 x 0.001 x 0.0001 = 4.700025.
        return std::abs(cost - 1000 * 47000.25 * 0.001 * 0.0001) < 1e-6;
    }));
    // The wallet is read straight from the venue, so it is held to 1e-9 instead of the two-decimal
    // tolerance.
    EXPECT_NEAR(venue->account().wallet, wallet - 1000 * 47000.25 * 0.001 * 0.0001, 1e-9);
}

TEST_F(Venue, AMarketOrderLargerThanTheTopLevelFillsLevelByLevelAtBookPrices) {
    start();
    // The copy is taken before the order, so the level prices are those the fill walked through.
    auto const book = venue->book();
    auto it = book.asks.begin();
    double const first = it->second.amount, first_price = it->first;
    ++it;
    double const second_price = it->first;
    double const size = first + 1;  // one contract more than the top level holds

    std::mutex m;
    std::vector<statistics::Trade> trades;
    client->hook_on_trade([&](adapters::Client*, statistics::Trade t) {
        std::lock_guard lock(m);
        trades.push_back(t);
    });
    client->place_market_order(InternalOrderID("MKT00001"), OrderSide::BUY, CONT(size), false);
    auto const order = done("MKT00001");
    ASSERT_TRUE(order);
    EXPECT_TRUE(order->is_filled());
    EXPECT_EQ(order->filled, CONT(size));
    EXPECT_FALSE(order->external_id.empty());
    // Volume-weighted: if the top held 3 at 100 and the next ask were 100.5, size 4 fills at (300
    // + 100.5) / 4 = 100.125.
    EXPECT_NEAR(order->fill_price.value(), (first * first_price + second_price) / size, 1e-6);
    EXPECT_EQ(order->market_role, MarketRole::TAKER);
    {
        std::lock_guard lock(m);
        // One trade per level taken, in book order.
        ASSERT_EQ(trades.size(), 2u);
        EXPECT_EQ(trades[0]._price.value(), first_price);
        EXPECT_EQ(trades[1]._price.value(), second_price);
        EXPECT_EQ(trades[1]._internal_order_id, "MKT00001");
    }
    EXPECT_TRUE(wait_until([&] { return client->position.get() == CONT(size); }));
    // The taken level is gone from the book the core sees once the book next moves.
    EXPECT_EQ(venue->order_ids(), std::vector<std::string>{"MKT00001"});
}

TEST_F(Venue, OrdersAreRefusedWithTheVenuesReason) {
    start();
    double const ask = venue->book().asks.begin()->first;
    struct Case {
        char const* id;
        OrderType type;
        double size;
        double price;
        bool reduce_only;
        OrderRejectionReason reason;
    };
    // All four buy against a flat account: a post-only at the ask would take liquidity, 1.5 is off
    // the lot size of 1.0, a reduce-only has no position to reduce, and 100000 contracts are
    // refused as well.
    Case const cases[] = {
        {"REJ00001", OrderType::POST_ONLY, 1, ask, false, OrderRejectionReason::PARTICIPATE_DO_NOT_INITIATE},
        {"REJ00002", OrderType::LIMIT, 1.5, ask, false, OrderRejectionReason::MALFORMED},
        {"REJ00003", OrderType::MARKET, 1, 0, true, OrderRejectionReason::UNSPECIFIED},
        {"REJ00004", OrderType::MARKET, 100000, 0, false, OrderRejectionReason::UNSPECIFIED},
    };
    // Each case is waited on before the next is sent, so the reject_next below meets REJ00005 and
    // nothing earlier.
    for (auto const& c : cases) {
        if (c.type == OrderType::MARKET)
            client->place_market_order(InternalOrderID(c.id), OrderSide::BUY, CONT(c.size), c.reduce_only);
        else if (c.type == OrderType::LIMIT)
            client->place_limit_order(InternalOrderID(c.id), OrderSide::BUY, CONT(c.size), ASSET(c.price), false);
        else
            client->place_post_only_order(InternalOrderID(c.id), OrderSide::BUY, CONT(c.size), ASSET(c.price), false);
        auto const order = done(c.id);
        ASSERT_TRUE(order) << c.id;
        EXPECT_TRUE(order->is_rejected()) << c.id;
        EXPECT_EQ(order->rejection_reason, c.reason) << c.id;
        EXPECT_FALSE(order->note.empty()) << c.id;
    }
    // The injected reason and note must reach the client unchanged.
    venue->reject_next(OrderRejectionReason::TIMEOUT, "Exchange overloaded");
    client->place_market_order(InternalOrderID("REJ00005"), OrderSide::SELL, CONT(1), false);
    auto const order = done("REJ00005");
    EXPECT_EQ(order->rejection_reason, OrderRejectionReason::TIMEOUT);
    EXPECT_EQ(order->note, "Exchange overloaded");
    // None of the five orders moved the position.
    EXPECT_EQ(venue->account().position, 0.0);
}

TEST_F(Venue, RestingOrdersAreCancelledOnRequestOrFilledWhenTheBookReachesThem) {
    start();
    double const bid = venue->book().bids.begin()->first;
    // Five below the bid keeps LIM00001 resting; LIM00002 at the bid does not reach the ask, so
    // post-only accepts it.
    client->place_limit_order(InternalOrderID("LIM00001"), OrderSide::BUY, CONT(3), ASSET(bid - 5), false);
    client->place_post_only_order(InternalOrderID("LIM00002"), OrderSide::BUY, CONT(2), ASSET(bid), false);
    EXPECT_TRUE(wait_until([&] {
        auto const a = order_of("LIM00001");
        auto const b = order_of("LIM00002");
        return a && b && a->is_accepted() && b->is_accepted() && a->status == 6 && b->status == 6;
    }));
    client->cancel_order(InternalOrderID("LIM00001"), uid());
    auto const cancelled = done("LIM00001");
    EXPECT_TRUE(cancelled->is_cancelled());
    EXPECT_EQ(cancelled->cancellation_reason, OrderCancellationReason::USER_REQUEST);

    // The market falls one tick: the ask meets the resting bid, which fills as maker at its price.
    venue->move_to(bid - 0.25);
    auto const filled = done("LIM00002");
    EXPECT_TRUE(filled->is_filled());
    // The maker fills at its own limit, not at a better price.
    EXPECT_EQ(filled->fill_price, ASSET(bid));
    EXPECT_EQ(filled->market_role, MarketRole::MAKER);
    EXPECT_TRUE(wait_until([&] { return client->position.get() == CONT(2); }));
}

TEST_F(Venue, AnOrderWhoseAnswersAreCutOffIsReportedOnTheNextConnection) {
    start();
    venue->cut_after_next_order();
    // A sell of 4 from a flat account, so the position must end at -4.
    client->place_market_order(InternalOrderID("CUT00001"), OrderSide::SELL, CONT(4), false);
    auto const order = done("CUT00001");
    ASSERT_TRUE(order);
    EXPECT_TRUE(order->is_filled());
    EXPECT_EQ(order->filled, CONT(4));
    EXPECT_FALSE(order->external_id.empty());
    // Two accepted connections, the first and the one after the cut, show the client reconnected
    // exactly once.
    EXPECT_EQ(venue->adapter().accepted_count(), 2u);
    // The reconnect learned the outcome without sending the order again.
    EXPECT_EQ(venue->order_ids(), std::vector<std::string>{"CUT00001"});
    EXPECT_TRUE(wait_until([&] { return client->is_operative() && client->position.get() == CONT(-4); }));
}

TEST(Dex, SwapsMintsAndRemovesAreAnsweredWithTaskUpdatesAndWalletReports) {
    SimulatedDex::Options o;
    o.adapter = link_options("SimDex");
    SimulatedDex dex(o);
    // Letter B, where the venue tests use the default A.
    auto client = client_of(dex.port(), Letter::B);
    // The wallets must be consistent before the first swap, or the USDC check below could read
    // stale figures.
    ASSERT_TRUE(wait_until([&] { return client->is_operative() && client->is_wallets_consistent(); },
                           std::chrono::seconds(20)));
    EXPECT_EQ(client->position_id.get(), 0);
    EXPECT_EQ(client->exchange.get(), Exchange::UNISWAP);

    std::mutex m;
    std::vector<int> results;
    auto record = [&](int r) {
        std::lock_guard lock(m);
        results.push_back(r);
    };
    auto finished = [&](std::size_t n) {
        return wait_until([&] {
            std::lock_guard lock(m);
            return results.size() >= n;
        });
    };
    using blockchain::Tokens;
    client->swap(Tokens::USDC, Tokens::WETH, ASSET(250), [&](auto const& t) { record(t->result); });
    ASSERT_TRUE(finished(1));
    // Starting from 0.2 WETH, 250 USDC brings 0.1 WETH less the 0.0005 fee; the 750 USDC left
    // implies a start of 1000.
    EXPECT_NEAR(dex.wallet()["WETH"], 0.2 + 0.1 * (1 - 0.0005), 1e-12);
    EXPECT_TRUE(wait_until([&] {
        auto w = client->consistent_wallets();
        return w->count("USDC") && w->at("USDC") == ASSET(750);
    }));

    // Only about 0.3 WETH is held, so this swap comes back with result 2.
    client->swap(Tokens::WETH, Tokens::USDC, ASSET(5), [&](auto const& t) { record(t->result); });
    ASSERT_TRUE(finished(2));

    auto const wallet = dex.wallet();
    // Each amount is a little under the wallet's balance.
    client->mint(Tokens::WETH, Tokens::USDC, ASSET(wallet.at("WETH") - 1e-7), ASSET(wallet.at("USDC") - 0.01), 100,
                 [&](auto const& t) { record(t->result); });
    ASSERT_TRUE(finished(3));
    auto const position = dex.position();
    EXPECT_GT(position.id, 0);
    EXPECT_TRUE(wait_until([&] {
        return client->position_id.get() == position.id && client->position_amount0.get().isNotZero() &&
               client->position_amount1.get().isNotZero();
    }));
    // Above the range the position holds only the stable coin.
    dex.move_to(position.upper * 1.01);
    EXPECT_TRUE(wait_until([&] {
        return client->position_amount0.get().isZero() && client->position_amount1.get().isNotZero();
    }));

    client->remove(position.id, [&](auto const& t) { record(t->result); });
    ASSERT_TRUE(finished(4));
    EXPECT_TRUE(wait_until([&] { return client->position_id.get() == 0 && client->position_amount1.get().isZero(); }));
    std::lock_guard lock(m);
    // Only the swap that went through counts toward swaps().
    EXPECT_EQ(results, (std::vector<int>{1, 2, 1, 1}));  // 5 WETH is more than the wallet holds
    EXPECT_EQ(dex.swaps(), 1u);
    EXPECT_EQ(dex.mints(), 1u);
    EXPECT_EQ(dex.removes(), 1u);
}

}  // namespace
}  // namespace brisq::test

#pragma once

// Simulated venues: exchange adapters that behave like the exchange behind them. Each one is a
// SimulatedAdapter (TLS, handshake) whose frames come from a small market: a book that moves
// (a seeded, repeatable walk, or a path the test sets), orders answered as a venue answers them
// (acceptance, rejection with a reason, fills at book prices level by level, cancellation),
// and the position, balance, margin, liquidation and funding figures that follow. The DEX
// venue answers swaps, mints and removes with task updates and wallet and position reports.
//
// Every frame goes out through the adapter script's typed codecs, so it is written from the
// wire layout as an adapter process writes it. A venue reports its whole state each time the
// core hands over its settings (Set_CoreID), as a real adapter does after a reconnection.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/enums.hpp"
#include "core/order.hpp"
#include "core/orderbook.hpp"
#include "core/trade.hpp"
#include "tests/support/ipn/adapter_script.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"

namespace brisq::test {

// A book around a mid price that moves by whole ticks: one tick of spread, `levels` lines a
// side with seeded amounts. The same seed and the same calls give the same books.
class BookWalk {
public:
    BookWalk(double start_price, double tick_size, int levels, double level_amount, std::uint64_t seed);

    // One seeded step: the best bid moves one tick up or down, or stays, pulled back toward
    // the start so that a long walk stays near it.
    void step();
    // Scripted: the book is rebuilt around this mid price (to the nearest tick).
    void move_to(double mid);

    double best_bid() const;
    double best_ask() const;
    double mid() const;
    double tick_size() const { return tick; }
    // Ask lines lowest first, bid lines highest first: {price, amount}. Amounts shrink as
    // orders take them, until the next move rebuilds the book.
    std::vector<std::pair<double, double>>& asks() { return ask_lines; }
    std::vector<std::pair<double, double>>& bids() { return bid_lines; }
    Orderbook orderbook() const;

private:
    void rebuild();

    double tick;
    int levels;
    double level_amount;
    std::int64_t start_bid;  // in ticks
    std::int64_t bid;        // in ticks
    std::uint64_t stamp = 0;
    std::mt19937_64 rng;
    std::vector<std::pair<double, double>> ask_lines, bid_lines;
};

// A derivatives exchange behind an adapter: one linear instrument, one margin account.
class SimulatedVenue {
public:
    struct Options {
        SimulatedAdapter::Options adapter;  // TLS files, port, id
        Exchange exchange = Exchange::BITMEX;
        std::string account = "sim-account";
        std::string ticker = "XBTUSDT";
        std::string asset = "USDT";  // the settlement asset, counted at par with USD
        double tick_size = 0.5;
        double lot_size = 1.0;
        double multiplier = 0.001;  // asset per contract per unit of price
        double start_price = 50000.0;
        int levels = 5;
        double level_amount = 50.0;  // contracts, the mean of a line
        std::uint64_t seed = 1;
        // The book steps on its own at this period; zero: only when the test says.
        std::chrono::milliseconds tick_interval{0};
        double wallet = 10000.0;
        double position = 0.0;  // contracts at start, signed
        double entry_price = 0.0;
        double leverage = 10.0;
        double max_leverage = 100.0;
        double maintenance_rate = 0.005;  // of the position's value
        double taker_fee = 0.00075;
        double maker_fee = -0.00025;
        double funding_rate = 0.0001;  // per settlement
        std::chrono::milliseconds funding_interval{0};  // zero: settles only when the test says
        bool answers_funding_history = true;  // false: a history request is never answered
    };

    explicit SimulatedVenue(Options options);
    ~SimulatedVenue();
    SimulatedVenue(SimulatedVenue const&) = delete;
    SimulatedVenue& operator=(SimulatedVenue const&) = delete;

    SimulatedAdapter& adapter() { return *link; }
    std::uint16_t port() const { return link->port(); }

    // The book.
    void step(int n = 1);
    void move_to(double mid);
    Orderbook book() const;
    double mid() const;

    // Orders. The next order is refused with this reason and note.
    void reject_next(OrderRejectionReason reason, std::string note);
    // The next order is accepted and executed, but its fills (trades and order state) are told
    // only by release_held(); the account figures go out at once.
    void hold_next_fills();
    void release_held();
    // The next order is executed, but the connection is cut before any answer leaves: the
    // answers, and everything else until the core connects again, are lost on the way. The
    // next connection reports the order's state.
    void cut_after_next_order();
    // Internal ids of every PlaceOrder received, in arrival order, repeats included.
    std::vector<std::string> order_ids() const;
    // CloseAllPositions requests received; each one closes the position at book prices.
    std::size_t close_all_requests() const;
    // The venue's own state of an order; empty when unknown.
    std::optional<Order> order(std::string const& internal_id) const;

    // Funding: one settlement now at the current rate.
    void settle_funding();

    struct Account {
        double position, entry_price, wallet, upl, equity, locked_margin, free_margin, maintenance_margin,
            liquidation_price, margin_ratio;
    };
    Account account() const;

    // For each PlaceOrder read off the wire, in order: the time since the book last changed.
    std::vector<std::chrono::nanoseconds> tick_to_order() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
    std::unique_ptr<SimulatedAdapter> link;
};

// A DEX behind an adapter: a WETH/USDC pool, a wallet and at most one liquidity position.
class SimulatedDex {
public:
    struct Options {
        SimulatedAdapter::Options adapter;
        std::string account = "sim-wallet";
        double price = 2500.0;  // USDC per WETH
        std::map<std::string, double> wallet{{"WETH", 0.2}, {"USDC", 1000.0}};
        double swap_fee = 0.0005;
        double base_fee_per_gas = 0.00000002;
        // Fees a position in range earns at each price move, as a share of its value.
        double fee_rate = 0.00001;
        std::uint64_t seed = 1;
        std::chrono::milliseconds tick_interval{0};
    };

    struct Position {
        std::int32_t id = 0;
        double amount0 = 0, amount1 = 0, fee0 = 0, fee1 = 0;  // WETH, USDC
        double lower = 0, upper = 0;
    };

    explicit SimulatedDex(Options options);
    ~SimulatedDex();
    SimulatedDex(SimulatedDex const&) = delete;
    SimulatedDex& operator=(SimulatedDex const&) = delete;

    SimulatedAdapter& adapter() { return *link; }
    std::uint16_t port() const { return link->port(); }

    // A minted position spans the price divided and multiplied by 1.0001 to the power of the
    // task's bandwidth (ticks), and holds its tokens by the concentrated-liquidity formulas.
    // The pool price: one seeded step, or to a given price; the position follows.
    void step(int n = 1);
    void move_to(double price);
    double price() const;

    std::map<std::string, double> wallet() const;
    Position position() const;
    // Finished tasks so far: swaps, mints, removes.
    std::size_t swaps() const;
    std::size_t mints() const;
    std::size_t removes() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
    std::unique_ptr<SimulatedAdapter> link;
};

}  // namespace brisq::test

/*
 * Builds a year-like statistics history straight in the database so that a restarted store has a
 * long past to load. history_size fixes how many orders, verticals and fundings to write, scaled
 * from a year either by thousandths or by an order count. write_history opens one inserter per
 * table and fills them all inside one transaction. It writes verticals with their volumes and
 * iterations first, then orders with their trades and junctions and the horizontals these open and
 * close, and last the fundings grouped into aggregates. Random figures come from a generator
 * seeded by the caller, so one seed repeats them.
 */
#pragma once

// A history of trading written straight into the ten statistics tables, for tests and benchmarks of
// the store over a long history: a restarted store loads it as a restarted robot would.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/database.hpp"
#include "core/uid.hpp"
#include "statistics/statistics.hpp"

namespace brisq::test {

using algo::universal::Statistics;

// A year: 730,000 orders with their trades, 73,000 verticals and 3,300 fundings.
constexpr std::int64_t year_orders = 730'000;
constexpr std::int64_t year_verticals = 73'000;
constexpr std::int64_t year_fundings = 3'300;
// The iteration block size: each written iteration records half of it opened and half closed.
constexpr double block = 1000.0;

struct history_size {
    // The floors of one vertical and three fundings, which both makers below keep too, make sure
    // write_history never divides by zero verticals or fundings.
    std::int64_t orders = 0, verticals = 1, fundings = 3;
};

// `share` thousandths of a year.
inline history_size history_of_share(std::int64_t share) {
    // For example, share 1 gives 730 orders, 73 verticals and max(3, 3) = 3 fundings; share 10
    // gives 7,300, 730 and 33.
    return {year_orders * share / 1000, std::max<std::int64_t>(1, year_verticals * share / 1000),
            std::max<std::int64_t>(3, year_fundings * share / 1000)};
}

// A year's proportions at `orders` orders.
inline history_size history_of_orders(std::int64_t orders) {
    // For example, 1,000 orders give 73,000 × 1,000 / 730,000 = 100 verticals and 3,300,000 /
    // 730,000 = 4 fundings, since integer division drops the fraction.
    return {orders, std::max<std::int64_t>(1, year_verticals * orders / year_orders),
            std::max<std::int64_t>(3, year_fundings * orders / year_orders)};
}

// One prepared INSERT of a table, its columns bound by position.
class inserter {
public:
    // The order of `columns` is the order in which row() must later pass its values.
    inserter(std::string const& table, std::vector<char const*> const& columns) {
        std::string names, marks;
        for (auto const* c : columns) {
            names += std::string(names.empty() ? "" : ", ") + c;
            marks += marks.empty() ? "?" : ", ?";
        }
        // For columns {"a", "b"} this yields "INSERT INTO t (a, b) VALUES (?, ?);".
        std::string const sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ");";
        // The statement is prepared on the shared database::db connection, so that connection must
        // be open before any inserter is built.
        sqlite3_prepare_v2(database::db::ptr(), sql.c_str(), -1, &s, nullptr);
    }
    // Copying is deleted so that only one owner finalizes the statement.
    ~inserter() { sqlite3_finalize(s); }
    inserter(inserter const&) = delete;
    inserter& operator=(inserter const&) = delete;

    template <class... V>
    void row(V const&... values) {
        // Reset lets the statement run again after the previous step; it leaves the old bindings
        // in place, so a row with fewer values than columns keeps the previous row's values in the
        // unbound positions.
        sqlite3_reset(s);
        int i = 0;
        (bind(++i, values), ...);
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(database::db::ptr()));
    }

private:
    void bind(int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
    // An int literal binds as a 64-bit integer through its own overload.
    void bind(int i, int v) { sqlite3_bind_int64(s, i, v); }
    void bind(int i, double v) { sqlite3_bind_double(s, i, v); }
    // SQLITE_TRANSIENT has SQLite copy the text, so the temporary strings that callers pass, such
    // as "X" + id, may die right after the bind.
    void bind(int i, std::string const& v) { sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
    sqlite3_stmt* s = nullptr;
};

// Turns a uid into the signed 64-bit form that sqlite3_bind_int64 takes for the integer id
// columns.
inline std::int64_t number(uid const& id) { return static_cast<std::int64_t>(id.as_number()); }

// The rows of a history of `size`, spread over the year that ends a second before `now`. Every
// order is filled, has one trade and one junction; every second order of a letter closes the leg
// the one before opened, so half the orders leave a round horizontal; each vertical has its two
// legs among the orders, is finalized and fills 40 % of an iteration's half block.
inline void write_history(history_size const& size, std::uint64_t seed, std::chrono::system_clock::time_point now) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> small(-1.0, 1.0);
    std::int64_t const orders_n = size.orders;
    std::int64_t const verticals_n = size.verticals;
    std::int64_t const fundings_n = size.fundings;
    auto const end_ms = statistics::ms_since_epoch(now) - 1000;
    auto const start_ms = end_ms - std::int64_t{365} * 24 * 3600 * 1000;
    // Orders are spaced evenly over the 365 days: at 730,000 orders, 31,536,000,000 ms / 730,000
    // gives 43,200 ms between orders. The max guards against zero orders.
    std::int64_t const step = (end_ms - start_ms) / std::max<std::int64_t>(orders_n, 1);

    // All ten tables are filled in one transaction and committed at the end.
    database::db::exec("BEGIN;");
    inserter orders(Statistics::ORDERS_TABLE_NAME,
                    {"id", "ord_id", "routine_id", "timestamp", "instrument", "symbol", "type", "side", "role", "state",
                     "result", "amount_plan", "price_plan", "amount_fact", "price_fact", "fee", "exchange", "slip",
                     "amount_plan_cont", "amount_fact_cont", "rpl"});
    inserter trades(Statistics::TRADES_TABLE_NAME,
                    {"id", "ext_ord_id", "int_ord_id", "routine_id", "timestamp", "instrument", "symbol", "side", "role",
                     "amount", "price", "fee", "exchange"});
    inserter horizontals(Statistics::HORIZONTALS_TABLE_NAME,
                         {"id", "date_open", "maturity", "instrument", "symbol", "side", "amount", "price_open",
                          "price_close", "fee_open", "fee_close", "usd_rate", "amount_cont", "profit", "exchange",
                          "revenue", "routine_ids", "revenue_src", "revenue_div_ast", "revenue_div_prc", "validation",
                          "affordable_div", "date_close"});
    inserter junctions(Statistics::OH_JUNCTIONS_TABLE_NAME, {"id", "horizontal_id", "int_ord_id", "order_share", "is_open"});
    inserter verticals(Statistics::VERTICALS_TABLE_NAME,
                       {"id", "no", "timestamp", "state", "result", "direction", "mode", "role_a", "role_b",
                        "price_plan_a", "price_plan_b", "price_fact_a", "price_fact_b", "amount", "fee_a", "fee_b",
                        "best_barrier", "usd_rate", "fee_usd", "finalized", "delta_plan", "delta_fact", "slip_a",
                        "slip_b", "profit", "category", "stable_coin_rate"});
    inserter iterations(Statistics::ITERATIONS_TABLE_NAME,
                        {"id", "timestamp", "state", "maturity", "direction", "profit_ab_fact", "profit_ba_fact",
                         "profit_ab_plan", "profit_ba_plan", "opened", "closed", "block_size"});
    inserter volumes(Statistics::VOLUMES_TABLE_NAME, {"id", "iteration", "vertical", "horizontal", "volume"});
    inserter fundings(Statistics::FUNDINGS_TABLE_NAME,
                      {"id", "timestamp", "funding_timestamp", "letter", "exchange", "ticker", "position_cont",
                       "position_usd", "usd_rate", "funding_cost_ast", "funding_cost_usd", "funding_rate_src",
                       "funding_rate_prf", "agg_id", "no"});
    inserter aggregates(Statistics::AGG_FUNDINGS_TABLE_NAME,
                        {"id", "no", "date_begin", "date_end", "state", "profit_usd", "profit_fr", "fundings_plan_a",
                         "fundings_plan_b", "fundings_plan_c", "fundings_fact_a", "fundings_fact_b", "fundings_fact_c"});

    // Verticals first: their legs are the first orders of their time.
    std::vector<uid> vertical_ids(static_cast<std::size_t>(verticals_n));
    // Each vertical owns a slot of orders, and its two legs are the first two orders of that slot;
    // at a full year 730,000 / 73,000 = 10, so vertical v's legs are orders 10v and 10v+1. The
    // floor of 2 leaves room for both legs.
    std::int64_t const orders_per_vertical = std::max<std::int64_t>(2, orders_n / verticals_n);
    uid iteration;
    std::int64_t iteration_ts = 0;
    int in_iteration = 0;
    for (std::int64_t v = 0; v < verticals_n; ++v) {
        auto const& id = vertical_ids[static_cast<std::size_t>(v)];
        // This is the timestamp of the vertical's first leg order.
        std::int64_t const ts = start_ms + v * orders_per_vertical * step;
        int const direction = v % 2 ? 1 : 2;
        verticals.row(number(id), v + 1, ts, 2, 2, direction, 1, 1, 2, 2500.0 + small(rng), 2501.0 + small(rng),
                      2500.0 + small(rng), 2501.0 + small(rng), 400.0, 0.5 + small(rng) * 0.1, 0.5 + small(rng) * 0.1,
                      small(rng), 1.0, 0.2, 1, small(rng), small(rng), small(rng), small(rng), small(rng), 1, 1.0);
        // Five verticals of 400 USD fill the two half blocks of one iteration.
        if (in_iteration == 0) {
            // A new iteration starts at every fifth vertical and takes the time of its first
            // vertical.
            iteration = uid();
            iteration_ts = ts;
        }
        // Each vertical puts 200 into its iteration's volumes, with no horizontal.
        volumes.row(number(uid()), number(iteration), number(id), std::int64_t{0}, 200.0);
        // The iteration row is written only once five verticals are in, so a trailing group of
        // fewer than five leaves volumes without an iteration; 73,000 verticals give exactly
        // 14,600 iterations.
        if (++in_iteration == 5) {
            iterations.row(number(iteration), iteration_ts, 2, 1, direction, small(rng), small(rng), small(rng),
                           small(rng), block / 2, block / 2, block);
            in_iteration = 0;
        }
    }

    // Orders alternate open and close per letter: A buys, A sells, B sells, B buys, ... The last
    // legs stay open.
    struct leg {
        // The horizontal that a letter currently has open, with its opening time.
        uid id;
        std::int64_t opened = 0;
        bool open = false;
    } legs[2];
    // Writes one horizontal row; closed == 0 marks a leg still open, which selects the other
    // maturity code and a zero close fee. The routine_ids column is a JSON array that holds the
    // leg's own id.
    auto write_leg = [&](leg const& l, int letter, double price, std::int64_t closed) {
        bool const round = closed != 0;
        horizontals.row(number(l.id), l.opened, round ? 1 : 2, letter,
                        std::string(letter == 1 ? "XBTUSD" : "BTC-USDT-SWAP"), letter == 1 ? 1 : 2, 400.0, price,
                        price + small(rng), 0.0001, round ? 0.0001 : 0.0, 2500.0, 2.0, small(rng) * 0.001,
                        letter == 1 ? 2 : 1, small(rng) * 0.001, "[\"" + l.id.as_string() + "\"]", 0.0, 0.0, 0.0, 0,
                        0.0, closed);
    };
    for (std::int64_t i = 0; i < orders_n; ++i) {
        std::int64_t const ts = start_ms + i * step;
        // Letters go in pairs: orders 0 and 1 are letter 1, orders 2 and 3 letter 2, orders 4 and
        // 5 letter 1 again.
        int const letter = 1 + static_cast<int>(i / 2 % 2);
        // Even orders open and odd ones close, but the last four all open; with 10 orders, orders
        // 6 to 9 open, so orders 7 and 9 replace their letter's leg.
        bool const opens = i % 2 == 0 || i + 4 >= orders_n;
        int const side = (letter == 1) == opens ? 1 : 2;
        std::int64_t const v = i / orders_per_vertical;
        // Only the two leg orders of a vertical's slot carry its id as routine, and only while v
        // is still within the verticals; every other order gets a new uid.
        bool const is_leg = i % orders_per_vertical < 2 && v < verticals_n;
        uid const routine = is_leg ? vertical_ids[static_cast<std::size_t>(v)] : uid();
        std::string const id = uid().as_string();
        std::string const symbol = letter == 1 ? "XBTUSD" : "BTC-USDT-SWAP";
        double const price = 2500.0 + small(rng) * 10;
        // Every order is filled in full: 200 planned and 200 done at the same price.
        orders.row(id, "X" + id, number(routine), ts, letter, symbol, 2, side, 2, 2, 1, 200.0, price, 200.0, price,
                   0.0001, letter == 1 ? 2 : 1, small(rng), 1.0, 1.0, small(rng) * 0.001);
        // The trade takes its order's "X" external id and comes 5 ms after the order.
        trades.row("T" + id, "X" + id, id, number(routine), ts + 5, letter, symbol, side, 2, 200.0, price, 0.0001,
                   letter == 1 ? 2 : 1);
        auto& l = legs[letter - 1];
        if (opens) {
            // An open leg is replaced only by the trailing opens; the replaced leg is written as
            // still open.
            if (l.open) write_leg(l, letter, price, 0);
            l = {uid(), ts, true};
        }
        // A closing order's junction points at the leg that the previous order of its letter
        // opened; uid(id) rebuilds the order's uid from its text.
        junctions.row(number(uid()), number(l.id), number(uid(id)), 1.0, opens ? 1 : 0);
        if (!opens) {
            // The closed leg is written once, as round, and its flag is cleared so the final loop
            // skips it.
            write_leg(l, letter, price, ts);
            l.open = false;
        }
    }
    for (int letter : {1, 2})
        if (legs[letter - 1].open) write_leg(legs[letter - 1], letter, 2500.0, 0);

    // Fundings of A, B and C every 8 hours, three to an aggregate.
    std::int64_t const funding_step = (end_ms - start_ms) / fundings_n;
    uid aggregate;
    for (std::int64_t f = 0; f < fundings_n; ++f) {
        std::int64_t const ts = start_ms + f * funding_step;
        int const letter = 1 + static_cast<int>(f % 3);
        // Each aggregate covers its three fundings, from the first one's time to two steps later,
        // and they point at it through agg_id; a last group may hold fewer than three.
        if (f % 3 == 0) {
            aggregate = uid();
            aggregates.row(number(aggregate), f / 3 + 1, ts, ts + 2 * funding_step, 1, small(rng), small(rng), 1.0,
                           1.0, 1.0, 1.0, 1.0, 1.0);
        }
        fundings.row(number(uid()), ts, ts, letter, letter, std::string(letter == 3 ? "ETHUSD" : "XBTUSD"),
                     small(rng) * 10, small(rng) * 1e4, 1.0, small(rng) * 1e-4, small(rng) * 0.25, small(rng) * 0.01,
                     small(rng) * 0.01, number(aggregate), f + 1);
    }
    // Nothing is visible to other connections until this commit.
    database::db::exec("COMMIT;");
}
}  // namespace brisq::test

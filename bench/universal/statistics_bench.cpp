#include <benchmark/benchmark.h>

#include "tests/statistics/statistics_rig.hpp"

namespace {

using namespace brisq;

// The harness runs its database without syncs; the robot's runs with synchronous=NORMAL.
void as_in_production() { database::db::exec("PRAGMA synchronous = NORMAL;"); }

// A store holding `orders` orders, half of them booked into horizontals, with a trade each. The
// booked ones alternate sides, so each leg stays a few orders long as a hedged position's does.
void fill(test::stats_rig& r, int orders) {
    for (int i = 0; i < orders; ++i) {
        std::string const id = "ORD" + std::to_string(100000 + i);
        r.h.clock.advance(std::chrono::milliseconds(1));  // one order a millisecond
        r.created(id, i % 2 ? Letter::A : Letter::B, (i / 4) % 2 ? OrderSide::SELL : OrderSide::BUY, 1 + i % 4);
        if (i % 2) r.finished(id, 1 + i % 4, 100.0 * (1 + i % 4));
        r.s->report_trade(r.trade("T" + id, id, 0.01, 1'700'000'000'000 + i));
    }
    r.cycle();
}

// The save pass of N modified orders: range(0) = N, range(1) = 1 for one transaction per pass,
// 0 for one autocommit per row.
void BM_StatisticsSavePass(benchmark::State& state) {
    test::stats_rig r;
    as_in_production();
    int const n = static_cast<int>(state.range(0));
    fill(r, n);
    r.s->save_in_one_transaction = state.range(1) == 1;
    auto const orders = r.s->orders_list();
    for (auto _ : state) {
        for (auto const& o : orders) o->setModifiedFlag();
        r.s->save_to_database();
    }
    state.counters["rows"] = n;
    state.SetLabel(state.range(1) == 1 ? "one transaction" : "autocommit per row");
}
BENCHMARK(BM_StatisticsSavePass)
    ->ArgsProduct({{1, 10, 100}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The cycle when nothing changed, over a store of range(0) orders (and as many trades).
void BM_StatisticsIdleCycle(benchmark::State& state) {
    test::stats_rig r;
    as_in_production();
    fill(r, static_cast<int>(state.range(0)));
    for (auto _ : state) r.s->routine();
}
BENCHMARK(BM_StatisticsIdleCycle)->Arg(100)->Arg(3000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The cycle when nothing changed, over range(0) finalized verticals (two filled legs each) that
// fill iterations of a 1000 USD block: the finalization walks them all every cycle.
void BM_StatisticsIdleCycleWithVerticals(benchmark::State& state) {
    test::stats_rig r;
    as_in_production();
    r.s->iteration_block->set(test::USD(1000));
    for (int i = 0; i < state.range(0); ++i) {
        uid const id;
        r.h.clock.advance(std::chrono::milliseconds(10));
        r.s->report_vertical_start(id, i % 2 ? TradeVerticalSignalDirection::AB : TradeVerticalSignalDirection::BA,
                                   test::USD(100), test::USD(101), TradeMode::FLAT,
                                   currency::Currency<currency::PTS>(0));
        for (auto letter : {Letter::A, Letter::B}) {
            auto const order = id.as_string() + (letter == Letter::A ? "A" : "B");
            r.created(order, letter, OrderSide::BUY, 1, 100, id);
            r.finished(order, 1, 100);
        }
        r.s->report_vertical_filled(id, 1.0, statistics::VerticalCategory::regular);
        r.cycle();
    }
    for (auto _ : state) r.s->routine();
    state.counters["iterations"] = static_cast<double>(r.s->iterations_list().size());
}
BENCHMARK(BM_StatisticsIdleCycleWithVerticals)->Arg(100)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

// The statistics store and the results module over a year of trading: the rows a year leaves in
// the ten tables are written straight into the database, then a new store loads them as a
// restarted robot would. Measured: the start-up load, the cycle when nothing happens, and the
// cycle in which one order is placed, filled and traded.
//
// range(0) is the share of a year in thousandths: 1000 holds 730,000 orders, 730,000 trades,
// 73,000 verticals and 3,300 fundings (with their horizontals, junctions, iterations, volumes and
// aggregates); 1 holds 730 orders, the size the year's figures are compared with.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <string>

#include "bench/universal/results_rig.hpp"
#include "messaging/events.hpp"
#include "tests/statistics/statistics_history.hpp"

namespace {

using namespace brisq;
using algo::universal::Results;
using algo::universal::Statistics;
using ms = std::chrono::milliseconds;
using test::block;

// The store restarted on a year of rows, and the results module reading it every cycle. One rig
// lives at a time and serves every benchmark of its share: building it is most of the run.
struct year_rig {
    test::stats_rig r;
    std::shared_ptr<Results> m;
    int orders = 0;

    explicit year_rig(std::int64_t share) {
        // The lists go out on the store's own thread; dropping them does not wait for it.
        r.flush_before_reading = false;
        database::db::exec("PRAGMA synchronous = NORMAL;");
        test::write_history(test::history_of_share(share), static_cast<std::uint64_t>(share),
                            r.h.clock.system_now());
        restart();
        r.s->iteration_block->set(test::USD(block));
        cycle();
        // The lists' texts are made once, at the first announcement after a start.
        order_and_trade();
        cycle();
        r.h.clear_bus();
    }
    ~year_rig() { m.reset(); }

    // A new process: a new Cloud, a store that loads every row, and the results module on it,
    // counting since the year began.
    void restart() {
        stop();
        r.restart();
        attach_results();
    }
    // The old process ends.
    void stop() {
        m.reset();
        r.s.reset();
    }
    void attach_results() {
        m = test::start_results(r);
        m->date_of_start_field->set(r.h.clock.system_now() - std::chrono::days(366));
    }
    void cycle() {
        r.s->routine();
        m->routine();
    }
    // One order placed and filled on A a millisecond after the last, and its trade.
    void order_and_trade() {
        r.h.clock.advance(ms(1));
        std::string const id = "NEW" + std::to_string(100000 + ++orders);
        r.created(id, Letter::A, orders % 2 ? OrderSide::BUY : OrderSide::SELL, 1.0, 2500.0);
        r.finished(id, 1.0, 2500.0, 2500.0);
        r.s->report_trade(r.trade("T" + id, id, 0.0001, statistics::ms_since_epoch(r.h.clock.system_now())));
    }
    void counters(benchmark::State& state) {
        state.counters["orders"] = static_cast<double>(r.s->orders_list().size());
        state.counters["trades"] = static_cast<double>(r.s->trades_list().size());
        state.counters["verticals"] = static_cast<double>(r.s->verticals_list().size());
        state.counters["fundings"] = static_cast<double>(r.s->fundings_list().size());
    }
};

// The last one is left to the end of the process: the harness's database folder goes first.
year_rig& rig(std::int64_t share) {
    static year_rig* held = nullptr;
    static std::int64_t held_share = -1;
    if (held_share != share) {
        delete held;
        held = new year_rig(share);
        held_share = share;
    }
    return *held;
}

void BM_StatisticsYearIdleCycle(benchmark::State& state) {
    auto& y = rig(state.range(0));
    for (auto _ : state) y.cycle();
    y.counters(state);
}

void BM_StatisticsYearOrderAndTradeCycle(benchmark::State& state) {
    auto& y = rig(state.range(0));
    for (auto _ : state) {
        y.order_and_trade();
        y.cycle();
        // The harness keeps every text published: dropped between cycles.
        state.PauseTiming();
        y.r.h.clear_bus();
        state.ResumeTiming();
    }
    y.counters(state);
}

// A restart: the store loading every row (the old one's end and the results module are not timed).
void BM_StatisticsYearStartupLoad(benchmark::State& state) {
    auto& y = rig(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        y.stop();
        state.ResumeTiming();
        y.r.restart();
        state.PauseTiming();
        y.attach_results();
        state.ResumeTiming();
    }
    y.counters(state);
}

// The cycle with one order and one trade while a dashboard asks, every 100 ms, for a verticals
// filter, a verticals page near the end, a fundings filter and a dump of every funding. The
// cycles are timed one by one: p50, p90 and p99 are reported as counters.
void BM_StatisticsYearCycleUnderRequests(benchmark::State& state) {
    auto& y = rig(state.range(0));
    auto const verticals = static_cast<std::int64_t>(y.r.s->verticals_list().size());
    auto request = [](int mt, std::string const& payload) {
        auto e = std::make_shared<messaging::raw_event>();
        e->mt = static_cast<messaging::mt>(mt);
        e->sender = "bench-dash";
        e->payload = payload;
        messaging::evloop::notify(e);
    };
    std::atomic<bool> done{false};
    std::thread dashboard([&] {
        std::string const page = std::to_string(std::max<std::int64_t>(0, verticals - 60)) + "\x1f" + "50";
        while (!done.load()) {
            request(messaging::ev_set_stats_verticals_filter::MT, "[]");
            request(messaging::ev_request_stats_verticals_data_page::MT, page);
            request(messaging::ev_set_stats_fundings_filter::MT, "[]");
            request(messaging::ev_request_stats_fundings_dump::MT, "");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<double> us;
    for (auto _ : state) {
        auto const t0 = std::chrono::steady_clock::now();
        y.order_and_trade();
        y.cycle();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        state.PauseTiming();
        y.r.h.clear_bus();
        state.ResumeTiming();
    }
    done = true;
    dashboard.join();
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us.empty() ? 0.0 : us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
    state.counters["p50_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = us.empty() ? 0.0 : us.back();
    y.counters(state);
}

// Share by share, so that each rig is built once.
int const registered = [] {
    for (std::int64_t share : {1, 10, 100, 1000}) {
        benchmark::RegisterBenchmark("BM_StatisticsYearIdleCycle", BM_StatisticsYearIdleCycle)
            ->Arg(share)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_StatisticsYearOrderAndTradeCycle", BM_StatisticsYearOrderAndTradeCycle)
            ->Arg(share)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_StatisticsYearCycleUnderRequests", BM_StatisticsYearCycleUnderRequests)
            ->Arg(share)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(3.0);
        benchmark::RegisterBenchmark("BM_StatisticsYearStartupLoad", BM_StatisticsYearStartupLoad)
            ->Arg(share)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    return 0;
}();

}  // namespace

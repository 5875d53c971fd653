// The orders automaton's cycle cost with live tasks, and how long a pushed task takes to reach
// the adapter as PlaceOrder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/algo/universal/automaton_rig.hpp"

namespace brisq::test {
namespace {

// One pass over n tasks whose orders rest on the exchange: nothing changes, nothing is sent.
void AutomatonPassWithLiveTasks(benchmark::State& state) {
    automaton_rig r;
    auto const n = static_cast<int>(state.range(0));
    std::vector<std::shared_ptr<algo::OrderTask>> tasks;
    for (int i = 0; i < n; ++i) {
        auto const letter = static_cast<Letter>(1 + i % 4);
        tasks.push_back(r.push(r.task(letter, OrderType::LIMIT, i % 2 ? OrderSide::BUY : OrderSide::SELL, 1)));
    }
    r.pass();
    for (auto const& t : tasks) r.accept(t, "E");
    r.pass();
    for (auto const& t : tasks)
        if (t->state != algo::OrderTaskState::LIVE) state.SkipWithError("a task is not live");
    for (auto _ : state) r.automaton->routine();
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(AutomatonPassWithLiveTasks)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// From push_order_task through the automaton's pass and the client's automaton thread to the
// frame read at the simulated adapter, over TLS on 127.0.0.1.
void PushToPlaceOrder(benchmark::State& state) {
    automaton_rig r(true);
    auto* adapter = r.link->adapter.get();
    std::vector<double> micros;
    std::size_t placed = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        r.push(r.task(Letter::B, OrderType::MARKET, OrderSide::BUY, 1));
        r.automaton->routine();
        ++placed;
        while (adapter->frames(ipn::adapters::PlaceOrder::topic).size() < placed) std::this_thread::yield();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}
BENCHMARK(PushToPlaceOrder)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brisq::test

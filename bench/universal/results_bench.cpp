#include <benchmark/benchmark.h>

#include "bench/universal/results_rig.hpp"

namespace {

using namespace brisq;
using algo::universal::Results;

// A cycle over a store of range(0) orders, half of them booked into horizontals of A (sides
// alternate, so legs stay short as a hedged position's do).
void BM_ResultsCycle(benchmark::State& state) {
    test::stats_rig r;
    int const n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) {
        std::string const id = "ORD" + std::to_string(100000 + i);
        r.h.clock.advance(std::chrono::milliseconds(1));  // one order a millisecond
        r.created(id, i % 2 ? Letter::A : Letter::B, (i / 4) % 2 ? OrderSide::SELL : OrderSide::BUY, 1 + i % 4);
        if (i % 2) r.finished(id, 1 + i % 4, 100.0 * (1 + i % 4));
    }
    auto m = test::start_results(r);
    m->routine();
    for (auto _ : state) m->routine();
    state.counters["orders"] = n;
}
BENCHMARK(BM_ResultsCycle)->Arg(100)->Arg(3000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

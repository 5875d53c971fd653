#include <benchmark/benchmark.h>

#include <chrono>

#include "algo/universal/load_graph.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using brisq::algo::universal::LoadGraph;

// routine_main() at 100 cycles a second, with a full window of 120 seconds: one count per
// cycle and a rebuilt text at the first cycle of each second.
void BM_LoadGraphCycle(benchmark::State& state) {
    brisq::test::module_harness h;
    auto m = h.make<LoadGraph>();
    h.start(m);
    for (int i = 0; i < 121 * 100; ++i) {
        m->routine_main();
        h.clock.advance(std::chrono::milliseconds(10));
    }
    for (auto _ : state) {
        m->routine_main();
        h.clock.advance(std::chrono::milliseconds(10));
    }
}
BENCHMARK(BM_LoadGraphCycle);

}  // namespace

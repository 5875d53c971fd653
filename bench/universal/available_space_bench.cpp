#include <benchmark/benchmark.h>

#include <chrono>

#include "algo/universal/available_space.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using brisq::algo::universal::AvailableSpace;

// A cycle between two measurements: the time stamp and the check of the next measurement.
void BM_AvailableSpaceCycle(benchmark::State& state) {
    brisq::test::module_harness h;
    auto m = h.make<AvailableSpace>();
    h.start(m);
    m->routine();  // the first cycle measures
    for (auto _ : state) {
        h.clock.advance(std::chrono::microseconds(10));
        m->routine();
    }
}
BENCHMARK(BM_AvailableSpaceCycle);

}  // namespace

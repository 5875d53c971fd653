#include "bench/universal/ruverudu_hh_fixture.hpp"

using brisq::bench::routine;
// Most cycles: not yet the next second.
BENCHMARK_TEMPLATE(routine, &brisq::test::hh_modules::snapshot)->Name("ruverudu_snapshot_routine");

namespace {

// The cycle that writes a sample: three rows in one transaction.
void ruverudu_snapshot_sample(benchmark::State& state) {
    brisq::bench::hh_steady m;
    for (auto _ : state) {
        m.h.clock.advance(std::chrono::seconds(1));
        m.snapshot->routine();
    }
}
BENCHMARK(ruverudu_snapshot_sample);

}  // namespace

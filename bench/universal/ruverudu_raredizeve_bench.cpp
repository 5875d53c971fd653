#include "bench/universal/ruverudu_hh_fixture.hpp"

using brisq::bench::routine;
BENCHMARK_TEMPLATE(routine, &brisq::test::hh_modules::liquidity)->Name("ruverudu_raredizeve_routine");

namespace {

// The four HH modules of one cycle here together.
void ruverudu_hh_cycle(benchmark::State& state) {
    brisq::bench::hh_steady m;
    for (auto _ : state) m.cycle();
}
BENCHMARK(ruverudu_hh_cycle);

}  // namespace

#include "bench/universal/ruverudu_hh_fixture.hpp"

namespace {

// Switched on and monitoring a hedge that is right (0.3 WETH in blocks of 1: a short of 1);
// each step also hands the moving setting to client A, which drops it while offline.
void ruverudu_hedger_routine(benchmark::State& state) {
    brisq::bench::hh_steady m;
    m.a->operative.set(true);
    m.a->position.set(-1.0);
    m.hedger->block_size->set(1.0);
    m.hedger->switch_on->set(true);
    m.hedger->routine();
    for (auto _ : state) m.hedger->routine();
    if (m.hedger->status->get() != "Monitoring") state.SkipWithError("the hedger is not monitoring");
}
BENCHMARK(ruverudu_hedger_routine);

}  // namespace

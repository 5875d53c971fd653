#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/algo/universal/adjust_position_c_rig.hpp"

namespace {

using namespace brisq;

// One step while a run counts down its delay: the elapsed time, the timer and the status.
void BM_AdjustPositionCCountdown(benchmark::State& state) {
    test::adjust_c_run_rig r;
    r.m->delay_field->set(std::chrono::seconds(3600));
    r.nt->set(50.0);
    r.cycle();
    for (auto _ : state) r.m->routine();
}
BENCHMARK(BM_AdjustPositionCCountdown)->Unit(benchmark::kMicrosecond);

// One step while monitoring with |NT C| outside the band.
void BM_AdjustPositionCMonitoring(benchmark::State& state) {
    test::adjust_c_run_rig r;
    r.nt->set(500.0);
    for (auto _ : state) r.m->routine();
}
BENCHMARK(BM_AdjustPositionCMonitoring)->Unit(benchmark::kMicrosecond);

}  // namespace

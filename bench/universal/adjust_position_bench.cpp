#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/algo/universal/adjust_position_rig.hpp"

namespace {

using namespace brisq;

// One step while a run counts down its delay: every band, limit and idle test, and the timer.
void BM_AdjustPositionCountdown(benchmark::State& state) {
    test::adjust_rig r;
    r.m->delay_field->set(std::chrono::seconds(3600));
    r.nt->set(50.0);
    r.cycle();
    for (auto _ : state) r.m->routine();
}
BENCHMARK(BM_AdjustPositionCountdown)->Unit(benchmark::kMicrosecond);

// One step while idle with |NT| outside the band.
void BM_AdjustPositionIdle(benchmark::State& state) {
    test::adjust_rig r;
    r.nt->set(500.0);
    for (auto _ : state) r.m->routine();
}
BENCHMARK(BM_AdjustPositionIdle)->Unit(benchmark::kMicrosecond);

}  // namespace

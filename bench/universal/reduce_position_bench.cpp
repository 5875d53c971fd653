#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/algo/universal/ld_action_rig.hpp"

namespace {

using namespace brisq;

// One step while idle on rung 4 with the limits reached: the trigger tests.
void BM_ReducePositionIdle(benchmark::State& state) {
    test::ld_action_rig r;
    r.margin_ratio(test::ld_action_rig::REDUCE);
    r.cycle();
    for (auto _ : state) r.reduce->routine();
}
BENCHMARK(BM_ReducePositionIdle)->Unit(benchmark::kMicrosecond);

// One step while a run counts down its delay.
void BM_ReducePositionCountdown(benchmark::State& state) {
    test::ld_action_rig r;
    r.only(true, false, false);
    r.reduce->attempts_max_field->set(1);
    r.reduce->total_max_field->set(1);
    r.reduce->delay_field->set(std::chrono::seconds(3600));
    r.margin_ratio(test::ld_action_rig::REDUCE);
    r.cycle();
    for (auto _ : state) r.reduce->routine();
}
BENCHMARK(BM_ReducePositionCountdown)->Unit(benchmark::kMicrosecond);

}  // namespace

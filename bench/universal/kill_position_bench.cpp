#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/algo/universal/ld_action_rig.hpp"

namespace {

using namespace brisq;

// One step while idle on rung 5 with the limits reached: the trigger tests.
void BM_KillPositionIdle(benchmark::State& state) {
    test::ld_action_rig r;
    r.margin_ratio(test::ld_action_rig::KILL);
    r.cycle();
    for (auto _ : state) r.kill->routine();
}
BENCHMARK(BM_KillPositionIdle)->Unit(benchmark::kMicrosecond);

// One step while a run counts down its delay.
void BM_KillPositionCountdown(benchmark::State& state) {
    test::ld_action_rig r;
    r.only(false, true, false);
    r.kill->attempts_max_field->set(1);
    r.kill->total_max_field->set(1);
    r.kill->delay_field->set(std::chrono::seconds(3600));
    r.margin_ratio(test::ld_action_rig::KILL);
    r.cycle();
    for (auto _ : state) r.kill->routine();
}
BENCHMARK(BM_KillPositionCountdown)->Unit(benchmark::kMicrosecond);

}  // namespace

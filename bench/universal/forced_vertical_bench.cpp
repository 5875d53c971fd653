#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/algo/universal/ld_action_rig.hpp"

namespace {

using namespace brisq;

// One step while the unit state is not "forced vertical": the mode, state and symbol tests.
void BM_ForcedVerticalIdle(benchmark::State& state) {
    test::ld_action_rig r;
    for (auto _ : state) r.fv->routine();
}
BENCHMARK(BM_ForcedVerticalIdle)->Unit(benchmark::kMicrosecond);

// One step while a run counts down its delay: the state and symbol tests and the timer.
void BM_ForcedVerticalCountdown(benchmark::State& state) {
    test::ld_action_rig r;
    r.only(false, false, true);
    r.fv->delay_field->set(std::chrono::seconds(3600));
    r.margin_ratio(test::ld_action_rig::FORCED_VERTICAL);
    r.cycle();
    for (auto _ : state) r.fv->routine();
}
BENCHMARK(BM_ForcedVerticalCountdown)->Unit(benchmark::kMicrosecond);

}  // namespace

#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/algo/universal/correction_rig.hpp"

namespace {

using namespace brisq;

// One step of both instances while "AB" counts down its delay (arming checks, the armed
// checks, the timer) and "C" stays idle below its threshold.
void BM_CorrectionCountdown(benchmark::State& state) {
    test::correction_rig r;
    r.h.send(225, std::string("AB") + '\x1F' + "3600");
    r.nt_ab->set(150.0);
    r.ab->routine();
    for (auto _ : state) {
        r.ab->routine();
        r.c->routine();
    }
}
BENCHMARK(BM_CorrectionCountdown)->Unit(benchmark::kMicrosecond);

// One step of both instances while idle.
void BM_CorrectionIdle(benchmark::State& state) {
    test::correction_rig r;
    for (auto _ : state) {
        r.ab->routine();
        r.c->routine();
    }
}
BENCHMARK(BM_CorrectionIdle)->Unit(benchmark::kMicrosecond);

}  // namespace

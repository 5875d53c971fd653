#include <benchmark/benchmark.h>

#include "tests/algo/universal/verticals_rig.hpp"

namespace {

using namespace brisq;
using namespace brisq::test::verticals;

// The cycle of most cycles: both instruments known (the close limit is computed) and no signal.
void BM_VerticalsCycleIdle(benchmark::State& state) {
    verticals_rig r;
    r.instrument(*r.la, ContractType::LINEAR);
    r.instrument(*r.lb, ContractType::INVERSE);
    r.field<USD>("sym:upl:best:a:usd")->set(USD(-500.0));
    r.field<USD>(U::Positions::FIELD_ENTRY_PRICE + "A")->set(USD(90.0));
    r.signal(Direction::NONE, 0.0);
    for (auto _ : state) r.v->routine();
    benchmark::DoNotOptimize(r.v->close_limit->get());
}
BENCHMARK(BM_VerticalsCycleIdle)->Unit(benchmark::kMicrosecond);

// A placed vertical waiting for both legs, which rest on the books.
void BM_VerticalsCycleWaitingForLegs(benchmark::State& state) {
    verticals_rig r;
    r.instrument(*r.la, ContractType::LINEAR);
    r.instrument(*r.lb, ContractType::LINEAR);
    r.signal(Direction::AB, 1000.0);
    r.cycle();
    r.automaton->routine();
    for (auto _ : state) r.v->routine();
    if (r.v->state() != Verticals::STATE_WAITING) state.SkipWithError("the vertical is not waiting for its legs");
}
BENCHMARK(BM_VerticalsCycleWaitingForLegs)->Unit(benchmark::kMicrosecond);

}  // namespace

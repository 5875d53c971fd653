#include <benchmark/benchmark.h>

#include "algo/universal/account_balancing.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/liquidation_distance.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using brisq::Exchange;
using brisq::Letter;
using namespace brisq::algo::universal;
using USD = brisq::currency::Currency<brisq::currency::USD>;

// Thresholds 10, 20, 30 and 40 %: every rung of the ladder is reachable.
void ordered_thresholds(LDThresholdFields const& t) {
    t.close_only->set(40);
    t.forced_vertical->set(30);
    t.reduce_position->set(20);
    t.kill_position->set(10);
}

// One routine() of a Bitmex long whose mark price moves each cycle, so the distance, its
// relative form and the letter's rung are all computed and announced.
void BM_LiquidationDistanceCycle(benchmark::State& state) {
    brisq::test::module_harness h;
    auto* a = h.offline_client(Letter::A);
    auto* b = h.offline_client(Letter::B);
    auto k = h.make<K>();
    auto price = h.make<GenSamPrice>(a, b);
    auto ladder = h.make<LiquidationDistanceState>(a, b);
    auto m = h.make<LiquidationDistance>(a);
    h.start(m);
    price->price_field->set(30000.0);
    ordered_thresholds(ladder->thresholds);
    a->exchange.set(Exchange::BITMEX);
    a->position.set(5.0);
    a->liquidation_price.set(USD(27000));
    a->margin_equity.set(USD(2000));
    a->locked_margin.set(USD(1000));
    bool flip = false;
    for (auto _ : state) {
        a->mark_price.set((flip = !flip) ? 30000.0 : 30001.0);
        m->routine();
    }
}
BENCHMARK(BM_LiquidationDistanceCycle);

// One routine() of the unit ladder on OKX with the ratio moving between two rungs.
void BM_LiquidationDistanceStateCycle(benchmark::State& state) {
    brisq::test::module_harness h;
    auto* a = h.offline_client(Letter::A);
    auto* b = h.offline_client(Letter::B);
    auto alarms = h.make<AlarmSettings>();
    auto balancing = h.make<AccountBalancing>(a, b);
    auto m = h.make<LiquidationDistanceState>(a, b);
    h.start(m);
    ordered_thresholds(m->thresholds);
    a->exchange.set(Exchange::OKX);
    b->exchange.set(Exchange::OKX);
    b->maintenance_margin_ratio.set(200.0);
    bool flip = false;
    for (auto _ : state) {
        balancing->maintenance_margin_ratio->set((flip = !flip) ? 150.0 : 130.0);
        m->routine();
    }
}
BENCHMARK(BM_LiquidationDistanceStateCycle);

}  // namespace

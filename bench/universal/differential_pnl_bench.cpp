/*
 * Times one guard cycle of DifferentialPNL after registering, in the harness cloud, every sibling
 * field the setup gives it: per-letter positions and their CV and CS fields, three USD rates, K,
 * the maximum position and the flag hysteresis. A's and B's books are 10 apart (64250 and 64260,
 * 20 levels a side), and C gets no book. One routine() runs before the timed loop, so the timing
 * covers only later cycles.
 */
#include <benchmark/benchmark.h>

#include <memory>

#include "adapters/client.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/differential_pnl.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/usd_rate.hpp"
#include "bench/universal/bench_books.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using namespace brisq;
using algo::universal::DifferentialPNL;
using USD = currency::Currency<currency::USD>;
using CONT = currency::Currency<currency::CONT>;
using ASSET = currency::Currency<currency::ASSET>;

// A guard cycle on books of 20 levels a side whose positions do not move (no rebase).
void BM_DifferentialPNLCycle(benchmark::State& state) {
    test::module_harness h;
    namespace u = algo::universal;
    // Generic lambda that registers a field of the value's own type with default v. The trailing
    // false, nullptr, nullptr are passed the same way for every key.
    auto reg = [&]<class T>(std::string const& key, T v) { h.cloud->register_field<T>(key, v, false, nullptr, nullptr); };
    // Keys are built by appending the letter, e.g. FIELD_POSITION_USD + "A".
    for (std::string const l : {"A", "B"}) {
        reg(u::Positions::FIELD_POSITION_USD + l, USD(1000.0));
        reg(u::Positions::FIELD_POSITION + l, CONT(0.0));
        reg(u::Positions::FIELD_CV + l, USD(1.0));
        reg(u::Positions::FIELD_CS + l, ASSET(1.0));
    }
    for (auto const* key : {&u::UsdRate::FIELD_USD_RATE_AB, &u::UsdRate::FIELD_USD_RATE_C, &u::UsdRate::FIELD_STABLE_COIN_RATE})
        reg(*key, 1.0);
    reg(u::K::FIELD_K, 1000);
    reg(u::K::FIELD_MAX_POSITION, USD(50000.0));
    reg(u::AlarmSettings::FIELD_FLAG_HYSTERESIS, 10);
    auto* a = h.offline_client(Letter::A);
    auto* b = h.offline_client(Letter::B);
    auto* c = h.offline_client(Letter::C);
    a->orderbook.set(bench::deep_book(64250.0, 20));
    b->orderbook.set(bench::deep_book(64260.0, 20));
    // The two nullptr arguments take the places where the equalization benchmark passes the symbol
    // states.
    auto m = h.make<DifferentialPNL>(a, b, c, nullptr, nullptr);
    h.start(m);
    m->routine();
    for (auto _ : state) m->routine();
}
BENCHMARK(BM_DifferentialPNLCycle);

}  // namespace

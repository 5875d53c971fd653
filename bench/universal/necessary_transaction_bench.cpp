/*
 * Times one "AB" NecessaryTransaction step. A is linked with a quanto ETH instrument, B is linked
 * with an inverse BTC one, and C is offline. USD positions start at 1000 for A, -1200 for B and 0
 * for C, with hysteresis 20 and a repeat interval of 60 s. The three "bench:" fields are started
 * together with the module.
 */
#include <benchmark/benchmark.h>

#include <chrono>

#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/positions.hpp"
#include "tests/algo/universal/account_support.hpp"

namespace {

using namespace brisq;
using USD = currency::Currency<currency::USD>;

// One "AB" step with a hedged pair whose positions move every cycle, so both texts are rebuilt
// and stored each time.
void BM_NecessaryTransactionCycle(benchmark::State& state) {
    test::module_harness h;
    auto& a = h.linked_client(Letter::A);
    auto& b = h.linked_client(Letter::B);
    test::give_instrument(a, ContractType::QUANTO, "ETH");
    test::give_instrument(b, ContractType::INVERSE, "BTC");
    auto pos_a = test::sibling_field<USD>(h, algo::universal::Positions::FIELD_POSITION_USD + "A", USD(1000.0));
    test::sibling_field<USD>(h, algo::universal::Positions::FIELD_POSITION_USD + "B", USD(-1200.0));
    test::sibling_field<USD>(h, algo::universal::Positions::FIELD_POSITION_USD + "C", USD(0.0));
    test::sibling_field<int>(h, algo::universal::AlarmSettings::FIELD_FLAG_HYSTERESIS, 20);
    test::sibling_field<std::chrono::seconds>(h, algo::universal::AlarmSettings::FIELD_REPEAT_INTERVAL,
                                              std::chrono::seconds(60));
    // These keys are handed to h.start with nt, along with the lo and up handles below.
    auto hedge = test::sibling_field<USD>(h, "bench:hedge", USD(150.0));
    auto lo = test::sibling_field<USD>(h, "bench:lo", USD(10.0));
    auto up = test::sibling_field<USD>(h, "bench:up", USD(500.0));
    auto nt = h.make<algo::universal::NecessaryTransaction>("AB", a.client.get(), b.client.get(),
                                                            h.offline_client(Letter::C));
    h.start(nt, hedge, lo, up);
    double p = 1000.0;
    for (auto _ : state) {
        // Sawtooth: the first cycle sets 1000.37, and p then climbs by 0.37 per cycle to 1100.27.
        // Because that exceeds 1100, the next value is 1000, so the pattern repeats every 272
        // cycles.
        p = p > 1100.0 ? 1000.0 : p + 0.37;
        pos_a->set(USD(p));
        nt->routine();
    }
}
BENCHMARK(BM_NecessaryTransactionCycle)->Unit(benchmark::kMicrosecond);

}  // namespace

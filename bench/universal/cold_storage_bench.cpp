/*
 * Times one ColdStorage cycle on a quanto ETH client A and an inverse BTC client B, with both
 * automatic hedge amounts on and the rates and equity marks held fixed.
 */
#include <benchmark/benchmark.h>

#include "algo/universal/account.hpp"
#include "algo/universal/cold_storage.hpp"
#include "algo/universal/usd_rate.hpp"
#include "tests/algo/universal/account_support.hpp"

namespace {

using namespace brisq;
using ASSET = currency::Currency<currency::ASSET>;

// Both automatic amounts computed in every cycle.
void BM_ColdStorageCycle(benchmark::State& state) {
    test::module_harness h;
    auto& a = h.linked_client(Letter::A);
    auto& b = h.linked_client(Letter::B);
    test::give_instrument(a, ContractType::QUANTO, "ETH");
    test::give_instrument(b, ContractType::INVERSE, "BTC");
    test::sibling_field<double>(h, algo::universal::UsdRate::FIELD_USD_RATE_AB, 60000.0);
    test::sibling_field<double>(h, algo::universal::UsdRate::FIELD_USD_RATE_C, 3000.0);
    // Equity marks of 1.5 on A and 0.5 on B, which are never changed.
    test::sibling_field<ASSET>(h, algo::universal::Account::FIELD_EQ_MARK_A, ASSET(1.5));
    test::sibling_field<ASSET>(h, algo::universal::Account::FIELD_EQ_MARK_B, ASSET(0.5));
    auto cold = h.make<algo::universal::ColdStorage>(a.client.get(), b.client.get());
    h.start(cold);
    cold->hedge_ab_auto->set(true);
    cold->hedge_c_auto->set(true);
    // One cycle is run before timing, so the timed cycles all see the same inputs.
    cold->routine();
    for (auto _ : state) cold->routine();
}
BENCHMARK(BM_ColdStorageCycle)->Unit(benchmark::kMicrosecond);

}  // namespace

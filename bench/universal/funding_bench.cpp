/*
 * Times Funding's routine with both clients holding 100 contracts and funding rates of 0.01 % and
 * 0.02 %. CV is 10 USD on A and B, K is 1000, and the generated price and AB USD rate are both
 * 50000. The calculation is switched on, and the t40 window is set to mode 0 with max 100.
 */
#include <benchmark/benchmark.h>

#include "algo/universal/funding.hpp"
#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/usd_rate.hpp"
#include "tests/algo/universal/account_support.hpp"

namespace {

using namespace brisq;
using USD = currency::Currency<currency::USD>;

// Both legs reported, the calculation on, four-hour windows with linear weights: the weights
// move every second, so a cycle sets fields as it would in production.
void BM_FundingCycle(benchmark::State& state) {
    test::module_harness h;
    auto* a = h.offline_client(Letter::A);
    auto* b = h.offline_client(Letter::B);
    test::sibling_field<USD>(h, algo::universal::Positions::FIELD_CV + "A", USD(10.0));
    test::sibling_field<USD>(h, algo::universal::Positions::FIELD_CV + "B", USD(10.0));
    test::sibling_field<int>(h, algo::universal::K::FIELD_K, 1000);
    auto price = test::sibling_field<double>(h, algo::universal::GenSamPrice::FIELD_GEN_SAM_PRICE, 50000.0);
    auto rate = test::sibling_field<double>(h, algo::universal::UsdRate::FIELD_USD_RATE_AB, 50000.0);
    auto f = h.make<algo::universal::Funding>(a, b);
    // The price and rate handles are passed with f so that both are started alongside it.
    h.start(f, price, rate);
    for (auto* c : {a, b}) {
        c->first_funding_rate.set(currency::Currency<currency::PERCENT>(0.01));
        c->second_funding_rate.set(currency::Currency<currency::PERCENT>(0.02));
        c->position.set(currency::Currency<currency::CONT>(100.0));
    }
    f->calculate_field->set(true);
    f->t40.mode->set(algo::funding_mode{0});
    f->t40.max->set(100);
    // The one-second clock advance is inside the loop, so it is timed with the routine, and each
    // cycle sees a new time.
    for (auto _ : state) {
        h.clock.advance(std::chrono::seconds(1));
        f->routine();
    }
}
BENCHMARK(BM_FundingCycle)->Unit(benchmark::kMicrosecond);

}  // namespace

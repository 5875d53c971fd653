/*
 * Times one BCD cycle with all three values on automatic while the taker fee sum it reads changes
 * each cycle.
 */
#include <benchmark/benchmark.h>

#include "algo/universal/bcd.hpp"
#include "algo/universal/fees.hpp"
#include "tests/algo/universal/account_support.hpp"

namespace {

using namespace brisq;
using NPTS = currency::Currency<currency::NPTS>;

// All three values automatic, with a fee sum that moves every cycle.
void BM_BCDCycle(benchmark::State& state) {
    test::module_harness h;
    auto sum = test::sibling_field<NPTS>(h, algo::universal::Fees::FIELD_TAKER_FEE_SUM, NPTS(0.0012));
    auto bcd = h.make<algo::universal::BCD>();
    h.start(bcd);
    // Switches every auto flag after start.
    for (auto const& f : {bcd->auto_field, bcd->ab_add_auto_field, bcd->ba_add_auto_field}) f->set(true);
    double fee = 0.0012;
    for (auto _ : state) {
        // The fee rises by 1e-8 from 0.0012 and wraps once past 0.002, which takes 80,000 cycles.
        fee = fee > 0.002 ? 0.0012 : fee + 0.00000001;
        sum->set(NPTS(fee));
        bcd->routine();
    }
}
BENCHMARK(BM_BCDCycle)->Unit(benchmark::kMicrosecond);

}  // namespace

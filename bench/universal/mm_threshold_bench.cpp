/*
 * Times MM_Threshold's routine with both letters' USD positions at -3000 and the AB necessary
 * transaction at 150. Both thresholds are set to 3200, and one untimed routine precedes the loop.
 */
#include <benchmark/benchmark.h>

#include "algo/universal/mm_threshold.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/positions.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using namespace brisq;
using algo::universal::MM_Threshold;
using USD = currency::Currency<currency::USD>;

// A cycle whose estimates and flag do not change.
void BM_MMThresholdCycle(benchmark::State& state) {
    test::module_harness h;
    // letter is a const char*, appended to the std::string key to give one key per letter.
    for (auto const* letter : {"A", "B"})
        h.cloud->register_field<USD>(algo::universal::Positions::FIELD_POSITION_USD + letter, USD(-3000.0), false,
                                     nullptr, nullptr);
    h.cloud->register_field<USD>(algo::universal::NecessaryTransaction::FIELD_NT + "AB", USD(150.0), false, nullptr,
                                 nullptr);
    auto m = h.make<MM_Threshold>();
    h.start(m);
    m->threshold_a_field->set(USD(3200.0));
    m->threshold_b_field->set(USD(3200.0));
    m->routine();
    for (auto _ : state) m->routine();
}
BENCHMARK(BM_MMThresholdCycle);

}  // namespace

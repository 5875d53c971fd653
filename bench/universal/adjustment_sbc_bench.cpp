/*
 * Times one AdjustmentSBC cycle on B in automatic mode, with a price that keeps moving; a warm-up
 * fills its window of 61 records before timing starts.
 */
#include <benchmark/benchmark.h>

#include <chrono>

#include "algo/universal/adjustment_sbc.hpp"
#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/positions.hpp"
#include "tests/algo/universal/account_support.hpp"

namespace {

using namespace brisq;
using USD = currency::Currency<currency::USD>;

// Automatic mode with a full window: 61 records summed every cycle, ten cycles a second.
void BM_AdjustmentSBCCycle(benchmark::State& state) {
    test::module_harness h;
    auto* b = h.offline_client(Letter::B);
    auto price = test::sibling_field<double>(h, algo::universal::GenSamPrice::FIELD_GEN_SAM_PRICE, 100.0);
    test::sibling_field<USD>(h, algo::universal::Positions::FIELD_POSITION_USD + "B", USD(2000.0));
    auto m = h.make<algo::universal::AdjustmentSBC>(b);
    h.start(m, price);
    m->auto_field->set(true);
    m->limit_field->set(100.0);
    m->npts_per_adj_field->set(1.0);
    m->npts_per_price_change_field->set(1.0);
    m->npts_per_pos_field->set(1.0);
    m->b_max_pos_field->set(10000.0);
    // 610 cycles of 100 ms make 61 s of history; the price steps through 100 to 106 and repeats.
    for (int i = 0; i < 610; ++i) {
        h.clock.advance(std::chrono::milliseconds(100));
        price->set(100.0 + i % 7);
        m->routine();
    }
    int i = 0;
    // The timed cycles keep the same 100 ms step and the same seven-price pattern.
    for (auto _ : state) {
        h.clock.advance(std::chrono::milliseconds(100));
        price->set(100.0 + (++i % 7));
        m->routine();
    }
}
BENCHMARK(BM_AdjustmentSBCCycle)->Unit(benchmark::kMicrosecond);

}  // namespace

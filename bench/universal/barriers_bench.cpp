/*
 * Times one Barriers cycle over a table of ten rows per direction, with BCD additions, funding
 * results and an SBC adjustment as sibling fields. range(0) picks whether the A funding result
 * moves every cycle or stays still.
 */
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "algo/universal/adjustment_sbc.hpp"
#include "algo/universal/barriers.hpp"
#include "algo/universal/bcd.hpp"
#include "algo/universal/funding.hpp"
#include "algo/universal/trade_mode.hpp"
#include "tests/algo/universal/account_support.hpp"

namespace {

using namespace brisq;
using NPTS = currency::Currency<currency::NPTS>;

// Ten rows a side. Moving: the funding results move every cycle, so every row's thresholds
// change and are published; steady: nothing moves, the common case.
void BM_BarriersCycle(benchmark::State& state) {
    // range(0) 1 moves the funding result, 0 keeps every input still.
    bool const moving = state.range(0) != 0;
    test::module_harness h;
    auto mode = test::sibling_field<brisq::TradeMode>(h, algo::universal::TradeMode::FIELD_TRADE_MODE,
                                                      brisq::TradeMode::VOLATILE);
    auto ab_add = test::sibling_field<NPTS>(h, algo::universal::BCD::FIELD_BCD_AB_ADD, NPTS(0.5));
    auto ba_add = test::sibling_field<NPTS>(h, algo::universal::BCD::FIELD_BCD_BA_ADD, NPTS(0.25));
    auto fa = test::sibling_field<double>(h, algo::universal::Funding::FIELD_FUNDING_RESULT_A, 0.1);
    test::sibling_field<double>(h, algo::universal::Funding::FIELD_FUNDING_RESULT_B, 0.2);
    test::sibling_field<NPTS>(h, algo::universal::AdjustmentSBC::FIELD_ADJ_SBC, NPTS(0.3));
    test::sibling_field<TradeVerticalSignalDirection>(h, algo::universal::AdjustmentSBC::FIELD_ADJ_SBC_DRC,
                                                      TradeVerticalSignalDirection::AB);
    test::sibling_field<bool>(h, algo::universal::AdjustmentSBC::FIELD_CALC_ADJ_SBC, true);
    // Row i has open 10 + i and close 5 + i; AB limits run 0, -1000 … -9000, BA limits 0, 1000 …
    // 9000.
    nlohmann::json table{{"ab", nlohmann::json::array()}, {"ba", nlohmann::json::array()}};
    for (int i = 0; i < 10; ++i) {
        table["ab"].push_back({{"enabled", true}, {"limit", -1000.0 * i}, {"open", 10.0 + i}, {"close", 5.0 + i}});
        table["ba"].push_back({{"enabled", true}, {"limit", 1000.0 * i}, {"open", 10.0 + i}, {"close", 5.0 + i}});
    }
    // The table is put in the cloud before the module is made and started.
    h.cloud->set_barriers(table);
    auto barriers = h.make<algo::universal::Barriers>();
    // The mode and both additions are started with the module.
    h.start(barriers, mode, ab_add, ba_add);
    double f = 0.1;
    for (auto _ : state) {
        if (moving) {
            // f climbs from 0.1 by 0.001 and drops back to 0.1 once it passes 1.0, about 900
            // cycles a sweep.
            f = f > 1.0 ? 0.1 : f + 0.001;
            fa->set(f);
        }
        barriers->routine();
    }
}
// Both cases are registered, moving (1) first, then steady (0).
BENCHMARK(BM_BarriersCycle)->ArgName("moving")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

/*
 * Times one TradeSignal routine() on offline clients A and B with both delta modules. The block
 * size, the USD positions, the AB necessary-transaction flag and the liquidation-distance state
 * are fixed sibling fields, and each side has a ten-row barrier table. Each client also gets a
 * 25-level book. Everything is set before start, so every timed call sees the same inputs.
 */
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "algo/universal/deltas.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/trade_mode.hpp"
#include "algo/universal/trade_signal.hpp"
#include "bench/universal/bench_books.hpp"
#include "tests/algo/universal/account_support.hpp"

namespace {

using namespace brisq;
using USD = currency::Currency<currency::USD>;
using NPTS = currency::Currency<currency::NPTS>;

// One trade-signal computation: ten calculated rows a side, 25-line books, B's position inside
// the BA list so the walk goes back down it and on into the AB list.
void BM_TradeSignalCycle(benchmark::State& state) {
    test::module_harness h;
    auto* a = h.offline_client(Letter::A);
    auto* b = h.offline_client(Letter::B);
    auto deltas_ab = h.make<algo::universal::Deltas>(std::string("AB"), a, b);
    auto deltas_ba = h.make<algo::universal::Deltas>(std::string("BA"), b, a);
    test::sibling_field<USD>(h, algo::universal::TradeMode::FIELD_BLOCK_SIZE, USD(1000.0));
    // A is short 4500 USD and B long 4500 USD; with BA limits at 0, 1000, ..., 9000, B's 4500 lies
    // between rows 4 and 5.
    test::sibling_field<USD>(h, algo::universal::Positions::FIELD_POSITION_USD + "A", USD(-4500.0));
    test::sibling_field<USD>(h, algo::universal::Positions::FIELD_POSITION_USD + "B", USD(4500.0));
    auto nt = test::sibling_field<NecessaryTransactionFlag>(h, algo::universal::NecessaryTransaction::FIELD_NT_FLAG + "AB",
                                                            NecessaryTransactionFlag::GREEN);
    auto ld = test::sibling_field<LDState>(h, algo::universal::LiquidationDistanceState::FIELD_STATE, LDState{1});
    nlohmann::json table{{"ab", nlohmann::json::array()}, {"ba", nlohmann::json::array()}};
    for (int i = 0; i < 10; ++i) {
        // Row i of AB has limit -1000*i and BA +1000*i, with open 10+i and close 5+i, so row 4
        // opens at 14 and closes at 9.
        table["ab"].push_back({{"enabled", true}, {"limit", -1000.0 * i}, {"open", 10.0 + i}, {"close", 5.0 + i}});
        table["ba"].push_back({{"enabled", true}, {"limit", 1000.0 * i}, {"open", 10.0 + i}, {"close", 5.0 + i}});
    }
    h.cloud->set_barriers(table);
    auto const lists = h.cloud->barrier_lists();
    // Copies each row's open and close into open_f and close_f and marks it calculated, so every
    // row is ready before the first timed call.
    for (auto const* l : {&lists->ab, &lists->ba})
        for (auto const& r : *l) {
            r->open_f.store(r->open.load());
            r->close_f.store(r->close.load());
            r->calculated.store(true);
        }
    a->operative.set(true);
    b->operative.set(true);
    // The books differ by 0.2, A at 100.0 and B at 100.2, each 25 levels deep.
    a->orderbook.set(bench::deep_book(100.0, 25));
    b->orderbook.set(bench::deep_book(100.2, 25));
    // Fixed delta points: 12 for AB and 3 for BA.
    deltas_ab->npts_field->set(NPTS(12.0));
    deltas_ba->npts_field->set(NPTS(3.0));
    auto ts = h.make<algo::universal::TradeSignal>(a, b, deltas_ab, deltas_ba);
    // The flag and state fields are started together with the module, so it has them from its
    // first cycle.
    h.start(ts, nt, ld);
    for (auto _ : state) ts->routine();
    // Passing the published signal to DoNotOptimize marks its value as used.
    benchmark::DoNotOptimize(h.cloud->trade_signal());
}
BENCHMARK(BM_TradeSignalCycle)->Unit(benchmark::kMicrosecond);

}  // namespace

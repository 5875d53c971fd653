#include <benchmark/benchmark.h>

#include "algo/abx/algorithm.hpp"
#include "algo/universal/account.hpp"
#include "algo/universal/cold_storage.hpp"
#include "algo/universal/results.hpp"
#include "tests/statistics/statistics_rig.hpp"

namespace {

using namespace brisq;
using algo::universal::Results;

// A cycle over a store of range(0) orders, half of them booked into horizontals of A (sides
// alternate, so legs stay short as a hedged position's do).
void BM_ResultsCycle(benchmark::State& state) {
    test::stats_rig r;
    auto& h = r.h;
    int const n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) {
        std::string const id = "ORD" + std::to_string(100000 + i);
        r.h.clock.advance(std::chrono::milliseconds(1));  // one order a millisecond
        r.created(id, i % 2 ? Letter::A : Letter::B, (i / 4) % 2 ? OrderSide::SELL : OrderSide::BUY, 1 + i % 4);
        if (i % 2) r.finished(id, 1 + i % 4, 100.0 * (1 + i % 4));
    }
    namespace u = algo::universal;
    auto reg = [&]<class T>(std::string const& key, T v) {
        return h.cloud->register_field<T>(key, v, false, nullptr, nullptr);
    };
    auto eq_a = reg(u::Account::FIELD_EQ_MARK_A_USD, test::USD(1000.0));
    auto eq_b = reg(u::Account::FIELD_EQ_MARK_B_USD, test::USD(1000.0));
    auto eq_sum = reg(u::Account::FIELD_EQ_MARK_SUM_USD, test::USD(2000.0));
    for (auto const* key : {&u::Account::FIELD_EQ_BEST_A_USD, &u::Account::FIELD_EQ_BEST_B_USD,
                            &u::Account::FIELD_EQ_BEST_SUM_USD, &u::ColdStorage::FIELD_HEDGE_AB_AMOUNT})
        reg(*key, test::USD(0.0));
    reg(algo::ABX::algorithm::FIELD_EXPERIMENTAL, false);
    auto m = h.make<Results>(r.a, r.b, r.s);
    h.start(m, eq_a, eq_b, eq_sum);
    m->routine();
    for (auto _ : state) m->routine();
    state.counters["orders"] = n;
}
BENCHMARK(BM_ResultsCycle)->Arg(100)->Arg(3000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

/*
 * Times one Fees cycle on two 25-level books, A's quoted 30009/30011 and B's 29989/29991. K is set
 * to 1000 and the generated price to 30000 through sibling fields.
 */
#include <benchmark/benchmark.h>

#include "algo/universal/fees.hpp"
#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/k.hpp"
#include "tests/algo/universal/account_support.hpp"

namespace {

using namespace brisq;

// Prices step by 1 and each level has volume 1. For example, book(30009, 30011) gives asks 30011
// to 30035 and bids 30009 down to 29985.
Orderbook book(double bid, double ask) {
    Orderbook b;
    for (int i = 0; i < 25; ++i) {
        b.asks[ask + i] = {ask + i, 1.0, 1};
        b.bids[bid - i] = {bid - i, 1.0, 1};
    }
    return b;
}

void BM_FeesCycle(benchmark::State& state) {
    test::module_harness h;
    auto* a = h.offline_client(Letter::A);
    auto* b = h.offline_client(Letter::B);
    a->orderbook.set(book(30009, 30011));
    b->orderbook.set(book(29989, 29991));
    test::sibling_field<int>(h, algo::universal::K::FIELD_K, 1000);
    auto price = test::sibling_field<double>(h, algo::universal::GenSamPrice::FIELD_GEN_SAM_PRICE, 30000.0);
    auto fees = h.make<algo::universal::Fees>(a, b);
    h.start(fees, price);
    fees->taker_a->set(0.05);
    // The first call, after taker_a is set to 0.05, stays outside the timed loop.
    fees->routine();
    for (auto _ : state) fees->routine();
}
BENCHMARK(BM_FeesCycle)->Unit(benchmark::kMicrosecond);

}  // namespace

#include <benchmark/benchmark.h>

#include "algo/universal/gen_sam_price.hpp"
#include "bench/universal/bench_books.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using brisq::Letter;
using brisq::algo::universal::GenSamPrice;

// One routine() on books of 50 lines a side; B's book moves each cycle, so the price changes.
void BM_GenSamPriceCycle(benchmark::State& state) {
    brisq::test::module_harness h;
    auto* a = h.offline_client(Letter::A);
    auto* b = h.offline_client(Letter::B);
    auto m = h.make<GenSamPrice>(a, b);
    h.start(m);
    a->orderbook.set(brisq::bench::deep_book(60000, 50));
    auto const up = brisq::bench::deep_book(60001, 50);
    auto const down = brisq::bench::deep_book(59999, 50);
    bool flip = false;
    for (auto _ : state) {
        b->orderbook.set((flip = !flip) ? up : down);
        m->routine();
    }
}
BENCHMARK(BM_GenSamPriceCycle);

}  // namespace

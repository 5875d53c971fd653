/*
 * Times one UsdRate routine() over three offline clients A, B and C, each given the same 50-level
 * book. Two settings are sent after start, so every timed call runs with the same selection.
 */
#include <benchmark/benchmark.h>

#include "algo/universal/usd_rate.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using brisq::algo::universal::UsdRate;

// One cycle with both selectors on books (the costliest choice: three book copies).
void BM_UsdRateRoutine(benchmark::State& state) {
    brisq::test::module_harness h;
    brisq::adapters::Client* clients[3] = {h.offline_client(brisq::Letter::A), h.offline_client(brisq::Letter::B),
                                           h.offline_client(brisq::Letter::C)};
    for (auto* c : clients) {
        brisq::Orderbook book;
        // Asks run from 100 to 149 and bids from 99 down to 50, one unit each, so every book has
        // its best bid at 99 and its best ask at 100.
        for (int i = 0; i < 50; ++i) {
            book.asks[100.0 + i] = {100.0 + i, 1.0, 0};
            book.bids[99.0 - i] = {99.0 - i, 1.0, 0};
        }
        c->orderbook.set(book);
    }
    auto m = h.make<UsdRate>(clients[0], clients[1], clients[2]);
    h.start(m);
    h.send(38, "3");
    h.send(338, "6");
    for (auto _ : state) m->routine();
}
BENCHMARK(BM_UsdRateRoutine);

}  // namespace

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "algo/universal/deltas.hpp"
#include "bench/universal/bench_books.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using brisq::Letter;
using brisq::algo::universal::Deltas;

// The eight pairs of the 2+X algorithm on four clients whose books hold 50 lines a side.
struct eight_pairs {
    brisq::test::module_harness h;
    brisq::adapters::Client* a = h.offline_client(Letter::A);
    brisq::adapters::Client* b = h.offline_client(Letter::B);
    brisq::adapters::Client* c = h.offline_client(Letter::C);
    brisq::adapters::Client* d = h.offline_client(Letter::D);
    std::vector<std::shared_ptr<Deltas>> pairs{
        h.make<Deltas>("AB", a, b), h.make<Deltas>("BA", b, a), h.make<Deltas>("AD", a, d), h.make<Deltas>("DA", d, a),
        h.make<Deltas>("BD", b, d), h.make<Deltas>("DB", d, b), h.make<Deltas>("CD", c, d), h.make<Deltas>("DC", d, c)};

    eight_pairs() {
        auto k = h.cloud->register_field<int>("k", 1000, false, nullptr, nullptr);
        for (auto& p : pairs) h.start(p, k);
        int i = 0;
        for (auto* client : {a, b, c, d}) client->orderbook.set(brisq::bench::deep_book(60000 + i++, 50));
    }
    void cycle() {
        for (auto& p : pairs) p->routine();
    }
};

// Books that stay as they are: the cost of reading the books and computing.
void BM_DeltasEightPairsCycle(benchmark::State& state) {
    eight_pairs e;
    for (auto _ : state) e.cycle();
}
BENCHMARK(BM_DeltasEightPairsCycle);

// A and B report a new book before each cycle, so that the AB, BA, AD, DA, BD and DB deltas
// change and are announced (the report itself is counted too).
void BM_DeltasEightPairsCycleMovingBooks(benchmark::State& state) {
    eight_pairs e;
    std::vector<brisq::Orderbook> books;
    for (int i = 0; i < 16; ++i) books.push_back(brisq::bench::deep_book(60000 + i, 50));
    std::size_t n = 0;
    for (auto _ : state) {
        e.a->orderbook.set(books[n % 16]);
        e.b->orderbook.set(books[(n + 5) % 16]);
        ++n;
        e.cycle();
    }
}
BENCHMARK(BM_DeltasEightPairsCycleMovingBooks);

}  // namespace

// Market-data path: order-book updates, their compact text and the comparison with the
// previous book run on every order-book message; the order array on every order report.

#include <benchmark/benchmark.h>

#include <string>

#include "adapters/client.hpp"
#include "core/order.hpp"
#include "core/orderbook.hpp"

namespace {

brisq::Orderbook book_of(int levels) {
    brisq::Orderbook b;
    for (int i = 0; i < levels; ++i) {
        double const ask = 64250.5 + i * 0.5;
        double const bid = 64250.0 - i * 0.5;
        b.asks[ask] = {ask, 0.125 + i, 1715299200000ull + i};
        b.bids[bid] = {bid, 0.250 + i, 1715299200000ull + i};
    }
    return b;
}

// One level changes in place, as an adapter update does to the best ask.
void BM_OrderbookUpdateLevel(benchmark::State& state) {
    brisq::Orderbook book = book_of(25);
    double amount = 1.0;
    for (auto _ : state) {
        amount += 0.001;
        book.asks[64250.5] = {64250.5, amount, 1715299200001ull};
        benchmark::DoNotOptimize(book);
    }
}
BENCHMARK(BM_OrderbookUpdateLevel);

void BM_OrderbookCopy25(benchmark::State& state) {
    brisq::Orderbook const book = book_of(25);
    for (auto _ : state) {
        brisq::Orderbook copy = book;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_OrderbookCopy25);

void BM_OrderbookDumpBytes5(benchmark::State& state) {
    brisq::Orderbook const book = book_of(25);
    for (auto _ : state) benchmark::DoNotOptimize(book.dump_bytes(5));
}
BENCHMARK(BM_OrderbookDumpBytes5);

void BM_OrderbookDump5(benchmark::State& state) {
    brisq::Orderbook const book = book_of(25);
    for (auto _ : state) benchmark::DoNotOptimize(book.dump(5));
}
BENCHMARK(BM_OrderbookDump5);

// Equal books: the whole of both sides is walked.
void BM_OrderbookCompareEqual25(benchmark::State& state) {
    brisq::Orderbook const a = book_of(25);
    brisq::Orderbook const b = a;
    for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_OrderbookCompareEqual25);

// The usual case: the best ask changed, the walk stops at once.
void BM_OrderbookCompareTopDiffers25(benchmark::State& state) {
    brisq::Orderbook const a = book_of(25);
    brisq::Orderbook b = a;
    b.asks.begin()->second.amount += 1;
    for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_OrderbookCompareTopDiffers25);

brisq::Order sample_order() {
    brisq::Order o;
    o.id = "k3Jd93Lz";
    o.external_id = "1827364512837465";
    o.size = 2.0;
    o.price = 64250.5;
    o.filled = 1.25;
    o.fill_price = 64250.25;
    o.fee = 0.0125;
    o.rpl = -3.5;
    o.type = brisq::OrderType::LIMIT;
    o.side = brisq::OrderSide::BUY;
    o.placed_by_core = true;
    return o;
}

void BM_OrderDump(benchmark::State& state) {
    brisq::Order const o = sample_order();
    for (auto _ : state) benchmark::DoNotOptimize(o.dump());
}
BENCHMARK(BM_OrderDump);

void BM_OrderParse(benchmark::State& state) {
    std::string const text = sample_order().dump();
    brisq::Order o;
    for (auto _ : state) {
        o.parse(text);
        benchmark::DoNotOptimize(o);
    }
}
BENCHMARK(BM_OrderParse);

void BM_ClientPlaceLimitOrder(benchmark::State& state) {
    auto client = std::make_unique<brisq::adapters::Client>();
    std::size_t n = 0;
    for (auto _ : state) {
        client->place_limit_order(brisq::InternalOrderID(std::to_string(n++)), brisq::OrderSide::BUY, 1.0, 100.0,
                                  false);
        if (n % 1000 == 0) {  // keep the duplicate scan over a realistic list length
            state.PauseTiming();
            client = std::make_unique<brisq::adapters::Client>();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_ClientPlaceLimitOrder);

}  // namespace

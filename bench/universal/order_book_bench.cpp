/*
 * Times one OrderBook routine on an offline client holding a 50-level book. The OTD threshold,
 * repeat interval and OTD delay fields are registered at 10 s, 60 s and 5 s and started with the
 * module.
 */
#include <benchmark/benchmark.h>

#include <chrono>

#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/order_book.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using namespace std::chrono_literals;
using brisq::algo::universal::AlarmSettings;
using brisq::algo::universal::OrderBook;

// One stale-book step over a 50-line book with the check on.
void BM_OrderBookRoutine(benchmark::State& state) {
    brisq::test::module_harness h;
    // Returns the registered field so that it can be passed straight to h.start.
    auto field = [&](std::string const& key, std::chrono::seconds v) {
        return h.cloud->register_field<std::chrono::seconds>(key, v, false, nullptr, nullptr);
    };
    auto* client = h.offline_client(brisq::Letter::A);
    brisq::Orderbook book;
    // Asks run from 100 to 149 and bids from 99 down to 50, each with volume 1, leaving a spread
    // of 1.
    for (int i = 0; i < 50; ++i) {
        book.asks[100.0 + i] = {100.0 + i, 1.0, 0};
        book.bids[99.0 - i] = {99.0 - i, 1.0, 0};
    }
    client->orderbook.set(book);
    auto m = h.make<OrderBook>(client);
    h.start(m, field(AlarmSettings::FIELD_OTD_THRESHOLD, 10s), field(AlarmSettings::FIELD_REPEAT_INTERVAL, 60s),
            field(AlarmSettings::FIELD_OTD_DELAY, 5s));
    for (auto _ : state) m->routine();
}
BENCHMARK(BM_OrderBookRoutine);

}  // namespace

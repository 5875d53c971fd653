// Market-data path: order-book updates, their compact text and the comparison with the
// previous book run on every order-book message; the order array on every order report.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/client.hpp"
#include "blockchain/token.hpp"
#include "core/console.hpp"
#include "core/instance_configuration.hpp"
#include "core/order.hpp"
#include "core/orderbook.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"
#include "tests/support/wait.hpp"

namespace brisq::adapters {
// Reaches one automaton section without the automaton thread.
struct ClientInspector {
    static void swaps_pass(Client& c) { c.swaps_automaton(); }
};
}  // namespace brisq::adapters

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

std::unique_ptr<brisq::adapters::Client> offline_client() {
    return std::make_unique<brisq::adapters::Client>(brisq::application::CORE, "", 0, nullptr, brisq::Letter::A, 0.0,
                                                     "", "");
}

void BM_ClientPlaceLimitOrder(benchmark::State& state) {
    auto client = offline_client();
    std::size_t n = 0;
    for (auto _ : state) {
        client->place_limit_order(brisq::InternalOrderID(std::to_string(n++)), brisq::OrderSide::BUY, 1.0, 100.0,
                                  false);
        if (n % 1000 == 0) {  // keep the duplicate scan over a realistic list length
            state.PauseTiming();
            client = offline_client();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_ClientPlaceLimitOrder);

// A mirror update as the adapter's handlers make it: the comparison, the store and one hook.
void BM_ClientFieldSetChanged(benchmark::State& state) {
    auto client = offline_client();
    int hooks = 0;
    client->mark_price.hook_update_callback([&](brisq::adapters::Client*) { ++hooks; });
    double price = 64250.5;
    for (auto _ : state) client->mark_price.set(price += 0.5);
    benchmark::DoNotOptimize(hooks);
}
BENCHMARK(BM_ClientFieldSetChanged);

// A changed book handed over as the handler does, from the decoded message.
void BM_ClientFieldSetOrderbookChanged(benchmark::State& state) {
    auto client = offline_client();
    brisq::Orderbook const books[2] = {book_of(25), book_of(24)};
    std::size_t n = 0;
    for (auto _ : state) {
        brisq::Orderbook decoded = books[n++ % 2];
        client->orderbook.set(std::move(decoded));
    }
}
BENCHMARK(BM_ClientFieldSetOrderbookChanged);

// One pass of the swap section over a long-lived DEX client's list: every task finished.
void BM_SwapPassFinishedTasks(benchmark::State& state) {
    auto client = offline_client();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        auto task = client->swap(brisq::blockchain::Tokens::USDC, brisq::blockchain::Tokens::WETH,
                                 brisq::adapters::Client::ASSET(100.0), {});
        task->state = 7;
    }
    for (auto _ : state) brisq::adapters::ClientInspector::swaps_pass(*client);
}
BENCHMARK(BM_SwapPassFinishedTasks)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ClientFieldSetOrderbookUnchanged(benchmark::State& state) {
    auto client = offline_client();
    auto const book = book_of(25);
    client->orderbook.set(book);
    for (auto _ : state) client->orderbook.set(book);
}
BENCHMARK(BM_ClientFieldSetOrderbookUnchanged);

// From place_limit_order to the PlaceOrder frame arriving at a simulated adapter over TLS on
// 127.0.0.1: the automaton is woken by the order, validates it and hands it to the sender.
// Reports p50 and p99 of the iterations as counters (microseconds).
void BM_PlaceLimitOrderToWire(benchmark::State& state) {
    std::ostringstream quiet;  // the automaton logs two lines per order
    brisq::console::set_output(&quiet);
    static brisq::test::certificate cert;
    brisq::test::SimulatedAdapter::Options options;
    options.chain_file = cert.chain_file();
    options.key_file = cert.key_file();
    brisq::test::SimulatedAdapter adapter(options);
    auto configuration = std::make_shared<brisq::InstanceConfiguration>();
    configuration->id = "bench";
    brisq::adapters::Client client(brisq::application::CORE, "127.0.0.1", adapter.port(), configuration,
                                   brisq::Letter::A, 1.0, "", "");
    client.run();
    brisq::test::wait_until([&] { return client.is_connected() && adapter.count(18185) > 0; });
    adapter.send(std::string("@30595\x1C") + "1");  // the exchange is operative
    brisq::test::wait_until([&] { return client.is_operative(); });

    std::vector<double> micros;
    std::size_t n = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        client.place_limit_order(brisq::InternalOrderID("b" + std::to_string(n)), brisq::OrderSide::BUY, 1.0,
                                 100.0, false);
        ++n;
        if (!adapter.wait_for_frame(18349, n, std::chrono::seconds(5))) {
            state.SkipWithError("no PlaceOrder frame");
            break;
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    client.stop(false);
    brisq::console::set_output(nullptr);
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}
BENCHMARK(BM_PlaceLimitOrderToWire)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

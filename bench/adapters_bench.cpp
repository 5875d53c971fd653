// Market-data path: order-book updates, their compact text and the comparison with the
// previous book run on every order-book message; the order array on every order report.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "adapters/client.hpp"
#include "blockchain/token.hpp"
#include "core/console.hpp"
#include "core/instance_configuration.hpp"
#include "core/order.hpp"
#include "core/orderbook.hpp"
#include "ipn/adapter_messages.hpp"
#include "ipn/client.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"
#include "tests/support/wait.hpp"

namespace brisq::adapters {
// Reaches one automaton section without the automaton thread.
struct ClientInspector {
    static void swaps_pass(Client& c) { c.swaps_automaton(); }
    static void orders_pass(Client& c) { c.orders_automaton(); }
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
// 127.0.0.1: the placing call checks the order and hands its frame to the io thread.
// Reports p50 and p99 of the iterations as counters (microseconds).
void BM_PlaceLimitOrderToWire(benchmark::State& state) {
    std::ostringstream quiet;  // each placement logs two lines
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


// The order list of a long-lived client: `live` working orders beside `archived` finished
// ones (status 10, a day from erasure). At one order a second a day holds ~86,400 of them.
std::unique_ptr<brisq::adapters::Client> client_with_orders(std::int64_t live, std::int64_t archived) {
    auto client = offline_client();
    for (std::int64_t i = 0; i < archived; ++i) {
        auto o = std::make_shared<brisq::Order>();
        o->id = "a" + std::to_string(i);
        o->status = 10;
        o->clear_modified_flag();
        client->add_order(o);
    }
    for (std::int64_t i = 0; i < live; ++i) {
        auto o = std::make_shared<brisq::Order>();
        o->id = "w" + std::to_string(i);
        o->status = 6;
        o->clear_modified_flag();
        client->add_order(o);
    }
    brisq::adapters::ClientInspector::orders_pass(*client);  // settles the list as the thread would
    return client;
}

constexpr std::int64_t LIVE_ORDERS = 100;

// One pass of the orders section with nothing to do: 100 working orders and the archive.
void BM_OrdersPass(benchmark::State& state) {
    auto client = client_with_orders(LIVE_ORDERS, state.range(0));
    for (auto _ : state) brisq::adapters::ClientInspector::orders_pass(*client);
    state.counters["archived"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_OrdersPass)->Arg(0)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The least such a pass can be: the lock and one look at each live order.
void BM_OrdersPassMinimal(benchmark::State& state) {
    std::recursive_mutex mutex;
    std::vector<std::shared_ptr<brisq::Order>> live;
    for (std::int64_t i = 0; i < LIVE_ORDERS; ++i) {
        auto o = std::make_shared<brisq::Order>();
        o->status = 6;
        o->clear_modified_flag();
        live.push_back(o);
    }
    std::vector<std::shared_ptr<brisq::Order>> touched;
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        for (auto const& o : live)
            if ((o->status != 6 && o->status != 10) || o->is_modified()) touched.push_back(o);
        benchmark::DoNotOptimize(touched.data());
    }
}
BENCHMARK(BM_OrdersPassMinimal)->Unit(benchmark::kMicrosecond);

// place_limit_order beside an archive of the given size; every 1000 placements the new
// orders are finished and erased (untimed) so the live part stays small.
void BM_PlaceLimitOrderBesideArchive(benchmark::State& state) {
    auto client = client_with_orders(LIVE_ORDERS, state.range(0));
    std::size_t n = 0;
    for (auto _ : state) {
        client->place_limit_order(brisq::InternalOrderID("p" + std::to_string(n++)), brisq::OrderSide::BUY, 1.0,
                                  100.0, false);
        if (n % 1000 == 0) {
            state.PauseTiming();
            {
                auto const list = client->orders();
                for (auto const& o : *list) {
                    if (o->status != 1) continue;
                    o->status = 10;
                    o->updated_ts = brisq::clock::now() - std::chrono::hours(48);
                }
            }
            brisq::adapters::ClientInspector::orders_pass(*client);
            state.ResumeTiming();
        }
    }
    state.counters["archived"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_PlaceLimitOrderBesideArchive)->Arg(0)->Arg(1000)->Arg(10000)->Arg(100000);

// The least a placement with a duplicate check can be: the lock, a hash look-up of the id
// among the live and archived ids, the new order and its append.
void BM_PlaceLimitOrderMinimal(benchmark::State& state) {
    std::recursive_mutex mutex;
    std::unordered_set<std::string> ids;
    for (std::int64_t i = 0; i < state.range(0); ++i) ids.insert("a" + std::to_string(i));
    std::vector<std::shared_ptr<brisq::Order>> list;
    std::size_t n = 0;
    for (auto _ : state) {
        auto order = std::make_shared<brisq::Order>();
        order->id = "p" + std::to_string(n++);
        order->type = brisq::OrderType::LIMIT;
        order->size = 1.0;
        order->set_price(100.0);
        order->side = brisq::OrderSide::BUY;
        order->status = 1;
        {
            std::lock_guard lock(mutex);
            if (!ids.insert(order->id).second) state.SkipWithError("duplicate");
            list.push_back(std::move(order));
        }
        if (n % 1000 == 0) {
            state.PauseTiming();
            for (auto const& o : list) ids.erase(o->id);
            list.clear();
            state.ResumeTiming();
        }
    }
    state.counters["archived"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_PlaceLimitOrderMinimal)->Arg(0)->Arg(1000)->Arg(10000)->Arg(100000);

// Two orders placed back to back, timed from the first placement to each PlaceOrder frame's
// arrival at a simulated adapter over TLS on 127.0.0.1 (stamped on the adapter's io
// thread). The adapter answers each order with its acceptance, as a real one does, so the
// link carries traffic both ways. Counters: p50/p99/max of the first and the second
// order and of the first placement call, in microseconds; the share of rounds whose second
// frame took 10 ms or more, and of rounds over 1 ms.
struct WireRound {
    std::vector<double> first, second, call;  // call: how long the first placement held its caller
    void report(benchmark::State& state) {
        auto put = [&](std::vector<double>& v, std::string const& name) {
            if (v.empty()) return;
            std::sort(v.begin(), v.end());
            state.counters[name + "_p50_us"] = v[v.size() / 2];
            state.counters[name + "_p99_us"] = v[std::min(v.size() - 1, v.size() * 99 / 100)];
            state.counters[name + "_max_us"] = v.back();
        };
        // Rounds whose second frame took 10 ms or more: held back on the wire.
        auto const held = std::count_if(second.begin(), second.end(), [](double us) { return us >= 10000.0; });
        if (!second.empty()) state.counters["second_held_share"] = static_cast<double>(held) / second.size();
        put(first, "first");
        put(second, "second");
        put(call, "call");
        // Rounds over a millisecond: the tail the p99 target is about, counted rather than
        // read off one quantile of 1,000 rounds.
        auto const over = [](std::vector<double> const& v) {
            return static_cast<double>(std::count_if(v.begin(), v.end(), [](double us) { return us >= 1000.0; })) /
                   static_cast<double>(v.size());
        };
        if (!first.empty()) state.counters["first_over_1ms_share"] = over(first);
        if (!second.empty()) state.counters["second_over_1ms_share"] = over(second);
    }
};

class WireAdapter {
public:
    // A real adapter answers once the exchange has: the acceptance goes out this long after
    // the order came in, so the adapter's TCP stack is left to acknowledge the order alone.
    static constexpr std::chrono::milliseconds EXCHANGE_DELAY{20};

    WireAdapter() : adapter(options()) {
        adapter.on_frame(PLACE_ORDER, [this](brisq::test::SimulatedAdapter&,
                                             std::shared_ptr<brisq::ipn::RawEvent> const& frame) {
            auto const now = std::chrono::steady_clock::now();
            brisq::Order order;
            order.parse(frame->payload);
            {
                std::lock_guard lock(mutex);
                arrivals.push_back(now);
                pending.push_back({now + EXCHANGE_DELAY, order.id});
            }
            wakeup.notify_all();
        });
        answerer = std::thread([this] { answer(); });
    }
    ~WireAdapter() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wakeup.notify_all();
        answerer.join();
    }

    // Waits for the n-th PlaceOrder and returns its arrival time.
    bool arrival(std::size_t n, std::chrono::steady_clock::time_point& at) {
        std::unique_lock lock(mutex);
        if (!wakeup.wait_for(lock, std::chrono::seconds(5), [&] { return arrivals.size() >= n; })) return false;
        at = arrivals[n - 1];
        return true;
    }
    // Waits until the first n orders have been answered: the link is idle again.
    bool answered(std::size_t n) {
        std::unique_lock lock(mutex);
        return wakeup.wait_for(lock, std::chrono::seconds(5), [&] { return answers >= n; });
    }

    static constexpr std::uint16_t PLACE_ORDER = 18349;
    brisq::test::SimulatedAdapter adapter;

private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        std::string id;
    };

    void answer() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (pending.empty()) {
                wakeup.wait(lock);
                continue;
            }
            auto const due = pending.front();
            if (std::chrono::steady_clock::now() < due.at) {
                wakeup.wait_until(lock, due.at);
                continue;
            }
            pending.erase(pending.begin());
            lock.unlock();
            adapter.send(std::string("@62909\x1C") + due.id + "\x1F" + "E-" + due.id);  // accepted
            lock.lock();
            ++answers;
            wakeup.notify_all();
        }
    }

    static brisq::test::SimulatedAdapter::Options options() {
        static brisq::test::certificate cert;
        brisq::test::SimulatedAdapter::Options o;
        o.chain_file = cert.chain_file();
        o.key_file = cert.key_file();
        return o;
    }

    std::mutex mutex;
    std::condition_variable wakeup;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::vector<Due> pending;
    std::size_t answers = 0;
    bool stopping = false;
    std::thread answerer;
};

// The second order follows the first after state.range(0) ms: 0 for two calls in a row,
// 10 for two cycles of the main loop. Each order is timed from its own placement.
// A round starts on an idle link: both acceptances of the round before have been read and
// handled by the client (`handled(n)`), so no frame is in flight either way.
template <class Place, class Handled>
void run_wire_rounds(benchmark::State& state, WireAdapter& wire, Place&& place, Handled&& handled) {
    auto const gap = std::chrono::milliseconds(state.range(0));
    WireRound rounds;
    std::size_t n = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        place(n + 1);
        auto const placed = std::chrono::steady_clock::now();
        if (gap.count() > 0) std::this_thread::sleep_until(start + gap);  // the next cycle of the caller
        auto const start_second = std::chrono::steady_clock::now();
        place(n + 2);
        n += 2;
        std::chrono::steady_clock::time_point first, second;
        if (!wire.arrival(n - 1, first) || !wire.arrival(n, second)) {
            state.SkipWithError("no PlaceOrder frame");
            break;
        }
        rounds.first.push_back(std::chrono::duration<double, std::micro>(first - start).count());
        rounds.call.push_back(std::chrono::duration<double, std::micro>(placed - start).count());
        rounds.second.push_back(std::chrono::duration<double, std::micro>(second - start_second).count());
        if (!wire.answered(n) || !brisq::test::wait_until([&] { return handled(n); })) {
            state.SkipWithError("the adapter did not answer");
            break;
        }
    }
    rounds.report(state);
}

void BM_BackToBackOrdersToWire(benchmark::State& state) {
    std::ostringstream quiet;  // each placement logs two lines
    brisq::console::set_output(&quiet);
    WireAdapter wire;
    auto configuration = std::make_shared<brisq::InstanceConfiguration>();
    configuration->id = "bench";
    brisq::adapters::Client client(brisq::application::CORE, "127.0.0.1", wire.adapter.port(), configuration,
                                   brisq::Letter::A, 1.0, "", "");
    client.run();
    brisq::test::wait_until([&] { return client.is_connected() && wire.adapter.count(18185) > 0; });
    wire.adapter.send(std::string("@30595\x1C") + "1");  // the exchange is operative
    brisq::test::wait_until([&] { return client.is_operative(); });
    run_wire_rounds(state, wire, [&](std::size_t i) {
        client.place_limit_order(brisq::InternalOrderID("b" + std::to_string(i)), brisq::OrderSide::BUY, 1.0, 100.0,
                                 false);
    }, [&](std::size_t) {
        auto const orders = client.orders();
        return orders->back()->status >= 5;  // the latest order's acceptance, the last answer
    });
    client.stop(false);
    brisq::console::set_output(nullptr);
}
BENCHMARK(BM_BackToBackOrdersToWire)->Arg(0)->Arg(10)->Iterations(1000)->Unit(benchmark::kMillisecond);

// The same two frames handed straight to the IPN client: the transport alone, without the
// order list and the automaton.
void BM_BackToBackOrdersToWireMinimal(benchmark::State& state) {
    std::ostringstream quiet;
    brisq::console::set_output(&quiet);
    WireAdapter wire;
    brisq::ipn::Client link(brisq::application::CORE, "bench", "127.0.0.1", wire.adapter.port(), "bench", "", "");
    std::atomic<std::size_t> accepted{0};
    link.subscribe(62909, [&](brisq::ipn::Client*, std::shared_ptr<brisq::ipn::RawEvent> const&) { ++accepted; });
    link.run();
    brisq::test::wait_until([&] { return link.is_operative(); });
    run_wire_rounds(state, wire, [&](std::size_t i) {
        auto order = std::make_shared<brisq::Order>();
        order->id = "m" + std::to_string(i);
        order->type = brisq::OrderType::LIMIT;
        order->side = brisq::OrderSide::BUY;
        order->size = 1.0;
        order->set_price(100.0);
        link.notify(brisq::ipn::adapters::PlaceOrder(order).raw_event());
    }, [&](std::size_t n) { return accepted.load() >= n; });
    link.stop(false);
    brisq::console::set_output(nullptr);
}
BENCHMARK(BM_BackToBackOrdersToWireMinimal)->Arg(0)->Arg(10)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace

// Market-data path: order-book updates, their compact text and the comparison with the
// previous book run on every order-book message; the order array on every order report.
// Order path: placement, the automaton's pass over a long-lived order list, and orders to
// the wire against a minimal program in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "adapters/client.hpp"
#include "bench/minimal_client.hpp"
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

// A pass that hands `n` changed working orders to one hook, each copied under the lock as the
// pass left it (the marking of the changes, under the lock, is timed too).
void BM_OrdersPassReportingChanges(benchmark::State& state) {
    auto client = client_with_orders(state.range(0), 0);
    std::int64_t heard = 0;
    auto const hook = client->hook_order_update_callback(
        [&](brisq::adapters::Client*, std::shared_ptr<brisq::Order> const& o) { heard += o->status; });
    std::vector<std::shared_ptr<brisq::Order>> orders;
    {
        auto const list = client->orders();
        orders.assign(list->begin(), list->end());
    }
    for (auto _ : state) {
        {
            auto const list = client->orders();
            for (auto const& o : orders) o->modified = true;
        }
        brisq::adapters::ClientInspector::orders_pass(*client);
    }
    benchmark::DoNotOptimize(heard);
    state.counters["orders"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_OrdersPassReportingChanges)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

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


// Orders to the wire: from the placing call to the PlaceOrder frame read by a simulated venue
// over TLS on 127.0.0.1, stamped on the venue's io thread. Each benchmark is paired with the
// minimal program in the same run: a bare Beast client (bench/minimal_client.hpp) to which
// the caller hands the same frame text; `<figure>_x` is the ratio to its median. A third
// variant hands the frames straight to the IPN client: the transport alone, without the
// order list and the automaton.
//
// The venue answers each order with its acceptance, as a real one does, so the link carries
// traffic both ways; every timed placement starts on an idle link, once the answers before
// it have been read and handled.
class WireVenue {
public:
    explicit WireVenue(std::chrono::milliseconds exchange_delay) : delay(exchange_delay), adapter(options()) {
        // Runs on the venue's io thread. It wakes nobody until the awaited frame is in: a wake
        // costs the venue's thread tens of microseconds here, which would delay its reading of
        // the next frame and so be measured as the sender's.
        adapter.on_frame(PLACE_ORDER, [this](brisq::test::SimulatedAdapter&,
                                             std::shared_ptr<brisq::ipn::RawEvent> const& frame) {
            auto const now = std::chrono::steady_clock::now();
            brisq::Order order;
            order.parse(frame->payload);
            bool wake = false;
            {
                std::lock_guard lock(mutex);
                arrivals.push_back(now);
                pending.push_back({now + delay, order.id});
                wake = arrivals.size() >= awaited;
            }
            if (wake) arrived.notify_all();
        });
        answerer = std::thread([this] { answer(); });
    }
    ~WireVenue() {
        stopping = true;
        answerer.join();
    }

    // Waits for the n-th PlaceOrder and returns its arrival time.
    bool arrival(std::size_t n, std::chrono::steady_clock::time_point& at) {
        std::unique_lock lock(mutex);
        awaited = n;
        bool const in = arrived.wait_for(lock, std::chrono::seconds(5), [&] { return arrivals.size() >= n; });
        awaited = SIZE_MAX;
        if (in) at = arrivals[n - 1];
        return in;
    }
    // Waits until the first n orders have been answered.
    bool answered(std::size_t n) {
        return brisq::test::wait_until([&] { return answers.load() >= n; }, std::chrono::seconds(5));
    }

    static constexpr std::uint16_t PLACE_ORDER = 18349;
    std::chrono::milliseconds const delay;  // the exchange's: the answer goes out this long after the order came in
    brisq::test::SimulatedAdapter adapter;

private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        std::string id;
    };

    // Looks for due answers every millisecond rather than being woken for each order.
    void answer() {
        while (!stopping) {
            std::vector<std::string> due;
            {
                std::lock_guard lock(mutex);
                auto const now = std::chrono::steady_clock::now();
                while (!pending.empty() && pending.front().at <= now) {
                    due.push_back(pending.front().id);
                    pending.erase(pending.begin());
                }
            }
            for (auto const& id : due) {
                adapter.send(std::string("@62909\x1C") + id + "\x1F" + "E-" + id);  // accepted
                ++answers;
            }
            if (due.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    std::condition_variable arrived;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::size_t awaited = SIZE_MAX;
    std::vector<Due> pending;
    std::atomic<std::size_t> answers{0};
    std::atomic<bool> stopping{false};
    std::thread answerer;
};

// The order a placement makes, as its PlaceOrder frame.
std::shared_ptr<brisq::ipn::RawEvent> place_order_frame(std::size_t i) {
    auto order = std::make_shared<brisq::Order>();
    order->id = "m" + std::to_string(i);
    order->type = brisq::OrderType::LIMIT;
    order->side = brisq::OrderSide::BUY;
    order->size = 1.0;
    order->set_price(100.0);
    order->placed_by_core = true;
    return brisq::ipn::adapters::PlaceOrder(order).raw_event();
}

// One of the three senders on one venue: `place(i)` places order i (from 1), `handled(n)`
// says whether the answers to the first n orders have been handled.
class WireSender {
public:
    enum class kind { minimal, ipn, link };

    WireSender(kind k, WireVenue& venue) {
        auto const port = venue.adapter.port();
        switch (k) {
            case kind::minimal:
                bare = std::make_unique<brisq::bench::minimal_client>(port, [this](std::string_view text) {
                    if (text.starts_with("@62909\x1C")) ++accepted;
                });
                ready = bare->wait_open();
                break;
            case kind::ipn:
                ipn = std::make_unique<brisq::ipn::Client>(brisq::application::CORE, "bench", "127.0.0.1", port,
                                                           "bench", "", "");
                ipn->subscribe(62909,
                               [this](brisq::ipn::Client*, std::shared_ptr<brisq::ipn::RawEvent> const&) { ++accepted; });
                ipn->run();
                ready = brisq::test::wait_until([&] { return ipn->is_operative(); });
                break;
            case kind::link: {
                auto configuration = std::make_shared<brisq::InstanceConfiguration>();
                configuration->id = "bench";
                client = std::make_unique<brisq::adapters::Client>(brisq::application::CORE, "127.0.0.1", port,
                                                                   configuration, brisq::Letter::A, 1.0, "", "");
                client->run();
                ready = brisq::test::wait_until(
                    [&] { return client->is_connected() && venue.adapter.count(18185) > 0; });
                venue.adapter.send(std::string("@30595\x1C") + "1");  // the exchange is operative
                ready = ready && brisq::test::wait_until([&] { return client->is_operative(); });
                break;
            }
        }
    }
    ~WireSender() {
        if (client) client->stop(false);
        if (ipn) ipn->stop(false);
    }

    bool ready = false;

    void place(std::size_t i) {
        if (client) {
            client->place_limit_order(brisq::InternalOrderID("b" + std::to_string(i)), brisq::OrderSide::BUY, 1.0,
                                      100.0, false);
        } else if (ipn) {
            ipn->notify(place_order_frame(i));
        } else {
            bare->send(std::make_shared<std::string const>(place_order_frame(i)->dump()));
        }
    }

    bool handled(std::size_t n) {
        if (!client) return accepted.load() >= n;
        auto const orders = client->orders();
        return !orders->empty() && orders->back()->status >= 5;  // the latest order's acceptance, the last answer
    }

private:
    std::atomic<std::size_t> accepted{0};
    std::unique_ptr<brisq::bench::minimal_client> bare;
    std::unique_ptr<brisq::ipn::Client> ipn;
    std::unique_ptr<brisq::adapters::Client> client;
};

std::string const MINIMAL = "_Minimal";

// Quantiles of the samples as counters, kept by a minimal benchmark and given as ratios to
// the minimal ones by the others.
class WireFigures {
public:
    WireFigures(benchmark::State& state, std::string minimal_name, bool minimal)
        : state_(state), minimal_name_(std::move(minimal_name)), minimal_(minimal) {}

    void put(std::string const& figure, double value) {
        state_.counters[figure] = value;
        if (minimal_)
            brisq::bench::same_run::record(minimal_name_, figure, value);
        else
            brisq::bench::same_run::ratio(state_, minimal_name_, figure, value);
    }

    void quantiles(std::vector<double> v, std::string const& name) {
        if (v.empty()) return;
        std::sort(v.begin(), v.end());
        put(name + "_p50_us", v[v.size() / 2]);
        put(name + "_p99_us", v[std::min(v.size() - 1, v.size() * 99 / 100)]);
        state_.counters[name + "_max_us"] = v.back();
    }

private:
    benchmark::State& state_;
    std::string const minimal_name_;
    bool const minimal_;
};

// Sets the console aside for the life of a wire benchmark: each placement logs lines.
struct QuietConsole {
    std::ostringstream sink;
    QuietConsole() { brisq::console::set_output(&sink); }
    ~QuietConsole() { brisq::console::set_output(nullptr); }
};

// One order at a time on an idle link; the venue answers at once.
void place_to_wire(benchmark::State& state, WireSender::kind k) {
    QuietConsole quiet;
    WireVenue venue(std::chrono::milliseconds(0));
    WireSender sender(k, venue);
    if (!sender.ready) return state.SkipWithError("the link did not come up");
    std::vector<double> micros;
    std::size_t n = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        sender.place(++n);
        std::chrono::steady_clock::time_point arrived;
        if (!venue.arrival(n, arrived)) return state.SkipWithError("no PlaceOrder frame");
        micros.push_back(std::chrono::duration<double, std::micro>(arrived - start).count());
        if (!venue.answered(n) || !brisq::test::wait_until([&] { return sender.handled(n); }))
            return state.SkipWithError("the venue did not answer");
    }
    WireFigures figures(state, "BM_PlaceLimitOrderToWire" + MINIMAL, k == WireSender::kind::minimal);
    figures.quantiles(micros, "wire");
}

void BM_PlaceLimitOrderToWire_Minimal(benchmark::State& state) {
    place_to_wire(state, WireSender::kind::minimal);
}
BENCHMARK(BM_PlaceLimitOrderToWire_Minimal)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_PlaceLimitOrderToWire(benchmark::State& state) {
    place_to_wire(state, WireSender::kind::link);
}
BENCHMARK(BM_PlaceLimitOrderToWire)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_PlaceLimitOrderToWire_Ipn(benchmark::State& state) {
    place_to_wire(state, WireSender::kind::ipn);
}
BENCHMARK(BM_PlaceLimitOrderToWire_Ipn)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Two orders placed back to back; the second follows the first after state.range(0) ms: 0 for
// two calls in a row, 10 for two cycles of the main loop. Each order is timed from its own
// placement; `call` is how long the first placement held its caller. The venue answers each
// order 20 ms after it came in, as an exchange does. Counters: p50/p99/max of each, in
// microseconds, and the share of rounds over 1 ms.
void back_to_back_to_wire(benchmark::State& state, WireSender::kind k) {
    QuietConsole quiet;
    WireVenue venue(std::chrono::milliseconds(20));
    WireSender sender(k, venue);
    if (!sender.ready) return state.SkipWithError("the link did not come up");
    auto const gap = std::chrono::milliseconds(state.range(0));
    std::vector<double> first, second, call;
    std::size_t n = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        sender.place(n + 1);
        auto const placed = std::chrono::steady_clock::now();
        if (gap.count() > 0) std::this_thread::sleep_until(start + gap);  // the next cycle of the caller
        auto const start_second = std::chrono::steady_clock::now();
        sender.place(n + 2);
        n += 2;
        std::chrono::steady_clock::time_point at_first, at_second;
        if (!venue.arrival(n, at_second) || !venue.arrival(n - 1, at_first))
            return state.SkipWithError("no PlaceOrder frame");
        first.push_back(std::chrono::duration<double, std::micro>(at_first - start).count());
        call.push_back(std::chrono::duration<double, std::micro>(placed - start).count());
        second.push_back(std::chrono::duration<double, std::micro>(at_second - start_second).count());
        if (!venue.answered(n) || !brisq::test::wait_until([&] { return sender.handled(n); }))
            return state.SkipWithError("the venue did not answer");
    }
    WireFigures figures(state, "BM_BackToBackOrdersToWire" + MINIMAL + "/" + std::to_string(state.range(0)),
                        k == WireSender::kind::minimal);
    figures.quantiles(first, "first");
    figures.quantiles(second, "second");
    figures.quantiles(call, "call");
    auto const over_1ms = [](std::vector<double> const& v) {
        return static_cast<double>(std::count_if(v.begin(), v.end(), [](double us) { return us >= 1000.0; })) /
               static_cast<double>(v.size());
    };
    if (!first.empty()) state.counters["first_over_1ms_share"] = over_1ms(first);
    if (!second.empty()) state.counters["second_over_1ms_share"] = over_1ms(second);
}

void BM_BackToBackOrdersToWire_Minimal(benchmark::State& state) {
    back_to_back_to_wire(state, WireSender::kind::minimal);
}
BENCHMARK(BM_BackToBackOrdersToWire_Minimal)->Arg(0)->Arg(10)->Iterations(1000)->Unit(benchmark::kMillisecond);

void BM_BackToBackOrdersToWire(benchmark::State& state) { back_to_back_to_wire(state, WireSender::kind::link); }
BENCHMARK(BM_BackToBackOrdersToWire)->Arg(0)->Arg(10)->Iterations(1000)->Unit(benchmark::kMillisecond);

void BM_BackToBackOrdersToWire_Ipn(benchmark::State& state) { back_to_back_to_wire(state, WireSender::kind::ipn); }
BENCHMARK(BM_BackToBackOrdersToWire_Ipn)->Arg(0)->Arg(10)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace

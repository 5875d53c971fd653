// Frames from a simulated adapter (TLS WebSocket on 127.0.0.1) into the IPN client's
// subscribers: throughput, and latency from the adapter's send to the handler. Each figure
// is paired with the minimal program in the same run: the same simulated adapter sending
// to a bare Beast client that hands every message to the same receiver (bench/minimal_client.hpp).
// The IPN client's benchmarks report their figures also as `<figure>_x`, the ratio to the
// minimal program's median. The bursts come from an adapter that sends each small frame at
// once (TCP_NODELAY) and from one that leaves the kernel to hold it until the reader has
// acknowledged the frame before (Nagle): there the reader's acknowledgements set the pace.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/minimal_client.hpp"
#include "ipn/client.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/quiet_console.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"
#include "tests/support/wait.hpp"

namespace {

using brisq::bench::same_run;
using brisq::ipn::Client;
using brisq::ipn::RawEvent;
using brisq::test::SimulatedAdapter;
using steady = std::chrono::steady_clock;

constexpr std::uint16_t topic = 1000;
std::string const topic_prefix = "@" + std::to_string(topic) + "\x1C";

// What a subscriber does with each frame: reads the adapter's send time from the payload,
// keeps the latency and counts the frame. The waiting thread is woken once the count it
// waits for is reached, not for every frame.
struct Receiver {
    std::mutex mutex;
    std::condition_variable arrived;
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> target{UINT64_MAX};
    std::vector<double> latencies_us;  // under mutex

    void take(std::string_view payload) {
        steady::rep stamp = 0;
        std::from_chars(payload.data(), payload.data() + payload.size(), stamp);
        double const us =
            std::chrono::duration<double, std::micro>(steady::now() - steady::time_point(steady::duration(stamp)))
                .count();
        {
            std::lock_guard lock(mutex);
            latencies_us.push_back(us);
        }
        if (received.fetch_add(1) + 1 >= target.load(std::memory_order_relaxed)) {
            std::lock_guard lock(mutex);
            arrived.notify_all();
        }
    }

    void wait_for(std::uint64_t total) {
        std::unique_lock lock(mutex);
        target = total;
        arrived.wait(lock, [&] { return received.load() >= total; });
    }

    // The count so far, with the latencies forgotten.
    std::uint64_t restart() {
        std::lock_guard lock(mutex);
        latencies_us.clear();
        return received.load();
    }

    std::vector<double> latencies() {
        std::lock_guard lock(mutex);
        return latencies_us;
    }
};

std::unique_ptr<SimulatedAdapter> make_adapter(bool no_delay) {
    static brisq::test::certificate cert;
    SimulatedAdapter::Options o;
    o.chain_file = cert.chain_file();
    o.key_file = cert.key_file();
    o.no_delay = no_delay;
    return std::make_unique<SimulatedAdapter>(o);
}

// One adapter and one reader for the whole run: the operative IPN client, or the bare client.
// The adapter sends each small frame at once (TCP_NODELAY), or holds it until the reader has
// acknowledged the one before (Nagle).
struct Link {
    brisq::test::quiet_console quiet;  // the connect lines stay out of the report
    Receiver receiver;
    std::unique_ptr<SimulatedAdapter> adapter;
    std::unique_ptr<Client> client;
    std::unique_ptr<brisq::bench::minimal_client> bare;

    Link(bool minimal, bool no_delay) : adapter(make_adapter(no_delay)) {
        if (minimal) {
            bare = std::make_unique<brisq::bench::minimal_client>(adapter->port(), [this](std::string_view text) {
                if (text.starts_with(topic_prefix)) receiver.take(text.substr(topic_prefix.size()));
            });
            if (!bare->wait_open()) throw std::runtime_error("the bare client did not connect");
            return;
        }
        client = std::make_unique<Client>(brisq::application::CORE, "A", "127.0.0.1", adapter->port(), "BenchCor",
                                          "", "");
        client->subscribe(topic, [this](Client*, std::shared_ptr<RawEvent> const& f) { receiver.take(f->payload); });
        client->run();
        if (!brisq::test::wait_until([this] { return client->is_operative(); }))
            throw std::runtime_error("the simulated adapter did not become operative");
    }
    ~Link() {
        client.reset();
        bare.reset();
        adapter.reset();
    }

    // The payload carries the adapter-side send time.
    void send_stamped() { adapter->send(topic_prefix + std::to_string(steady::now().time_since_epoch().count())); }
};

Link& link(bool minimal, bool no_delay) {
    static Link ipn(false, true);
    static Link bare(true, true);
    static Link ipn_nagle(false, false);
    static Link bare_nagle(true, false);
    if (no_delay) return minimal ? bare : ipn;
    return minimal ? bare_nagle : ipn_nagle;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Reports the figures and keeps them (minimal) or sets their ratios to the minimal ones;
// `name` is the minimal benchmark's.
void report(benchmark::State& state, bool minimal, std::string const& name, Receiver& receiver,
            double frames_per_second) {
    auto const samples = receiver.latencies();
    std::map<std::string, double> figures{{"p50_us", percentile(samples, 0.50)},
                                          {"p99_us", percentile(samples, 0.99)}};
    if (frames_per_second > 0) figures["frames_per_second"] = frames_per_second;
    for (auto const& [figure, value] : figures) {
        state.counters[figure] = value;
        if (minimal)
            same_run::record(name, figure, value);
        else
            same_run::ratio(state, name, figure, value);
    }
}

// Bursts of frames, handed to the subscriber on the client's connection thread. Arguments:
// the frames of a burst, and whether the adapter sets TCP_NODELAY.
void frames_into_subscriber(benchmark::State& state, bool minimal) {
    auto& l = link(minimal, state.range(1) != 0);
    auto const burst = static_cast<std::uint64_t>(state.range(0));
    std::uint64_t expected = l.receiver.restart();
    auto const start = steady::now();
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < burst; ++i) l.send_stamped();
        expected += burst;
        l.receiver.wait_for(expected);
    }
    double const seconds = std::chrono::duration<double>(steady::now() - start).count();
    auto const frames = static_cast<double>(state.iterations() * burst);
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    report(state, minimal,
           "BM_FramesIntoSubscriber_Minimal/" + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1)),
           l.receiver, frames / seconds);
}

void bursts(benchmark::internal::Benchmark* b) {
    b->Args({1000, 1})->Args({1000, 0})->ArgNames({"frames", "adapter_nodelay"});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_FramesIntoSubscriber_Minimal(benchmark::State& state) { frames_into_subscriber(state, true); }
BENCHMARK(BM_FramesIntoSubscriber_Minimal)->Apply(bursts);

void BM_FramesIntoSubscriber(benchmark::State& state) { frames_into_subscriber(state, false); }
BENCHMARK(BM_FramesIntoSubscriber)->Apply(bursts);

// One frame at a time: the latency of an idle link.
void single_frame_latency(benchmark::State& state, bool minimal) {
    auto& l = link(minimal, true);
    std::uint64_t expected = l.receiver.restart();
    for (auto _ : state) {
        l.send_stamped();
        l.receiver.wait_for(++expected);
    }
    report(state, minimal, "BM_SingleFrameLatency_Minimal", l.receiver, 0);
}

void BM_SingleFrameLatency_Minimal(benchmark::State& state) { single_frame_latency(state, true); }
BENCHMARK(BM_SingleFrameLatency_Minimal)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SingleFrameLatency(benchmark::State& state) { single_frame_latency(state, false); }
BENCHMARK(BM_SingleFrameLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Frames from a simulated adapter (TLS WebSocket on 127.0.0.1) into the IPN client's
// subscribers: throughput, and latency from the adapter's send to the handler.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/console.hpp"
#include "ipn/client.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/quiet_console.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"
#include "tests/support/wait.hpp"

namespace {

using brisq::ipn::Client;
using brisq::ipn::RawEvent;
using brisq::test::SimulatedAdapter;
using steady = std::chrono::steady_clock;

constexpr std::uint16_t topic = 1000;

// One adapter and one operative client for the whole run.
struct Link {
    brisq::test::quiet_console quiet;  // the connect lines stay out of the report
    brisq::test::certificate cert;
    std::unique_ptr<SimulatedAdapter> adapter;
    std::unique_ptr<Client> client;

    std::mutex mutex;
    std::condition_variable arrived;
    std::uint64_t received = 0;
    std::vector<double> latencies_us;

    Link() {
        SimulatedAdapter::Options o;
        o.chain_file = cert.chain_file();
        o.key_file = cert.key_file();
        adapter = std::make_unique<SimulatedAdapter>(o);
        client = std::make_unique<Client>(brisq::application::CORE, "A", "127.0.0.1", adapter->port(), "BenchCor",
                                          "", "");
        client->subscribe(topic, [this](Client*, std::shared_ptr<RawEvent> const& f) {
            auto const sent = steady::time_point(steady::duration(std::stoll(f->payload)));
            double const us = std::chrono::duration<double, std::micro>(steady::now() - sent).count();
            {
                std::lock_guard lock(mutex);
                ++received;
                latencies_us.push_back(us);
            }
            arrived.notify_all();
        });
        client->run();
        if (!brisq::test::wait_until([this] { return client->is_operative(); }))
            throw std::runtime_error("the simulated adapter did not become operative");
    }
    ~Link() {
        client.reset();
        adapter.reset();
    }

    // The payload carries the adapter-side send time.
    void send_stamped() {
        adapter->send("@" + std::to_string(topic) + "\x1C" + std::to_string(steady::now().time_since_epoch().count()));
    }

    void wait_for(std::uint64_t total) {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return received >= total; });
    }
};

Link& link() {
    static Link instance;
    return instance;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void report_latency(benchmark::State& state, std::vector<double> const& samples) {
    state.counters["p50_us"] = percentile(samples, 0.50);
    state.counters["p99_us"] = percentile(samples, 0.99);
}

// Bursts of frames, handed to the subscriber on the client's connection thread.
void BM_FramesIntoSubscriber(benchmark::State& state) {
    auto& l = link();
    auto const burst = static_cast<std::uint64_t>(state.range(0));
    std::uint64_t expected;
    {
        std::lock_guard lock(l.mutex);
        expected = l.received;
        l.latencies_us.clear();
    }
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < burst; ++i) l.send_stamped();
        expected += burst;
        l.wait_for(expected);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * burst));
    std::lock_guard lock(l.mutex);
    report_latency(state, l.latencies_us);
}
BENCHMARK(BM_FramesIntoSubscriber)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame at a time: the latency of an idle link.
void BM_SingleFrameLatency(benchmark::State& state) {
    auto& l = link();
    std::uint64_t expected;
    {
        std::lock_guard lock(l.mutex);
        expected = l.received;
        l.latencies_us.clear();
    }
    for (auto _ : state) {
        l.send_stamped();
        l.wait_for(++expected);
    }
    std::lock_guard lock(l.mutex);
    report_latency(state, l.latencies_us);
}
BENCHMARK(BM_SingleFrameLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

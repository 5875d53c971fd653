// IPN server throughput on loopback: bus frames relayed to one peer, and broadcasts
// fanned out to ten peers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "core/console.hpp"
#include "core/instance_configuration.hpp"
#include "ipn/server.hpp"
#include "messaging/evloop.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/wait.hpp"

namespace {

namespace messaging = brisq::messaging;

// A running server with `peers` counting clients; console output is swallowed.
struct rig {
    std::ostringstream sink;
    brisq::test::certificate cert;
    std::unique_ptr<brisq::ipn::Server> server;
    std::vector<std::unique_ptr<std::atomic<long>>> counts;
    std::vector<std::unique_ptr<brisq::test::dashboard_client>> clients;

    explicit rig(int peers) {
        brisq::console::set_output(&sink);
        auto cfg = std::make_shared<brisq::InstanceConfiguration>();
        cfg->id = "bench";
        server = std::make_unique<brisq::ipn::Server>(brisq::application::CORE, 0, cfg);
        server->listen_address = "127.0.0.1";
        server->certificate_chain_file = cert.chain_file();
        server->private_key_file = cert.key_file();
        server->run();
        brisq::test::wait_until([&] { return server->is_listening() && server->bound_port() != 0; });
        for (int i = 0; i < peers; ++i) {
            counts.push_back(std::make_unique<std::atomic<long>>(0));
            auto* count = counts.back().get();
            clients.push_back(std::make_unique<brisq::test::dashboard_client>(
                server->bound_port(), [count](std::string const&) { ++*count; }));
        }
        brisq::test::wait_until([&] { return server->session_count() == static_cast<std::size_t>(peers); });
        for (auto& c : counts) brisq::test::wait_until([&] { return c->load() >= 6; });  // opening frames
    }

    ~rig() {
        clients.clear();
        server->stop();
        server.reset();
        brisq::console::set_output(nullptr);
    }

    bool all_reached(long target) {
        return brisq::test::wait_until(
            [&] {
                for (auto& c : counts)
                    if (c->load() < target) return false;
                return true;
            },
            std::chrono::seconds(60));
    }
};

constexpr int batch = 20000;

void BM_BusFramesToOneSession(benchmark::State& state) {
    rig r(1);
    long target = r.counts[0]->load();
    std::string const payload(state.range(0), 'x');
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            auto record = std::make_shared<messaging::raw_event>();
            record->mt = messaging::mt{703};
            record->payload = payload;
            messaging::evloop::notify(record);
        }
        target += batch;
        if (!r.all_reached(target)) state.SkipWithError("frames lost");
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_BusFramesToOneSession)->Arg(16)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BroadcastFanOutToTenSessions(benchmark::State& state) {
    rig r(10);
    long target = r.counts[0]->load();
    std::string const text = "@9" + std::string("\x1C") + std::string(64, 'x');
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) r.server->broadcast(text);
        target += batch;
        if (!r.all_reached(target)) state.SkipWithError("frames lost");
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["deliveries_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * batch * 10, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BroadcastFanOutToTenSessions)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// IPN server throughput on loopback: bus frames relayed to one peer, and broadcasts
// fanned out to ten peers. And what a dashboard that stops reading costs the process in
// resident memory while the server floods it, and how much of it comes back once it has gone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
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

// Resident memory of the process, in MiB.
double rss_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// One dashboard stops reading while texts of the second argument's size are broadcast as fast
// as the server takes them (the server's default bound). First argument 0: the flood goes on
// until the bound closes the session; 1: the dashboard leaves (closes its connection) once it
// has cost 6 MiB. Counters, in MiB of resident memory against the start: rise_mib at the
// highest point, after_leave_mib three seconds after the session has gone.
void BM_StalledDashboardMemory(benchmark::State& state) {
    bool const leaves = state.range(0) == 1;
    auto const size = static_cast<std::size_t>(state.range(1));
    double rise = 0, after = 0, texts = 0;
    for (auto _ : state) {
        rig r(0);
        std::string const text = "@9" + std::string("\x1C") + std::string(size - 3, 'x');
        // A first run of texts to one reading dashboard, paced to stay under the bound: the
        // process's pools and caches are in use before the measure starts.
        {
            std::atomic<long> count{0};
            brisq::test::dashboard_client reader(r.server->bound_port(), [&](std::string const&) { ++count; });
            brisq::test::wait_until([&] { return count >= 6 && r.server->session_count() == 1; });
            for (long sent = 6; sent < 100006;) {
                for (int i = 0; i < 1000; ++i) r.server->broadcast(text);
                sent += 1000;
                brisq::test::wait_until([&] { return count >= sent; });
            }
        }
        brisq::test::wait_until([&] { return r.server->session_count() == 0; });
        double const start = rss_mib();
        double peak = start;
        long sent = 0;
        {
            brisq::test::dashboard_client stalled(r.server->bound_port());
            stalled.wait_for_messages(6);
            brisq::test::wait_until([&] { return r.server->session_count() == 1; });
            stalled.stop_reading();
            auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (r.server->session_count() == 1 && std::chrono::steady_clock::now() < until) {
                for (int i = 0; i < 1000; ++i) r.server->broadcast(text);
                sent += 1000;
                peak = std::max(peak, rss_mib());
                if (leaves && peak - start > 6) break;
            }
        }  // a dashboard that leaves closes its connection
        brisq::test::wait_until([&] { return r.server->session_count() == 0; });
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the time the memory is given to come back
        rise = std::max(rise, peak - start);
        after = std::max(after, rss_mib() - start);
        texts = static_cast<double>(sent);
    }
    state.counters["rise_mib"] = rise;
    state.counters["after_leave_mib"] = after;
    state.counters["texts_sent"] = texts;
}
BENCHMARK(BM_StalledDashboardMemory)
    ->Args({0, 200})
    ->Args({0, 32})
    ->Args({1, 200})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

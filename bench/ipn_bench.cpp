// IPN server throughput on loopback: bus frames relayed to one peer, and broadcasts
// fanned out to ten peers. And what a dashboard that stops reading costs the process in
// resident memory while the server floods it, and how much of it comes back once it has gone.
// And the statistics lists: a year's trades list from its bus record to the last byte at one
// dashboard, and the memory a burst of list announcements costs with one slow dashboard.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <cstdio>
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
// as the server takes them (the server's default bounds). First argument 0: the flood goes on
// until the bounds close the session; 1: the dashboard leaves (closes its connection) once it
// has cost 6 MiB; 2: as 0, after six lists of 8 MiB were announced to it (keyed texts, held
// by this session alone): the most one session that does not read can hold. Counters, in MiB
// of resident memory against the start: rise_mib at the highest point, after_leave_mib three
// seconds after the session has gone.
void BM_StalledDashboardMemory(benchmark::State& state) {
    bool const leaves = state.range(0) == 1;
    bool const lists = state.range(0) == 2;
    auto const size = static_cast<std::size_t>(state.range(1));
    // Long texts are measured one by one: the session holds only some tens of them.
    int const per_measure = size >= 64 * 1024 ? 1 : 1000;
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
            long const warm_up = std::min<long>(100000, 20'000'000 / static_cast<long>(size));
            for (long sent = 6; sent < 6 + warm_up;) {
                for (int i = 0; i < per_measure; ++i) r.server->broadcast(text);
                sent += per_measure;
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
            if (lists) {
                for (std::uint32_t key = 1; key <= 6; ++key) {
                    std::string list = "#" + std::to_string(243 + key) + "\x1C" + "bench" + "\x1C";
                    list.resize(8 * 1024 * 1024, 'l');
                    r.server->broadcast(std::make_shared<std::string const>(std::move(list)), key);
                }
            }
            auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (r.server->session_count() == 1 && std::chrono::steady_clock::now() < until) {
                for (int i = 0; i < per_measure; ++i) r.server->broadcast(text);
                sent += per_measure;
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
    ->Args({2, 1024 * 1024})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The process's resident high-water mark, in MiB, and its reset to the present resident size.
double peak_rss_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// User and system CPU of the whole process, in seconds.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](timeval const& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// A list text of `records` records of about 250 bytes, as the statistics module writes a trades
// list: a JSON array of objects.
std::string list_text(std::size_t records) {
    std::string const record =
        R"({"id":"Ab3dE6gH","order":"Zx9yW8vU","letter":1,"side":1,"ts":1733000000000,"price":97123.45,)"
        R"("qty":0.01234567,"fee":0.00123456,"fee_ccy":"USDT","role":1,"usd":1198.76,"slip":0.0123,"ext":"x1",)"
        R"("symbol":"BTC-USDT-SWAP","vertical":"Qw2eR4tY","exec":"2f9c1e7a3b5d"})";
    std::string out;
    out.reserve(records * (record.size() + 1) + 2);
    out += '[';
    for (std::size_t i = 0; i < records; ++i) {
        if (i) out += ',';
        out += record;
    }
    out += ']';
    return out;
}

constexpr int trades_list_mt = 244;  // ev_broadcast_stats_trades_list

// A year's trades list (730,000 trades, about 180 MB) published on the bus as the statistics
// module publishes it, relayed by the server, and read whole by one dashboard. Time: from the
// publication to the last byte at the dashboard. peak_rise_mib: the resident high-water mark over
// the transfer against the size before the record was built (the dashboard's own buffer and copy,
// in this process too, are two of the texts it holds).
void BM_YearTradesListToOneDashboard(benchmark::State& state) {
    rig r(0);
    std::atomic<long> received{0};
    std::atomic<std::size_t> last_size{0};
    brisq::test::dashboard_client dash(r.server->bound_port(), [&](std::string const& text) {
        last_size = text.size();
        ++received;
    });
    brisq::test::wait_until([&] { return received >= 6 && r.server->session_count() == 1; });
    std::string const text = list_text(static_cast<std::size_t>(state.range(0)));
    double rise = 0, cpu = 0;
    long target = received;
    for (auto _ : state) {
        state.PauseTiming();
        double const start = rss_mib();
        reset_peak_rss();
        auto record = std::make_shared<messaging::raw_event>();
        record->mt = messaging::mt{trades_list_mt};
        record->payload = text;
        double const cpu_start = process_cpu_seconds();
        state.ResumeTiming();
        messaging::evloop::notify(std::move(record));
        ++target;
        if (!brisq::test::wait_until([&] { return received >= target; }, std::chrono::seconds(60)))
            state.SkipWithError("list lost");
        state.PauseTiming();
        cpu += process_cpu_seconds() - cpu_start;
        rise = std::max(rise, peak_rss_mib() - start);
        state.ResumeTiming();
    }
    state.counters["text_mb"] = static_cast<double>(text.size()) / 1e6;
    state.counters["peak_rise_mib"] = rise;
    // The whole process's CPU, the dashboard's reading included: on a loaded machine the time
    // says more about the other programs than about this one.
    state.counters["process_cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["bytes_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(text.size()), benchmark::Counter::kIsRate);
    if (last_size < text.size()) state.SkipWithError("short list");
}
BENCHMARK(BM_YearTradesListToOneDashboard)->Arg(730'000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Fifty list texts of the second argument's size in KiB published back to back on the bus, read
// by one slow dashboard (each message costs it 20 ms). First argument 1: as a list announcement
// (trades list); 0: the same texts as an ordinary event, which every session receives in full.
// Counters: peak_rise_mib, the resident high-water mark against the start, until the dashboard
// has the last text or its session is closed; received, the texts it read; closed, 1 when the
// server closed its session.
void BM_SlowDashboardListBurst(benchmark::State& state) {
    bool const as_list = state.range(0) == 1;
    auto const size = static_cast<std::size_t>(state.range(1)) * 1024;
    constexpr int texts = 50;
    double rise = 0, got = 0, closed = 0;
    for (auto _ : state) {
        rig r(0);
        std::atomic<long> read{0};
        std::atomic<bool> last{false};
        std::string const sender_end = "bench\x1C";
        brisq::test::dashboard_client slow(r.server->bound_port(), [&](std::string const& text) {
            ++read;
            auto const at = text.find(sender_end);
            if (at != std::string::npos && text.compare(at + sender_end.size(), 8, "00000049") == 0) last = true;
            if (read > 6) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        brisq::test::wait_until([&] { return read >= 6 && r.server->session_count() == 1; });
        std::string const base = std::string(8, '0') + list_text(size / 250 + 1).substr(0, size - 8);
        double const start = rss_mib();
        reset_peak_rss();
        for (int i = 0; i < texts; ++i) {
            auto record = std::make_shared<messaging::raw_event>();
            record->mt = messaging::mt{as_list ? trades_list_mt : 703};
            record->payload = base;
            char seq[9];
            std::snprintf(seq, sizeof seq, "%08d", i);
            record->payload.replace(0, 8, seq);
            messaging::evloop::notify(std::move(record));
        }
        brisq::test::wait_until([&] { return last || r.server->session_count() == 0; }, std::chrono::seconds(120));
        rise = std::max(rise, peak_rss_mib() - start);
        got = static_cast<double>(read - 6);
        closed = r.server->session_count() == 0 ? 1 : 0;
    }
    state.counters["peak_rise_mib"] = rise;
    state.counters["received"] = got;
    state.counters["closed"] = closed;
}
BENCHMARK(BM_SlowDashboardListBurst)
    ->Args({0, 1024})
    ->Args({1, 1024})
    ->Args({0, 16384})
    ->Args({1, 16384})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

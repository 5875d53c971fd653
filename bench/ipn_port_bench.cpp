// The dashboard port under many connections and under peers that stop reading.
//
// - TlsConnectClose: TCP connect, TLS 1.3 handshake and close, back to back from several client
//   threads: connections accepted per second (items_per_second).
// - DashboardAdmission: the same up to a dashboard's admission: TLS, the WebSocket upgrade, the
//   server's opening frames, an IPN_Handshake sent and the IPN_Ready back, then a WebSocket
//   close: dashboards admitted per second (items_per_second).
// - BytesAcked: one look at what a peer has acknowledged on a loopback TCP socket, the check a
//   writing session makes a few times per stall time (built where the server has it);
//   TcpInfoCall, the bare getsockopt(TCP_INFO) under it, built everywhere.
// - StalledSessionsMemory: 100 dashboards with small receive buffers that are admitted and then
//   read nothing, while the server, at its default bounds, is sent 64 KiB broadcasts (argument
//   0), or those and a 4 MiB page to each open session in turn (argument 1), until every session
//   is closed, the resident memory has not grown for five seconds, 6 GiB have been pushed, or a
//   minute has passed. Counters: peak_growth_mib, the highest resident memory against the start;
//   sessions_closed; pushed_mib; hit_push_cap (1 when the 6 GiB stopped it); run_s; and where the
//   server counts it, outbound_total_peak_mib, the most its sessions' texts held together.
// - DashboardsLeaving: 50 dashboards log in at once, each is sent far more than its link holds
//   (2,000 fields and 40 lists of 256 KiB), takes 512 KiB of it and leaves: one in four stops
//   reading, sends its closing frame and closes its socket 0.3 s later with what it was sent still
//   unread; one in four sends its closing frame, reads on for 0.3 s and closes; one in four shuts
//   its connection down both ways; one in four resets it. Counters: held_at_<t>s, the descriptors
//   the server holds over what it held before, t seconds after the last one left;
//   all_back_s, when the count came back (40 when it had not by then).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/instance_configuration.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/descriptor_baseline.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/frame_peer.hpp"
#include "tests/support/ipn/quiet_console.hpp"
#include "tests/support/ipn/tls_client.hpp"
#include "tests/support/wait.hpp"

// The server's own figures on admission and on what waits for its sessions, and its look at a
// socket's acknowledged bytes, came together: where one is, all are.
#if __has_include("ipn/socket_progress.hpp")
#include "ipn/socket_progress.hpp"
#define BQ_PORT_BENCH_SERVER_FIGURES 1
#else
#define BQ_PORT_BENCH_SERVER_FIGURES 0
#endif

namespace {

using brisq::ipn::Server;
using brisq::ipn::ServerWebSocketSession;

brisq::test::certificate& certificate() {
    // Connect, admission and disconnect lines are kept out of the report.
    static brisq::test::quiet_console quiet;
    static brisq::test::certificate c;
    return c;
}

// The core's server on 127.0.0.1 at its default settings.
struct port_rig {
    std::unique_ptr<Server> server;

    template <class Configure>
    explicit port_rig(Configure configure) {
        certificate();
        auto cfg = std::make_shared<brisq::InstanceConfiguration>();
        cfg->id = "bench";
        server = std::make_unique<Server>(brisq::application::CORE, 0, cfg);
        server->listen_address = "127.0.0.1";
        server->certificate_chain_file = certificate().chain_file();
        server->private_key_file = certificate().key_file();
        configure(*server);
        server->run();
        if (!brisq::test::wait_until([&] { return server->is_listening() && server->bound_port() != 0; }))
            throw std::runtime_error("the server did not start");
    }
    port_rig() : port_rig([](Server&) {}) {}
    ~port_rig() { server->stop(); }
    std::uint16_t port() const { return server->bound_port(); }
};

std::string const& ready_text() {
    static std::string const text = brisq::ipn::ev::IPN_Ready().raw_event()->dump();
    return text;
}

std::string const& handshake_text() {
    static std::string const text = brisq::ipn::ev::IPN_Handshake(4, "dash0001", "1", "", "").raw_event()->dump();
    return text;
}

// A dashboard's client side up to its admission: the IPN_Ready that answers its handshake.
struct admitted_dashboard {
    std::shared_ptr<std::promise<void>> ready = std::make_shared<std::promise<void>>();
    std::unique_ptr<brisq::test::dashboard_client> client;

    // Throws when the connection or the admission fails within the deadline.
    admitted_dashboard(std::uint16_t port, int receive_buffer = 0) {
        auto seen = std::make_shared<bool>(false);  // the client's own thread only
        client = std::make_unique<brisq::test::dashboard_client>(
            port,
            [ready = ready, seen](std::string const& text) {
                if (!*seen && text.rfind(ready_text(), 0) == 0) {
                    *seen = true;
                    ready->set_value();
                }
            },
            std::chrono::seconds(10), receive_buffer);
        client->send(handshake_text());
    }
    bool wait_ready(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        return ready->get_future().wait_for(deadline) == std::future_status::ready;
    }
};

// Runs `per_thread` connections in a row on each of `threads` threads; false when one failed.
template <class Connect>
bool connect_from_threads(int threads, int per_thread, Connect connect) {
    std::atomic<int> failed{0};
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i) {
                try {
                    if (!connect()) ++failed;
                } catch (std::exception const&) {
                    ++failed;
                }
            }
        });
    for (auto& t : pool) t.join();
    return failed == 0;
}

constexpr int connections_per_thread = 25;

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](timeval const& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// The rate, and the whole process's CPU (the clients' side included) per connection.
void report_admission_figures(benchmark::State& state, [[maybe_unused]] Server& server, std::int64_t connections,
                              double cpu_seconds) {
    state.SetItemsProcessed(connections);
    state.counters["process_cpu_ms_per_item"] = cpu_seconds * 1e3 / static_cast<double>(std::max<std::int64_t>(connections, 1));
#if BQ_PORT_BENCH_SERVER_FIGURES
    state.counters["unadmitted_cap"] = static_cast<double>(server.unadmitted_cap());
#endif
}

void BM_TlsConnectClose(benchmark::State& state) {
    port_rig rig;
    auto const threads = static_cast<int>(state.range(0));
    double const cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        bool const ok = connect_from_threads(threads, connections_per_thread, [&] {
            brisq::test::tls_client client(rig.port(), 16 * 1024, std::chrono::seconds(10));
            return true;  // the handshake completed; the client closes as it goes
        });
        if (!ok) return state.SkipWithError("a connection failed");
    }
    report_admission_figures(state, *rig.server, state.iterations() * threads * connections_per_thread,
                             process_cpu_seconds() - cpu_start);
}
BENCHMARK(BM_TlsConnectClose)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// Counters besides the rate, in ms per dashboard: open_ms to the open WebSocket, ready_ms from
// there to the IPN_Ready, close_ms for the closing handshake.
void BM_DashboardAdmission(benchmark::State& state) {
    port_rig rig;
    auto const threads = static_cast<int>(state.range(0));
    using clock = std::chrono::steady_clock;
    std::atomic<std::int64_t> open_ns{0}, ready_ns{0}, close_ns{0};
    auto const add = [](std::atomic<std::int64_t>& to, clock::time_point from) {
        to += std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - from).count();
        return clock::now();
    };
    double const cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        bool const ok = connect_from_threads(threads, connections_per_thread, [&] {
            auto at = clock::now();
            admitted_dashboard dashboard(rig.port());
            at = add(open_ns, at);
            if (!dashboard.wait_ready()) return false;
            at = add(ready_ns, at);
            dashboard.client->close(std::chrono::seconds(10));
            add(close_ns, at);
            return dashboard.client->closed();
        });
        if (!ok) return state.SkipWithError("a dashboard was not admitted");
    }
    // Every closed session has left the server before the next benchmark starts.
    brisq::test::wait_until([&] { return rig.server->session_count() == 0; });
    double const cpu = process_cpu_seconds() - cpu_start;
    auto const n = state.iterations() * threads * connections_per_thread;
    auto const per = [&](std::atomic<std::int64_t> const& total) { return static_cast<double>(total) / 1e6 / static_cast<double>(std::max<std::int64_t>(n, 1)); };
    state.counters["open_ms"] = per(open_ns);
    state.counters["ready_ms"] = per(ready_ns);
    state.counters["close_ms"] = per(close_ns);
    report_admission_figures(state, *rig.server, n, cpu);
}
BENCHMARK(BM_DashboardAdmission)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// A connected loopback pair that has carried some bytes, the kernel's count of them settled.
struct loopback_pair {
    int listener = -1, client = -1, accepted = -1;

    loopback_pair() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listener < 0 || client < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("no loopback connection");
        accepted = ::accept(listener, nullptr, nullptr);
        if (accepted < 0) throw std::runtime_error("no loopback connection");
        std::string const bytes(4096, 'x');
        if (::send(accepted, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("no send");
        std::string in(bytes.size(), '\0');
        for (std::size_t got = 0; got < in.size();) {
            auto const n = ::recv(client, in.data() + got, in.size() - got, 0);
            if (n <= 0) throw std::runtime_error("no receive");
            got += static_cast<std::size_t>(n);
        }
    }
    ~loopback_pair() {
        for (int fd : {accepted, client, listener})
            if (fd >= 0) ::close(fd);
    }
};

// The bare system call under the server's look at acknowledged bytes, built whether or not the
// server has that look: what one getsockopt(TCP_INFO) costs on this machine.
void BM_TcpInfoCall(benchmark::State& state) {
    loopback_pair pair;
    std::uint64_t sum = 0;
    for (auto _ : state) {
        ::tcp_info info{};
        ::socklen_t size = sizeof info;
        if (::getsockopt(pair.accepted, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
            return state.SkipWithError("no TCP_INFO");
        sum += info.tcpi_rtt;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TcpInfoCall)->Unit(benchmark::kNanosecond);

#if BQ_PORT_BENCH_SERVER_FIGURES
void BM_BytesAcked(benchmark::State& state) {
    loopback_pair pair;
    brisq::test::wait_until([&] { return brisq::ipn::bytes_acked(pair.accepted).value_or(0) >= 4096; });
    std::uint64_t sum = 0;
    for (auto _ : state) {
        auto const acked = brisq::ipn::bytes_acked(pair.accepted);
        if (!acked) return state.SkipWithError("the system does not count acknowledged bytes");
        sum += *acked;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BytesAcked)->Unit(benchmark::kNanosecond);
#endif

// Resident memory of the process, and its high-water mark, in MiB.
double status_mib(char const* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    std::string const key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    return 0;
}

// Sets the high-water mark to the present resident size; false where the system refuses.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

constexpr std::size_t stalled_peers = 100;
constexpr std::size_t broadcast_size = 64 * 1024;
constexpr std::size_t page_size = 4 * 1024 * 1024;
constexpr int broadcasts_per_round = 16;
// What is pushed at most, broadcasts counted once: the bounds not holding must not take the
// machine's memory with them.
constexpr std::uint64_t push_cap = std::uint64_t{6} << 30;
constexpr auto run_limit = std::chrono::seconds(60);
constexpr auto flat_limit = std::chrono::seconds(5);

std::string text_of(std::size_t size, char fill) {
    std::string text = "@1000\x1C";
    text.resize(size, fill);
    return text;
}

void BM_StalledSessionsMemory(benchmark::State& state) {
    bool const pages = state.range(0) == 1;
    for (auto _ : state) {
        std::mutex sessions_mutex;
        std::vector<std::weak_ptr<ServerWebSocketSession>> sessions;
        std::atomic<int> closed{0};
        port_rig rig([&](Server& server) {
            server.hook_on_client_connected([&](Server&, ServerWebSocketSession& session) {
                std::lock_guard lock(sessions_mutex);
                sessions.push_back(session.weak_from_this());
            });
            server.hook_on_client_disconnected([&](Server&, ServerWebSocketSession&, std::string const&) { ++closed; });
        });

        // Admitted, and then reading nothing: what the server sends waits in the server.
        std::vector<std::unique_ptr<admitted_dashboard>> peers;
        for (std::size_t i = 0; i < stalled_peers; ++i)
            peers.push_back(std::make_unique<admitted_dashboard>(rig.port(), 4096));
        for (auto& p : peers)
            if (!p->wait_ready()) return state.SkipWithError("a dashboard was not admitted");
        for (auto& p : peers) p->client->send(ready_text());
        if (!brisq::test::wait_until([&] {
                std::lock_guard lock(sessions_mutex);
                return sessions.size() == stalled_peers;
            }))
            return state.SkipWithError("the sessions did not all connect");
        // Each reads the one message on its way, the first broadcast, and then holds.
        for (auto& p : peers) p->client->stop_reading();

        bool const peak_resets = reset_peak();
        double const start = status_mib("VmRSS");
        double peak = start;
        [[maybe_unused]] double outbound_peak = 0;
        std::uint64_t pushed = 0;
        bool hit_cap = false;
        auto const began = std::chrono::steady_clock::now();
        auto grew_at = began;
        std::string const broadcast = text_of(broadcast_size, 'b');
        std::string const page = text_of(page_size, 'p');
        auto sample = [&] {
            auto const rss = status_mib("VmRSS");
            if (rss > peak) {
                peak = rss;
                grew_at = std::chrono::steady_clock::now();
            }
#if BQ_PORT_BENCH_SERVER_FIGURES
            outbound_peak = std::max(outbound_peak, static_cast<double>(rig.server->outbound_total()) / (1 << 20));
#endif
        };
        while (closed.load() < static_cast<int>(stalled_peers)) {
            auto const now = std::chrono::steady_clock::now();
            if (now - began > run_limit || now - grew_at > flat_limit) break;
            if (pushed >= push_cap) {
                hit_cap = true;
                break;
            }
            for (int i = 0; i < broadcasts_per_round; ++i) {
                // A text of its own each time, as a live feed makes them.
                rig.server->broadcast(std::make_shared<std::string const>(broadcast));
                pushed += broadcast.size();
            }
            sample();
            if (pages) {
                std::vector<std::weak_ptr<ServerWebSocketSession>> targets;
                {
                    std::lock_guard lock(sessions_mutex);
                    targets = sessions;
                }
                for (auto const& weak : targets) {
                    if (pushed >= push_cap) break;
                    if (auto s = weak.lock()) {
                        s->send(std::string(page));  // one session's own page
                        pushed += page.size();
                    }
                }
                sample();
            }
        }
        auto const ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (peak_resets) peak = std::max(peak, status_mib("VmHWM"));
        state.counters["peak_growth_mib"] = peak - start;
        state.counters["sessions_closed"] = closed.load();
        state.counters["pushed_mib"] = static_cast<double>(pushed) / (1 << 20);
        state.counters["hit_push_cap"] = hit_cap ? 1 : 0;
        state.counters["run_s"] = ran;
#if BQ_PORT_BENCH_SERVER_FIGURES
        state.counters["outbound_total_peak_mib"] = outbound_peak;
#endif
        // Cut, not closed: a closing handshake would wait behind what the peers do not read. A
        // client notices its cut only through a read under way.
        for (auto& p : peers) {
            p->client->resume_reading();
            p->client->cut();
        }
        brisq::test::wait_until([&] { return rig.server->session_count() == 0; }, std::chrono::seconds(30));
        peers.clear();
    }
}
BENCHMARK(BM_StalledSessionsMemory)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void BM_DashboardsLeaving(benchmark::State& state) {
    using namespace std::chrono_literals;
    for (auto _ : state) {
        port_rig rig([](Server& s) {
            s.users = {{"trader", "secret"}};
            s.hook_on_client_connected([](Server&, ServerWebSocketSession& session) {
                for (int i = 0; i < 2000; ++i) session.send("@901\x1C" + std::to_string(i) + std::string(200, 'f'));
                for (int i = 0; i < 40; ++i) session.send("@902\x1C" + std::string(256 * 1024, 'l'));
            });
        });
        brisq::test::descriptor_baseline const before;
        std::string const close_frame("\x03\xE8", 2);
        std::vector<std::thread> peers;
        for (int i = 0; i < 50; ++i)
            peers.emplace_back([&, i] {
                try {
                    brisq::test::frame_peer p(rig.port());
                    if (!p.upgraded() || !p.log_in("trader", "secret") || !p.take(512 * 1024)) return;
                    switch (i % 4) {
                        case 0:
                            std::this_thread::sleep_for(300ms);
                            p.send(8, close_frame);
                            std::this_thread::sleep_for(300ms);
                            p.link().cut();
                            break;
                        case 1:
                            p.send(8, close_frame);
                            for (auto const until = std::chrono::steady_clock::now() + 300ms;
                                 std::chrono::steady_clock::now() < until && !p.link().read_view(4096).empty();)
                                std::this_thread::sleep_for(2ms);
                            p.link().cut();
                            break;
                        case 2: p.link().cut(); break;
                        default: p.link().reset(); break;
                    }
                } catch (std::exception const&) {
                }
            });
        for (auto& t : peers) t.join();
        auto const left = std::chrono::steady_clock::now();
        std::vector<double> const marks{0.5, 1, 2, 5, 10, 20, 30};
        std::size_t next = 0;
        double back = 40;
        for (;;) {
            double const t = std::chrono::duration<double>(std::chrono::steady_clock::now() - left).count();
            double const held = static_cast<double>(before.added().value_or(std::vector<brisq::test::open_descriptor>{}).size());
            if (held <= 0 && back == 40) back = t;
            while (next < marks.size() && t >= marks[next]) {
                char name[32];
                std::snprintf(name, sizeof name, "held_at_%gs", marks[next]);
                state.counters[name] = std::max(held, 0.0);
                ++next;
            }
            if ((held <= 0 && t >= 2) || t >= 40) break;
            std::this_thread::sleep_for(10ms);
        }
        // Those not reached: the count had come back.
        for (; next < marks.size(); ++next) {
            char name[32];
            std::snprintf(name, sizeof name, "held_at_%gs", marks[next]);
            state.counters[name] = 0;
        }
        state.counters["all_back_s"] = back;
    }
}
BENCHMARK(BM_DashboardsLeaving)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

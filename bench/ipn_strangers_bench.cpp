// Strangers on the dashboard port, against the core's server in a child process of its own (this
// program, started with --serve), so that what is measured of it (resident memory, CPU) is the
// server's alone; the strangers run here.
//
// - StrangersAtTheCap/<addresses>: the server's cap of connections not yet admitted is 64, and
//   512 idle strangers from 1 or 32 loopback addresses open a connection again as soon as one is
//   closed. Over five seconds: accepted_per_s (connections made), closed_per_s (closed by the
//   server to make room or shed at once), server_cpu_us_per_accept.
// - FloodAccepts/<addresses>: 64 strangers connect and reset, over and over, from 1 or 32
//   addresses: accepted_per_s and server_cpu_us_per_accept.
// - UnadmittedMemory/<kind>: 500 connections that hold, not admitted (0: idle TCP, 1: the start of
//   a TLS hello, 2: TLS and a request head trickled, 3: upgraded and never logged in), from 8
//   addresses: kib_per_connection, the server's resident memory grown per connection.
// - UnfinishedMessageMemory/<kib>: 100 connections from 8 addresses upgrade, never log in, and
//   send that much of a text message they never finish (62 KiB: just under what a peer not yet
//   logged in may send; 15,360 KiB: just under what a logged-in one may). After 5 s:
//   kib_per_connection as above, holding (connections whose message went out whole) and
//   closed_by_server.
// - PipelinedFileMemory/<connections>: 100 or 700 connections (about the cap under 1,024
//   descriptors) each ask for a 4 MiB file of the web application 32 times in a row and read
//   nothing: peak_growth_mib, the server's highest resident memory against its start, within 20 s
//   (or once it has stayed flat for 5 s); stops at 6 GiB (hit_cap).
// - BrowserAmongStrangers/<addresses>/<each>: the cap is 740 (what the core takes with 1,024
//   descriptors) and the admission deadline 120 s. A browser at 127.0.0.1 holds six keep-alive
//   connections that have each fetched a page, and its WebSocket, not yet logged in; 1.5 s later
//   strangers from that many other addresses come, each address keeping that many connections
//   moving (TLS, a request head trickled). Once they all hold (or as many as the cap leaves them),
//   or at most 60 s, and 3 s more: websocket_kept (1 while the browser's WebSocket is open),
//   strangers_holding.
// - PipeliningStrangersBesideADashboard/<kind>: the cap is 1,024 and the server broadcasts 500 texts
//   a second to a logged-in dashboard that reads everything; then 1,024 strangers from 8 addresses,
//   each with a 4 KiB receive buffer, ask 32 times in a row for a 1 MiB file of the web application
//   (kind 0) or a missing one (kind 1, answered 404) with heads just under the 8 KiB head limit, and
//   read nothing. Over 20 s (or once the server's resident memory has stayed flat for 5 s with every
//   stranger in): peak_growth_mib (VmRSS and VmHWM against the start) and settled_growth_mib (VmRSS
//   at the end), kib_per_stranger (of the peak), dashboard_kept, broadcasts_missed (of those sent
//   while the dashboard was connected) and broadcasts_received, strangers_holding (their connections
//   the server holds at the end); stops at 6 GiB (hit_cap). The label says why the server cut the
//   dashboard.
// - KeyUpdateFlood/<count>: a logged-in dashboard gets 500 numbered broadcasts a second; then 8 peers
//   from 127.0.0.2-9, one or more on each of the server's io contexts, each send that many TLS
//   KeyUpdates (update not requested) in one burst, then one GET. Until every peer's GET is answered,
//   fresh TLS connections send a GET one after another. Counters: get_max_s and get_median_s (the
//   answers' times, from the connect; an answer that never came counts as the client's 60 s),
//   gets_unanswered, dashboard_wait_before_s and dashboard_wait_during_s (its longest wait for a
//   frame in 3 s before the flood and until every peer's GET was answered), intake_s (until the
//   server's system had taken the last burst whole), served_s (until every peer had its GET
//   answered), peers_kept (peers whose GET was answered on a connection still open),
//   server_cpu_s (during the flood) and making_s (the peers making their bursts, side by side).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <future>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/routes.hpp"
#include "core/instance_configuration.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/key_update_flood.hpp"
#include "tests/support/ipn/local_server.hpp"
#include "tests/support/ipn/quiet_console.hpp"
#include "tests/support/ipn/stranger_crowd.hpp"
#include "tests/support/ipn/tls_client.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using brisq::test::stranger_crowd;
namespace fs = std::filesystem;

constexpr std::size_t file_size = 4 * 1024 * 1024;

void raise_descriptor_limit() {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

// A numbered broadcast, padded to the size of a typical field change, so that a receiver can tell
// which ones it missed.
std::string const broadcast_prefix = "broadcast ";
std::string broadcast_text(std::uint64_t n) {
    auto text = broadcast_prefix + std::to_string(n) + " ";
    text.resize(128, '.');
    return text;
}

// --serve key=value...: limit (the cap), share (an address's share of it), deadline (the admission
// deadline, ms), network (the network deadline, ms), get (1: GET answered 200 "served"), users (1: a
// users list), root (serve the web application of this installation root),
// broadcast (that many numbered texts a second to every authenticated session), warnings (1: why the
// server closed a peer, as "warning: ..." lines). Prints "port N" and serves until killed.
int serve(int argc, char** argv) {
    raise_descriptor_limit();
    std::map<std::string, std::string> args;
    for (int i = 2; i < argc; ++i) {
        std::string const a = argv[i];
        auto const eq = a.find('=');
        if (eq != std::string::npos) args[a.substr(0, eq)] = a.substr(eq + 1);
    }
    brisq::test::quiet_console quiet;
    brisq::test::certificate cert;
    auto const made = brisq::test::loopback_server(cert, "bench");
    auto& server = *made;
    if (args.count("limit")) server.unadmitted_limit = std::stoul(args["limit"]);
    if (args.count("share")) server.unadmitted_share = std::stoul(args["share"]);
    if (args.count("deadline")) server.admission_deadline = std::chrono::milliseconds(std::stoul(args["deadline"]));
    if (args.count("network")) server.network_deadline = std::chrono::milliseconds(std::stoul(args["network"]));
    if (args["users"] == "1") server.users = {{"trader", "secret"}};
    if (args["get"] == "1")
        server.add_http_get_request_handler([](brisq::ipn::HttpRequest&, brisq::ipn::HttpResponse& res) {
            res.body = "served";
            return true;
        });
    std::unique_ptr<brisq::app::routes> routes;
    if (args.count("root")) {
        routes = std::make_unique<brisq::app::routes>(args["root"], "i1", brisq::algo::tpl::ABX, [] {});
        routes->install(server);
    }
    if (args["warnings"] == "1")
        brisq::ipn::Server::set_warning_reporter([](std::string const& text) {
            static std::mutex out;
            std::lock_guard lock(out);
            std::cout << "warning: " << text << std::endl;
        });
    server.run();
    if (!brisq::test::wait_until([&] { return server.is_listening() && server.bound_port() != 0; })) return 1;
    if (args.count("broadcast")) {
        auto const period = std::chrono::nanoseconds(1'000'000'000 / std::stoul(args["broadcast"]));
        // Runs until the process is killed, as the core's broadcasts do.
        std::thread([&server, period] {
            try {
                auto next = std::chrono::steady_clock::now();
                for (std::uint64_t n = 1;; ++n) {
                    server.broadcast(broadcast_text(n));
                    next += period;
                    std::this_thread::sleep_until(next);  // the broadcasts' pace
                }
            } catch (std::exception const& e) {
                std::cout << "broadcasts ended: " << e.what() << std::endl;
            }
        }).detach();
    }
    std::cout << "port " << server.bound_port() << std::endl;
    for (;;) pause();
}

// The server in a child process; killed with the object.
struct server_child {
    std::unique_ptr<brisq::test::child_process> child;
    std::uint16_t port = 0;

    explicit server_child(std::vector<std::string> args) {
        args.insert(args.begin(), "--serve");
        child = std::make_unique<brisq::test::child_process>(fs::read_symlink("/proc/self/exe").string(), args);
        if (!child->wait_for_output("port ", std::chrono::seconds(30))) throw std::runtime_error("no server");
        auto const out = child->output();
        port = static_cast<std::uint16_t>(std::stoul(out.substr(out.find("port ") + 5)));
    }
    ~server_child() { child->send_signal(SIGKILL); }

    double rss_mib() const { return status_mib("VmRSS"); }
    double status_mib(char const* field) const {
        std::ifstream in("/proc/" + std::to_string(child->pid()) + "/status");
        std::string line;
        std::string const key = std::string(field) + ":";
        while (std::getline(in, line))
            if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
        return 0;
    }
    // User and system CPU, in seconds.
    double cpu_seconds() const {
        std::ifstream in("/proc/" + std::to_string(child->pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string f;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i)
            if (i == 14 || i == 15) ticks += std::stod(f);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    // The sockets it holds open: the listener and every connection.
    std::size_t sockets() const {
        std::size_t n = 0;
        std::error_code ec;
        for (auto const& e : fs::directory_iterator("/proc/" + std::to_string(child->pid()) + "/fd", ec)) {
            auto const target = fs::read_symlink(e.path(), ec);
            if (!ec && target.string().rfind("socket:", 0) == 0) ++n;
        }
        return n;
    }
};

void run_crowd(benchmark::State& state, server_child& server, stranger_crowd::options o) {
    auto const measured = std::chrono::seconds(5);
    for (auto _ : state) {
        stranger_crowd crowd(o);
        // Under way first: the cap reached, the system's queue as full as it gets.
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the run's warm-up, not a wait for a result
        auto const opened = crowd.opened(), closed = crowd.closed_by_server();
        double const cpu = server.cpu_seconds();
        std::this_thread::sleep_for(measured);  // the measured span
        double const s = std::chrono::duration<double>(measured).count();
        auto const accepted = static_cast<double>(crowd.opened() - opened);
        state.counters["accepted_per_s"] = accepted / s;
        state.counters["closed_per_s"] = static_cast<double>(crowd.closed_by_server() - closed) / s;
        state.counters["server_cpu_us_per_accept"] = (server.cpu_seconds() - cpu) * 1e6 / std::max(accepted, 1.0);
        state.counters["failures"] = static_cast<double>(crowd.failures());
    }
}

// Strangers of a kind from the benchmark's number of addresses, each opened again at once.
stranger_crowd::options crowd_of(stranger_crowd::kind what, std::size_t count, benchmark::State const& state,
                                 server_child const& server) {
    stranger_crowd::options o;
    o.what = what;
    o.port = server.port;
    o.count = count;
    o.from = brisq::test::loopback_addresses(2, static_cast<int>(state.range(0)));
    o.reopen_after = std::chrono::milliseconds(0);
    return o;
}

void BM_StrangersAtTheCap(benchmark::State& state) {
    raise_descriptor_limit();
    server_child server({"limit=64"});
    run_crowd(state, server, crowd_of(stranger_crowd::kind::idle, 512, state, server));
}
BENCHMARK(BM_StrangersAtTheCap)->ArgName("addresses")->Arg(1)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_FloodAccepts(benchmark::State& state) {
    raise_descriptor_limit();
    server_child server({"limit=64"});
    run_crowd(state, server, crowd_of(stranger_crowd::kind::flood, 64, state, server));
}
BENCHMARK(BM_FloodAccepts)->ArgName("addresses")->Arg(1)->Arg(32)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_UnadmittedMemory(benchmark::State& state) {
    raise_descriptor_limit();
    constexpr std::size_t count = 500;
    stranger_crowd::kind const kinds[] = {stranger_crowd::kind::idle, stranger_crowd::kind::hello_stop,
                                          stranger_crowd::kind::trickle_head, stranger_crowd::kind::upgrade_idle};
    for (auto _ : state) {
        server_child server({"limit=1024", "users=1"});
        double const start = server.rss_mib();
        stranger_crowd::options o;
        o.what = kinds[state.range(0)];
        o.port = server.port;
        o.count = count;
        o.from = brisq::test::loopback_addresses(2, 8);
        o.pace = std::chrono::seconds(1);
        stranger_crowd crowd(o);
        if (!brisq::test::wait_until([&] { return crowd.holding() >= count; }, std::chrono::seconds(20)))
            return state.SkipWithError("the strangers did not all hold");
        // What the server makes for them settles within a moment of the last one's arrival.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.counters["kib_per_connection"] = (server.rss_mib() - start) * 1024 / count;
        state.counters["closed_by_server"] = static_cast<double>(crowd.closed_by_server());
    }
}
BENCHMARK(BM_UnadmittedMemory)->ArgName("kind")->DenseRange(0, 3)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_UnfinishedMessageMemory(benchmark::State& state) {
    raise_descriptor_limit();
    constexpr std::size_t count = 100;
    for (auto _ : state) {
        server_child server({"limit=1024", "share=1024", "users=1"});
        double const start = server.rss_mib();
        stranger_crowd::options o;
        o.what = stranger_crowd::kind::upgrade_message;
        o.message_bytes = static_cast<std::size_t>(state.range(0)) * 1024;
        o.port = server.port;
        o.count = count;
        o.from = brisq::test::loopback_addresses(2, 8);
        o.reopen_after = std::chrono::milliseconds(100);
        stranger_crowd crowd(o);
        // Connections that are cut come again: the figure is what the server holds amid them.
        std::this_thread::sleep_for(std::chrono::seconds(5));  // the measured span
        state.counters["kib_per_connection"] = (server.rss_mib() - start) * 1024 / count;
        state.counters["holding"] = static_cast<double>(crowd.holding());
        state.counters["closed_by_server"] = static_cast<double>(crowd.closed_by_server());
    }
}
BENCHMARK(BM_UnfinishedMessageMemory)->ArgName("kib")->Arg(1)->Arg(62)->Arg(15 * 1024)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_PipelinedFileMemory(benchmark::State& state) {
    raise_descriptor_limit();
    auto const connections = static_cast<std::size_t>(state.range(0));
    constexpr int requests = 32;
    constexpr double cap_mib = 6 * 1024;
    brisq::test::temp_dir root;
    fs::create_directories(root.path() / "webapp/velyx");
    std::ofstream(root.path() / "webapp/velyx/big.js", std::ios::binary) << std::string(file_size, 'j');
    for (auto _ : state) {
        server_child server({"limit=1024", "share=1024", "root=" + root.str() + "/"});
        double const start = server.rss_mib();
        std::string pipelined;
        for (int i = 0; i < requests; ++i) pipelined += "GET /big.js HTTP/1.1\r\nHost: localhost\r\n\r\n";
        std::vector<std::unique_ptr<brisq::test::tls_client>> clients;
        for (std::size_t i = 0; i < connections; ++i) {
            clients.push_back(std::make_unique<brisq::test::tls_client>(server.port, 4096));
            clients.back()->write(pipelined);
        }
        double peak = start;
        bool hit_cap = false;
        auto const began = std::chrono::steady_clock::now();
        auto grew_at = began;
        while (std::chrono::steady_clock::now() - began < std::chrono::seconds(20) &&
               std::chrono::steady_clock::now() - grew_at < std::chrono::seconds(5)) {
            auto const rss = std::max(server.rss_mib(), server.status_mib("VmHWM"));
            if (rss > peak + 1) {
                peak = rss;
                grew_at = std::chrono::steady_clock::now();
            }
            if (peak - start > cap_mib) {
                hit_cap = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the sampling period
        }
        state.counters["peak_growth_mib"] = peak - start;
        state.counters["hit_cap"] = hit_cap ? 1 : 0;
    }
}
BENCHMARK(BM_PipelinedFileMemory)->ArgName("connections")->Arg(100)->Arg(700)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_BrowserAmongStrangers(benchmark::State& state) {
    raise_descriptor_limit();
    constexpr std::size_t cap = 740;
    auto const addresses = static_cast<std::size_t>(state.range(0));
    auto const each = static_cast<std::size_t>(state.range(1));
    std::string const page(64 * 1024, 'j');
    brisq::test::temp_dir root;
    fs::create_directories(root.path() / "webapp/velyx");
    std::ofstream(root.path() / "webapp/velyx/page.js", std::ios::binary) << page;
    for (auto _ : state) {
        server_child server({"limit=" + std::to_string(cap), "deadline=120000", "users=1", "root=" + root.str() + "/"});
        std::vector<std::unique_ptr<brisq::test::tls_client>> browser;
        for (int i = 0; i < 6; ++i) {
            browser.push_back(std::make_unique<brisq::test::tls_client>(server.port));
            auto& c = *browser.back();
            if (!c.write("GET /page.js HTTP/1.1\r\nHost: localhost\r\n\r\n") ||
                c.read_head().find(" 200 ") == std::string::npos || c.read_exactly(page.size()) != page)
                return state.SkipWithError("the browser's page did not come");
        }
        brisq::test::dashboard_client websocket(server.port);
        if (!websocket.wait_for_messages(6)) return state.SkipWithError("the browser's WebSocket did not open");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the user's pace: the login takes a while
        stranger_crowd::options o;
        o.what = stranger_crowd::kind::trickle_head;
        o.port = server.port;
        o.count = addresses * each;
        o.from = brisq::test::loopback_addresses(2, static_cast<int>(addresses));
        o.pace = std::chrono::milliseconds(200);
        stranger_crowd crowd(o);
        brisq::test::wait_until([&] { return crowd.holding() >= std::min(addresses * each, cap - 1); },
                                std::chrono::seconds(60));
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the measured span
        state.counters["websocket_kept"] = websocket.closed() ? 0 : 1;
        state.counters["strangers_holding"] = static_cast<double>(crowd.holding());
    }
}
BENCHMARK(BM_BrowserAmongStrangers)
    ->ArgNames({"addresses", "each"})
    ->Args({600, 1})
    ->Args({733, 1})
    ->Args({734, 1})
    ->Args({739, 1})
    ->Args({740, 1})
    ->Args({800, 1})
    ->Args({150, 5})
    ->Args({190, 4})
    ->Args({250, 3})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// What the dashboard made of the numbered broadcasts. They come in order, so a gap between the first
// and the last is what it missed while it was connected.
// Logs a dashboard in to a server child that broadcasts; `tally` hears its messages. False when it
// was not logged in or got no broadcast.
template <class Tally>
bool log_in(brisq::test::dashboard_client& dashboard, Tally& tally) {
    dashboard.send(brisq::ipn::ev::IPN_Handshake(4, "dash0001", "1", "trader", "secret").raw_event()->dump());
    if (!brisq::test::wait_until([&] { return tally.ready && tally.count() > 0; })) return false;
    dashboard.send(brisq::ipn::ev::IPN_Ready().raw_event()->dump());  // as the web application answers
    return true;
}

struct broadcast_tally {
    std::mutex mutex;
    std::uint64_t first = 0, last = 0, received = 0;
    std::atomic<bool> ready{false};

    void on_message(std::string const& text) {
        static std::string const ready_text = brisq::ipn::ev::IPN_Ready().raw_event()->dump();
        if (text == ready_text) ready = true;
        if (text.rfind(broadcast_prefix, 0) != 0) return;
        std::uint64_t n = 0;
        std::from_chars(text.data() + broadcast_prefix.size(), text.data() + text.size(), n);
        std::lock_guard lock(mutex);
        if (received++ == 0) first = n;
        last = n;
    }
    std::uint64_t count() {
        std::lock_guard lock(mutex);
        return received;
    }
    std::uint64_t missed() {
        std::lock_guard lock(mutex);
        return received == 0 ? 0 : last - first + 1 - received;
    }
};

void BM_PipeliningStrangersBesideADashboard(benchmark::State& state) {
    raise_descriptor_limit();
    constexpr std::size_t strangers = 1024;
    constexpr double cap_mib = 6 * 1024;
    bool const missing = state.range(0) == 1;
    brisq::test::temp_dir root;
    fs::create_directories(root.path() / "webapp/velyx");
    std::ofstream(root.path() / "webapp/velyx/file.js", std::ios::binary) << std::string(1024 * 1024, 'j');
    for (auto _ : state) {
        server_child server({"limit=" + std::to_string(strangers), "share=" + std::to_string(strangers), "users=1",
                             "broadcast=500", "warnings=1", "root=" + root.str() + "/"});
        broadcast_tally tally;
        brisq::test::dashboard_client dashboard(server.port, [&](std::string const& text) { tally.on_message(text); });
        if (!log_in(dashboard, tally)) return state.SkipWithError("the dashboard was not logged in, or got no broadcast");
        double const start = server.rss_mib();
        // A high-water mark above the start was reached during the span; one from before it is not
        // the strangers'.
        double const start_hwm = server.status_mib("VmHWM");
        auto const sockets_before = server.sockets();  // the listener and the dashboard

        stranger_crowd::options o;
        o.what = stranger_crowd::kind::pipelined_get;
        o.port = server.port;
        o.count = strangers;
        o.from = brisq::test::loopback_addresses(2, 8);
        o.target = missing ? "/missing.js" : "/file.js";
        o.requests = 32;
        o.head_bytes = 8192 - 16;
        o.receive_buffer = 4096;
        o.reopen_after = std::chrono::milliseconds(100);
        stranger_crowd crowd(o);

        double peak = start, reference = start;
        bool hit_cap = false;
        auto const began = std::chrono::steady_clock::now();
        auto changed_at = began;
        for (;;) {
            auto const now = std::chrono::steady_clock::now();
            if (now - began >= std::chrono::seconds(20)) break;
            double const rss = server.rss_mib();
            double const hwm = server.status_mib("VmHWM");
            peak = std::max({peak, rss, hwm > start_hwm ? hwm : start});
            if (std::abs(rss - reference) > 1) {
                reference = rss;
                changed_at = now;
            }
            if (crowd.holding() >= strangers && now - changed_at >= std::chrono::seconds(5)) break;
            if (peak - start > cap_mib) {
                hit_cap = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the sampling period
        }
        bool const kept = !dashboard.closed();
        state.counters["peak_growth_mib"] = peak - start;
        state.counters["settled_growth_mib"] = server.rss_mib() - start;
        state.counters["kib_per_stranger"] = (peak - start) * 1024 / strangers;
        state.counters["dashboard_kept"] = kept ? 1 : 0;
        state.counters["broadcasts_missed"] = static_cast<double>(tally.missed());
        state.counters["broadcasts_received"] = static_cast<double>(tally.count());
        state.counters["strangers_holding"] =
            static_cast<double>(server.sockets() + (kept ? 0 : 1)) - static_cast<double>(sockets_before);
        state.counters["hit_cap"] = hit_cap ? 1 : 0;
        if (!kept) {
            // The dashboard is the only WebSocket session.
            std::string const mark = "warning: IPN Client ";
            auto const out = server.child->output();
            auto const at = out.find(mark);
            auto const end = std::min(out.find('\n', at), out.size());
            state.SetLabel(at == std::string::npos ? "cut without a warning" : out.substr(at + 9, end - at - 9));
        }
    }
}
BENCHMARK(BM_PipeliningStrangersBesideADashboard)
    ->ArgName("kind")
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// When each numbered broadcast reached the dashboard.
struct frame_times {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> at;
    std::atomic<bool> ready{false};

    void on_message(std::string const& text) {
        static std::string const ready_text = brisq::ipn::ev::IPN_Ready().raw_event()->dump();
        if (text == ready_text) ready = true;
        if (text.rfind(broadcast_prefix, 0) != 0) return;
        auto const now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        at.push_back(now);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return at.size();
    }
    // The longest wait for a frame between `from` and `to`, in seconds: from `from` to the first
    // frame, between frames, and from the last to `to`.
    double longest_wait(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
        std::lock_guard lock(mutex);
        auto last = from;
        std::chrono::steady_clock::duration longest{0};
        for (auto const t : at) {
            if (t <= from) continue;
            if (t > to) break;
            longest = std::max(longest, t - last);
            last = t;
        }
        longest = std::max(longest, to - last);
        return std::chrono::duration<double>(longest).count();
    }
};

void BM_KeyUpdateFlood(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    constexpr std::size_t peers = 8;
    auto const get_deadline = std::chrono::seconds(60);
    std::string const get = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    auto const seconds = [](clock::duration d) { return std::chrono::duration<double>(d).count(); };
    for (auto _ : state) {
        server_child server({"users=1", "broadcast=500", "get=1", "deadline=600000", "network=600000"});
        frame_times frames;
        brisq::test::dashboard_client dashboard(server.port, [&](std::string const& text) { frames.on_message(text); });
        if (!log_in(dashboard, frames)) return state.SkipWithError("the dashboard was not logged in, or got no broadcast");
        auto const quiet_from = clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the span measured before the flood
        auto const quiet_to = clock::now();

        auto const making_from = clock::now();
        std::vector<std::unique_ptr<brisq::test::key_update_flood>> flood;
        try {
            std::vector<std::future<std::unique_ptr<brisq::test::key_update_flood>>> making;
            for (auto const& from : brisq::test::loopback_addresses(2, peers)) {
                brisq::test::key_update_flood::options o;
                o.port = server.port;
                o.from = from;
                o.count = static_cast<std::size_t>(state.range(0));
                o.request_after = get;
                making.push_back(std::async(std::launch::async,
                                            [o] { return std::make_unique<brisq::test::key_update_flood>(o); }));
            }
            for (auto& m : making) flood.push_back(m.get());
        } catch (std::exception const& e) {
            return state.SkipWithError(e.what());
        }
        auto const making_s = seconds(clock::now() - making_from);

        double const cpu = server.cpu_seconds();
        auto const began = clock::now();
        for (auto& p : flood) p->start();
        // When the server's system had taken every burst whole, and when every peer had its answer.
        clock::time_point intake_end{}, served_end{};
        std::atomic<bool> served{false};
        std::thread watch([&] {
            auto const all = [&](auto&& pred) { return std::all_of(flood.begin(), flood.end(), pred); };
            bool const taken = brisq::test::wait_until(
                [&] { return all([](auto const& p) { return p->taken() == p->total() || !p->failure().empty(); }); },
                std::chrono::minutes(5));
            intake_end = clock::now();
            if (taken)
                brisq::test::wait_until(
                    [&] { return all([](auto const& p) { return p->done() || !p->failure().empty(); }); },
                    std::chrono::minutes(5));
            served_end = clock::now();
            served = true;
        });
        std::vector<double> answers;
        std::size_t unanswered = 0;
        // One GET after another while the server has the bursts to handle.
        while (!served) {
            auto const asked = clock::now();
            bool ok = false;
            try {
                brisq::test::tls_client c(server.port, 64 * 1024, get_deadline);
                ok = c.write(get) && c.read_head().find(" 200 ") != std::string::npos && c.read_exactly(6) == "served";
            } catch (std::exception const&) {
                // Counted below as not answered.
            }
            if (ok)
                answers.push_back(seconds(clock::now() - asked));
            else {
                ++unanswered;
                answers.push_back(seconds(get_deadline));
            }
        }
        watch.join();
        double const cpu_used = server.cpu_seconds() - cpu;
        std::size_t kept = 0;
        for (auto const& p : flood)
            if (p->answer().find(" 200 ") != std::string::npos && !p->closed_by_server()) ++kept;

        std::sort(answers.begin(), answers.end());
        state.counters["get_max_s"] = answers.empty() ? 0 : answers.back();
        state.counters["get_median_s"] = answers.empty() ? 0 : answers[answers.size() / 2];
        state.counters["gets"] = static_cast<double>(answers.size());
        state.counters["gets_unanswered"] = static_cast<double>(unanswered);
        state.counters["dashboard_wait_before_s"] = frames.longest_wait(quiet_from, quiet_to);
        state.counters["dashboard_wait_during_s"] = frames.longest_wait(began, served_end);
        state.counters["intake_s"] = seconds(intake_end - began);
        state.counters["served_s"] = seconds(served_end - began);
        state.counters["peers_kept"] = static_cast<double>(kept);
        state.counters["server_cpu_s"] = cpu_used;
        state.counters["making_s"] = making_s;
        if (dashboard.closed()) state.SetLabel("the dashboard was cut");
    }
}
BENCHMARK(BM_KeyUpdateFlood)
    ->ArgName("count")
    ->Arg(1'000'000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--serve") return serve(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

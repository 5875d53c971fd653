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
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/routes.hpp"
#include "core/instance_configuration.hpp"
#include "ipn/server.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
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

// --serve key=value...: limit (the cap), share (an address's share of it), deadline (the admission
// deadline, ms), users (1: a users list), root (serve the web application of this installation root).
// Prints "port N" and serves until killed.
int serve(int argc, char** argv) {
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
    if (args["users"] == "1") server.users = {{"trader", "secret"}};
    std::unique_ptr<brisq::app::routes> routes;
    if (args.count("root")) {
        routes = std::make_unique<brisq::app::routes>(args["root"], "i1", brisq::algo::tpl::ABX, [] {});
        routes->install(server);
    }
    server.run();
    if (!brisq::test::wait_until([&] { return server.is_listening() && server.bound_port() != 0; })) return 1;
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
};

void raise_descriptor_limit() {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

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

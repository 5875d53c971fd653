// WebSocket cost of the IPN server and client, each against a minimal program measured in
// the same run: a bare Beast TLS 1.3 WebSocket endpoint on 127.0.0.1 with one io thread, no
// strand, no queue and TCP_NODELAY, written the way Beast's own examples write one.
//
// - ServerSend: frames from the core to a dashboard (ipn::Server::broadcast against the bare
//   endpoint writing back to back).
// - ClientReceive: frames from an adapter into a subscriber of ipn::Client (against the bare
//   endpoint reading and calling a callback).
// - ServerReceive: frames from a dashboard into a subscriber of ipn::Server (against the same
//   bare reader in the server's role).
// - RoundTrip*: one 200-byte frame at a time, echoed by the server's subscriber, by the client's
//   subscriber through notify(), or by the bare endpoint.
//
// Counters: items_per_second is frames (or round trips) per second; cpu_us_per_frame is the
// CPU of the side under test (the whole process less the peer's io thread) per frame, and
// sleeps_per_frame its voluntary context switches per frame (threads waiting to be woken).
// median_frames_per_second is the rate of the median iteration: on a loaded machine a burst
// of small frames can overrun the receiving socket's memory, and the kernel then drops
// segments and waits for a retransmission time-out (200 ms and up) in either program, which
// swings the overall rate by whole factors.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <unistd.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "core/console.hpp"
#include "core/instance_configuration.hpp"
#include "ipn/client.hpp"
#include "ipn/server.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/quiet_console.hpp"
#include "tests/support/wait.hpp"

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using ws_stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

constexpr std::uint16_t bench_topic = 1000;
constexpr std::int64_t burst_frames = 10000;
constexpr std::int64_t round_trips = 2000;

brisq::test::certificate& certificate() {
    // The core's console lines (a few, at connect) are kept out of the report.
    static brisq::test::quiet_console quiet;
    static brisq::test::certificate c;
    return c;
}

void tls13_only(ssl::context& ctx) {
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_3_VERSION);
}

ssl::context& server_tls() {
    static ssl::context ctx = [] {
        ssl::context c{ssl::context::tlsv13_server};
        tls13_only(c);
        c.use_certificate_chain_file(certificate().chain_file());
        c.use_private_key_file(certificate().key_file(), ssl::context::pem);
        return c;
    }();
    return ctx;
}

ssl::context& client_tls() {
    static ssl::context ctx = [] {
        ssl::context c{ssl::context::tlsv13_client};
        tls13_only(c);
        c.set_verify_mode(ssl::verify_none);
        return c;
    }();
    return ctx;
}

// A frame of `size` bytes in all, of the benchmark's topic.
std::string frame_text(std::size_t size) {
    std::string text = "@" + std::to_string(bench_topic) + "\x1C";
    text.resize(std::max(size, text.size()), 'x');
    return text;
}

double seconds_of(timespec const& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; }

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto tv = [](timeval const& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return tv(u.ru_utime) + tv(u.ru_stime);
}

// Voluntary context switches (a thread going to sleep, to be woken later) of the process, or
// of one of its threads.
long context_switches(std::string const& status_file) {
    std::ifstream in(status_file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return 0;
}

long process_context_switches() {
    long total = 0;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task"))
        total += context_switches(task.path().string() + "/status");
    return total;
}

// One io context run by one thread of its own.
class io_loop {
public:
    io_loop()
        : thread_([this] {
              tid_ = static_cast<long>(::gettid());
              ioc.run();
          }) {}
    ~io_loop() { join(); }
    // Runs `last` on the io thread, stops the loop there and waits for the thread.
    void finish(std::function<void()> last) {
        net::post(ioc, [this, last = std::move(last)] {
            last();
            ioc.stop();
        });
        join();
    }
    double cpu_seconds() {
        clockid_t id{};
        timespec t{};
        pthread_getcpuclockid(thread_.native_handle(), &id);
        clock_gettime(id, &t);
        return seconds_of(t);
    }
    long context_switches() { return ::context_switches("/proc/self/task/" + std::to_string(tid_.load()) + "/status"); }

    net::io_context ioc{1};

private:
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    net::executor_work_guard<net::io_context::executor_type> guard_ = net::make_work_guard(ioc);
    std::atomic<long> tid_{0};
    std::thread thread_;
};

// The minimal program: a bare TLS WebSocket endpoint. In the server role it accepts one
// connection on 127.0.0.1; in the client role it connects to a port. Once open it reads
// for ever, and per message either counts it (handing its text to a callback), echoes it,
// or, while a ping-pong runs, answers it with the next ping. Every member is touched on
// the io thread only, apart from the counters.
class bare_endpoint {
    io_loop loop_;  // first: it outlives every stream on it

public:
    enum class mode { count, echo };

    explicit bare_endpoint(mode m) : mode_(m) {}
    // The streams go while their io context is still there.
    ~bare_endpoint() {
        loop_.finish([this] {
            beast::error_code ignored;
            if (acceptor_) acceptor_->close(ignored);
            if (ws_) beast::get_lowest_layer(*ws_).socket().close(ignored);
        });
        ws_.reset();
        acceptor_.reset();
    }

    std::uint16_t listen() {
        acceptor_ = std::make_unique<tcp::acceptor>(loop_.ioc, tcp::endpoint{net::ip::make_address("127.0.0.1"), 0});
        acceptor_->async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) return;
            socket.set_option(tcp::no_delay(true));
            ws_ = std::make_unique<ws_stream>(std::move(socket), server_tls());
            ws_->next_layer().async_handshake(ssl::stream_base::server, [this](beast::error_code ec2) {
                if (ec2) return;
                ws_->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
                ws_->async_accept([this](beast::error_code ec3) {
                    if (!ec3) opened();
                });
            });
        });
        return acceptor_->local_endpoint().port();
    }

    void connect(std::uint16_t port) {
        net::post(loop_.ioc, [this, port] {
            ws_ = std::make_unique<ws_stream>(loop_.ioc, client_tls());
            auto& tcp_layer = beast::get_lowest_layer(*ws_);
            tcp_layer.async_connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), port},
                                    [this](beast::error_code ec) {
                                        if (ec) return;
                                        beast::get_lowest_layer(*ws_).socket().set_option(tcp::no_delay(true));
                                        ws_->next_layer().async_handshake(
                                            ssl::stream_base::client, [this](beast::error_code ec2) {
                                                if (ec2) return;
                                                ws_->set_option(websocket::stream_base::timeout::suggested(
                                                    beast::role_type::client));
                                                ws_->async_handshake("localhost", "/", [this](beast::error_code ec3) {
                                                    if (!ec3) opened();
                                                });
                                            });
                                    });
        });
    }

    bool wait_open() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }

    // Called on the io thread with every counted message.
    std::function<void(beast::flat_buffer const&)> on_message;

    std::uint64_t received() const { return received_.load(); }
    // Waits until `total` messages have been counted since the start.
    bool wait_received(std::uint64_t total) {
        std::unique_lock lock(mutex_);
        target_ = total;
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return received_.load() >= total; });
    }

    // Writes `count` copies of the text back to back, on the io thread.
    void send_burst(std::shared_ptr<std::string const> text, std::int64_t count) {
        net::post(loop_.ioc, [this, text = std::move(text), count] {
            burst_text_ = text;
            burst_left_ = count;
            write_burst();
        });
    }

    // Sends the text and, each time an answer comes back, sends it again: `count` round
    // trips in all. Returns when the last answer has arrived.
    bool ping_pong(std::shared_ptr<std::string const> text, std::int64_t count) {
        auto const target = received_.load() + static_cast<std::uint64_t>(count);
        net::post(loop_.ioc, [this, text = std::move(text), count] {
            ping_text_ = text;
            pings_left_ = count;
            send_ping();
        });
        return wait_received(target);
    }

    double peer_cpu_seconds() { return loop_.cpu_seconds(); }
    long peer_context_switches() { return loop_.context_switches(); }

private:
    void opened() {
        ws_->text(true);
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
        do_read();
    }

    void do_read() {
        ws_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                {
                    std::lock_guard lock(mutex_);
                    open_ = false;
                }
                changed_.notify_all();
                return;
            }
            if (mode_ == mode::echo) return echo();
            if (on_message) on_message(buffer_);
            buffer_.consume(buffer_.size());
            counted();
            if (pings_left_ > 0) send_ping();
            do_read();
        });
    }

    void counted() {
        auto const n = received_.fetch_add(1) + 1;
        if (n >= target_.load(std::memory_order_relaxed)) {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
    }

    void echo() {
        ws_->async_write(buffer_.data(), [this](beast::error_code ec, std::size_t) {
            if (ec) return;
            buffer_.consume(buffer_.size());
            counted();
            do_read();
        });
    }

    void write_burst() {
        if (burst_left_ <= 0) return;
        --burst_left_;
        ws_->async_write(net::buffer(*burst_text_), [this](beast::error_code ec, std::size_t) {
            if (!ec) write_burst();
        });
    }

    void send_ping() {
        --pings_left_;
        ws_->async_write(net::buffer(*ping_text_), [](beast::error_code, std::size_t) {});
    }

    mode const mode_;
    std::unique_ptr<tcp::acceptor> acceptor_;
    std::unique_ptr<ws_stream> ws_;
    beast::flat_buffer buffer_;
    std::shared_ptr<std::string const> burst_text_;
    std::int64_t burst_left_ = 0;
    std::shared_ptr<std::string const> ping_text_;
    std::int64_t pings_left_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> target_{UINT64_MAX};
};

// Frames per second and CPU per frame of the side under test, over every iteration.
class meter {
public:
    explicit meter(benchmark::State& state, bare_endpoint& peer) : state_(state), peer_(peer) {}
    void start() {
        started_ = std::chrono::steady_clock::now();
        cpu_ = process_cpu_seconds() - peer_.peer_cpu_seconds();
        switches_ = process_context_switches() - peer_.peer_context_switches();
    }
    void stop(std::int64_t frames) {
        total_cpu_ += process_cpu_seconds() - peer_.peer_cpu_seconds() - cpu_;
        total_switches_ += process_context_switches() - peer_.peer_context_switches() - switches_;
        frames_ += frames;
        rates_.push_back(static_cast<double>(frames) /
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
    }
    ~meter() {
        state_.SetItemsProcessed(frames_);
        if (frames_ == 0) return;
        state_.counters["cpu_us_per_frame"] = total_cpu_ * 1e6 / static_cast<double>(frames_);
        state_.counters["sleeps_per_frame"] = static_cast<double>(total_switches_) / static_cast<double>(frames_);
        std::sort(rates_.begin(), rates_.end());
        state_.counters["median_frames_per_second"] = rates_[rates_.size() / 2];
    }

private:
    benchmark::State& state_;
    bare_endpoint& peer_;
    double cpu_ = 0;
    double total_cpu_ = 0;
    long switches_ = 0;
    long total_switches_ = 0;
    std::int64_t frames_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::vector<double> rates_;
};

// Frames counted by a subscriber of the core's server or client, on its io thread.
struct frame_counter {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> target{UINT64_MAX};

    void count() {
        auto const n = received.fetch_add(1) + 1;
        if (n >= target.load(std::memory_order_relaxed)) {
            std::lock_guard lock(mutex);
            changed.notify_all();
        }
    }
    // Waits until `total` frames have been counted since the start.
    bool wait_received(std::uint64_t total) {
        std::unique_lock lock(mutex);
        target = total;
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return received.load() >= total; });
    }
};

// The core's server on 127.0.0.1 with one dashboard peer connected. Its subscriber echoes
// every frame of the benchmark's topic to the peer, or with `count_frames` counts them.
struct server_rig {
    std::unique_ptr<brisq::ipn::Server> server;
    bare_endpoint dashboard;
    frame_counter frames;

    explicit server_rig(bare_endpoint::mode m, bool count_frames = false) : dashboard(m) {
        certificate();
        auto cfg = std::make_shared<brisq::InstanceConfiguration>();
        cfg->id = "bench";
        server = std::make_unique<brisq::ipn::Server>(brisq::application::CORE, 0, cfg);
        server->listen_address = "127.0.0.1";
        server->certificate_chain_file = certificate().chain_file();
        server->private_key_file = certificate().key_file();
        // A burst of 10,000 texts is queued far faster than loopback takes it, and each queued
        // text counts in full although they share one copy: the bound is not what is measured.
        server->outbound_queue_limit = std::size_t{1} << 30;
        server->subscribe(bench_topic, [this, count_frames](brisq::ipn::Server*,
                                                            brisq::ipn::ServerWebSocketSession* session,
                                                            std::shared_ptr<brisq::ipn::RawEvent> const& frame) {
            if (count_frames)
                frames.count();
            else
                session->send(frame);
        });
        server->run();
        if (!brisq::test::wait_until([&] { return server->is_listening() && server->bound_port() != 0; }))
            throw std::runtime_error("the server did not start");
        dashboard.connect(server->bound_port());
        if (!dashboard.wait_open() || !dashboard.wait_received(6))  // the six opening frames
            throw std::runtime_error("the dashboard peer did not connect");
    }
    ~server_rig() {
        server->stop();
    }
};

// An adapter peer with the core's IPN client connected to it.
struct client_rig {
    bare_endpoint adapter{bare_endpoint::mode::count};
    std::unique_ptr<brisq::ipn::Client> client;
    frame_counter frames;

    // With `echo`, the subscriber sends every frame back through notify(), as the adapter
    // link sends its requests.
    explicit client_rig(bool echo) {
        certificate();
        auto const port = adapter.listen();
        client = std::make_unique<brisq::ipn::Client>(brisq::application::CORE, "A", "127.0.0.1", port, "bench",
                                                      "", "");
        client->subscribe(bench_topic, [this, echo](brisq::ipn::Client* c,
                                                    std::shared_ptr<brisq::ipn::RawEvent> const& frame) {
            if (echo)
                c->notify(frame);
            else
                frames.count();
        });
        client->run();
        if (!adapter.wait_open() || !brisq::test::wait_until([&] { return client->is_connected(); }))
            throw std::runtime_error("the client did not connect");
        // Its IPN_Handshake has arrived: the connection is in its steady state.
        adapter.wait_received(1);
    }
    ~client_rig() { client.reset(); }
};

// Connects a bare client endpoint to a bare server endpoint.
bool connect_pair(bare_endpoint& server_side, bare_endpoint& client_side) {
    client_side.connect(server_side.listen());
    return server_side.wait_open() && client_side.wait_open();
}

// The measuring loop of the throughput benchmarks: `send()` starts one burst, and
// `arrived(total)` waits until `total` frames have arrived since the start.
template <class Send, class Arrived>
void run_bursts(benchmark::State& state, bare_endpoint& peer, std::uint64_t expected, Send send, Arrived arrived) {
    meter m(state, peer);
    for (auto _ : state) {
        m.start();
        send();
        expected += burst_frames;
        if (!arrived(expected)) return state.SkipWithError("frames lost");
        m.stop(burst_frames);
    }
}

// The measuring loop of the round-trip benchmarks: the peer plays ping-pong with 200-byte frames.
void run_round_trips(benchmark::State& state, bare_endpoint& peer) {
    auto const text = std::make_shared<std::string const>(frame_text(200));
    meter m(state, peer);
    for (auto _ : state) {
        m.start();
        if (!peer.ping_pong(text, round_trips)) return state.SkipWithError("frames lost");
        m.stop(round_trips);
    }
}

std::shared_ptr<std::string const> burst_text(benchmark::State const& state) {
    return std::make_shared<std::string const>(frame_text(static_cast<std::size_t>(state.range(0))));
}

void BM_ServerSend_Minimal(benchmark::State& state) {
    auto const text = burst_text(state);
    bare_endpoint sender(bare_endpoint::mode::count);
    bare_endpoint dashboard(bare_endpoint::mode::count);
    if (!connect_pair(sender, dashboard)) return state.SkipWithError("no connection");
    run_bursts(
        state, dashboard, 0, [&] { sender.send_burst(text, burst_frames); },
        [&](std::uint64_t total) { return dashboard.wait_received(total); });
}
BENCHMARK(BM_ServerSend_Minimal)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ServerSend_Ipn(benchmark::State& state) {
    // One immutable text, as the bare sender writes one buffer again and again.
    auto const text = burst_text(state);
    server_rig rig(bare_endpoint::mode::count);
    run_bursts(
        state, rig.dashboard, rig.dashboard.received(),
        [&] {
            for (std::int64_t i = 0; i < burst_frames; ++i) rig.server->broadcast(text);
        },
        [&](std::uint64_t total) { return rig.dashboard.wait_received(total); });
}
BENCHMARK(BM_ServerSend_Ipn)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a receiving program does at the least: take each message's text and hand it on. The
// receiver is the connection's server or its client, as the side it stands for.
void run_minimal_receive(benchmark::State& state, bool receiver_is_server) {
    auto const text = burst_text(state);
    bare_endpoint sender(bare_endpoint::mode::count);
    bare_endpoint receiver(bare_endpoint::mode::count);
    std::size_t bytes = 0;
    receiver.on_message = [&bytes](beast::flat_buffer const& b) { bytes += beast::buffers_to_string(b.data()).size(); };
    bool const open = receiver_is_server ? connect_pair(receiver, sender) : connect_pair(sender, receiver);
    if (!open) return state.SkipWithError("no connection");
    run_bursts(
        state, sender, 0, [&] { sender.send_burst(text, burst_frames); },
        [&](std::uint64_t total) { return receiver.wait_received(total); });
    benchmark::DoNotOptimize(bytes);
}

void BM_ClientReceive_Minimal(benchmark::State& state) { run_minimal_receive(state, false); }
BENCHMARK(BM_ClientReceive_Minimal)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ClientReceive_Ipn(benchmark::State& state) {
    auto const text = burst_text(state);
    client_rig rig(false);
    run_bursts(
        state, rig.adapter, 0, [&] { rig.adapter.send_burst(text, burst_frames); },
        [&](std::uint64_t total) { return rig.frames.wait_received(total); });
}
BENCHMARK(BM_ClientReceive_Ipn)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ServerReceive_Minimal(benchmark::State& state) { run_minimal_receive(state, true); }
BENCHMARK(BM_ServerReceive_Minimal)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ServerReceive_Ipn(benchmark::State& state) {
    auto const text = burst_text(state);
    server_rig rig(bare_endpoint::mode::count, true);
    run_bursts(
        state, rig.dashboard, 0, [&] { rig.dashboard.send_burst(text, burst_frames); },
        [&](std::uint64_t total) { return rig.frames.wait_received(total); });
}
BENCHMARK(BM_ServerReceive_Ipn)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RoundTripServer_Minimal(benchmark::State& state) {
    bare_endpoint echo(bare_endpoint::mode::echo);
    bare_endpoint dashboard(bare_endpoint::mode::count);
    if (!connect_pair(echo, dashboard)) return state.SkipWithError("no connection");
    run_round_trips(state, dashboard);
}
BENCHMARK(BM_RoundTripServer_Minimal)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RoundTripServer_Ipn(benchmark::State& state) {
    server_rig rig(bare_endpoint::mode::count);
    run_round_trips(state, rig.dashboard);
}
BENCHMARK(BM_RoundTripServer_Ipn)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RoundTripClient_Minimal(benchmark::State& state) {
    bare_endpoint adapter(bare_endpoint::mode::count);
    bare_endpoint echo(bare_endpoint::mode::echo);
    if (!connect_pair(adapter, echo)) return state.SkipWithError("no connection");
    run_round_trips(state, adapter);
}
BENCHMARK(BM_RoundTripClient_Minimal)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RoundTripClient_Ipn(benchmark::State& state) {
    client_rig rig(true);
    run_round_trips(state, rig.adapter);
}
BENCHMARK(BM_RoundTripClient_Ipn)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// WebSocket cost of the IPN server and client, each against a minimal program measured in
// the same run: a bare Beast TLS 1.3 WebSocket endpoint on 127.0.0.1 with one io thread, no
// strand, no queue and TCP_NODELAY, written the way Beast's own examples write one.
//
// - ServerSend: frames from the core to a dashboard (ipn::Server::broadcast against the bare
//   endpoint writing back to back).
// - ServerFanOut: the same frames to ten dashboards (one broadcast each, against one bare
//   endpoint writing each text to its ten connections, all on its one io thread).
// - Relay: frames from an adapter to a dashboard (an adapter's bus frames through ipn::Client,
//   the bus and the server's relay, against a bare program reading from one connection and
//   writing each message to the other, both on its one io thread).
// - ClientReceive: frames from an adapter into a subscriber of ipn::Client (against the bare
//   endpoint reading and calling a callback).
// - ServerReceive: frames from a dashboard into a subscriber of ipn::Server (against the same
//   bare reader in the server's role).
// - RoundTrip*: one 200-byte frame at a time, echoed by the server's subscriber, by the client's
//   subscriber through notify(), or by the bare endpoint.
//
// Counters: items_per_second is frames (or round trips) per second; cpu_us_per_frame is the
// CPU of the side under test (the whole process less the peers' io threads) per frame, and
// sleeps_per_frame its voluntary context switches per frame (threads waiting to be woken);
// peer_cpu_us_per_frame is the peers' CPU per frame (a peer near one frame's time per frame
// is what holds the rate).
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
#include <deque>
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

// Opens the server side of one accepted connection (TLS, then WebSocket) into `ws`.
void open_accepted(tcp::socket socket, std::unique_ptr<ws_stream>& ws, std::function<void()> opened) {
    socket.set_option(tcp::no_delay(true));
    ws = std::make_unique<ws_stream>(std::move(socket), server_tls());
    ws->next_layer().async_handshake(ssl::stream_base::server, [&ws, opened](beast::error_code ec) {
        if (ec) return;
        ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws->async_accept([&ws, opened](beast::error_code ec2) {
            if (ec2) return;
            ws->text(true);
            opened();
        });
    });
}

// Opens a client connection to the port on 127.0.0.1 (TCP, TLS, WebSocket) into `ws`; call it
// on the io thread of `ioc`.
void open_connection(net::io_context& ioc, std::uint16_t port, std::unique_ptr<ws_stream>& ws,
                     std::function<void()> opened) {
    ws = std::make_unique<ws_stream>(ioc, client_tls());
    beast::get_lowest_layer(*ws).async_connect(
        tcp::endpoint{net::ip::make_address("127.0.0.1"), port}, [&ws, opened](beast::error_code ec) {
            if (ec) return;
            beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
            ws->next_layer().async_handshake(ssl::stream_base::client, [&ws, opened](beast::error_code ec2) {
                if (ec2) return;
                ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
                ws->async_handshake("localhost", "/", [&ws, opened](beast::error_code ec3) {
                    if (ec3) return;
                    ws->text(true);
                    opened();
                });
            });
        });
}

void close_stream(std::unique_ptr<ws_stream> const& ws) {
    beast::error_code ignored;
    if (ws) beast::get_lowest_layer(*ws).socket().close(ignored);
}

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
            close_stream(ws_);
        });
        ws_.reset();
        acceptor_.reset();
    }

    std::uint16_t listen() {
        acceptor_ = std::make_unique<tcp::acceptor>(loop_.ioc, tcp::endpoint{net::ip::make_address("127.0.0.1"), 0});
        acceptor_->async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (!ec) open_accepted(std::move(socket), ws_, [this] { opened(); });
        });
        return acceptor_->local_endpoint().port();
    }

    void connect(std::uint16_t port) {
        net::post(loop_.ioc, [this, port] { open_connection(loop_.ioc, port, ws_, [this] { opened(); }); });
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

// The minimal program fanning out: `n` accepted connections on its one io thread; a burst
// writes the same text to every connection, each connection's writes back to back.
class bare_fan_out {
    io_loop loop_;  // first: it outlives every stream on it

public:
    explicit bare_fan_out(std::size_t n) : links_(n) {}
    ~bare_fan_out() {
        loop_.finish([this] {
            beast::error_code ignored;
            if (acceptor_) acceptor_->close(ignored);
            for (auto& l : links_) close_stream(l.ws);
        });
        links_.clear();
        acceptor_.reset();
    }

    std::uint16_t listen() {
        acceptor_ = std::make_unique<tcp::acceptor>(loop_.ioc, tcp::endpoint{net::ip::make_address("127.0.0.1"), 0});
        accept_next();
        return acceptor_->local_endpoint().port();
    }

    bool wait_open() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return opened_ == links_.size(); });
    }

    void send_burst(std::shared_ptr<std::string const> text, std::int64_t count) {
        net::post(loop_.ioc, [this, text = std::move(text), count] {
            for (auto& l : links_) {
                l.text = text;
                l.left = count;
                write(l);
            }
        });
    }

private:
    struct link {
        std::unique_ptr<ws_stream> ws;
        std::shared_ptr<std::string const> text;
        std::int64_t left = 0;
    };

    void accept_next() {
        acceptor_->async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec || accepted_ == links_.size()) return;
            open_accepted(std::move(socket), links_[accepted_++].ws, [this] {
                std::lock_guard lock(mutex_);
                ++opened_;
                changed_.notify_all();
            });
            if (accepted_ < links_.size()) accept_next();
        });
    }

    void write(link& l) {
        if (l.left <= 0) return;
        --l.left;
        l.ws->async_write(net::buffer(*l.text), [this, &l](beast::error_code ec, std::size_t) {
            if (!ec) write(l);
        });
    }

    std::unique_ptr<tcp::acceptor> acceptor_;
    std::vector<link> links_;
    std::size_t accepted_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t opened_ = 0;
};

// The minimal program relaying: on its one io thread, a client connection to the adapter and
// one accepted connection from the dashboard. Each message read from the adapter is copied
// into a queue and written to the dashboard, one write at a time, while reading goes on.
class bare_relay {
    io_loop loop_;  // first: it outlives every stream on it

public:
    ~bare_relay() {
        loop_.finish([this] {
            beast::error_code ignored;
            if (acceptor_) acceptor_->close(ignored);
            close_stream(up_);
            close_stream(down_);
        });
        up_.reset();
        down_.reset();
        acceptor_.reset();
    }

    // Connects to the adapter and takes the dashboard's connection on the port returned.
    std::uint16_t open(std::uint16_t adapter_port) {
        acceptor_ = std::make_unique<tcp::acceptor>(loop_.ioc, tcp::endpoint{net::ip::make_address("127.0.0.1"), 0});
        acceptor_->async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (!ec) open_accepted(std::move(socket), down_, [this] { opened(); });
        });
        net::post(loop_.ioc, [this, adapter_port] { open_connection(loop_.ioc, adapter_port, up_, [this] { opened(); }); });
        return acceptor_->local_endpoint().port();
    }

    bool wait_open() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return opened_ == 2; });
    }

private:
    void opened() {
        bool both = false;
        {
            std::lock_guard lock(mutex_);
            both = ++opened_ == 2;
        }
        changed_.notify_all();
        if (both) read();
    }

    void read() {
        up_->async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            if (ec) return;
            queue_.push_back(std::make_shared<std::string const>(beast::buffers_to_string(buffer_.data())));
            buffer_.consume(buffer_.size());
            if (queue_.size() == 1) write();
            read();
        });
    }

    void write() {
        down_->async_write(net::buffer(*queue_.front()), [this](beast::error_code ec, std::size_t) {
            if (ec) return;
            queue_.pop_front();
            if (!queue_.empty()) write();
        });
    }

    std::unique_ptr<tcp::acceptor> acceptor_;
    std::unique_ptr<ws_stream> up_;
    std::unique_ptr<ws_stream> down_;
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<std::string const>> queue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int opened_ = 0;
};

// Frames per second and CPU per frame of the side under test, over every iteration.
class meter {
public:
    meter(benchmark::State& state, std::vector<bare_endpoint*> peers) : state_(state), peers_(std::move(peers)) {}
    void start() {
        started_ = std::chrono::steady_clock::now();
        peer_cpu_ = peers_cpu();
        cpu_ = process_cpu_seconds() - peer_cpu_;
        switches_ = process_context_switches() - peers_switches();
    }
    void stop(std::int64_t frames) {
        auto const peer_cpu = peers_cpu();
        total_cpu_ += process_cpu_seconds() - peer_cpu - cpu_;
        total_peer_cpu_ += peer_cpu - peer_cpu_;
        total_switches_ += process_context_switches() - peers_switches() - switches_;
        frames_ += frames;
        rates_.push_back(static_cast<double>(frames) /
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
    }
    ~meter() {
        state_.SetItemsProcessed(frames_);
        if (frames_ == 0) return;
        state_.counters["cpu_us_per_frame"] = total_cpu_ * 1e6 / static_cast<double>(frames_);
        state_.counters["peer_cpu_us_per_frame"] = total_peer_cpu_ * 1e6 / static_cast<double>(frames_);
        state_.counters["sleeps_per_frame"] = static_cast<double>(total_switches_) / static_cast<double>(frames_);
        std::sort(rates_.begin(), rates_.end());
        state_.counters["median_frames_per_second"] = rates_[rates_.size() / 2];
    }

private:
    double peers_cpu() const {
        double total = 0;
        for (auto* p : peers_) total += p->peer_cpu_seconds();
        return total;
    }
    long peers_switches() const {
        long total = 0;
        for (auto* p : peers_) total += p->peer_context_switches();
        return total;
    }

    benchmark::State& state_;
    std::vector<bare_endpoint*> peers_;
    double cpu_ = 0;
    double peer_cpu_ = 0;
    double total_cpu_ = 0;
    double total_peer_cpu_ = 0;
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

// The core's server on 127.0.0.1 with `peers` dashboards connected. Its subscriber echoes
// every frame of the benchmark's topic to the sending peer, or with `count_frames` counts them.
struct server_rig {
    std::unique_ptr<brisq::ipn::Server> server;
    std::vector<std::unique_ptr<bare_endpoint>> dashboards;
    frame_counter frames;

    explicit server_rig(bare_endpoint::mode m, bool count_frames = false, std::size_t peers = 1) {
        certificate();
        auto cfg = std::make_shared<brisq::InstanceConfiguration>();
        cfg->id = "bench";
        server = std::make_unique<brisq::ipn::Server>(brisq::application::CORE, 0, cfg);
        server->listen_address = "127.0.0.1";
        server->certificate_chain_file = certificate().chain_file();
        server->private_key_file = certificate().key_file();
        // A burst of 10,000 texts is queued far faster than loopback takes it, and each queued
        // text counts in full although they share one copy: the bounds are not what is measured.
        server->outbound_queue_limit = std::size_t{1} << 30;
        server->outbound_queue_ceiling = std::size_t{1} << 30;
        server->outbound_total_limit = std::size_t{1} << 34;  // ten such sessions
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
        for (std::size_t i = 0; i < peers; ++i) {
            dashboards.push_back(std::make_unique<bare_endpoint>(m));
            dashboards.back()->connect(server->bound_port());
        }
        for (auto& d : dashboards)
            if (!d->wait_open() || !d->wait_received(6))  // the six opening frames
                throw std::runtime_error("a dashboard peer did not connect");
    }
    ~server_rig() {
        server->stop();
    }

    bare_endpoint& dashboard() { return *dashboards.front(); }
    std::vector<bare_endpoint*> peers() const {
        std::vector<bare_endpoint*> out;
        for (auto const& d : dashboards) out.push_back(d.get());
        return out;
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

// Waits until every peer has counted `total` messages.
bool all_received(std::vector<bare_endpoint*> const& peers, std::uint64_t total) {
    for (auto* p : peers)
        if (!p->wait_received(total)) return false;
    return true;
}

// Connects a bare client endpoint to a bare server endpoint.
bool connect_pair(bare_endpoint& server_side, bare_endpoint& client_side) {
    client_side.connect(server_side.listen());
    return server_side.wait_open() && client_side.wait_open();
}

// The measuring loop of the throughput benchmarks: `send()` starts one burst, and
// `arrived(total)` waits until `total` frames have arrived since the start.
template <class Send, class Arrived>
void run_bursts(benchmark::State& state, std::vector<bare_endpoint*> peers, std::uint64_t expected, Send send,
                Arrived arrived) {
    meter m(state, std::move(peers));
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
    meter m(state, {&peer});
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
        state, {&dashboard}, 0, [&] { sender.send_burst(text, burst_frames); },
        [&](std::uint64_t total) { return dashboard.wait_received(total); });
}
BENCHMARK(BM_ServerSend_Minimal)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The core's server broadcasting bursts of one immutable text, as the bare sender writes one
// buffer again and again, to `peers` dashboards.
void run_ipn_broadcasts(benchmark::State& state, std::size_t peers) {
    auto const text = burst_text(state);
    server_rig rig(bare_endpoint::mode::count, false, peers);
    run_bursts(
        state, rig.peers(), rig.dashboard().received(),
        [&] {
            for (std::int64_t i = 0; i < burst_frames; ++i) rig.server->broadcast(text);
        },
        [&](std::uint64_t total) { return all_received(rig.peers(), total); });
}

void BM_ServerSend_Ipn(benchmark::State& state) { run_ipn_broadcasts(state, 1); }
BENCHMARK(BM_ServerSend_Ipn)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr std::size_t fan_out_peers = 10;

void BM_ServerFanOut_Minimal(benchmark::State& state) {
    auto const text = burst_text(state);
    bare_fan_out sender(fan_out_peers);
    auto const port = sender.listen();
    std::vector<std::unique_ptr<bare_endpoint>> dashboards;
    std::vector<bare_endpoint*> peers;
    for (std::size_t i = 0; i < fan_out_peers; ++i) {
        dashboards.push_back(std::make_unique<bare_endpoint>(bare_endpoint::mode::count));
        dashboards.back()->connect(port);
        peers.push_back(dashboards.back().get());
    }
    if (!sender.wait_open()) return state.SkipWithError("no connection");
    for (auto* d : peers)
        if (!d->wait_open()) return state.SkipWithError("no connection");
    run_bursts(
        state, peers, 0, [&] { sender.send_burst(text, burst_frames); },
        [&](std::uint64_t total) { return all_received(peers, total); });
}
BENCHMARK(BM_ServerFanOut_Minimal)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ServerFanOut_Ipn(benchmark::State& state) { run_ipn_broadcasts(state, fan_out_peers); }
BENCHMARK(BM_ServerFanOut_Ipn)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

// An adapter's bus frame of `size` bytes in all, as the core relays it unchanged.
std::shared_ptr<std::string const> bus_text(benchmark::State const& state) {
    std::string text = "#703\x1C" "adapter" "\x1C";
    text.resize(std::max(static_cast<std::size_t>(state.range(0)) - 1, text.size()), 'x');
    return std::make_shared<std::string const>(text + "\x1C");
}

void BM_Relay_Minimal(benchmark::State& state) {
    auto const text = bus_text(state);
    bare_endpoint adapter(bare_endpoint::mode::count);
    bare_relay relay;
    bare_endpoint dashboard(bare_endpoint::mode::count);
    dashboard.connect(relay.open(adapter.listen()));
    if (!adapter.wait_open() || !relay.wait_open() || !dashboard.wait_open())
        return state.SkipWithError("no connection");
    run_bursts(
        state, {&adapter, &dashboard}, 0, [&] { adapter.send_burst(text, burst_frames); },
        [&](std::uint64_t total) { return dashboard.wait_received(total); });
}
BENCHMARK(BM_Relay_Minimal)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The adapter's bus frames take the core's whole road to a dashboard: ipn::Client publishes
// them on the bus, and the server's relay sends each on to every session.
void BM_Relay_Ipn(benchmark::State& state) {
    auto const text = bus_text(state);
    server_rig rig(bare_endpoint::mode::count);
    client_rig adapter_side(false);
    auto& dashboard = rig.dashboard();
    // Whatever the connect itself published has been relayed.
    auto const settled = [&] {
        auto before = dashboard.received();
        while (brisq::test::wait_until([&] { return dashboard.received() > before; }, std::chrono::milliseconds(200)))
            before = dashboard.received();
        return before;
    };
    run_bursts(
        state, {&adapter_side.adapter, &dashboard}, settled(),
        [&] { adapter_side.adapter.send_burst(text, burst_frames); },
        [&](std::uint64_t total) { return dashboard.wait_received(total); });
}
BENCHMARK(BM_Relay_Ipn)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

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
        state, {&sender}, 0, [&] { sender.send_burst(text, burst_frames); },
        [&](std::uint64_t total) { return receiver.wait_received(total); });
    benchmark::DoNotOptimize(bytes);
}

void BM_ClientReceive_Minimal(benchmark::State& state) { run_minimal_receive(state, false); }
BENCHMARK(BM_ClientReceive_Minimal)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ClientReceive_Ipn(benchmark::State& state) {
    auto const text = burst_text(state);
    client_rig rig(false);
    run_bursts(
        state, {&rig.adapter}, 0, [&] { rig.adapter.send_burst(text, burst_frames); },
        [&](std::uint64_t total) { return rig.frames.wait_received(total); });
}
BENCHMARK(BM_ClientReceive_Ipn)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ServerReceive_Minimal(benchmark::State& state) { run_minimal_receive(state, true); }
BENCHMARK(BM_ServerReceive_Minimal)->Arg(200)->Arg(4000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ServerReceive_Ipn(benchmark::State& state) {
    auto const text = burst_text(state);
    server_rig rig(bare_endpoint::mode::count, true);
    run_bursts(
        state, rig.peers(), 0, [&] { rig.dashboard().send_burst(text, burst_frames); },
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
    run_round_trips(state, rig.dashboard());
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

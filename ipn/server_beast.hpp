#pragma once

// Network types of the server, shared by its own sources only (server_listener.cpp,
// server_http_session.cpp, server_websocket_session.cpp). Nothing outside ipn/ includes
// this header, so Asio and Beast stay out of every other folder's build.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ipn/admission.hpp"
#include "ipn/connection_failure.hpp"
#include "ipn/erased_handler.hpp"
#include "ipn/server.hpp"
#include "ipn/socket_progress.hpp"
#include "ipn/tls_stream.hpp"

namespace brisq::ipn {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

using server_tls_stream = tls_stream;
using http_request_message = http::request<http::string_body>;

// The TLS detection's deadline; an HTTPS session takes its own from the server's settings.
inline constexpr auto network_deadline = Server::default_network_deadline;

struct Server::internals {
    static void set_bound_port(Server& s, std::uint16_t port) { s.bound_port_ = port; }
    static void client_connected(Server& s, ServerWebSocketSession& session) { s.client_connected(session); }
    static void client_disconnected(Server& s, ServerWebSocketSession& session, std::string const& reason) {
        s.client_disconnected(session, reason);
    }
    static std::string server_header();
    static admission& admission_of(Server& s) { return *s.admission_; }
    static void set_unadmitted_cap(Server& s, std::size_t cap, std::size_t share) {
        s.unadmitted_cap_ = cap;
        s.unadmitted_share_ = share;
    }
    static std::atomic<std::size_t>& outbound_total_of(Server& s) { return s.outbound_total_; }
    static std::shared_ptr<ServerWebSocketSession> holding_most(Server& s) { return s.holding_most(); }
};

// What one admitted session holds (what waits for its peer, what is being written to it), told to
// the server's total in steps, rounded down: what passes through an idle session touches nothing
// shared. Used under the session's own lock or on its thread.
class total_share {
public:
    static constexpr std::size_t step = 64 * 1024;

    explicit total_share(std::atomic<std::size_t>& total) : total_(total) {}
    ~total_share() { total_.fetch_sub(reported_, std::memory_order_relaxed); }
    total_share(total_share const&) = delete;
    total_share& operator=(total_share const&) = delete;

    void show(std::size_t held) {
        std::size_t const steps = held & ~(step - 1);
        if (steps > reported_)
            total_.fetch_add(steps - reported_, std::memory_order_relaxed);
        else if (steps < reported_)
            total_.fetch_sub(reported_ - steps, std::memory_order_relaxed);
        reported_ = steps;
    }
    // What every session holds together.
    std::size_t total() const { return total_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::size_t>& total_;
    std::size_t reported_ = 0;
};

// Hands a connection's end to its own thread: `cut(owner, why)` runs there, unless the owner is
// gone by then.
template <class Owner, class Executor, class Cut>
admission::cut_function cut_on_thread(std::shared_ptr<Owner> const& owner, Executor const& executor, Cut cut) {
    return [weak = std::weak_ptr<Owner>(owner), executor, cut](admission::reason why) {
        net::post(executor, [weak, why, cut] {
            if (auto o = weak.lock()) cut(o, why);
        });
    };
}

template <class Owner, class Executor>
admission::cut_function cut_on_thread(std::shared_ptr<Owner> const& owner, Executor const& executor) {
    return cut_on_thread(owner, executor, [](std::shared_ptr<Owner> const& o, admission::reason why) { o->cut(why); });
}

// The io threads' contexts, one context to a thread. Each connection is given one at its accept
// and stays on it for its whole life: its handlers run one at a time without a strand, and a
// completion never wakes another thread to run the next step.
class io_pool {
public:
    explicit io_pool(std::size_t size);
    // The first context goes first: an accept pending there may hold a socket of another one.
    ~io_pool();
    io_pool(io_pool const&) = delete;
    io_pool& operator=(io_pool const&) = delete;

    std::size_t size() const { return contexts_.size(); }
    net::io_context& at(std::size_t i) { return *contexts_[i]; }
    // Round robin; called by the listener only.
    net::io_context& next() { return *contexts_[next_++ % contexts_.size()]; }
    // Makes every context's run() return.
    void stop();

private:
    std::vector<std::unique_ptr<net::io_context>> contexts_;
    // A context with no connection yet must not run out of work.
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards_;
    std::size_t next_ = 0;
};

// Hands an upgraded connection to a new WebSocket session and starts its accept. The stream and the
// ticket are moved together, once the session can take them: should this throw before, both stay
// with the caller.
void run_websocket_session(Server& server, server_tls_stream&& stream, http_request_message&& request,
                           std::unique_ptr<admission_ticket>&& ticket);

class ServerBeastListener : public std::enable_shared_from_this<ServerBeastListener> {
public:
    ServerBeastListener(Server& server, io_pool& pool, ssl::context& ctx, tcp::endpoint endpoint);
    // False when the port could not be opened, bound or listened on (already reported).
    bool ready() const { return ready_; }
    void run();

private:
    template <class Step>
    bool guarded(char const* where, Step&& step);
    void do_accept();
    void resume();
    void retry_soon();
    void on_accept(beast::error_code ec, tcp::socket socket);
    void take(tcp::socket socket);
    void sweep();

    Server& server_;
    io_pool& pool_;
    ssl::context& ctx_;
    admission& admission_;
    tcp::acceptor acceptor_;
    net::steady_timer retry_timer_;
    net::steady_timer sweep_timer_;
    bool ready_ = false;
    bool accepting_ = false;     // an accept is under way
    bool waiting_room_ = false;  // too many are still closing to make room: a release wakes it
};

class ServerBeastSSLHandshakeDetector : public std::enable_shared_from_this<ServerBeastSSLHandshakeDetector> {
public:
    // Tickets are taken by reference and moved last: one whose taker throws stays with the giver,
    // which closes the socket before it gives the place back.
    ServerBeastSSLHandshakeDetector(Server& server, tcp::socket&& socket, ssl::context& ctx,
                                    std::unique_ptr<admission_ticket>&& ticket);
    // A connection that still holds its place gives it back only once its socket is closed.
    ~ServerBeastSSLHandshakeDetector();
    void run();
    // Not admitted in time, or closed to make room; on the connection's thread.
    void cut(admission::reason why);

private:
    void on_run();
    void on_detect(beast::error_code ec, bool tls);

    Server& server_;
    beast::tcp_stream stream_;
    ssl::context& ctx_;
    beast::flat_buffer buffer_;
    std::unique_ptr<admission_ticket> ticket_;
};

// One HTTPS connection. At most one read and one write are in flight on its stream at any time:
// a request is read once the answer before it is written (a peer may pipeline requests; they wait
// in the system's buffers, not here), a WebSocket upgrade is handed over only once the answers
// before it are written, and once an answer that ends the connection is queued (or the peer has
// closed its side) nothing more is read, so that the TLS shut-down follows the last write and never
// meets a read.
class ServerHTTPSession : public std::enable_shared_from_this<ServerHTTPSession> {
public:
    ServerHTTPSession(Server& server, beast::tcp_stream&& stream, ssl::context& ctx, beast::flat_buffer&& buffer,
                      std::unique_ptr<admission_ticket>&& ticket);
    // A connection that still holds its place gives it back only once its socket is closed.
    ~ServerHTTPSession();
    void run();
    // The taker moves it, together with the ticket (see run_websocket_session()).
    server_tls_stream&& release_stream() { return std::move(stream_.base()); }
    // Not admitted in time, or closed to make room; on the connection's thread.
    void cut(admission::reason why);

    static constexpr std::uint64_t body_limit = 65536;
    // The parser's own default, request line included.
    static constexpr std::uint32_t header_limit = 8192;
    // The most of a refused body that is read and dropped before the answer.
    static constexpr std::uint64_t discard_limit = 16 * body_limit;

private:
    void on_handshake(beast::error_code ec, std::size_t bytes_used);
    void do_read();
    void start_request_clock();
    void stop_request_clock();
    void end_idle();
    void read_some();
    void on_read(beast::error_code ec);
    // The request cannot be read on: answers it with `status` and ends the connection.
    void refuse_request(unsigned status, std::string const& text);
    void refuse_oversized_body();
    void discard_body(std::uint64_t left, unsigned version);
    void answer_oversized_body(unsigned version);
    void queue_write(HttpResponse&& response, bool head);
    void show_held();
    void do_write();
    void write_some(bool keep_alive);
    void watch_progress();
    void arm_progress_watch();
    void on_progress_tick(beast::error_code ec);
    void on_write(bool keep_alive, beast::error_code ec);
    // After the last queued answer: hand over the upgrade waiting for it, or shut down when
    // the peer has closed its side.
    void on_written_all();
    void upgrade();
    // The request being read or answered is a HEAD: its answer goes without its body.
    bool head_asked() const;
    void close_past_deadline();
    void do_shutdown();
    void close_socket();
    void failed(beast::error_code const& ec, char const* step);

    Server& server_;
    erasing_layer<server_tls_stream> stream_;
    // A request's time, an answer's time without progress, the handshake's and the shut-down's.
    std::chrono::steady_clock::duration const deadline_;
    // The answer to the request last read, with what it holds until it is written (its body, its
    // head, what its deferred maker keeps); it is being written while `writing_`, from `message_`.
    // The next request is read only once it is written, so a peer that asks and does not read holds
    // one answer (of a streamed one, the piece in hand), however many requests it pipelines.
    struct queued_answer {
        HttpResponse response;
        std::size_t cost = 0;
        bool head = false;  // to a HEAD: its head alone goes out
    };
    std::optional<queued_answer> answer_;
    bool streaming_ = false;        // the answer being written is a streamed one
    std::size_t piece_bytes_ = 0;   // of it, the piece in hand
    std::optional<http::message_generator> message_;
    std::optional<http::request_parser<http::string_body>> parser_;
    beast::flat_buffer buffer_;
    bool handshake_done_ = false;
    bool reading_ = false;
    bool writing_ = false;
    // Nothing more is read: a closing answer is queued, the peer closed its side, or an upgrade waits.
    bool read_done_ = false;
    bool shutdown_when_written_ = false;
    // The clock of the request being read: it runs from the moment the session waits for the
    // request with nothing left to write.
    net::steady_timer request_timer_;
    std::uint64_t request_turn_ = 0;
    bool request_clock_ = false;
    bool request_cut_ = false;  // the request did not arrive in time
    // Idle between two requests, as the admission is told: an answer has gone out, all are written,
    // and nothing of the next request has come. Such a connection is the first to give up its place.
    bool answered_ = false;
    bool idle_ = false;
    // What the peer has acknowledged at the last look, and when it last took anything.
    net::steady_timer progress_timer_;
    bool watching_ = false;
    acknowledged_bytes acked_;
    std::chrono::steady_clock::time_point progress_at_{};
    bool write_cut_ = false;  // the peer took nothing of an answer for the deadline
    // Closed by this side: to make room, at its admission deadline, or past the bound on what all
    // sessions hold; whatever fails next is the echo. Past its deadline with answers still to
    // write, it closes once they are out.
    bool closed_here_ = false;
    bool close_when_written_ = false;
    std::optional<http_request_message> upgrade_;
    // The peer's address and port, naming the session in reports.
    std::string peer_;
    connection_end end_;
    std::unique_ptr<admission_ticket> ticket_;
    friend struct http_session_probe;  // tests only
};

}  // namespace brisq::ipn

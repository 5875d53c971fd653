#include "ipn/websocket_client.hpp"

#include <deque>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include "core/clock.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "core/exception.hpp"
#include "core/utf8.hpp"
#include "ipn/connection_failure.hpp"
#include "ipn/erased_handler.hpp"

namespace brisq::ipn {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {
constexpr auto connect_timeout = std::chrono::seconds(10);
constexpr auto handshake_timeout = std::chrono::seconds(10);
constexpr auto default_idle_timeout = std::chrono::milliseconds(5000);  // looked at every half of it
// Adapters send order books and funding histories; a message past this is a broken peer.
constexpr std::size_t incoming_message_limit = 16 * 1024 * 1024;
constexpr auto poll_step = std::chrono::milliseconds(100);
}  // namespace

struct WebSocketClient::Context {
    ssl::context ssl_ctx{ssl::context::tlsv13_client};
    // One loop per connection, made by connect() and destroyed by the io thread when the
    // connection is over, so no completion of an ended session leaks into the next one.
    std::unique_ptr<net::io_context> ioc;

    Context() {
        ssl_ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                            ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_tlsv1_2);
        SSL_CTX_set_min_proto_version(ssl_ctx.native_handle(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(ssl_ctx.native_handle(), TLS1_3_VERSION);
        // Adapters present self-signed certificates: the peer is not verified.
        ssl_ctx.set_verify_mode(ssl::verify_none);
    }
};

class WebSocketClient::Session : public std::enable_shared_from_this<WebSocketClient::Session> {
public:
    // The loop has one thread, which runs every handler: no strand is needed.
    Session(WebSocketClient* owner_, net::io_context& ioc_, ssl::context& ssl_ctx)
        : owner(owner_), ioc(ioc_), resolver(ioc_), ws(ioc_, ssl_ctx), idle_timer(ioc_) {}

    void run();
    void on_resolve(beast::error_code ec, tcp::resolver::results_type results);
    void on_connect(beast::error_code ec, tcp::resolver::results_type::endpoint_type);
    void on_ssl_handshake(beast::error_code ec);
    void on_websocket_handshake(beast::error_code ec);
    void do_read();
    void on_read(beast::error_code ec, std::size_t bytes);
    void on_send(std::shared_ptr<std::string const> const& text);
    void do_write();
    void on_write(beast::error_code ec, std::size_t bytes);
    void close();
    void on_close(beast::error_code ec);
    void abort();
    void watch_idle();
    void acknowledge_promptly();
    void on_idle_tick(beast::error_code ec);
    bool bytes_arrived_since_last_look();

    WebSocketClient* owner;
    net::io_context& ioc;
    tcp::resolver resolver;
    websocket::stream<erasing_layer<beast::ssl_stream<beast::tcp_stream>>, false> ws;
    beast::flat_buffer buffer;
    std::string host, path, port;
    bool host_is_name = false;
    bool host_is_ipv6 = false;

    // Touched only on the connection's executor: sends are posted there and writes complete there.
    std::deque<std::shared_ptr<std::string const>> write_queue;
    bool closing = false;
    bool write_failed = false;

    // The idle time-out, kept by a timer of our own: the stream's own one re-arms its timer
    // (a system call and a cancelled wait) for every message read or written, and hears
    // nothing of a message until the whole of it is in. Every half time-out the timer looks
    // whether anything (a message, a ping or a pong, or any bytes of a message still
    // arriving) has been received since its last look: when nothing has, it sends a ping, and
    // when nothing has come since the ping either, the connection is cut and the read fails
    // as timed out.
    net::steady_timer idle_timer;
    std::chrono::milliseconds idle_timeout = default_idle_timeout;
    std::uint64_t received = 0;
    std::uint64_t received_at_last_look = 0;
    std::chrono::steady_clock::time_point last_look;
    bool pinged = false;
    bool idle_expired = false;

private:
    void fail(beast::error_code const& ec, std::string const& step) {
        owner->set_close_reason(ec.message());
        report(ec, step);
        end();
    }

    static void report(beast::error_code const& ec, std::string const& step) {
        report_failure(ec, "brisq::ipn::WebSocketClient::" + step + "()");
    }

    // The connection is over: stop the loop now rather than when the stream's own timers
    // (the keep-alive ping, up to 2.5 s away) run out.
    void end() { ioc.stop(); }
};

void WebSocketClient::Session::run() {
    host = owner->host;
    path = owner->path;
    port = owner->port;
    host_is_name = owner->host_is_name;
    host_is_ipv6 = owner->host_is_ipv6;
    idle_timeout = owner->idle_timeout;
    console::log("[WebSocketClient] Connecting to WebSocket Server <" + host + ":" + port + path + ">...");
    if (host.empty()) {
        // Without a host the resolver would pick the local machine.
        std::string const message = "Server host is empty";
        owner->set_close_reason(message);
        console::error(message, "ERROR brisq::ipn::WebSocketClient::run()");
        return;
    }
    // Server name indication carries a host name only; an IP literal is not allowed there.
    if (host_is_name && !SSL_set_tlsext_host_name(ws.next_layer().native_handle(), host.c_str())) {
        beast::error_code ec{static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()};
        fail(ec, "run");
        return;
    }
    console::log("[WebSocketClient] Resolving hostname...");
    resolver.async_resolve(host, port, beast::bind_front_handler(&Session::on_resolve, shared_from_this()));
}

void WebSocketClient::Session::on_resolve(beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) return fail(ec, "on_resolve");
    console::log("[WebSocketClient] Hostname resolved");
    console::log("[WebSocketClient] Connecting to server...");
    beast::get_lowest_layer(ws).expires_after(connect_timeout);
    beast::get_lowest_layer(ws).async_connect(results,
                                              beast::bind_front_handler(&Session::on_connect, shared_from_this()));
}

void WebSocketClient::Session::on_connect(beast::error_code ec, tcp::resolver::results_type::endpoint_type) {
    if (ec) return fail(ec, "on_connect");
    // Frames are small and each one is awaited: the kernel must not hold one back for the
    // server's acknowledgement of the previous one. It cannot fail on a connected socket.
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
    console::log("[WebSocketClient] Connected to server");
    console::log("[WebSocketClient] Performing SSL handshake...");
    beast::get_lowest_layer(ws).expires_after(connect_timeout);
    ws.next_layer().async_handshake(ssl::stream_base::client,
                                    beast::bind_front_handler(&Session::on_ssl_handshake, shared_from_this()));
}

void WebSocketClient::Session::on_ssl_handshake(beast::error_code ec) {
    if (ec) return fail(ec, "on_ssl_handshake");
    console::log("[WebSocketClient] SSL Handshake is done");
    console::log("[WebSocketClient] Performing WebSocket handshake...");
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = handshake_timeout;
    timeouts.idle_timeout = websocket::stream_base::none();  // watch_idle() keeps it
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.text(true);
    ws.read_message_max(incoming_message_limit);
    std::string const host_field = (host_is_ipv6 ? "[" + host + "]" : host) + ":" + port;
    ws.async_handshake(host_field, path,
                       beast::bind_front_handler(&Session::on_websocket_handshake, shared_from_this()));
}

void WebSocketClient::Session::on_websocket_handshake(beast::error_code ec) {
    if (ec) return fail(ec, "on_websocket_handshake");
    owner->state = State::connected;
    console::log("[WebSocketClient] Connection to WebSocket Server <" + host + path + "> at port <" + port +
                 "> established successfully");
    acknowledge_promptly();
    if (owner->on_opened_callback) owner->on_opened_callback(owner);
    watch_idle();
    do_read();
}

// A socket that sends right after it has received enters the kernel's interactive mode, in
// which it holds its acknowledgements back to carry them on its next answer. An adapter
// streams to the core and the core answers seldom: a held acknowledgement stalls an adapter
// whose socket waits for it before sending a small frame (Nagle) for the whole delayed-ACK
// time-out, 40 ms or more. Leaving that mode after each burst of writes keeps the
// acknowledgements prompt, as a reader that never writes has them. It cannot fail on a
// connected socket, and nothing depends on it.
void WebSocketClient::Session::acknowledge_promptly() {
    int const on = 1;
    ::setsockopt(beast::get_lowest_layer(ws).socket().native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void WebSocketClient::Session::watch_idle() {
    ws.control_callback([this](websocket::frame_type, beast::string_view) { ++received; });
    last_look = std::chrono::steady_clock::now();
    idle_timer.expires_after(idle_timeout / 2);
    idle_timer.async_wait(beast::bind_front_handler(&Session::on_idle_tick, shared_from_this()));
}

void WebSocketClient::Session::on_idle_tick(beast::error_code ec) {
    if (ec || closing || !ws.is_open()) return;
    bool const bytes_arrived = bytes_arrived_since_last_look();
    last_look = std::chrono::steady_clock::now();
    if (received != received_at_last_look || bytes_arrived) {
        received_at_last_look = received;
        pinged = false;
    } else if (!pinged) {
        pinged = true;
        ws.async_ping({}, [](beast::error_code) {});  // a failure shows in the read
    } else {
        idle_expired = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
        return;
    }
    idle_timer.expires_after(idle_timeout / 2);
    idle_timer.async_wait(beast::bind_front_handler(&Session::on_idle_tick, shared_from_this()));
}

// The kernel knows when data last came in, whole messages or not: a large message arriving
// slowly is activity all along, though the stream hands it over only once it is complete
// (and the TLS layer a record only once the record is complete). A socket that cannot say
// counts as silent, and the messages and control frames still count.
bool WebSocketClient::Session::bytes_arrived_since_last_look() {
    ::tcp_info info{};
    ::socklen_t size = sizeof info;
    if (::getsockopt(beast::get_lowest_layer(ws).socket().native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    // Data that came in right at the last look may be counted at both: it only delays the
    // ping by one look. The kernel counts in ticks of a few milliseconds.
    constexpr auto tick_slack = std::chrono::milliseconds(10);
    auto const since_look = std::chrono::steady_clock::now() - last_look;
    return std::chrono::milliseconds(info.tcpi_last_data_recv) < since_look + tick_slack;
}

void WebSocketClient::Session::do_read() {
    ws.async_read(buffer, beast::bind_front_handler(&Session::on_read, shared_from_this()));
}

void WebSocketClient::Session::on_read(beast::error_code ec, std::size_t) {
    if (ec && idle_expired) ec = beast::error::timeout;
    if (ec) {
        // Both the WebSocket "closed" error and the stream time-out have the value 1.
        if (ec.value() == 1 && owner->get_close_reason().empty()) {
            owner->set_close_reason("Normally closed by server");
            console::log("[WebSocketClient] Reading failed: connection is normally closed by server");
        } else {
            owner->set_close_reason_if_empty(ec.message());
            report(ec, "on_read");
        }
        return end();
    }
    ++received;
    // Handed on in place: the subscriber's frame is the one copy a message needs.
    auto const message = buffer.cdata();
    std::string_view const text(static_cast<char const*>(message.data()), message.size());
    // The stream checks the UTF-8 of a text message itself (a bad one fails the connection) and
    // hands a binary one over as it came. Taken as a text too, a binary message must hold valid
    // UTF-8, or it would be stored and passed on to browsers; a bad one is dropped alone, so
    // that a faulty adapter does not make the core reconnect in a loop.
    if (!ws.got_text()) {
        if (auto const bad = utf8::first_invalid(text); bad != text.size()) {
            console::error("Binary message of " + std::to_string(text.size()) + " bytes from <" + host + path + ":" +
                               port + "> refused: not valid UTF-8 at byte " + std::to_string(bad),
                           "ERROR brisq::ipn::WebSocketClient::on_read()");
            buffer.consume(buffer.size());
            return do_read();
        }
    }
    owner->notify_message(text);
    buffer.consume(buffer.size());
    do_read();
}

void WebSocketClient::Session::on_send(std::shared_ptr<std::string const> const& text) {
    if (write_failed || closing) return;
    write_queue.push_back(text);
    if (write_queue.size() == 1) do_write();
}

void WebSocketClient::Session::do_write() {
    if (write_queue.empty()) return;
    ws.async_write(net::buffer(*write_queue.front()),
                   beast::bind_front_handler(&Session::on_write, shared_from_this()));
}

void WebSocketClient::Session::on_write(beast::error_code ec, std::size_t) {
    if (ec) {
        write_failed = true;
        report(ec, "on_write");
        owner->set_close_reason_if_empty(ec.message());
        return;
    }
    write_queue.pop_front();
    if (write_queue.empty()) acknowledge_promptly();
    do_write();
}

void WebSocketClient::Session::close() {
    if (closing || !ws.is_open()) return;
    closing = true;
    ws.async_close(websocket::close_code::normal, beast::bind_front_handler(&Session::on_close, shared_from_this()));
}

void WebSocketClient::Session::on_close(beast::error_code ec) {
    if (ec) {
        owner->set_close_reason_if_empty(ec.message());
        report(ec, "on_close");
    } else {
        owner->set_close_reason_if_empty("Normally closed by client");
        console::log("[WebSocketClient] WebSocket connection is closed gracefully");
    }
    ioc.stop();
}

void WebSocketClient::Session::abort() {
    if (ws.is_open()) return close();
    if (closing) return;
    // Still resolving, connecting or shaking hands: end the attempt now.
    ioc.stop();
}

WebSocketClient::WebSocketClient(std::string const& address)
    : context(std::make_unique<Context>()), port("443"), idle_timeout(default_idle_timeout) {
    set_server_address(address);
}

WebSocketClient::~WebSocketClient() {
    destroying = true;
    {
        std::lock_guard lock(reconnect_mutex);
        for (auto& t : reconnect_threads)
            if (t.joinable()) t.join();
        reconnect_threads.clear();
    }
    shutdown();
}

void WebSocketClient::set_server_address(std::string const& address) {
    auto parsed = boost::urls::parse_uri_reference(address);
    boost::urls::url_view const url = parsed.value();  // throws the parser's error
    // The address itself, IP literals included, is what gets resolved; only the server
    // name indication is limited to registered names.
    host = std::string(url.encoded_host_address());
    host_is_name = url.host_type() == boost::urls::host_type::name && !host.empty();
    host_is_ipv6 = url.host_type() == boost::urls::host_type::ipv6;
    path = std::string(url.encoded_path());
    port = url.port().empty() ? std::string("443") : std::string(url.port());
}

void WebSocketClient::set_idle_timeout(std::chrono::milliseconds timeout) { idle_timeout = timeout; }

void WebSocketClient::connect() {
    State expected = State::idle;
    if (!state.compare_exchange_strong(expected, State::connecting)) return;
    console::log("[WebSocketClient] Connect procedure initiated");
    wait_for_ready();
    if (io_thread.joinable()) io_thread.join();
    set_close_reason("");
    try {
        std::shared_ptr<Session> fresh;
        {
            std::lock_guard lock(session_mutex);
            // The loop and the session take descriptors: either may fail when none is left.
            context->ioc = std::make_unique<net::io_context>(1);
            session = fresh = std::make_shared<Session>(this, *context->ioc, context->ssl_ctx);
        }
        io_running = true;
        try {
            fresh->run();
        } catch (std::exception const& e) {
            // Nothing was queued: the io thread below ends at once and reports the reason.
            set_close_reason(e.what());
            console::error(e.what(), "ERROR brisq::ipn::WebSocketClient::run()");
        }
        // The session must not outlive its loop, which the io thread destroys when it ends.
        fresh.reset();
        io_thread = std::thread([this] { io_thread_body(); });
    } catch (...) {
        // No attempt runs: the client is left idle, whole, for the owner's next try.
        {
            std::lock_guard lock(session_mutex);
            session.reset();
            context->ioc.reset();
        }
        {
            std::lock_guard lock(ready_mutex);
            io_running = false;
        }
        ready_cv.notify_all();
        state = State::idle;
        throw;
    }
}

void WebSocketClient::io_thread_body() {
    static std::string const where = "brisq::ipn::WebSocketClient::ioc_thread()";
    try {
        context->ioc->run();
    } catch (brisq::exception& e) {
        e.where.push_back(where);
        console::exception(e, "");
    } catch (std::exception const& e) {
        console::exception(brisq::exception(e.what(), where), "");
    }
    try {
        {
            // Releasing the session and its loop closes the socket at once, whatever
            // ended the loop, and drops the completions that will never run.
            std::lock_guard lock(session_mutex);
            session.reset();
            context->ioc.reset();
        }
        state = State::idle;
        std::string const reason = get_close_reason();
        console::log("[WebSocketClient] Connection to WebSocket Server <" + address_text() +
                     "> is down: " + (reason.empty() ? std::string("Normally closed") : reason));
        if (on_closed_callback) on_closed_callback(this, reason);
    } catch (std::exception const& e) {
        console::exception(brisq::exception(e.what(), where), "");
    }
    {
        std::lock_guard lock(ready_mutex);
        io_running = false;
    }
    ready_cv.notify_all();
}

std::string WebSocketClient::address_text() const { return host + path + ":" + port; }

void WebSocketClient::disconnect(std::string const& reason) {
    State current = state.load();
    do {
        if (current == State::idle || current == State::disconnecting) return;
    } while (!state.compare_exchange_weak(current, State::disconnecting));
    if (!reason.empty()) set_close_reason(reason);
    console::log("[WebSocketClient] Disconnect procedure initiated");
    std::lock_guard lock(session_mutex);
    if (!session) return;
    // An attempt still in progress is left to finish; only an open WebSocket is closed.
    net::post(session->ws.get_executor(), [s = session] {
        if (s->ws.is_open()) s->close();
    });
}

void WebSocketClient::shutdown() {
    {
        std::lock_guard lock(session_mutex);
        if (session) {
            if (state.load() != State::disconnecting && state.load() != State::idle)
                state = State::disconnecting;
            net::post(session->ws.get_executor(), [s = session] { s->abort(); });
        }
    }
    wait_for_ready();
    if (io_thread.joinable()) io_thread.join();
}

void WebSocketClient::reconnect(std::chrono::nanoseconds delay, std::string const& reason) {
    std::lock_guard lock(reconnect_mutex);
    if (destroying) return;
    reconnect_threads.emplace_back([this, delay, reason] {
        try {
            console::log("[WebSocketClient] Reconnect sequence started...");
            disconnect(reason);
            auto const deadline =
                brisq::clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(delay);
            console::log("[WebSocketClient] Awaiting for WebSocket client to be ready for connect...");
            while (!is_ready() && !destroying) std::this_thread::sleep_for(poll_step);
            if (brisq::clock::now() < deadline && !destroying) {
                console::log("[WebSocketClient] Reconnect is delayed until <" +
                             commons::time_point_to_gmt_timestamp(deadline) + ">...");
                while (brisq::clock::now() < deadline && !destroying) std::this_thread::sleep_for(poll_step);
            }
            if (destroying) return;
            console::log("[WebSocketClient] Reconnect sequence finished");
            connect();
        } catch (brisq::exception& e) {
            e.where.push_back("brisq::ipn::WebSocketClient::reconnect()");
            console::exception(e, "");
        } catch (std::exception const& e) {
            console::exception(brisq::exception(e.what(), "brisq::ipn::WebSocketClient::reconnect()"), "");
        }
    });
}

bool WebSocketClient::is_ready() const { return !io_running.load(); }

void WebSocketClient::wait_for_ready() {
    std::unique_lock lock(ready_mutex);
    ready_cv.wait(lock, [this] { return !io_running.load(); });
}

bool WebSocketClient::is_disconnected() const { return state.load() == State::idle; }

void WebSocketClient::send(std::string const& text) { send(std::make_shared<std::string const>(text)); }

void WebSocketClient::send(std::shared_ptr<std::string const> const& text) {
    if (state.load() != State::connected) return;
    // A text frame must hold valid UTF-8 (the peer's stream fails the connection otherwise): bytes
    // that came from elsewhere unchecked go out repaired.
    auto sendable = utf8::repaired(text);
    std::lock_guard lock(session_mutex);
    if (!session) return;
    net::post(session->ws.get_executor(), [s = session, t = std::move(sendable)] { s->on_send(t); });
}

void WebSocketClient::notify_message(std::string_view text) {
    if (on_message_callback) on_message_callback(this, text);
}

std::string WebSocketClient::get_close_reason() const {
    std::lock_guard lock(close_reason_mutex);
    return close_reason;
}

void WebSocketClient::set_close_reason(std::string const& reason) {
    std::lock_guard lock(close_reason_mutex);
    close_reason = reason;
}

void WebSocketClient::set_close_reason_if_empty(std::string const& reason) {
    std::lock_guard lock(close_reason_mutex);
    if (close_reason.empty()) close_reason = reason;
}

}  // namespace brisq::ipn

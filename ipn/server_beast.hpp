#pragma once

// Network types of the server, shared by its own sources only (server_listener.cpp,
// server_http_session.cpp, server_websocket_session.cpp). Nothing outside ipn/ includes
// this header, so Asio and Beast stay out of every other folder's build.

#include <chrono>
#include <memory>
#include <optional>
#include <queue>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "ipn/server.hpp"

namespace brisq::ipn {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

using server_tls_stream = beast::ssl_stream<beast::tcp_stream>;
using http_request_message = http::request<http::string_body>;

// Read, TLS detection and handshake, and TLS shut-down deadline.
inline constexpr std::chrono::seconds network_deadline{30};

struct Server::internals {
    static void set_bound_port(Server& s, std::uint16_t port) { s.bound_port_ = port; }
    static void client_connected(Server& s, ServerWebSocketSession& session) { s.client_connected(session); }
    static void client_disconnected(Server& s, ServerWebSocketSession& session, std::string const& reason) {
        s.client_disconnected(session, reason);
    }
    static std::string server_header();
};

// Hands an upgraded connection to a new WebSocket session and starts its accept.
void run_websocket_session(Server& server, server_tls_stream&& stream, http_request_message&& request);

class ServerBeastListener : public std::enable_shared_from_this<ServerBeastListener> {
public:
    ServerBeastListener(Server& server, net::io_context& ioc, ssl::context& ctx, tcp::endpoint endpoint);
    // False when the port could not be opened, bound or listened on (already reported).
    bool ready() const { return ready_; }
    void run();

private:
    void do_accept();
    void on_accept(beast::error_code ec, tcp::socket socket);

    Server& server_;
    net::io_context& ioc_;
    ssl::context& ctx_;
    tcp::acceptor acceptor_;
    net::steady_timer retry_timer_;
    bool ready_ = false;
};

class ServerBeastSSLHandshakeDetector : public std::enable_shared_from_this<ServerBeastSSLHandshakeDetector> {
public:
    ServerBeastSSLHandshakeDetector(Server& server, tcp::socket&& socket, ssl::context& ctx);
    void run();

private:
    void on_run();
    void on_detect(beast::error_code ec, bool tls);

    Server& server_;
    beast::tcp_stream stream_;
    ssl::context& ctx_;
    beast::flat_buffer buffer_;
};

class ServerHTTPSession : public std::enable_shared_from_this<ServerHTTPSession> {
public:
    ServerHTTPSession(Server& server, beast::tcp_stream&& stream, ssl::context& ctx, beast::flat_buffer&& buffer);
    void run();
    server_tls_stream release_stream() { return std::move(stream_); }

    static constexpr std::size_t queue_limit = 32;
    static constexpr std::uint64_t body_limit = 65536;

private:
    void on_handshake(beast::error_code ec, std::size_t bytes_used);
    void do_read();
    void on_read(beast::error_code ec, std::size_t bytes);
    void queue_write(http::message_generator response);
    void do_write();
    void on_write(bool keep_alive, beast::error_code ec, std::size_t bytes);
    void do_shutdown();

    Server& server_;
    server_tls_stream stream_;
    std::queue<http::message_generator> response_queue_;
    std::optional<http::request_parser<http::string_body>> parser_;
    beast::flat_buffer buffer_;
};

}  // namespace brisq::ipn

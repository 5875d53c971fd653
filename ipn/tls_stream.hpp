#pragma once

// The server's TLS stream: OpenSSL reads and writes the connection's socket itself. A stream of
// Asio's own keeps two record buffers of its own and a pair of memory BIOs besides OpenSSL's
// (some 70 KiB a connection, whatever the connection does), so strangers holding the cap's
// connections would hold tens of MiB doing nothing. Here a connection holds OpenSSL's state, a
// record buffer only while a record is read, and what OpenSSL wrote only while the socket has not
// taken it. What the peer has sent and the stream has not asked for stays in the system's
// buffers. A read handles one record of the peer's at a time and lets the loop's other work run
// between two of its messages, so no peer's input holds the thread, whatever it sends. For ipn's
// network sources only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "ipn/erased_handler.hpp"

namespace brisq::ipn {

class tls_stream {
    struct core;

public:
    using executor_type = boost::asio::any_io_executor;
    using io_handler = erased_handler<boost::beast::error_code, std::size_t>;
    using done_handler = erased_handler<boost::beast::error_code>;

    // The connection under the TLS: its socket, and the deadline of the handshake and the
    // shut-down. Past the deadline the socket is closed and the operation under way ends with
    // beast::error::timeout, as a Beast TCP stream's would.
    class transport {
    public:
        using executor_type = tls_stream::executor_type;
        executor_type get_executor() noexcept { return socket_.get_executor(); }
        boost::asio::ip::tcp::socket& socket() noexcept { return socket_; }
        void expires_after(std::chrono::steady_clock::duration after);
        void expires_never();
        friend void beast_close_socket(transport& t) {
            boost::beast::error_code ignored;
            t.socket_.close(ignored);
        }

    private:
        friend class tls_stream;
        friend struct core;
        explicit transport(boost::asio::ip::tcp::socket&& socket);
        boost::asio::ip::tcp::socket socket_;
        boost::asio::steady_timer timer_;
        std::uint32_t deadline_turn_ = 0;
        bool timed_out_ = false;
        std::weak_ptr<core> core_;
    };
    using next_layer_type = transport;
    using lowest_layer_type = transport;

    // Takes the connection's socket; its deadline is left behind with the stream it came in.
    tls_stream(boost::beast::tcp_stream&& stream, boost::asio::ssl::context& ctx);
    tls_stream(tls_stream&&) noexcept;
    tls_stream& operator=(tls_stream&&) noexcept;
    ~tls_stream();

    executor_type get_executor() noexcept;
    transport& next_layer() noexcept;
    transport const& next_layer() const noexcept;

    // `already_read` is the start of what the peer sent, read before the stream was made; the
    // handler is told that all of it was used.
    template <class Handler>
    auto async_handshake(boost::asio::ssl::stream_base::handshake_type, boost::asio::const_buffer already_read,
                         Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
            [this](auto h, boost::asio::const_buffer b) { handshake(b, erase<io_handler>(std::move(h))); }, handler,
            already_read);
    }

    // Up to one record's bytes, into the first buffer that has room.
    template <class Buffers, class Handler>
    auto async_read_some(Buffers const& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
            [this](auto h, Buffers const& b) {
                read(first_buffer<boost::asio::mutable_buffer>(b), erase<io_handler>(std::move(h)));
            },
            handler, buffers);
    }

    // Up to one record: of the first buffer that holds bytes, or of the small ones at the front
    // of the sequence together.
    template <class Buffers, class Handler>
    auto async_write_some(Buffers const& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
            [this](auto h, Buffers const& b) { write(const_buffer_run(b), erase<io_handler>(std::move(h))); },
            handler, buffers);
    }

    // Sends close_notify and waits for the peer's.
    template <class Handler>
    auto async_shutdown(Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code)>(
            [this](auto h) { shutdown(erase<done_handler>(std::move(h))); }, handler);
    }
    // Sends close_notify if the socket takes it now; waits for nothing.
    void shutdown(boost::beast::error_code& ec);

private:
    template <class Erased, class Handler>
    Erased erase(Handler&& h) {
        if constexpr (std::is_same_v<std::decay_t<Handler>, Erased>)
            return std::forward<Handler>(h);
        else
            return Erased(std::forward<Handler>(h), get_executor());
    }
    void handshake(boost::asio::const_buffer already_read, io_handler handler);
    void read(boost::asio::mutable_buffer buffer, io_handler handler);
    void write(const_buffer_run buffers, io_handler handler);
    void shutdown(done_handler handler);

    std::shared_ptr<core> core_;
};

// A WebSocket stream's end of the connection over this stream: the TLS shut-down.
template <class TeardownHandler>
void async_teardown(boost::beast::role_type, tls_stream& stream, TeardownHandler&& handler) {
    stream.async_shutdown(std::forward<TeardownHandler>(handler));
}

inline void teardown(boost::beast::role_type, tls_stream& stream, boost::beast::error_code& ec) { stream.shutdown(ec); }

}  // namespace brisq::ipn

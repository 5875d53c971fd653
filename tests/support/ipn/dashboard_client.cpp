#include "tests/support/ipn/dashboard_client.hpp"

#include "ipn/erased_handler.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace brisq::test {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Sets the minimum and maximum protocol version to the same value, so the handshake uses exactly
// that version or fails. No certificate is verified, so any server certificate is accepted.
ssl::context client_context(int tls_version) {
    ssl::context ctx{ssl::context::tls_client};
    SSL_CTX_set_min_proto_version(ctx.native_handle(), tls_version);
    SSL_CTX_set_max_proto_version(ctx.native_handle(), tls_version);
    ctx.set_verify_mode(ssl::verify_none);
    return ctx;
}

tcp::endpoint loopback(std::uint16_t port) { return {net::ip::make_address("127.0.0.1"), port}; }

}  // namespace

// Handlers hold a plain pointer: the impl outlives its io thread, and pending handlers are
// only destroyed, never run, once that thread has ended.
struct dashboard_client::impl {
    net::io_context ioc;
    ssl::context ctx = client_context(TLS1_3_VERSION);
    // WebSocket runs over erasing_layer, which runs over TLS, which runs over a timed TCP stream.
    // get_lowest_layer reaches the tcp_stream for timeouts and the raw socket. The false argument
    // turns off permessage-deflate support.
    websocket::stream<ipn::erasing_layer<beast::ssl_stream<beast::tcp_stream>>, false> ws{ioc, ctx};
    beast::flat_buffer buffer;
    websocket::response_type handshake_response;
    std::deque<std::string> write_queue;
    std::function<void(std::string const&)> on_message;
    bool reading_stopped = false;  // io thread only
    // stop_reading resets this to 0, so credit left from an earlier read_more is dropped.
    std::size_t read_allowance = 0;  // io thread only: messages still to read while stopped
    bool read_pending = false;     // io thread only
    bool read_ended = false;       // io thread only: the stream has failed or closed
    bool close_after_writes = false;  // io thread only

    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::vector<std::string> received;
    // Counts every message read, including those handed to on_message and not kept in received, so
    // wait_for_messages works in either mode.
    std::size_t count = 0;
    bool ended = false;
    std::string server_header;

    std::thread thread;
    // Set by whichever step of the start chain finishes it: the first failing step, or the
    // WebSocket handshake's success.
    std::promise<std::string> opened;  // empty text on success, else the error

    // Closed by this side: reading has ended too, also for a client that had stopped reading.
    void closed_here() {
        std::lock_guard lock(mutex);
        ended = true;
        cv.notify_all();
    }

    // The socket is opened by hand only when a receive buffer size or a source address is asked
    // for, because both must be set before connect; otherwise async_connect opens it. The 10 s
    // expiry covers TCP connect and TLS handshake. This runs before the io thread starts, so the
    // chained handlers simply wait in ioc until run() begins.
    void start(std::uint16_t port, int receive_buffer_bytes, std::string const& from) {
        auto self = this;
        if (receive_buffer_bytes > 0 || !from.empty()) {
            auto& socket = beast::get_lowest_layer(ws).socket();
            socket.open(tcp::v4());
            if (receive_buffer_bytes > 0)
                socket.set_option(net::socket_base::receive_buffer_size(receive_buffer_bytes));
            // Port 0 lets the kernel pick the source port; only the address is fixed.
            if (!from.empty()) socket.bind({net::ip::make_address(from), 0});
        }
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
        beast::get_lowest_layer(ws).async_connect(loopback(port), [self](beast::error_code ec) {
            if (ec) return self->opened.set_value("connect: " + ec.message());
            // SNI names localhost, the same host the WebSocket handshake below sends.
            SSL_set_tlsext_host_name(self->ws.next_layer().native_handle(), "localhost");
            self->ws.next_layer().async_handshake(ssl::stream_base::client, [self](beast::error_code ec2) {
                if (ec2) return self->opened.set_value("TLS handshake: " + ec2.message());
                // The TCP expiry is lifted here, and Beast's suggested client timeouts govern the
                // WebSocket stream from now on.
                beast::get_lowest_layer(self->ws).expires_never();
                self->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
                self->ws.text(true);
                // A browser takes a message of any size: a long history's statistics lists run
                // to hundreds of MB, past the stream's own 16 MB.
                self->ws.read_message_max(0);
                self->ws.async_handshake(self->handshake_response, "localhost", "/", [self](beast::error_code ec3) {
                    if (ec3) return self->opened.set_value("WebSocket handshake: " + ec3.message());
                    {
                        std::lock_guard lock(self->mutex);
                        // Copied under the mutex because handshake_server_header reads it from a
                        // test thread.
                        self->server_header = std::string(self->handshake_response[beast::http::field::server]);
                    }
                    // An empty string signals success; the constructor treats any non-empty text
                    // as the error.
                    self->opened.set_value("");
                    self->do_read();
                });
            });
        });
    }

    void do_read() {
        // Only one async_read may be outstanding. read_pending marks it so read_if_allowed never
        // starts a second.
        read_pending = true;
        ws.async_read(buffer, [self = this](beast::error_code ec, std::size_t) {
            self->read_pending = false;
            // Any read error, including the server's normal close, ends reading for good.
            // read_ended stops read_if_allowed from trying again, and ended wakes every waiter on
            // cv.
            if (ec) {
                self->read_ended = true;
                std::lock_guard lock(self->mutex);
                self->ended = true;
                self->cv.notify_all();
                return;
            }
            // Takes the whole message as text and empties the buffer, so the next read starts
            // clean.
            std::string text = beast::buffers_to_string(self->buffer.data());
            self->buffer.consume(self->buffer.size());
            // The callback runs on the io thread with the mutex not held, so calling messages() or
            // message_count() from it does not deadlock.
            if (self->on_message) self->on_message(text);
            {
                std::lock_guard lock(self->mutex);
                if (!self->on_message) self->received.push_back(std::move(text));
                ++self->count;
            }
            self->cv.notify_all();
            // The next read starts only after the count is published. This is what lets
            // stop_reading hold the stream after the current message.
            self->read_if_allowed();
        });
    }

    // While stopped, each read takes one unit from read_allowance. Example: read_more(2) after
    // stop_reading starts a read with the allowance 2→1. Its completion starts another (1→0), and
    // the next completion finds 0 and returns. So exactly two more messages arrive.
    void read_if_allowed() {
        if (read_pending || read_ended) return;
        if (reading_stopped) {
            if (read_allowance == 0) return;
            --read_allowance;
        }
        do_read();
    }

    void enqueue(std::string text) {
        // Only a push onto an empty queue starts a write; otherwise the handler of the running
        // write picks up the next entry. This keeps one write in flight.
        write_queue.push_back(std::move(text));
        if (write_queue.size() == 1) do_write();
    }

    void do_write() {
        ws.async_write(net::buffer(write_queue.front()), [self = this](beast::error_code ec, std::size_t) {
            // On a write error the rest of the queue is dropped, and a close asked for by
            // close_after_writes still runs.
            if (ec)
                self->write_queue.clear();
            else
                self->write_queue.pop_front();
            if (!self->write_queue.empty())
                self->do_write();
            else if (self->close_after_writes)
                self->do_close();
        });
    }

    // A WebSocket stream takes one write at a time, and a close is a write: it waits for the
    // queued messages.
    void close_when_written() {
        if (write_queue.empty())
            do_close();
        else
            close_after_writes = true;
    }

    void do_close() {
        // Clearing the flag first keeps a later drain of the queue from starting a second close.
        close_after_writes = false;
        // Its end also ends a client that has stopped reading.
        ws.async_close(websocket::close_code::normal, [self = this](beast::error_code) {
            std::lock_guard lock(self->mutex);
            self->ended = true;
            self->cv.notify_all();
        });
    }
};

dashboard_client::dashboard_client(std::uint16_t port, std::function<void(std::string const&)> on_message,
                                   std::chrono::milliseconds deadline, int receive_buffer_bytes,
                                   std::string const& from)
    : impl_(std::make_unique<impl>()) {
    impl_->on_message = std::move(on_message);
    // The future is taken before start so the value cannot be missed. start only queues handlers;
    // they run once the thread calls run().
    auto opened = impl_->opened.get_future();
    impl_->start(port, receive_buffer_bytes, from);
    impl_->thread = std::thread([i = impl_.get()] {
        // The work guard keeps run() from returning when no operation is pending, for example
        // after the stream ends. Posted calls therefore still run until ioc.stop().
        auto guard = net::make_work_guard(i->ioc);
        try {
            i->ioc.run();
        } catch (std::exception const&) {
            // A test sees the failure as a closed client.
        }
        // However run() ends (stop or exception), ended is set so that waiters wake instead of
        // blocking until their deadline.
        std::lock_guard lock(i->mutex);
        i->ended = true;
        i->cv.notify_all();
    });
    // If the deadline passes first, this text remains the error.
    std::string error = "no answer within the deadline";
    if (opened.wait_for(deadline) == std::future_status::ready) error = opened.get();
    if (!error.empty()) {
        // Stopping ioc abandons any step still in flight. Joining before the throw keeps the
        // thread from outliving impl_, which the failing constructor destroys.
        impl_->ioc.stop();
        impl_->thread.join();
        throw std::runtime_error("dashboard_client: " + error);
    }
}

dashboard_client::~dashboard_client() {
    // A client that has not yet ended gets a normal close with up to 2 s to finish. The io thread
    // is then stopped and joined before impl_ is freed.
    if (!closed()) close(std::chrono::seconds(2));
    impl_->ioc.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string dashboard_client::handshake_server_header() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->server_header;
}

void dashboard_client::send(std::string text) {
    // Posted so that only the io thread ever touches the write queue.
    net::post(impl_->ws.get_executor(),
              [i = impl_.get(), text = std::move(text)]() mutable { i->enqueue(std::move(text)); });
}

std::vector<std::string> dashboard_client::messages() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy; it stays empty when on_message was given, since those messages are not kept.
    return impl_->received;
}

std::size_t dashboard_client::message_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->count;
}

bool dashboard_client::wait_for_messages(std::size_t n, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(impl_->mutex);
    // The predicate is checked under the lock before waiting, so a count already reached returns
    // true at once.
    return impl_->cv.wait_for(lock, deadline, [&] { return impl_->count >= n; });
}

bool dashboard_client::wait_for_message_starting(std::string const& prefix, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(impl_->mutex);
    // rfind with position 0 matches only at the start. With on_message set nothing is kept, so
    // this returns false at the deadline.
    return impl_->cv.wait_for(lock, deadline, [&] {
        return std::any_of(impl_->received.begin(), impl_->received.end(),
                           [&](std::string const& m) { return m.rfind(prefix, 0) == 0; });
    });
}

void dashboard_client::stop_reading() {
    std::promise<void> done;
    // Waiting for the posted step means the stop is in effect when this returns, and it also keeps
    // the local promise alive for the handler. The read already pending still completes and
    // delivers one message.
    net::post(impl_->ws.get_executor(), [i = impl_.get(), &done] {
        i->reading_stopped = true;
        i->read_allowance = 0;
        done.set_value();
    });
    done.get_future().wait();
}

void dashboard_client::resume_reading() {
    net::post(impl_->ws.get_executor(), [i = impl_.get()] {
        i->reading_stopped = false;
        // Starts a read at once if none is pending; otherwise the pending read's completion
        // carries on.
        i->read_if_allowed();
    });
}

void dashboard_client::read_more(std::size_t n) {
    net::post(impl_->ws.get_executor(), [i = impl_.get(), n] {
        // Credit given while reading is not stopped is kept, but the next stop_reading clears it.
        i->read_allowance += n;
        i->read_if_allowed();
    });
}

void dashboard_client::cut() {
    net::post(impl_->ws.get_executor(), [i = impl_.get()] {
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(i->ws).socket();
        // Shutdown sends a FIN before the close; errors are ignored.
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        i->closed_here();
    });
    std::unique_lock lock(impl_->mutex);
    // Waits up to 10 s for the io thread to run the post; the result is not checked.
    impl_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return impl_->ended; });
}

void dashboard_client::reset() {
    net::post(impl_->ws.get_executor(), [i = impl_.get()] {
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(i->ws).socket();
        // Linger on with a zero timeout makes close send a TCP RST instead of a FIN.
        socket.set_option(net::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        i->closed_here();
    });
    std::unique_lock lock(impl_->mutex);
    impl_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return impl_->ended; });
}

bool dashboard_client::closed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ended;
}

void dashboard_client::close(std::chrono::milliseconds deadline) {
    // The close is posted behind any sends already posted, so their messages are queued first and
    // go out before the close.
    net::post(impl_->ws.get_executor(), [i = impl_.get()] { i->close_when_written(); });
    std::unique_lock lock(impl_->mutex);
    // Returns at the deadline even if the close has not finished; closed() tells which.
    impl_->cv.wait_for(lock, deadline, [&] { return impl_->ended; });
}

namespace {

// Reads until the end of the stream, an error or the deadline; `stream` is a TCP or TLS stream.
template <class Stream>
struct reader : std::enable_shared_from_this<reader<Stream>> {
    Stream& stream;
    raw_exchange_result& result;
    // One 64 KiB buffer is reused for every read. shared_from_this in the handler keeps the
    // reader, and with it the buffer, alive between reads.
    std::array<char, 65536> chunk{};
    explicit reader(Stream& s, raw_exchange_result& r) : stream(s), result(r) {}
    void run() {
        stream.async_read_some(net::buffer(chunk), [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
            // Bytes are appended before ec is checked, so any bytes that come with the final
            // completion are kept.
            self->result.received.append(self->chunk.data(), n);
            if (ec) {
                // Every error other than operation_aborted counts as the server ending the
                // connection, end of stream and reset included.
                self->result.closed_by_server = ec != net::error::operation_aborted;
                return;
            }
            self->run();
        });
    }
};

}  // namespace

// Each step's handler starts the next: connect, TLS handshake, write, then the reader. The
// handlers capture locals by reference; they run only inside run_for on this frame. Handlers still
// pending when ioc is destroyed are destroyed without running.
raw_exchange_result tls_exchange(std::uint16_t port, std::string const& bytes, int tls_version,
                                 std::chrono::milliseconds deadline) {
    raw_exchange_result result;
    net::io_context ioc;
    auto ctx = client_context(tls_version);
    beast::ssl_stream<beast::tcp_stream> stream{ioc, ctx};
    SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
    beast::get_lowest_layer(stream).async_connect(loopback(port), [&](beast::error_code ec) {
        // A failed connect leaves every result field at its default.
        if (ec) return;
        stream.async_handshake(ssl::stream_base::client, [&](beast::error_code ec2) {
            if (ec2) {
                result.handshake_error = ec2.message();
                return;
            }
            result.connected = true;
            net::async_write(stream, net::buffer(bytes), [&](beast::error_code ec3, std::size_t) {
                // The server may close while the request is still being written.
                if (ec3) {
                    result.closed_by_server = ec3 != net::error::operation_aborted;
                    return;
                }
                // The reader takes the stream by reference. Shared ownership keeps it alive from
                // read to read until an error ends the chain or ioc is destroyed.
                std::make_shared<reader<decltype(stream)>>(stream, result)->run();
            });
        });
    });
    // Stops at the deadline even while the reader still waits; result holds whatever arrived by
    // then.
    ioc.run_for(deadline);
    return result;
}

// Follows the same chain as tls_exchange without the handshake, so connected is set right after
// the TCP connect.
raw_exchange_result plain_exchange(std::uint16_t port, std::string const& bytes, std::chrono::milliseconds deadline) {
    raw_exchange_result result;
    net::io_context ioc;
    beast::tcp_stream stream{ioc};
    stream.async_connect(loopback(port), [&](beast::error_code ec) {
        if (ec) return;
        result.connected = true;
        net::async_write(stream, net::buffer(bytes), [&](beast::error_code ec2, std::size_t) {
            if (ec2) {
                result.closed_by_server = ec2 != net::error::operation_aborted;
                return;
            }
            std::make_shared<reader<decltype(stream)>>(stream, result)->run();
        });
    });
    ioc.run_for(deadline);
    return result;
}

}  // namespace brisq::test

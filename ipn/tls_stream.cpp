#include "ipn/tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>

namespace brisq::ipn {

namespace net = boost::asio;
namespace beast = boost::beast;

struct tls_stream::core {
    explicit core(net::ip::tcp::socket&& socket) : link(std::move(socket)) {}
    ~core() {
        if (ssl) SSL_free(ssl);
    }
    core(core const&) = delete;
    core& operator=(core const&) = delete;

    transport link;
    SSL* ssl = nullptr;
    // What was read of the peer's first flight before the stream was made: read again first.
    std::string already_read;
    std::size_t already_used = 0;
    // What the socket said to the call under way: the peer's end (it stays), or a failure.
    bool eof = false;
    beast::error_code failure;

    enum class call { handshake, read, write, shutdown };
    struct outcome {
        bool done = true;
        beast::error_code ec;
        std::size_t bytes = 0;
        net::socket_base::wait_type wait = net::socket_base::wait_read;
    };

    // Makes the call once, as far as the socket allows without waiting.
    outcome step(call what, void* data, std::size_t size) {
        if (size == 0 && (what == call::read || what == call::write)) return {};
        ERR_clear_error();
        failure = {};
        int r = 0;
        std::size_t n = 0;
        switch (what) {
            case call::handshake: r = SSL_do_handshake(ssl); break;
            case call::read: r = SSL_read_ex(ssl, data, size, &n); break;
            case call::write: r = SSL_write_ex(ssl, data, size, &n); break;
            case call::shutdown:
                // The first call sends ours; the next looks for the peer's.
                r = SSL_shutdown(ssl);
                if (r == 0) r = SSL_shutdown(ssl);
                if (r == 0) return {false, {}, 0, net::socket_base::wait_read};
                break;
        }
        if (r == 1) return {true, {}, n};
        int const e = SSL_get_error(ssl, r);
        // The peer's end is told as Asio's stream tells it, and OpenSSL never sees it: to OpenSSL
        // it would be a fatal error, which sends an alert and ends the writing too, while a peer
        // that has closed its side may still be owed its answers.
        if (e == SSL_ERROR_WANT_READ && eof) return {true, failure_of(SSL_ERROR_SYSCALL), 0};
        if (e == SSL_ERROR_WANT_READ) return {false, {}, 0, net::socket_base::wait_read};
        if (e == SSL_ERROR_WANT_WRITE) return {false, {}, 0, net::socket_base::wait_write};
        return {true, failure_of(e), 0};
    }

    // What a failed call means, as Asio's own TLS stream reports it: the peer's close_notify is
    // the end of the stream, its going without one a truncated stream, a protocol failure the
    // first error of OpenSSL's queue.
    beast::error_code failure_of(int ssl_error) {
        if (link.timed_out_) return beast::error::timeout;
        if (ssl_error == SSL_ERROR_ZERO_RETURN) return net::error::eof;
        if (ssl_error != SSL_ERROR_SYSCALL && ssl_error != SSL_ERROR_SSL) return net::ssl::error::unexpected_result;
        if (failure) return failure;
        if (eof && ssl_error == SSL_ERROR_SYSCALL)
            return (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) ? beast::error_code(net::error::eof)
                                                                    : beast::error_code(net::ssl::error::stream_truncated);
        auto const queued = ERR_get_error();
        if (queued == 0) return net::ssl::error::unspecified_system_error;
        return beast::error_code(static_cast<int>(queued), net::error::get_ssl_category());
    }

    // One operation: made again each time the socket is ready for what OpenSSL waits for. Its
    // handler runs from the loop, never from within the call that started it.
    template <class Handler>
    struct operation {
        core* c;
        call what;
        void* data;
        std::size_t size;
        Handler handler;
        // Small buffers written as one record (an answer's head, in pieces); OpenSSL may be given
        // them again from here, so they stay in place while the operation moves.
        std::unique_ptr<char[]> gathered = nullptr;

        void run(bool resumed) {
            auto const out = c->step(what, data, size);
            if (!out.done) {
                auto& socket = c->link.socket_;
                socket.async_wait(out.wait, [self = std::move(*this)](beast::error_code ec) mutable {
                    if (!ec) return self.run(true);
                    self.complete(self.c->link.timed_out_ ? beast::error_code(beast::error::timeout) : ec, 0, true);
                });
                return;
            }
            complete(out.ec, out.bytes, resumed);
        }

        void complete(beast::error_code ec, std::size_t bytes, bool resumed) {
            if (resumed) return invoke(std::move(handler), ec, bytes);
            auto const executor = handler.get_executor();
            net::post(executor, [h = std::move(handler), ec, bytes]() mutable { invoke(std::move(h), ec, bytes); });
        }

        static void invoke(Handler h, beast::error_code ec, std::size_t bytes) {
            if constexpr (std::is_same_v<Handler, done_handler>)
                h(ec);
            else
                h(ec, bytes);
        }
    };

    template <class Handler>
    void start(call what, void* data, std::size_t size, Handler handler,
               std::unique_ptr<char[]> gathered = nullptr) {
        operation<Handler>{this, what, data, size, std::move(handler), std::move(gathered)}.run(false);
    }

    // The BIO under OpenSSL: the socket, with what was read before in front of it.
    static core& of(BIO* b) { return *static_cast<core*>(BIO_get_data(b)); }
    static bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

    static int bio_read(BIO* b, char* out, std::size_t size, std::size_t* read_bytes) {
        auto& c = of(b);
        BIO_clear_retry_flags(b);
        *read_bytes = 0;
        if (c.already_used < c.already_read.size()) {
            std::size_t const n = std::min(size, c.already_read.size() - c.already_used);
            std::memcpy(out, c.already_read.data() + c.already_used, n);
            c.already_used += n;
            if (c.already_used == c.already_read.size()) {
                c.already_read = std::string();
                c.already_used = 0;
            }
            *read_bytes = n;
            return 1;
        }
        auto const r = ::recv(c.link.socket_.native_handle(), out, size, 0);
        if (r > 0) {
            *read_bytes = static_cast<std::size_t>(r);
            return 1;
        }
        if (r == 0) {
            c.eof = true;
            BIO_set_retry_read(b);
        } else if (would_block(errno)) {
            BIO_set_retry_read(b);
        } else {
            c.failure = beast::error_code(errno, net::error::get_system_category());
        }
        return 0;
    }

    static int bio_write(BIO* b, char const* in, std::size_t size, std::size_t* written) {
        auto& c = of(b);
        BIO_clear_retry_flags(b);
        *written = 0;
        auto const r = ::send(c.link.socket_.native_handle(), in, size, MSG_NOSIGNAL);
        if (r > 0) {
            *written = static_cast<std::size_t>(r);
            return 1;
        }
        if (r < 0 && !would_block(errno))
            c.failure = beast::error_code(errno, net::error::get_system_category());
        else
            BIO_set_retry_write(b);
        return 0;
    }

    static long bio_control(BIO* b, int what, long, void*) {
        auto& c = of(b);
        switch (what) {
            case BIO_CTRL_FLUSH: return 1;
            case BIO_CTRL_EOF: return c.eof ? 1 : 0;
            case BIO_CTRL_PENDING: return static_cast<long>(c.already_read.size() - c.already_used);
            default: return 0;
        }
    }

    static int bio_create(BIO* b) {
        BIO_set_init(b, 1);
        return 1;
    }

    static BIO_METHOD const* bio_method() {
        static BIO_METHOD* const m = [] {
            auto* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "brisq TLS socket");
            if (!made) throw std::bad_alloc();
            BIO_meth_set_read_ex(made, &bio_read);
            BIO_meth_set_write_ex(made, &bio_write);
            BIO_meth_set_ctrl(made, &bio_control);
            BIO_meth_set_create(made, &bio_create);
            return made;
        }();
        return m;
    }
};

tls_stream::transport::transport(net::ip::tcp::socket&& socket)
    : socket_(std::move(socket)), timer_(socket_.get_executor()) {}

void tls_stream::transport::expires_after(std::chrono::steady_clock::duration after) {
    timed_out_ = false;
    timer_.expires_after(after);
    timer_.async_wait([weak = core_](beast::error_code ec) {
        if (ec) return;
        auto const c = weak.lock();
        if (!c) return;
        c->link.timed_out_ = true;
        beast::error_code ignored;
        c->link.socket_.close(ignored);
    });
}

void tls_stream::transport::expires_never() { timer_.cancel(); }

tls_stream::tls_stream(beast::tcp_stream&& stream, net::ssl::context& ctx)
    : core_(std::make_shared<core>(stream.release_socket())) {
    auto& c = *core_;
    c.link.core_ = core_;
    c.link.socket_.non_blocking(true);
    c.ssl = SSL_new(ctx.native_handle());
    if (!c.ssl) throw std::bad_alloc();
    // One record a write, from where the caller's bytes lie each time it is tried again; OpenSSL's
    // record buffers are given back whenever nothing is left in them.
    SSL_set_mode(c.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    BIO* const bio = BIO_new(core::bio_method());
    if (!bio) throw std::bad_alloc();
    BIO_set_data(bio, &c);
    SSL_set_bio(c.ssl, bio, bio);
    SSL_set_accept_state(c.ssl);
}

tls_stream::tls_stream(tls_stream&&) noexcept = default;
tls_stream& tls_stream::operator=(tls_stream&&) noexcept = default;

tls_stream::~tls_stream() {
    if (!core_) return;
    // What is under way ends with operation_aborted, and holds the core until it has.
    beast::error_code ignored;
    core_->link.socket_.close(ignored);
    core_->link.timer_.cancel();
}

tls_stream::executor_type tls_stream::get_executor() noexcept { return core_->link.get_executor(); }
tls_stream::transport& tls_stream::next_layer() noexcept { return core_->link; }
tls_stream::transport const& tls_stream::next_layer() const noexcept { return core_->link; }

void tls_stream::handshake(net::const_buffer already_read, io_handler handler) {
    auto& c = *core_;
    c.already_read.assign(static_cast<char const*>(already_read.data()), already_read.size());
    c.already_used = 0;
    std::size_t const used = already_read.size();
    c.start(core::call::handshake, nullptr, 0,
            io_handler([h = std::move(handler), used](beast::error_code ec, std::size_t) mutable { h(ec, used); },
                       get_executor()));
}

void tls_stream::read(net::mutable_buffer buffer, io_handler handler) {
    core_->start(core::call::read, buffer.data(), buffer.size(), std::move(handler));
}

void tls_stream::write(const_buffer_run buffers, io_handler handler) {
    // A record holds at most this much; a buffer of this much or more goes as it lies.
    constexpr std::size_t record = 16 * 1024;
    constexpr std::size_t small = 2 * 1024;
    auto it = buffers.begin();
    if (it == buffers.end()) return core_->start(core::call::write, nullptr, 0, std::move(handler));
    std::size_t total = 0;
    auto end = it;
    while (end != buffers.end() && end->size() < small && total + end->size() <= record) total += (end++)->size();
    if (end - it < 2)
        return core_->start(core::call::write, const_cast<void*>(it->data()), it->size(), std::move(handler));
    std::unique_ptr<char[]> gathered(new char[total]);
    std::size_t at = 0;
    for (; it != end; ++it) {
        std::memcpy(gathered.get() + at, it->data(), it->size());
        at += it->size();
    }
    auto* const data = gathered.get();
    core_->start(core::call::write, data, total, std::move(handler), std::move(gathered));
}

void tls_stream::shutdown(done_handler handler) {
    core_->start(core::call::shutdown, nullptr, 0, std::move(handler));
}

void tls_stream::shutdown(beast::error_code& ec) {
    auto const out = core_->step(core::call::shutdown, nullptr, 0);
    ec = out.done ? out.ec : beast::error_code();
}

}  // namespace brisq::ipn

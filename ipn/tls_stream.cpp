#include "ipn/tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <boost/asio/dispatch.hpp>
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

    // What may wait for the socket before a read steps again: one record being written and the
    // answers to some of the peer's post-handshake messages. A peer that asks for key updates
    // and reads nothing is then read no further, rather than piling up answers here.
    static constexpr std::size_t output_limit = 17 * 1024;
    // What one record holds.
    static constexpr std::size_t record_size = 16 * 1024;

    transport link;
    SSL* ssl = nullptr;
    // What was read of the peer's first flight before the stream was made: read again first.
    std::string already_read;
    std::size_t already_used = 0;
    beast::error_code failure;
    // What OpenSSL has written and the socket has not yet taken: `output_size` bytes, from
    // `output_at` on. OpenSSL's writes always succeed: were one left half done inside OpenSSL, the
    // next write of anything else (the answer to a KeyUpdate, made while a read handles it) would
    // fail the connection. Held only while bytes wait.
    std::unique_ptr<char[]> output;
    std::uint32_t output_size = 0;
    std::uint32_t output_at = 0;
    // The socket refused what waits (its errno): the connection is broken.
    int output_failure = 0;
    // Operations between their start and their outcome: a deadline closes the socket only under one.
    std::uint16_t under_way = 0;
    // What the socket said to the step under way: the peer's end (it stays), or that it had
    // nothing more (rather than OpenSSL stopping of its own accord); a failure is `failure`.
    bool eof = false;
    bool read_blocked = false;
    // A wait that sends what a read left waiting is under way.
    bool flushing = false;

    enum class call { handshake, read, write, shutdown };
    struct outcome {
        bool done = true;
        beast::error_code ec;
        std::size_t bytes = 0;
    };

    std::size_t waiting() const { return output_size - output_at; }
    beast::error_code output_error() const { return {output_failure, net::error::get_system_category()}; }

    // Called from within OpenSSL: throws nothing, and says whether the bytes are kept.
    bool keep(char const* bytes, std::size_t n) noexcept {
        std::size_t const left = waiting();
        if (left + n > UINT32_MAX) return false;
        std::unique_ptr<char[]> more(new (std::nothrow) char[left + n]);
        if (!more) return false;
        if (left > 0) std::memcpy(more.get(), output.get() + output_at, left);
        std::memcpy(more.get() + left, bytes, n);
        output = std::move(more);
        output_size = static_cast<std::uint32_t>(left + n);
        output_at = 0;
        return true;
    }

    // Sends what waits as far as the socket takes it now.
    void send_waiting() {
        while (waiting() > 0) {
            auto const r = ::send(link.socket_.native_handle(), output.get() + output_at, waiting(), MSG_NOSIGNAL);
            if (r > 0) {
                output_at += static_cast<std::uint32_t>(r);
                continue;
            }
            if (r < 0 && would_block(errno)) return;
            output_failure = r < 0 ? errno : EPIPE;
            break;
        }
        output.reset();
        output_size = output_at = 0;
    }

    // Sends what a read left waiting once the socket has room, without holding anyone up.
    static void flush_later(std::shared_ptr<core> const& self) {
        if (self->flushing || self->waiting() == 0) return;
        self->flushing = true;
        self->link.socket_.async_wait(net::socket_base::wait_write, [self](beast::error_code ec) {
            self->flushing = false;
            if (ec) return;  // closed: what waits goes with the connection
            self->send_waiting();
            flush_later(self);
        });
    }

    // Makes the call once, as far as the socket allows without waiting. A read handles at most
    // one record of the peer's: OpenSSL goes back to the caller after each message of the
    // handshake's kind instead of reading on (no SSL_MODE_AUTO_RETRY).
    outcome step(call what, void* data, std::size_t size) {
        if (size == 0 && (what == call::read || what == call::write)) return {};
        ERR_clear_error();
        failure = {};
        read_blocked = false;
        int r = 0;
        std::size_t n = 0;
        switch (what) {
            case call::handshake: r = SSL_do_handshake(ssl); break;
            case call::read: r = SSL_read_ex(ssl, data, size, &n); break;
            // One record at a time: the write waits for it to be taken before it says it is done.
            case call::write: r = SSL_write_ex(ssl, data, std::min(size, record_size), &n); break;
            case call::shutdown:
                // The first call sends ours; the next looks for the peer's.
                r = SSL_shutdown(ssl);
                if (r == 0) r = SSL_shutdown(ssl);
                if (r == 0) {
                    read_blocked = true;  // only the peer's close_notify moves it on
                    return {false, {}, 0};
                }
                break;
        }
        if (r == 1) return {true, {}, n};
        int const e = SSL_get_error(ssl, r);
        // The peer's end is told as Asio's stream tells it, and OpenSSL never sees it: to OpenSSL
        // it would be a fatal error, which sends an alert and ends the writing too, while a peer
        // that has closed its side may still be owed its answers.
        if (e == SSL_ERROR_WANT_READ && eof) return {true, failure_of(SSL_ERROR_SYSCALL), 0};
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return {false, {}, 0};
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

    // One operation: steps of OpenSSL's call, and waits for the socket between them. Its handler
    // runs from the loop, never from within the call that started it, and on its own executor.
    // It holds the core until its handler has run.
    template <class Handler>
    struct operation {
        std::shared_ptr<core> c;
        call what;
        void* data;
        std::size_t size;
        Handler handler;
        // Small buffers written as one record (an answer's head, in pieces).
        std::unique_ptr<char[]> gathered;
        // What the call came to, once it has (`finished`); a handshake's, a write's and a
        // shut-down's outcome is told only once what they wrote has gone.
        beast::error_code result{};
        std::size_t bytes = 0;
        bool finished = false;

        void run(bool resumed) {
            auto& k = *c;
            for (;;) {
                if (finished) {
                    k.send_waiting();
                    if (result || what == call::read) {
                        // A read does not wait for its peer to take the answers it made; a failure
                        // sends what it can of its alert.
                        if (!result) flush_later(c);
                        return complete(result, bytes, resumed);
                    }
                    if (k.output_failure) return complete(k.output_error(), 0, resumed);
                    if (k.waiting() > 0) return wait(net::socket_base::wait_write);
                    return complete({}, bytes, resumed);
                }
                if (what == call::read && k.waiting() > output_limit) {
                    k.send_waiting();
                    if (k.waiting() > output_limit) return wait(net::socket_base::wait_write);
                }
                auto const out = k.step(what, data, size);
                if (out.done) {
                    finished = true;
                    result = out.ec;
                    bytes = out.bytes;
                    continue;
                }
                // More of the peer's is needed; what this side made meanwhile goes first, or along
                // (what the socket refused is gone, and the next step fails).
                k.send_waiting();
                if (what == call::read)
                    flush_later(c);
                else if (k.waiting() > 0)
                    return wait(net::socket_base::wait_write);
                // OpenSSL stopped after a message of the peer's with more perhaps behind it: the
                // loop's other work goes first, then the read goes on.
                if (!k.read_blocked) return yield();
                return wait(net::socket_base::wait_read);
            }
        }

        void wait(net::socket_base::wait_type w) {
            auto& socket = c->link.socket_;
            socket.async_wait(w, [self = std::move(*this)](beast::error_code ec) mutable {
                if (!ec) return self.run(true);
                self.complete(self.c->link.timed_out_ ? beast::error_code(beast::error::timeout) : ec, 0, true);
            });
        }

        void yield() {
            auto const executor = c->link.socket_.get_executor();
            net::post(executor, [self = std::move(*this)]() mutable { self.run(true); });
        }

        void complete(beast::error_code ec, std::size_t n, bool resumed) {
            --c->under_way;
            auto const executor = handler.get_executor();
            auto done = [h = std::move(handler), ec, n]() mutable { invoke(std::move(h), ec, n); };
            if (resumed)
                net::dispatch(executor, std::move(done));
            else
                net::post(executor, std::move(done));
        }

        static void invoke(Handler h, beast::error_code ec, std::size_t n) {
            if constexpr (std::is_same_v<Handler, done_handler>)
                h(ec);
            else
                h(ec, n);
        }
    };

    template <class Handler>
    static void start(std::shared_ptr<core> const& self, call what, void* data, std::size_t size, Handler handler,
                      std::unique_ptr<char[]> gathered = nullptr) {
        ++self->under_way;
        operation<Handler>{self, what, data, size, std::move(handler), std::move(gathered)}.run(false);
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
            c.read_blocked = true;
            BIO_set_retry_read(b);
        } else {
            c.failure = beast::error_code(errno, net::error::get_system_category());
        }
        return 0;
    }

    // Takes everything: what the socket does not take now waits in `output`, behind what waited.
    static int bio_write(BIO* b, char const* in, std::size_t size, std::size_t* written) {
        auto& c = of(b);
        BIO_clear_retry_flags(b);
        *written = 0;
        if (c.output_failure) {
            c.failure = c.output_error();
            return 0;
        }
        std::size_t sent = 0;
        if (c.waiting() == 0) {
            auto const r = ::send(c.link.socket_.native_handle(), in, size, MSG_NOSIGNAL);
            if (r > 0) {
                sent = static_cast<std::size_t>(r);
            } else if (r < 0 && !would_block(errno)) {
                c.output_failure = errno;
                c.failure = c.output_error();
                return 0;
            }
        }
        // Part of a record gone and the rest lost would leave the peer nothing to read on with.
        if (sent < size && !c.keep(in + sent, size - sent)) {
            c.output_failure = ENOMEM;
            c.failure = c.output_error();
            return 0;
        }
        *written = size;
        return 1;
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

// A deadline closes the socket only while an operation is under way and only if it has not been
// set again or withdrawn since: one that passes in the same turn as the operation's end, or
// after, leaves the connection alone.
void tls_stream::transport::expires_after(std::chrono::steady_clock::duration after) {
    timed_out_ = false;
    auto const turn = ++deadline_turn_;
    timer_.expires_after(after);
    timer_.async_wait([weak = core_, turn](beast::error_code ec) {
        if (ec) return;
        auto const c = weak.lock();
        if (!c || c->link.deadline_turn_ != turn || c->under_way == 0) return;
        c->link.timed_out_ = true;
        beast::error_code ignored;
        c->link.socket_.close(ignored);
    });
}

void tls_stream::transport::expires_never() {
    timed_out_ = false;
    ++deadline_turn_;
    timer_.cancel();
}

tls_stream::tls_stream(beast::tcp_stream&& stream, net::ssl::context& ctx)
    : core_(std::make_shared<core>(stream.release_socket())) {
    auto& c = *core_;
    c.link.core_ = core_;
    c.link.socket_.non_blocking(true);
    c.ssl = SSL_new(ctx.native_handle());
    if (!c.ssl) throw std::bad_alloc();
    // OpenSSL's record buffers are given back whenever nothing is left in them; a read goes back to
    // the loop after each message of the handshake's kind (a KeyUpdate) rather than reading on.
    SSL_set_mode(c.ssl, SSL_MODE_RELEASE_BUFFERS);
    SSL_clear_mode(c.ssl, SSL_MODE_AUTO_RETRY);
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
    auto const executor = handler.get_executor();
    core::start(core_, core::call::handshake, nullptr, 0,
            io_handler([h = std::move(handler), used](beast::error_code ec, std::size_t) mutable { h(ec, used); },
                       executor));
}

void tls_stream::read(net::mutable_buffer buffer, io_handler handler) {
    core::start(core_, core::call::read, buffer.data(), buffer.size(), std::move(handler));
}

void tls_stream::write(const_buffer_run buffers, io_handler handler) {
    // A buffer of a record's size or more goes as it lies.
    constexpr std::size_t record = core::record_size;
    constexpr std::size_t small = 2 * 1024;
    auto it = buffers.begin();
    if (it == buffers.end()) return core::start(core_, core::call::write, nullptr, 0, std::move(handler));
    std::size_t total = 0;
    auto end = it;
    while (end != buffers.end() && end->size() < small && total + end->size() <= record) total += (end++)->size();
    if (end - it < 2)
        return core::start(core_, core::call::write, const_cast<void*>(it->data()), it->size(), std::move(handler));
    std::unique_ptr<char[]> gathered(new char[total]);
    std::size_t at = 0;
    for (; it != end; ++it) {
        std::memcpy(gathered.get() + at, it->data(), it->size());
        at += it->size();
    }
    auto* const data = gathered.get();
    core::start(core_, core::call::write, data, total, std::move(handler), std::move(gathered));
}

void tls_stream::shutdown(done_handler handler) {
    core::start(core_, core::call::shutdown, nullptr, 0, std::move(handler));
}

void tls_stream::shutdown(beast::error_code& ec) {
    auto const out = core_->step(core::call::shutdown, nullptr, 0);
    core_->send_waiting();
    ec = out.done ? out.ec : beast::error_code();
}

}  // namespace brisq::ipn

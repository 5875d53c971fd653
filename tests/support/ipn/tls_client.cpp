/*
 * Drives one TLS 1.3 connection to a loopback server synchronously, running a private io_context
 * for each operation until its handler runs or the deadline passes. Every connect, handshake,
 * write and read goes through impl::run. The first error that impl::ended records becomes the end
 * reason, and after that writes, key updates and socket reads return at once. A message callback
 * counts the KeyUpdate and NewSessionTicket messages that OpenSSL reads. read_head leaves bytes
 * past a head in a pending buffer that read_view serves before the socket.
 */
#include "tests/support/ipn/tls_client.hpp"

#include <dirent.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>

#include <openssl/ssl.h>

#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

namespace brisq::test {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;

struct tls_client::impl {
    net::io_context ioc;
    ssl::context ctx{ssl::context::tls_client};
    ssl::stream<tcp::socket> stream{ioc, ctx};
    // Applies to each single operation, so read_exactly or read_head may take several deadlines in
    // all.
    std::chrono::milliseconds deadline;
    std::string pending;  // read past the end of a head
    std::string chunk;    // what read_view() gives
    std::string reason;
    std::size_t key_updates = 0;
    std::size_t tickets = 0;

    explicit impl(std::chrono::milliseconds d) : deadline(d) {
        // Pinning both bounds makes the handshake fail against a server that cannot speak TLS 1.3.
        SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_3_VERSION);
        ctx.set_verify_mode(ssl::verify_none);
        // The callback gets `this` back as its argument, so the impl must stay at one address; it
        // is held by unique_ptr and never moved.
        SSL_set_msg_callback(stream.native_handle(), &impl::on_message);
        SSL_set_msg_callback_arg(stream.native_handle(), this);
    }

    static void on_message(int write_p, int, int content_type, void const* buf, std::size_t len, SSL*, void* arg) {
        // Only incoming handshake records count; the first byte of a handshake message is its
        // type.
        if (write_p || content_type != SSL3_RT_HANDSHAKE || len == 0) return;
        auto* const self = static_cast<impl*>(arg);
        switch (*static_cast<unsigned char const*>(buf)) {
            case SSL3_MT_KEY_UPDATE: ++self->key_updates; break;
            case SSL3_MT_NEWSESSION_TICKET: ++self->tickets; break;
            default: break;
        }
    }

    // Runs the operation started by `start` until its handler has run or the deadline passes.
    template <class Start>
    boost::system::error_code run(Start&& start) {
        boost::system::error_code result = net::error::would_block;
        bool done = false;
        start([&](boost::system::error_code ec) {
            result = ec;
            done = true;
        });
        // A run that ran out of work leaves the context stopped, and without restart the next
        // run_for would return at once.
        ioc.restart();
        ioc.run_for(deadline);
        if (!done) {
            boost::system::error_code ignored;
            // Closing the socket cancels the pending operation. Its handler still writes into
            // `result` and `done`, which are alive until run returns, and the stream is not usable
            // afterwards.
            stream.next_layer().close(ignored);
            ioc.restart();
            ioc.run();  // the cancelled operation's handler
            return net::error::timed_out;
        }
        return result;
    }

    void ended(boost::system::error_code ec) {
        // The first reason wins: after a timeout, the operation_aborted that cut or reset records
        // leaves "timeout" standing.
        if (!reason.empty()) return;
        if (ec == net::error::timed_out)
            reason = "timeout";
        else if (ec == net::error::eof)
            reason = "close_notify";  // a TLS stream reads the end only after the peer's close_notify
        else
            reason = ec.message();
    }
};

tls_client::tls_client(std::uint16_t port, int receive_buffer, std::chrono::milliseconds deadline,
                       std::shared_ptr<ssl_session_st> offered)
    : impl_(std::make_unique<impl>(deadline)) {
    auto& s = impl_->stream.next_layer();
    s.open(tcp::v4());
    // Before the connection is made, so that the window offered to the server is small too.
    s.set_option(net::socket_base::receive_buffer_size(receive_buffer));
    auto ec = impl_->run([&](auto done) {
        s.async_connect({net::ip::make_address("127.0.0.1"), port}, done);
    });
    if (ec) throw std::runtime_error("connect: " + ec.message());
    // Set between connect and handshake, since the server name goes into the ClientHello.
    SSL_set_tlsext_host_name(impl_->stream.native_handle(), "localhost");
    if (offered) SSL_set_session(impl_->stream.native_handle(), offered.get());
    ec = impl_->run([&](auto done) { impl_->stream.async_handshake(ssl::stream_base::client, done); });
    if (ec) throw std::runtime_error("TLS handshake: " + ec.message());
}

tls_client::~tls_client() = default;

bool tls_client::write(std::string const& bytes) {
    if (ended()) return false;
    auto const ec = impl_->run([&](auto done) {
        net::async_write(impl_->stream, net::buffer(bytes),
                         [done](boost::system::error_code e, std::size_t) mutable { done(e); });
    });
    if (ec) impl_->ended(ec);
    return !ec;
}

bool tls_client::key_update(bool requested) {
    if (ended()) return false;
    // This only schedules the update and writes nothing; a refusal here leaves the connection not
    // ended.
    if (SSL_key_update(impl_->stream.native_handle(),
                       requested ? SSL_KEY_UPDATE_REQUESTED : SSL_KEY_UPDATE_NOT_REQUESTED) != 1)
        return false;
    // Once asked for, the update is what a handshake step writes.
    auto const ec = impl_->run([&](auto done) { impl_->stream.async_handshake(ssl::stream_base::client, done); });
    if (ec) impl_->ended(ec);
    return !ec;
}

std::size_t tls_client::key_updates_read() const { return impl_->key_updates; }
std::size_t tls_client::tickets_read() const { return impl_->tickets; }

std::shared_ptr<ssl_session_st> tls_client::session() const {
    // SSL_get1_session takes a reference of its own, which the SSL_SESSION_free deleter gives
    // back.
    return std::shared_ptr<ssl_session_st>(SSL_get1_session(impl_->stream.native_handle()), &SSL_SESSION_free);
}

bool tls_client::resumed() const { return SSL_session_reused(impl_->stream.native_handle()) == 1; }

void tls_client::end_writing() {
    boost::system::error_code ignored;
    impl_->stream.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
}

void tls_client::cut() {
    boost::system::error_code ignored;
    impl_->stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    impl_->stream.next_layer().close(ignored);
    // The reason becomes operation_aborted's text unless one was already recorded.
    impl_->ended(net::error::operation_aborted);
}

void tls_client::reset() {
    boost::system::error_code ignored;
    // A zero linger makes close send a reset instead of a normal FIN.
    impl_->stream.next_layer().set_option(net::socket_base::linger(true, 0), ignored);
    impl_->stream.next_layer().close(ignored);
    impl_->ended(net::error::operation_aborted);
}

std::string tls_client::read_some(std::size_t most) { return std::string(read_view(most)); }

std::string_view tls_client::read_view(std::size_t most) {
    auto& chunk = impl_->chunk;
    // Pending bytes are served first, even after the end, so nothing read past a head is lost. For
    // example, with 10 pending and most 4, the call returns 4 and leaves 6.
    if (!impl_->pending.empty()) {
        auto const n = std::min(most, impl_->pending.size());
        chunk.assign(impl_->pending, 0, n);
        impl_->pending.erase(0, n);
        return chunk;
    }
    if (ended()) return {};
    // The buffer only grows. The returned view points into it and is valid until the next
    // read_view or read_some.
    if (chunk.size() < most) chunk.resize(most);
    std::size_t got = 0;
    auto const ec = impl_->run([&](auto done) {
        impl_->stream.async_read_some(net::buffer(chunk.data(), most),
                                      [done, &got](boost::system::error_code e, std::size_t n) mutable {
                                          got = n;
                                          done(e);
                                      });
    });
    if (ec) impl_->ended(ec);
    return std::string_view(chunk.data(), got);
}

std::string tls_client::read_exactly(std::size_t n) {
    std::string out;
    while (out.size() < n) {
        // Each read is capped at 1 MiB, so the shared buffer never grows to n. For example, n of 3
        // MiB takes at least three reads.
        auto const piece = read_some(std::min<std::size_t>(n - out.size(), 1024 * 1024));
        if (piece.empty()) break;
        out += piece;
    }
    return out;
}

std::string tls_client::read_head() {
    std::string out;
    for (;;) {
        auto const end = out.find("\r\n\r\n");
        if (end != std::string::npos) {
            // read_some takes at most 64 KiB from pending, so pending may still hold later bytes;
            // prepending keeps the stream in order. For example, "H\r\n\r\nab" gives the head
            // "H\r\n\r\n" and puts "ab" in front of pending.
            impl_->pending = out.substr(end + 4) + impl_->pending;
            out.resize(end + 4);
            return out;
        }
        auto const piece = read_some();
        if (piece.empty()) return out;
        out += piece;
    }
}

bool tls_client::ended() const { return !impl_->reason.empty(); }

std::size_t tls_client::unacknowledged() const {
    int queued = 0;
    // SIOCOUTQ counts bytes in the send queue not yet acknowledged; a failed call or a negative
    // count gives 0.
    if (::ioctl(impl_->stream.next_layer().native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

std::size_t tls_client::unread() const {
    int queued = 0;
    // FIONREAD counts raw bytes waiting in the receive queue, which are TLS records, not decrypted
    // data.
    if (::ioctl(impl_->stream.next_layer().native_handle(), FIONREAD, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

namespace {

bool same_address(sockaddr_storage const& a, socklen_t la, sockaddr_storage const& b, socklen_t lb) {
    // Raw bytes are compared over the kernel's reported length; both sides start zeroed, so
    // padding compares equal.
    return la == lb && std::memcmp(&a, &b, la) == 0;
}

// The descriptor of this process whose ends are those of `fd` the other way round; -1 if none.
int other_end(int fd) {
    sockaddr_storage mine{}, theirs{};
    socklen_t lm = sizeof mine, lt = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &lm) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &lt) != 0)
        return -1;
    DIR* const dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent const* e = ::readdir(dir)) {
        // Entries such as "." parse to 0; every candidate must still pass the socket and address
        // checks below.
        int const candidate = std::atoi(e->d_name);
        struct stat st {};
        if (candidate == fd || ::fstat(candidate, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, lp = sizeof peer;
        if (::getsockname(candidate, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
            ::getpeername(candidate, reinterpret_cast<sockaddr*>(&peer), &lp) != 0)
            continue;
        // The server's accepted socket sees this side's peer as its own address and this side's
        // address as its peer.
        if (same_address(local, ll, theirs, lt) && same_address(peer, lp, mine, lm)) {
            found = candidate;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

bool tls_client::server_waits_for_room() const {
    int const server = other_end(impl_->stream.next_layer().native_handle());
    if (server < 0) return false;
    pollfd p{server, POLLOUT, 0};
    // A zero timeout polls without waiting; a result of 0 means POLLOUT is not ready. An error
    // (-1) gives false.
    return ::poll(&p, 1, 0) == 0;
}

std::string tls_client::end_reason() const { return impl_->reason; }

}  // namespace brisq::test

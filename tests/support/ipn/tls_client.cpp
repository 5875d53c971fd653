#include "tests/support/ipn/tls_client.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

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
    std::chrono::milliseconds deadline;
    std::string pending;  // read past the end of a head
    std::string chunk;    // what read_view() gives
    std::string reason;

    explicit impl(std::chrono::milliseconds d) : deadline(d) {
        SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_3_VERSION);
        ctx.set_verify_mode(ssl::verify_none);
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
        ioc.restart();
        ioc.run_for(deadline);
        if (!done) {
            boost::system::error_code ignored;
            stream.next_layer().close(ignored);
            ioc.restart();
            ioc.run();  // the cancelled operation's handler
            return net::error::timed_out;
        }
        return result;
    }

    void ended(boost::system::error_code ec) {
        if (!reason.empty()) return;
        if (ec == net::error::timed_out)
            reason = "timeout";
        else if (ec == net::error::eof)
            reason = "close_notify";  // a TLS stream reads the end only after the peer's close_notify
        else
            reason = ec.message();
    }
};

tls_client::tls_client(std::uint16_t port, int receive_buffer, std::chrono::milliseconds deadline)
    : impl_(std::make_unique<impl>(deadline)) {
    auto& s = impl_->stream.next_layer();
    s.open(tcp::v4());
    // Before the connection is made, so that the window offered to the server is small too.
    s.set_option(net::socket_base::receive_buffer_size(receive_buffer));
    auto ec = impl_->run([&](auto done) {
        s.async_connect({net::ip::make_address("127.0.0.1"), port}, done);
    });
    if (ec) throw std::runtime_error("connect: " + ec.message());
    SSL_set_tlsext_host_name(impl_->stream.native_handle(), "localhost");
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

void tls_client::end_writing() {
    boost::system::error_code ignored;
    impl_->stream.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
}

void tls_client::cut() {
    boost::system::error_code ignored;
    impl_->stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    impl_->stream.next_layer().close(ignored);
    impl_->ended(net::error::operation_aborted);
}

void tls_client::reset() {
    boost::system::error_code ignored;
    impl_->stream.next_layer().set_option(net::socket_base::linger(true, 0), ignored);
    impl_->stream.next_layer().close(ignored);
    impl_->ended(net::error::operation_aborted);
}

std::string tls_client::read_some(std::size_t most) { return std::string(read_view(most)); }

std::string_view tls_client::read_view(std::size_t most) {
    auto& chunk = impl_->chunk;
    if (!impl_->pending.empty()) {
        auto const n = std::min(most, impl_->pending.size());
        chunk.assign(impl_->pending, 0, n);
        impl_->pending.erase(0, n);
        return chunk;
    }
    if (ended()) return {};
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
    if (::ioctl(impl_->stream.next_layer().native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

std::string tls_client::end_reason() const { return impl_->reason; }

}  // namespace brisq::test

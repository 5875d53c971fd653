// The server's TLS stream on its own, over a real connection on 127.0.0.1: what it does between
// the loop's turns, its deadline, and whom its completions belong to.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "ipn/tls_stream.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/wait.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using brisq::ipn::tls_stream;
using brisq::test::wait_until;
using namespace std::chrono_literals;

// What a socket has sent that the other side's system has not yet taken in.
int unacknowledged(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// A TLS 1.3 client on a blocking socket, run by the test's own thread or one of its own.
struct blocking_client {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = nullptr;
    int fd = -1;

    explicit blocking_client(int socket) : fd(socket) {
        SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
    }
    ~blocking_client() {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }
    bool handshake() { return SSL_connect(ssl) == 1; }
    bool key_update() { return SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED) == 1 && SSL_do_handshake(ssl) == 1; }
    bool write(std::string const& text) {
        std::size_t n = 0;
        return SSL_write_ex(ssl, text.data(), text.size(), &n) == 1 && n == text.size();
    }
};

// A server's stream and a client's socket, connected; nothing runs the server's loop but the test.
struct connected {
    brisq::test::certificate cert;
    net::ssl::context ctx{net::ssl::context::tlsv13_server};
    net::io_context ioc;
    net::io_context client_ioc;
    tcp::socket client{client_ioc};
    std::optional<tls_stream> stream;

    connected() {
        ctx.use_certificate_chain_file(cert.chain_file());
        ctx.use_private_key_file(cert.key_file(), net::ssl::context::pem);
        tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        client.connect(acceptor.local_endpoint());
        stream.emplace(beast::tcp_stream(acceptor.accept()), ctx);
    }

    // Runs the server's loop until `done` holds or the deadline passes.
    template <class Done>
    bool run_until(Done&& done, std::chrono::seconds deadline = 20s) {
        auto const end = std::chrono::steady_clock::now() + deadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            ioc.restart();
            ioc.run_for(5ms);
        }
        return true;
    }

    // Both sides' handshakes, the client's on a thread of its own.
    bool handshake(blocking_client& c) {
        std::atomic<bool> client_done{false}, client_ok{false};
        std::jthread t([&] {
            client_ok = c.handshake();
            client_done = true;
        });
        std::optional<beast::error_code> server;
        stream->async_handshake(net::ssl::stream_base::server, net::const_buffer(),
                                [&](beast::error_code ec, std::size_t) { server = ec; });
        bool const ran = run_until([&] { return server.has_value() && client_done; });
        return ran && !*server && client_ok;
    }
};

}  // namespace

// A peer's KeyUpdates sent in one burst, with text behind them, are taken a message at a time:
// other work on the loop runs between them, and the text then arrives whole.
TEST(TlsStream, KeyUpdatesInABurstAreReadAMessageAtATurnOfTheLoop) {
    connected c;
    blocking_client client(c.client.native_handle());
    ASSERT_TRUE(c.handshake(client));
    constexpr int updates = 1000;
    for (int i = 0; i < updates; ++i) ASSERT_TRUE(client.key_update()) << i;
    ASSERT_TRUE(client.write("after the updates"));
    // All of it lies in the server's system before the server reads anything.
    ASSERT_TRUE(wait_until([&] { return unacknowledged(client.fd) == 0; }));

    int ticks = 0;
    bool reading = true;
    std::function<void()> tick = [&] {
        if (!reading) return;
        ++ticks;
        net::post(c.ioc, tick);
    };
    std::string got;
    char buffer[64];
    std::function<void(beast::error_code, std::size_t)> on_read = [&](beast::error_code ec, std::size_t n) {
        ASSERT_FALSE(ec) << ec.message();
        got.append(buffer, n);
        if (got.size() < 17) return c.stream->async_read_some(net::buffer(buffer), on_read);
        reading = false;
    };
    c.stream->async_read_some(net::buffer(buffer), on_read);
    net::post(c.ioc, tick);
    ASSERT_TRUE(c.run_until([&] { return !reading; }));
    EXPECT_EQ(got, "after the updates");
    // A turn of the loop for each message, give or take those that arrive together.
    EXPECT_GE(ticks, updates / 2);
}

// A deadline that passes in the same turn of the loop as the handshake's end, after the handler has
// withdrawn it, leaves the connection alone: it reads on.
TEST(TlsStream, ADeadlineWithdrawnInTheTurnItPassesLeavesTheConnectionAlone) {
    connected c;
    // The client's flights go out when the test says: its last one only once the server waits for it.
    SSL_CTX* const ctx = SSL_CTX_new(TLS_client_method());
    SSL* const ssl = SSL_new(ctx);
    BIO* const in = BIO_new(BIO_s_mem());
    BIO* const out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    int const fd = c.client.native_handle();
    auto const send_out = [&] {
        char bytes[16384];
        for (int n; (n = BIO_read(out, bytes, sizeof bytes)) > 0;)
            ASSERT_EQ(::send(fd, bytes, static_cast<std::size_t>(n), 0), n);
    };
    auto const take_in = [&] {
        char bytes[16384];
        for (ssize_t n; (n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0;)
            BIO_write(in, bytes, static_cast<int>(n));
    };

    auto const deadline = 2s;
    auto const due = std::chrono::steady_clock::now() + deadline;
    c.stream->next_layer().expires_after(deadline);
    std::optional<beast::error_code> handshake, read;
    char buffer[16];
    c.stream->async_handshake(net::ssl::stream_base::server, net::const_buffer(),
                              [&](beast::error_code ec, std::size_t) {
                                  handshake = ec;
                                  c.stream->next_layer().expires_never();
                                  c.stream->async_read_some(net::buffer(buffer),
                                                            [&](beast::error_code e, std::size_t) { read = e; });
                              });
    ASSERT_EQ(SSL_do_handshake(ssl), -1);
    send_out();
    ASSERT_TRUE(c.run_until([&] {
        take_in();
        return SSL_do_handshake(ssl) == 1;
    }));
    ASSERT_FALSE(handshake);
    send_out();  // the client's Finished
    ASSERT_TRUE(wait_until([&] { return unacknowledged(fd) == 0 && std::chrono::steady_clock::now() > due + 10ms; }));
    ASSERT_TRUE(c.run_until([&] { return handshake.has_value(); }));
    EXPECT_FALSE(*handshake) << handshake->message();
    std::size_t n = 0;
    ASSERT_EQ(SSL_write_ex(ssl, "still here", 10, &n), 1);
    send_out();
    ASSERT_TRUE(c.run_until([&] { return read.has_value(); }));
    EXPECT_FALSE(*read) << read->message();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
}

// An operation under way when its stream goes ends with operation_aborted, its handler once, and
// the stream's state is still there when it does: the handler here holds nothing of it.
TEST(TlsStream, AnOperationUnderWayOutlivesItsStream) {
    connected c;
    blocking_client client(c.client.native_handle());
    ASSERT_TRUE(c.handshake(client));
    int calls = 0;
    beast::error_code result;
    char buffer[16];
    c.stream->async_read_some(net::buffer(buffer), [&](beast::error_code ec, std::size_t) {
        ++calls;
        result = ec;
    });
    c.stream.reset();
    ASSERT_TRUE(c.run_until([&] { return calls > 0; }));
    c.ioc.restart();
    c.ioc.poll();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, net::error::operation_aborted);
}

// A completion runs on the executor its handler is bound to, also after a wait for the socket.
TEST(TlsStream, ACompletionRunsOnItsHandlersOwnExecutor) {
    connected c;
    blocking_client client(c.client.native_handle());
    ASSERT_TRUE(c.handshake(client));
    net::io_context other;
    auto guard = net::make_work_guard(other);
    std::jthread other_thread([&] { other.run(); });
    std::atomic<bool> done{false}, on_other{false};
    char buffer[16];
    c.stream->async_read_some(net::buffer(buffer),
                              net::bind_executor(other, [&](beast::error_code, std::size_t) {
                                  on_other = other.get_executor().running_in_this_thread();
                                  done = true;
                              }));
    ASSERT_TRUE(client.write("ping"));
    ASSERT_TRUE(c.run_until([&] { return done.load(); }));
    EXPECT_TRUE(on_other);
    guard.reset();
}

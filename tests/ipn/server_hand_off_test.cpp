// A connection not yet admitted passes from the listener to the TLS detector, to the HTTPS session,
// to a WebSocket session, with its place among those not yet admitted. Whatever allocation fails
// on the way, its place is never free while its socket is still open: the descriptors the places
// stand for are never more than the places.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "ipn/server_beast.hpp"
#include "tests/ipn/failing_allocation.hpp"

namespace brisq::ipn {

// Takes an HTTPS session to the moment an upgrade request has been read and the answers before it
// are written, and has it hand the connection over, as it then does.
struct http_session_probe {
    static void hold_upgrade(ServerHTTPSession& session, http_request_message&& request) {
        session.upgrade_.emplace(std::move(request));
    }
    static void upgrade(ServerHTTPSession& session) { session.upgrade(); }
};

}  // namespace brisq::ipn

namespace {

using namespace brisq::ipn;
using brisq::test::failing_allocation;

bool closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// A connection accepted on 127.0.0.1, with its place taken.
struct accepted {
    admission& places;
    net::io_context& ioc;
    tcp::acceptor acceptor{ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
    tcp::socket peer{ioc};
    tcp::socket socket{ioc};
    std::unique_ptr<admission_ticket> ticket;
    int fd = -1;
    // Its upgrade request, made before any allocation is set to fail.
    http_request_message request;

    accepted(admission& p, net::io_context& i, http_request_message const& upgrade)
        : places(p), ioc(i), request(upgrade) {
        peer.connect(acceptor.local_endpoint());
        socket = acceptor.accept();
        fd = socket.native_handle();
        ticket = places.enter(peer_source::ipv4(0x7F000001u), fd).ticket;
        ticket->enter(admission::stage::detect, [](admission::reason) {});
    }
};

}  // namespace

TEST(HandOff, AFailedAllocationNeverFreesAPlaceWhoseSocketIsOpen) {
    auto configuration = std::make_shared<brisq::InstanceConfiguration>();
    Server server(brisq::application::CORE, 0, configuration);
    ssl::context ctx{ssl::context::tlsv13_server};
    http_request_message upgrade{http::verb::get, "/", 11};
    upgrade.set(http::field::host, "localhost");
    upgrade.set(http::field::upgrade, "websocket");
    upgrade.set(http::field::connection, "upgrade");
    upgrade.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    upgrade.set(http::field::sec_websocket_version, "13");

    struct step {
        char const* name;
        // Made before any allocation is set to fail: what the giver holds before it hands over.
        // Returns the hand-over, which releases the giver as the giver's last owner would.
        std::function<std::function<void()>(accepted&)> prepare;
    };
    std::vector<step> const steps{
        {"to the TLS detector",
         [&](accepted& a) -> std::function<void()> {
             return [&] {
                 std::make_shared<ServerBeastSSLHandshakeDetector>(server, std::move(a.socket), ctx,
                                                                   std::move(a.ticket))
                     ->run();
             };
         }},
        {"to the HTTPS session",
         [&](accepted& a) -> std::function<void()> {
             return [&] {
                 beast::tcp_stream stream(std::move(a.socket));
                 std::make_shared<ServerHTTPSession>(server, std::move(stream), ctx, beast::flat_buffer(),
                                                     std::move(a.ticket))
                     ->run();
             };
         }},
        {"from the HTTPS session's upgrade to a WebSocket session",
         [&](accepted& a) -> std::function<void()> {
             auto https = std::make_shared<ServerHTTPSession>(server, beast::tcp_stream(std::move(a.socket)), ctx,
                                                              beast::flat_buffer(), std::move(a.ticket));
             http_session_probe::hold_upgrade(*https, std::move(a.request));
             return [https]() mutable {
                 // Its handler's reference is the last: a throw releases it on the way out.
                 auto const last = std::exchange(https, nullptr);
                 http_session_probe::upgrade(*last);
             };
         }},
    };
    for (auto const& s : steps) {
        // Every allocation of the hand-over fails in turn, up to the first that is never reached:
        // those swallowed on the way are no end.
        bool reached = true;
        for (long n = 0; reached; ++n) {
            SCOPED_TRACE(std::string(s.name) + ", allocation " + std::to_string(n));
            admission places;
            places.configure(8, 8, std::chrono::seconds(30));
            bool thrown = false;
            {
                net::io_context ioc;
                accepted a(places, ioc, upgrade);
                auto hand_over = s.prepare(a);
                {
                    failing_allocation failing(n);
                    try {
                        hand_over();
                    } catch (std::bad_alloc const&) {
                        thrown = true;
                    }
                    reached = failing.failed();
                }
                hand_over = nullptr;
                EXPECT_TRUE(places.count() == 1 || closed(a.fd)) << "the place is free, its socket open";
                a.ticket.reset();
                if (!reached) {
                    EXPECT_FALSE(thrown);
                    EXPECT_GT(n, 0) << "it allocates";
                    EXPECT_EQ(places.count(), 1u) << "the new owner holds the place";
                }
            }
            EXPECT_EQ(places.count(), 0u) << "once everything is gone";
        }
    }
}

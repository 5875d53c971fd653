// The port's TLS 1.3 as a peer sees it. Either side may update its keys at any moment (RFC 8446,
// 4.6.3), whatever waits to be written the other way: a peer that does so keeps its connection,
// gets all it was owed, and is answered with the server's own update when it asks for one. No
// session is kept for resumption: no tickets are issued, and nothing is cached.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/ipn/server_fixture.hpp"
#include "tests/support/ipn/frame_peer.hpp"
#include "tests/support/ipn/tls_client.hpp"

using brisq::ipn::HttpBodyStream;
using brisq::ipn::HttpRequest;
using brisq::ipn::HttpResponse;
using brisq::ipn::Server;
using brisq::ipn::ServerWebSocketSession;
using brisq::test::frame_peer;
using brisq::test::server_fixture;
using brisq::test::tls_client;
using brisq::test::wait_until;
using namespace std::chrono_literals;

namespace {

// Texts of 32 KiB, numbered: far more than the links between the two sides hold.
constexpr int texts = 192;
std::string numbered(int i) { return "@901\x1C" + std::to_string(i) + "\x1C" + std::string(32 * 1024, 'k'); }

// Bytes of a long answer, each telling where it lies.
char body_byte(std::uint64_t at) { return static_cast<char>('a' + (at * 7 + at / 4096) % 26); }
constexpr std::uint64_t body_size = 8 * 1024 * 1024;

void serve_long_answer(Server& s) {
    s.add_http_get_request_handler([](HttpRequest& req, HttpResponse& res) {
        if (req.target != "/long.js") return false;
        res.set("Content-Type", Server::MIME_TYPE_JAVASCRIPT);
        res.deferred = [](HttpResponse&) -> std::optional<HttpBodyStream> {
            return HttpBodyStream{body_size, [at = std::uint64_t{0}](std::string& piece) mutable {
                                      auto const n = static_cast<std::size_t>(std::min<std::uint64_t>(16 * 1024, body_size - at));
                                      piece.resize(n);
                                      for (std::size_t i = 0; i < n; ++i) piece[i] = body_byte(at + i);
                                      at += n;
                                      return at < body_size;
                                  }};
        };
        return true;
    });
}

// The count of updates sent while the server's writes wait: one, two in a row, and many.
constexpr int update_counts[] = {1, 2, 100};

}  // namespace

using KeyUpdates = server_fixture;

// A logged-in dashboard reads nothing until over 1 MiB waits for it, so that the server's write to
// it waits for room, and then updates its keys, asking the server to update its own. When it reads
// again it gets every text in order and the server's update, and its close is answered with 1000.
TEST_F(KeyUpdates, ADashboardWhoseWritesWaitKeepsItsConnectionAndGetsEveryText) {
    for (int const updates : update_counts) {
        SCOPED_TRACE(std::to_string(updates) + " updates");
        auto& s = make_server({{"trader", "secret"}});
        s.hook_on_client_connected([](Server&, ServerWebSocketSession& session) {
            for (int i = 0; i < texts; ++i) session.send(numbered(i));
        });
        auto const port = start();
        frame_peer peer(port, 16 * 1024);
        ASSERT_TRUE(peer.upgraded());
        ASSERT_TRUE(peer.log_in("trader", "secret"));
        ASSERT_TRUE(wait_until([&] { return s.outbound_total() >= 1024 * 1024 && peer.link().server_waits_for_room(); }))
            << s.outbound_total() << " bytes wait for the dashboard";

        for (int i = 0; i < updates; ++i) ASSERT_TRUE(peer.link().key_update(true)) << "update " << i;

        int next = 0;
        while (next < texts) {
            auto const text = peer.read_text();
            ASSERT_TRUE(text) << "ended after " << next << " texts: " << peer.link().end_reason() << "\n"
                              << console.text();
            if (!text->starts_with("@901\x1C")) continue;  // the login's answers
            ASSERT_EQ(*text, numbered(next)) << "text " << next;
            ++next;
        }
        EXPECT_GE(peer.link().key_updates_read(), 1u);

        ASSERT_TRUE(peer.send(8, std::string("\x03\xE8", 2)));
        std::optional<frame_peer::frame> f;
        while ((f = peer.read()) && f->opcode != 8) {
        }
        ASSERT_TRUE(f) << "no closing frame: " << peer.link().end_reason();
        EXPECT_EQ(f->payload.substr(0, 2), std::string("\x03\xE8", 2));
        TearDown();
    }
}

// The same on an HTTPS connection: updates while a long answer waits for room, then the whole answer
// and the next one on the same connection.
TEST_F(KeyUpdates, AnHttpsPeerWhoseAnswerWaitsGetsItWholeAndTheNext) {
    for (int const updates : update_counts) {
        SCOPED_TRACE(std::to_string(updates) + " updates");
        auto& s = make_server();
        serve_long_answer(s);
        auto const port = start();
        tls_client peer(port, 16 * 1024);
        std::string const request = "GET /long.js HTTP/1.1\r\nHost: localhost\r\n\r\n";
        ASSERT_TRUE(peer.write(request));
        ASSERT_TRUE(wait_until([&] { return peer.server_waits_for_room(); }));

        for (int i = 0; i < updates; ++i) ASSERT_TRUE(peer.key_update(i % 2 == 0)) << "update " << i;

        for (int round = 0; round < 2; ++round) {
            auto const head = peer.read_head();
            ASSERT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head << peer.end_reason();
            std::uint64_t at = 0;
            while (at < body_size) {
                auto const piece = peer.read_view(static_cast<std::size_t>(std::min<std::uint64_t>(body_size - at, 64 * 1024)));
                ASSERT_FALSE(piece.empty()) << "ended at " << at << ": " << peer.end_reason();
                std::size_t i = 0;
                while (i < piece.size() && piece[i] == body_byte(at + i)) ++i;
                ASSERT_EQ(i, piece.size()) << "wrong byte at " << at + i;
                at += piece.size();
            }
            if (round == 0) {
                ASSERT_TRUE(peer.write(request));
            }
        }
        EXPECT_GE(peer.key_updates_read(), 1u);
        TearDown();
    }
}

using SessionTickets = server_fixture;

// A client that asks for nothing gets no ticket however long it stays, and one that offers the
// session of an earlier connection gets a full handshake.
TEST_F(SessionTickets, NoneIsIssuedAndNoSessionIsResumed) {
    auto& s = make_server();
    s.add_http_get_request_handler([](HttpRequest&, HttpResponse& res) {
        res.body = "here";
        return true;
    });
    auto const port = start();
    tls_client first(port);
    ASSERT_TRUE(first.write("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    ASSERT_TRUE(first.read_head().starts_with("HTTP/1.1 200 "));
    ASSERT_EQ(first.read_exactly(4), "here");
    EXPECT_EQ(first.tickets_read(), 0u);
    tls_client second(port, 16 * 1024, 30s, first.session());
    EXPECT_FALSE(second.resumed());
    EXPECT_EQ(second.tickets_read(), 0u);
}

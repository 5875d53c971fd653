// The dashboard port as a shared resource: connections not yet admitted are capped and have a
// total deadline, and every connection that ends, however, gives back its descriptor.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/descriptors.hpp"
#include "ipn/handshake.hpp"
#include "tests/ipn/server_fixture.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/tls_client.hpp"

using brisq::ipn::Server;
using brisq::ipn::ServerWebSocketSession;
using brisq::test::dashboard_client;
using brisq::test::server_fixture;
using brisq::test::tls_client;
using brisq::test::wait_until;
namespace ev = brisq::ipn::ev;

namespace {

// The first bytes of a TLS client hello: enough for the server to take the connection for TLS and
// start its handshake, which then waits for the rest.
std::string const hello_start("\x16\x03\x01\x00\xC8\x01\x00\x00\xC4\x03\x03", 11);

// A plain TCP peer that sends what it is given, then nothing, and only notices its end.
class stranger {
public:
    explicit stranger(std::uint16_t port, std::string const& bytes = {}) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("connect: " + std::to_string(errno));
        if (!bytes.empty() && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
            throw std::runtime_error("send: " + std::to_string(errno));
    }
    ~stranger() {
        if (fd_ >= 0) ::close(fd_);
    }
    stranger(stranger const&) = delete;
    stranger& operator=(stranger const&) = delete;

    // The server has closed the connection (what it sent before is read and dropped).
    bool closed() {
        char buffer[4096];
        for (;;) {
            auto const n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    // Cut with a reset, as a peer that vanishes.
    void reset() {
        linger const hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::size_t open_descriptors() { return brisq::descriptors::open_count().value_or(0); }

}  // namespace

using Admission = server_fixture;

// At the cap the listener takes a new connection only once one counted has gone, and it closes
// the oldest of those that have come least far: strangers that sent nothing go, a peer in its TLS
// handshake stays, and every dashboard gets in while strangers keep coming back.
TEST_F(Admission, AtTheCapStrangersGoFirstAndEveryDashboardIsAdmitted) {
    auto& s = make_server();
    s.unadmitted_limit = 16;
    auto const port = start();
    EXPECT_EQ(s.unadmitted_cap(), 16u);

    stranger shaking(port, hello_start);  // the oldest, but the furthest on
    ASSERT_TRUE(wait_until([&] { return s.unadmitted_count() == 1; }));
    auto open_strangers = [&](std::size_t n) {
        std::vector<std::unique_ptr<stranger>> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(std::make_unique<stranger>(port));
        return out;
    };
    auto closed_count = [](std::vector<std::unique_ptr<stranger>>& group) {
        std::size_t n = 0;
        for (auto& c : group) n += c->closed() ? 1 : 0;
        return n;
    };
    auto first = open_strangers(15);
    ASSERT_TRUE(wait_until([&] { return s.unadmitted_count() == 16; }));
    // Past the cap each new one takes the place of one that sent nothing, once that one has had
    // its grace.
    auto idle = open_strangers(15);
    ASSERT_TRUE(wait_until([&] { return closed_count(first) == 15; })) << closed_count(first);
    EXPECT_EQ(closed_count(idle), 0u);
    EXPECT_FALSE(shaking.closed());
    EXPECT_TRUE(wait_until([&] { return s.unadmitted_count() == 16; })) << s.unadmitted_count();

    // Strangers come back as fast as they are closed; dashboards still get in.
    std::atomic<std::size_t> most{0};
    std::jthread churn([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            for (auto& c : idle)
                if (c->closed()) c = std::make_unique<stranger>(port);
            most = std::max<std::size_t>(most, s.unadmitted_count());
        }
    });
    for (int i = 0; i < 3; ++i) {
        dashboard_client d(port);
        EXPECT_TRUE(d.wait_for_messages(6)) << i;
    }
    churn.request_stop();
    churn.join();
    EXPECT_LE(most.load(), 16u);
    EXPECT_EQ(brisq::test::fold_console(console.text()).find("its cap: for each new one the oldest"),
              brisq::test::fold_console(console.text()).rfind("its cap: for each new one the oldest"))
        << "said once a minute at most";
    EXPECT_TRUE(console.contains("holds 16 connections not yet admitted"));
}

// From the accept to the admission a connection has the admission deadline in all, whatever it
// does meanwhile; an admitted one keeps its link, and a file server's answer under way is written
// whole before its connection closes.
TEST_F(Admission, NoConnectionStaysUnadmittedPastItsDeadline) {
    auto& s = make_server({{"trader", "secret"}});
    s.admission_deadline = std::chrono::milliseconds(1500);
    std::string const big(4 * 1024 * 1024, 'b');
    s.add_http_get_request_handler([&](brisq::ipn::HttpRequest& req, brisq::ipn::HttpResponse& res) {
        res.body = req.target == "/big" ? big : "small";
        return true;
    });
    record_disconnects(s);
    auto const port = start();

    auto const started = std::chrono::steady_clock::now();
    stranger silent(port);
    stranger shaking(port, hello_start);
    tls_client quiet_tls(port);
    tls_client kept_alive(port);
    ASSERT_TRUE(kept_alive.write("GET /small HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    EXPECT_NE(kept_alive.read_head().find("200 OK"), std::string::npos);
    EXPECT_EQ(kept_alive.read_exactly(5), "small");
    tls_client slow_reader(port);
    ASSERT_TRUE(slow_reader.write("GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    dashboard_client unannounced(port);
    dashboard_client refused(port);
    refused.send(ev::IPN_Handshake(4, "dash0001", "1", "trader", "wrong").raw_event()->dump());
    dashboard_client admitted(port);
    admitted.send(ev::IPN_Handshake(4, "dash0002", "1", "trader", "secret").raw_event()->dump());
    ASSERT_TRUE(admitted.wait_for_messages(7));  // the opening frames and its IPN_Ready

    // The big answer is taken slowly, for longer than the deadline: it arrives whole, then the end.
    EXPECT_NE(slow_reader.read_head().find("200 OK"), std::string::npos);
    std::size_t got = 0;
    while (got < big.size()) {
        auto const piece = slow_reader.read_view(64 * 1024);
        if (piece.empty()) break;
        got += piece.size();
        if (std::chrono::steady_clock::now() - started < 2 * s.admission_deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reader's own pace
    }
    EXPECT_EQ(got, big.size()) << slow_reader.end_reason();
    EXPECT_EQ(slow_reader.read_some(), "");

    EXPECT_TRUE(wait_until([&] {
        return silent.closed() && shaking.closed() && quiet_tls.read_some().empty() &&
               kept_alive.read_some().empty() && unannounced.closed() && refused.closed();
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, s.admission_deadline);
    EXPECT_TRUE(wait_until([&] { return s.unadmitted_count() == 0; }));
    auto const why = disconnect_reasons();
    EXPECT_EQ(std::count(why.begin(), why.end(), "Not admitted within 1500 ms"), 2) << why.size();

    // The admitted dashboard is still there.
    s.broadcast("@900\x1C" "after");
    EXPECT_TRUE(wait_until([&] {
        auto const m = admitted.messages();
        return !m.empty() && m.back() == "@900\x1C" "after";
    }));
    EXPECT_EQ(s.session_count(), 1u);
}

// Connections that end at every stage, in every way, while the server writes to those that got
// in: once they are gone the server holds no session, no connection and no descriptor of theirs.
TEST_F(Admission, ConnectionsThatEndAtEveryStageLeaveNothingOpen) {
    auto& s = make_server();
    s.admission_deadline = std::chrono::milliseconds(2000);
    s.outbound_queue_limit = 64 * 1024;
    s.outbound_stall_time = std::chrono::milliseconds(200);
    std::atomic<int> cut_by_server{0};
    s.hook_on_client_disconnected([&](Server&, ServerWebSocketSession&, std::string const& reason) {
        if (reason.find("Outbound queue") != std::string::npos) ++cut_by_server;
    });
    auto const port = start();

    struct Case {
        char const* name;
        std::function<void(std::uint16_t)> run;
    };
    auto const upgraded = [](std::uint16_t port, auto&& end) {
        dashboard_client d(port, {}, std::chrono::seconds(10), 16 * 1024);
        d.wait_for_messages(6);
        end(d);
    };
    std::vector<Case> const cases{
        {"closed before TLS", [](std::uint16_t p) { stranger c(p); }},
        {"reset before TLS", [](std::uint16_t p) { stranger(p).reset(); }},
        {"closed mid-handshake", [](std::uint16_t p) { stranger c(p, hello_start); }},
        {"failed TLS", [](std::uint16_t p) {
             stranger c(p, hello_start + std::string(300, 'x'));
             wait_until([&] { return c.closed(); });
         }},
        {"plain HTTP", [](std::uint16_t p) {
             stranger c(p, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
             wait_until([&] { return c.closed(); });
         }},
        {"held until the admission deadline", [](std::uint16_t p) {
             stranger c(p);
             wait_until([&] { return c.closed(); });
         }},
        {"upgrade refused", [](std::uint16_t p) {
             tls_client c(p);
             c.write("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 12\r\n\r\n");
             EXPECT_EQ(c.read_head().rfind("HTTP/1.1 101 ", 0), std::string::npos);
         }},
        {"closed after a request", [](std::uint16_t p) {
             tls_client c(p);
             c.write("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
             c.read_head();
         }},
        {"upgraded, closed in order", [&](std::uint16_t p) { upgraded(p, [](dashboard_client& d) { d.close(); }); }},
        {"upgraded, cut", [&](std::uint16_t p) { upgraded(p, [](dashboard_client& d) { d.cut(); }); }},
        {"closing frame, then gone", [&](std::uint16_t p) {
             upgraded(p, [](dashboard_client& d) { d.close(std::chrono::milliseconds(0)); });
         }},
        {"stopped reading, then closing frame", [&](std::uint16_t p) {
             upgraded(p, [](dashboard_client& d) {
                 d.stop_reading();
                 d.close(std::chrono::milliseconds(50));
             });
         }},
        {"stopped reading, cut by the server", [&](std::uint16_t p) {
             upgraded(p, [&](dashboard_client& d) {
                 int const before = cut_by_server;
                 d.stop_reading();
                 wait_until([&] { return cut_by_server > before; });
             });
         }},
    };
    // A feed that keeps every admitted session busy writing.
    std::atomic<bool> done{false};
    std::jthread feed([&] {
        std::string const text = "@900\x1C" + std::string(8000, 'f');
        while (!done) {
            s.broadcast(text);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (auto const& c : cases) c.run(port);  // the first of each: whatever a first use opens for good
    ASSERT_TRUE(wait_until([&] { return s.session_count() == 0 && s.unadmitted_count() == 0; },
                           std::chrono::seconds(20)));
    auto const before = open_descriptors();
    std::vector<std::jthread> peers;
    for (int t = 0; t < 8; ++t)
        peers.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (std::size_t i = 0; i < cases.size(); ++i) cases[(i + t) % cases.size()].run(port);
        });
    for (auto& p : peers) p.join();
    done = true;
    feed.join();

    EXPECT_TRUE(wait_until([&] { return s.session_count() == 0 && s.unadmitted_count() == 0; },
                           std::chrono::seconds(20)))
        << s.session_count() << " sessions, " << s.unadmitted_count() << " not admitted";
    EXPECT_TRUE(wait_until([&] { return open_descriptors() <= before; }, std::chrono::seconds(20)))
        << open_descriptors() << " open, " << before << " before";
}

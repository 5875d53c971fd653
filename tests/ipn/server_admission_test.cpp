// The dashboard port as a shared resource: connections not yet admitted are capped and have a
// total deadline, and every connection that ends, however, gives back its descriptor.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "ipn/handshake.hpp"
#include "tests/ipn/server_fixture.hpp"
#include "tests/support/descriptor_baseline.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/delay_relay.hpp"
#include "tests/support/ipn/stranger_crowd.hpp"
#include "tests/support/ipn/tls_client.hpp"

using brisq::ipn::Server;
using brisq::ipn::ServerWebSocketSession;
using brisq::test::dashboard_client;
using brisq::test::descriptor_baseline;
using brisq::test::server_fixture;
using brisq::test::stranger_crowd;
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

}  // namespace

using Admission = server_fixture;

// A dashboard of the fixture's server admitted at its first try: its connection opens and its login
// is answered within the deadline. Null otherwise, and `why` says what it got.
std::unique_ptr<dashboard_client> admitted_at_first_try(std::uint16_t port, std::string& why,
                                                        std::string const& from = {},
                                                        std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_ptr<dashboard_client> d;
    try {
        d = std::make_unique<dashboard_client>(port, nullptr, deadline, 0, from);
    } catch (std::exception const& e) {
        why = e.what();
        return nullptr;
    }
    d->send(ev::IPN_Handshake(4, "dash0001", "1", "trader", "secret").raw_event()->dump());
    if (d->wait_for_message_starting(ev::IPN_Ready().raw_event()->dump(), deadline)) return d;
    why = "connected, but not admitted: " + std::to_string(d->message_count()) + " messages" +
          (d->closed() ? ", closed" : "");
    return nullptr;
}

// A browser's fetch of a file, whole, at its first try.
::testing::AssertionResult fetched_whole(std::uint16_t port, std::string const& target, std::string const& expected,
                                         std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    try {
        tls_client c(port, 64 * 1024, deadline);
        if (!c.write("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"))
            return ::testing::AssertionFailure() << "request not sent: " << c.end_reason();
        auto const head = c.read_head();
        if (head.find(" 200 ") == std::string::npos) return ::testing::AssertionFailure() << "head: " << head;
        auto const body = c.read_exactly(expected.size());
        if (body != expected)
            return ::testing::AssertionFailure() << body.size() << " of " << expected.size() << " bytes; "
                                                 << c.end_reason();
        return ::testing::AssertionSuccess();
    } catch (std::exception const& e) {
        return ::testing::AssertionFailure() << e.what();
    }
}

struct stranger_case {
    char const* name;
    stranger_crowd::kind kind;
    bool own_address = false;  // from the dashboard's address, 127.0.0.1
};
void PrintTo(stranger_case const& c, std::ostream* out) { *out << c.name; }

// What a stranger can do, at every stage, against a server whose cap strangers fill many times
// over: a dashboard and a browser fetching a page get in at their first try, and once the strangers
// have gone nothing of theirs is left open.
class Strangers : public server_fixture, public ::testing::WithParamInterface<stranger_case> {
protected:
    static constexpr std::size_t cap = 32;
    std::string const page = std::string(256 * 1024, 'p');
    std::string const big = std::string(1024 * 1024, 'b');

    // The admission deadline short by default, so that slow downloads go past it.
    std::uint16_t start_server(std::chrono::milliseconds admission_deadline = std::chrono::milliseconds(2000)) {
        auto& s = make_server({{"trader", "secret"}});
        s.unadmitted_limit = cap;
        s.admission_deadline = admission_deadline;
        s.add_http_get_request_handler([this](brisq::ipn::HttpRequest& req, brisq::ipn::HttpResponse& res) {
            res.body = req.target == "/big" ? big : page;
            return true;
        });
        auto const port = start();
        // What a first connection makes stays (the io threads' buffers, the TLS context's caches).
        std::string why;
        EXPECT_TRUE(admitted_at_first_try(port, why)) << why;
        EXPECT_TRUE(wait_until([&] { return s.session_count() == 0 && s.unadmitted_count() == 0; }));
        return port;
    }

    stranger_crowd::options crowd_of(stranger_case const& c, std::uint16_t port) {
        stranger_crowd::options o;
        o.what = c.kind;
        o.port = port;
        // Five times the cap: those closed come back while the others hold, and the system's queue
        // of connections not yet accepted is never empty.
        o.count = 5 * cap;
        o.from = c.own_address ? std::vector<std::string>{"127.0.0.1"} : brisq::test::loopback_addresses(2, 8);
        o.pace = std::chrono::milliseconds(200);
        o.rate = 4096;
        o.target = "/big";
        o.reopen_after = std::chrono::milliseconds(50);
        return o;
    }
};

TEST_P(Strangers, ADashboardAndABrowserGetInAtTheirFirstTryAndNothingOfTheirsIsLeftOpen) {
    auto const& c = GetParam();
    auto const port = start_server();
    auto& s = *server;
    descriptor_baseline const before;
    ASSERT_TRUE(before.settled()) << before.left();
    {
        auto const started = std::chrono::steady_clock::now();
        stranger_crowd crowd(crowd_of(c, port));
        bool const holding = c.kind == stranger_crowd::kind::flood
                                 ? wait_until([&] { return crowd.opened() >= 2000; }, std::chrono::seconds(30))
                                 : wait_until([&] { return s.unadmitted_count() >= (c.own_address ? s.address_share() : cap); },
                                              std::chrono::seconds(30));
        ASSERT_TRUE(holding) << s.unadmitted_count() << " not admitted; " << crowd.opened() << " opened, "
                             << crowd.failures() << " failures (" << crowd.first_failure() << ")";
        if (c.kind == stranger_crowd::kind::slow_download) {
            // The downloads under way have all gone past the admission deadline, and half the cap or
            // more are downloading (on a busy machine the strangers' handshakes may take a while).
            EXPECT_TRUE(wait_until(
                [&] {
                    return std::chrono::steady_clock::now() - started > 2 * s.admission_deadline &&
                           crowd.holding() >= cap / 2;
                },
                std::chrono::seconds(30)))
                << crowd.holding() << " downloading, " << s.unadmitted_count() << " not admitted";
        }

        // A browser gives a TLS handshake a few seconds. Strangers at the dashboard's own address
        // cannot be told from it until it has sent its first bytes: those that connect again as fast
        // as they are closed replace the address's share within milliseconds, so a dashboard slower
        // than that to send (a busy machine) gets in at a later try.
        std::string why;
        auto const tries_until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto dashboard = admitted_at_first_try(port, why, {}, std::chrono::seconds(5));
        while (c.own_address && !dashboard && std::chrono::steady_clock::now() < tries_until)
            dashboard = admitted_at_first_try(port, why, {}, std::chrono::seconds(5));
        EXPECT_TRUE(dashboard) << why;
        auto fetched = fetched_whole(port, "/index.html", page);
        while (c.own_address && !fetched && std::chrono::steady_clock::now() < tries_until)
            fetched = fetched_whole(port, "/index.html", page);
        EXPECT_TRUE(fetched);
        if (dashboard) dashboard->close();
        EXPECT_EQ(crowd.failures(), 0u) << crowd.first_failure();
    }
    EXPECT_TRUE(wait_until(
        [&] { return s.session_count() == 0 && s.unadmitted_count() == 0 && before.back(); },
        std::chrono::seconds(20)))
        << s.session_count() << " sessions, " << s.unadmitted_count() << " not admitted, " << before.left();
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, Strangers,
    ::testing::Values(stranger_case{"Idle", stranger_crowd::kind::idle},
                      stranger_case{"StoppedInTheTlsHandshake", stranger_crowd::kind::hello_stop},
                      stranger_case{"TricklingARequestHead", stranger_crowd::kind::trickle_head},
                      stranger_case{"TricklingABody", stranger_crowd::kind::trickle_body},
                      stranger_case{"UpgradedNeverLoggedIn", stranger_crowd::kind::upgrade_idle},
                      stranger_case{"DownloadingSlowlyPastEveryDeadline", stranger_crowd::kind::slow_download},
                      stranger_case{"FloodingConnectsAndResets", stranger_crowd::kind::flood},
                      stranger_case{"IdleFromTheDashboardsOwnAddress", stranger_crowd::kind::idle, true}),
    [](auto const& info) { return std::string(info.param.name); });

// A dashboard and a browser on a link whose round trip is 300 ms come from an address of strangers,
// and so compete with them for the same places while they open their connections: at the address's
// share, and at the cap among the addresses that hold most. The strangers there are ones whose
// places a connection that moves can take (those that trickle keep any newcomer of their address
// out, near or far), and they come back as fast as they are closed; they come once the far peers'
// first bytes are in, since a newcomer from a crowded address, near or far, may be replaced before
// its first bytes arrive. Neither far peer is the one closed for being slow to move on: each moves
// once a round trip, and gets in at its first try. (A round trip of 300 ms leaves most of a second
// for the delays of the peers' threads before a far peer counts as stopped: under the sanitizers on
// a busy machine they come to hundreds of milliseconds.)
TEST_F(Strangers, AFarDashboardAndAFarBrowserAreNotCutForBeingFar) {
    // Long enough that only the ranking can close them, however busy the machine.
    auto const port = start_server(std::chrono::seconds(20));
    auto& s = *server;
    std::string const far_address = "127.0.0.2";
    struct Case {
        char const* name;
        std::vector<std::string> strangers;
        std::size_t held;  // by strangers, once they crowd
    };
    std::vector<Case> const cases{
        {"at the address's share", {far_address}, s.address_share()},
        {"at the cap", brisq::test::loopback_addresses(2, 8), cap},
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(wait_until([&] { return s.unadmitted_count() == 0; })) << c.name;
        brisq::test::delay_relay far(port, std::chrono::milliseconds(150), far_address);
        std::string why;
        auto dashboard = std::async(std::launch::async, [&] {
            return admitted_at_first_try(far.port(), why, {}, std::chrono::seconds(10));
        });
        auto browser = std::async(std::launch::async, [&] {
            return fetched_whole(far.port(), "/page.js", page, std::chrono::seconds(10));
        });
        ASSERT_TRUE(wait_until([&] { return s.unadmitted_count() >= 2; })) << c.name;
        auto options = crowd_of({"", stranger_crowd::kind::idle}, port);
        options.from = c.strangers;
        // Twice the places they can hold: a stranger comes every few milliseconds.
        options.count = 2 * c.held;
        stranger_crowd crowd(options);
        EXPECT_TRUE(dashboard.get()) << c.name << ": " << why;
        EXPECT_TRUE(browser.get()) << c.name;
        // They got in against strangers that held every place they could.
        EXPECT_GE(s.unadmitted_count(), c.held) << c.name;
        EXPECT_GT(crowd.closed_by_server(), 0u) << c.name;
        EXPECT_EQ(crowd.failures(), 0u) << crowd.first_failure();
    }
}

// A peer that drops its sending side (without a TLS close) while its answer is being written gets
// the answer, and the connection ends once it is out, not at the next request's deadline.
TEST_F(Admission, APeerThatStopsSendingMidAnswerIsLetGoOnceTheAnswerIsOut) {
    auto& s = make_server();
    // Small enough that the session goes on reading while it writes.
    std::string const big(512 * 1024, 'b');
    s.add_http_get_request_handler([&](brisq::ipn::HttpRequest&, brisq::ipn::HttpResponse& res) {
        res.body = big;
        return true;
    });
    auto const port = start();
    tls_client peer(port);
    ASSERT_TRUE(peer.write("GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    peer.end_writing();
    EXPECT_NE(peer.read_head().find("200 OK"), std::string::npos);
    EXPECT_EQ(peer.read_exactly(big.size()).size(), big.size());
    // Every deadline of the server is many seconds away.
    EXPECT_TRUE(wait_until([&] { return s.unadmitted_count() == 0; }, std::chrono::seconds(2)));
}

// A failure while a connection is taken in (here the warning reporter throws as the first stranger
// is closed to make room) is said, and the listener goes on: the next dashboard gets in.
TEST_F(Admission, AThrowWhileAConnectionIsTakenInIsSaidAndAcceptingGoesOn) {
    auto& s = make_server({{"trader", "secret"}});
    s.unadmitted_limit = 8;
    s.unadmitted_share = 2;
    std::atomic<int> thrown{0};
    Server::set_warning_reporter([&](std::string const&) {
        ++thrown;
        throw std::runtime_error("the reporter is down");
    });
    auto const port = start();
    {
        stranger_crowd::options o;
        o.port = port;
        o.count = 6;
        o.from = {"127.0.0.2"};
        stranger_crowd crowd(o);
        ASSERT_TRUE(wait_until([&] { return thrown > 0 && crowd.closed_by_server() > 0; }));
        std::string why;
        EXPECT_TRUE(admitted_at_first_try(port, why, {}, std::chrono::seconds(5))) << why;
    }
    Server::set_warning_reporter({});
    EXPECT_TRUE(console.contains("the reporter is down"));
    EXPECT_TRUE(console.contains("ServerBeastListener::on_accept()"));
    EXPECT_TRUE(wait_until([&] { return s.unadmitted_count() == 0; }));
}

// The program's clock, read as usual, except that the read after fail_next() throws.
class clock_that_fails : public brisq::clock::source {
public:
    clock_that_fails() { brisq::clock::install(this); }
    ~clock_that_fails() override { uninstall(); }
    clock_that_fails(clock_that_fails const&) = delete;
    clock_that_fails& operator=(clock_that_fails const&) = delete;

    // Gives the real clocks back; false when that has not returned by the deadline, as when it
    // waits for a read that ended in a throw (it would wait for ever: it goes on, on a thread of
    // its own, and the test fails rather than hangs). The source is read no more either way.
    bool uninstall(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        if (!std::exchange(installed_, false)) return true;
        auto const done = std::make_shared<std::atomic<bool>>(false);
        std::thread([done] {
            brisq::clock::install(nullptr);
            *done = true;
        }).detach();
        return wait_until([&] { return done->load(); }, deadline);
    }

    void fail_next() { armed_ = true; }
    int failures() const { return failures_; }

    brisq::clock::system_time system_now() override { return std::chrono::system_clock::now(); }
    brisq::clock::steady_time steady_now() override {
        if (armed_.exchange(false)) {
            ++failures_;
            throw std::runtime_error("the clock is down");
        }
        return std::chrono::steady_clock::now();
    }

private:
    bool installed_ = true;
    std::atomic<bool> armed_{false};
    std::atomic<int> failures_{0};
};

// A sweep that fails (here the clock it reads throws) is said, and the listener goes on sweeping:
// a connection that sends nothing is still closed at its deadline, and a dashboard gets in. The
// read that threw is over: the clock can be replaced.
TEST_F(Admission, AThrowInTheSweepIsSaidAndSweepingGoesOn) {
    clock_that_fails clock;
    auto& s = make_server({{"trader", "secret"}});
    s.admission_deadline = std::chrono::milliseconds(1500);
    auto const port = start();
    // With no connection open, the sweep is the only reader of the clock.
    ASSERT_TRUE(wait_until([&] { return s.unadmitted_count() == 0 && s.session_count() == 0; }));
    clock.fail_next();
    ASSERT_TRUE(wait_until([&] { return clock.failures() == 1; }));
    EXPECT_TRUE(console.wait_for("the clock is down"));
    EXPECT_TRUE(console.contains("ServerBeastListener::sweep()"));

    stranger silent(port);
    std::string why;
    EXPECT_TRUE(admitted_at_first_try(port, why)) << why;
    // Every other time-out of a connection that has sent nothing is many seconds away.
    EXPECT_TRUE(wait_until([&] { return silent.closed(); }, std::chrono::seconds(8)));
    EXPECT_TRUE(wait_until([&] { return s.unadmitted_count() == 0; }));
    EXPECT_TRUE(clock.uninstall()) << "replacing the clock still waits for the read that threw";
}

// A browser at its address's share: keep-alive connections that have each fetched a page, and its
// WebSocket waiting for its user to log in. The new connections it opens take the places of the
// idle ones, never the WebSocket's, which then logs in.
TEST_F(Admission, ABrowsersIdleConnectionsGiveWayToItsNewOnesAndItsWebSocketKeepsItsPlace) {
    auto& s = make_server({{"trader", "secret"}});
    s.unadmitted_limit = 32;
    s.unadmitted_share = 8;
    std::string const page(64 * 1024, 'p');
    s.add_http_get_request_handler([&](brisq::ipn::HttpRequest&, brisq::ipn::HttpResponse& res) {
        res.body = page;
        return true;
    });
    auto const port = start();
    auto fetch = [&](tls_client& c) {
        return c.write("GET /page.js HTTP/1.1\r\nHost: localhost\r\n\r\n") &&
               c.read_head().find(" 200 ") != std::string::npos && c.read_exactly(page.size()) == page;
    };
    std::vector<std::unique_ptr<tls_client>> browser;
    for (int i = 0; i < 7; ++i) {
        browser.push_back(std::make_unique<tls_client>(port));
        ASSERT_TRUE(fetch(*browser.back()));
    }
    dashboard_client websocket(port);
    ASSERT_TRUE(websocket.wait_for_messages(6));
    ASSERT_TRUE(wait_until([&] { return s.unadmitted_count() == s.address_share(); }));
    // The user takes a while to log in: by then the WebSocket has long stopped moving.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the user's pace

    for (int i = 0; i < 12; ++i) {
        browser.push_back(std::make_unique<tls_client>(port));
        ASSERT_TRUE(fetch(*browser.back())) << "new connection " << i << ": " << browser.back()->end_reason();
        ASSERT_FALSE(websocket.closed()) << "after new connection " << i;
    }
    websocket.send(ev::IPN_Handshake(4, "dash0001", "1", "trader", "secret").raw_event()->dump());
    EXPECT_TRUE(websocket.wait_for_message_starting(ev::IPN_Ready().raw_event()->dump()));
}

// Dashboards that leave while they are written to, in every way a peer leaves: the server gives
// each socket back when the system reports the end, not at a later time-out.
TEST_F(Admission, DashboardsThatLeaveGiveTheirSocketsBackAtOnce) {
    auto& s = make_server({{"trader", "secret"}});
    auto const port = start();
    std::string why;
    ASSERT_TRUE(admitted_at_first_try(port, why)) << why;
    ASSERT_TRUE(wait_until([&] { return s.session_count() == 0; }));
    descriptor_baseline const before;
    ASSERT_TRUE(before.settled()) << before.left();
    // Stopped and joined however the test ends, an assertion's early return included.
    std::jthread feed([&](std::stop_token stop) {
        std::string const text = "@900\x1C" + std::string(2000, 'f');
        while (!stop.stop_requested()) {
            s.broadcast(text);
            std::this_thread::sleep_for(std::chrono::microseconds(500));  // the feed's pace
        }
    });
    std::vector<std::function<void(dashboard_client&)>> const ways{
        [](dashboard_client& d) { d.close(); },
        [](dashboard_client& d) { d.cut(); },
        [](dashboard_client& d) { d.reset(); },
        [](dashboard_client& d) { d.close(std::chrono::milliseconds(0)); },
        [](dashboard_client& d) {
            d.stop_reading();
            d.reset();
        },
        [](dashboard_client& d) {
            d.stop_reading();
            d.cut();
        },
    };
    std::vector<std::unique_ptr<dashboard_client>> dashboards;
    for (std::size_t i = 0; i < 4 * ways.size(); ++i) {
        dashboards.push_back(admitted_at_first_try(port, why));
        ASSERT_TRUE(dashboards.back()) << why;
    }
    for (std::size_t i = 0; i < dashboards.size(); ++i) ways[i % ways.size()](*dashboards[i]);
    dashboards.clear();
    // Every time-out of the server is many seconds: what comes back within two came back at once.
    EXPECT_TRUE(before.wait_back(std::chrono::seconds(2))) << before.left() << "\n" << s.session_count() << " sessions";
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
            std::this_thread::sleep_for(std::chrono::milliseconds(40));  // the reader's own pace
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
    // Every time-out here is longer than the two seconds in which what the peers leave must be back,
    // and so is the pause between a session's looks at its peer's progress (a quarter of the stall
    // time). The peer that stops reading is cut at the ceiling on what waits for it, which the feed
    // fills within a second or so: a bound on a peer still there, not a clock.
    s.admission_deadline = std::chrono::milliseconds(3000);
    s.outbound_stall_time = std::chrono::seconds(30);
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
    // Stopped and joined however the test ends, an assertion's early return included.
    std::jthread feed([&](std::stop_token stop) {
        std::string const text = "@900\x1C" + std::string(8000, 'f');
        while (!stop.stop_requested()) {
            s.broadcast(text);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (auto const& c : cases) c.run(port);  // the first of each: whatever a first use opens for good
    ASSERT_TRUE(wait_until([&] { return s.session_count() == 0 && s.unadmitted_count() == 0; },
                           std::chrono::seconds(20)));
    descriptor_baseline const before;
    ASSERT_TRUE(before.settled()) << before.left();
    std::vector<std::jthread> peers;
    for (int t = 0; t < 8; ++t)
        peers.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (std::size_t i = 0; i < cases.size(); ++i) cases[(i + t) % cases.size()].run(port);
        });
    for (auto& p : peers) p.join();
    // Every peer is gone now, and each time-out of the server, and each pause between a session's
    // looks, is longer than two seconds: what is still held then waits for one of them, not for its
    // peer.
    EXPECT_TRUE(wait_until([&] { return s.session_count() == 0 && s.unadmitted_count() == 0 && before.back(); },
                           std::chrono::seconds(2)))
        << s.session_count() << " sessions, " << s.unadmitted_count() << " not admitted, " << before.left();
    feed.request_stop();
    feed.join();
}

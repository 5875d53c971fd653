// A broadcast walks the set of sessions under the lock that a session's destructor takes to leave
// it: the walk must never hold the last reference to a session it then lets go under that lock.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "ipn/event.hpp"
#include "ipn/handshake.hpp"
#include "tests/ipn/server_fixture.hpp"
#include "tests/support/descriptor_baseline.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/frame_peer.hpp"
#include "tests/support/ipn/stranger_crowd.hpp"

namespace brisq::ipn {

// Reaches the hooks a test sets on the walks of the session set: as a walk looks at a session, and
// on each reference it takes.
struct server_probe {
    static void on_looked(Server& s, std::function<void(std::weak_ptr<ServerWebSocketSession> const&)> probe) {
        s.looked_probe_ = std::move(probe);
    }
    static void on_taken(Server& s, std::function<void(std::shared_ptr<ServerWebSocketSession> const&)> probe) {
        s.taken_probe_ = std::move(probe);
    }
};

}  // namespace brisq::ipn

using brisq::ipn::Server;
using brisq::ipn::server_probe;
using brisq::ipn::ServerWebSocketSession;
using brisq::test::dashboard_client;
using brisq::test::descriptor_baseline;
using brisq::test::frame_peer;
using brisq::test::stranger_crowd;
using brisq::test::server_fixture;
using brisq::test::wait_until;
using namespace std::chrono_literals;

namespace {

std::string handshake(std::string const& user, std::string const& password) {
    return brisq::ipn::ev::IPN_Handshake(static_cast<int>(brisq::application::DASHBOARD), "peer1", "v9", user, password)
        .raw_event()
        ->dump();
}

// A dashboard that has logged in and been told it is ready. Connections not yet admitted are closed
// at a deadline short enough for the strangers to come and go fast, which a dashboard on a loaded
// machine may miss too: it tries again, as a browser's does.
std::unique_ptr<dashboard_client> ready_dashboard(std::uint16_t port,
                                                  std::function<void(std::string const&)> on_message = {}) {
    auto const login = brisq::ipn::ev::IPN_Handshake(5, "ui000001", "1", "trader", "secret").raw_event()->dump();
    auto const ready_frame = brisq::ipn::ev::IPN_Ready().raw_event()->dump();
    for (auto const until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        auto const ready = std::make_shared<std::atomic<bool>>(false);
        try {
            auto d = std::make_unique<dashboard_client>(port, [ready, on_message, ready_frame](std::string const& text) {
                if (text == ready_frame) *ready = true;
                if (on_message) on_message(text);
            });
            d->send(login);
            if (wait_until([&] { return ready->load() || d->closed(); }, 30s) && ready->load()) return d;
        } catch (std::runtime_error const&) {
            // cut before it was through: again
        }
    }
    return nullptr;
}

}  // namespace

using SessionWalk = server_fixture;

// The broadcast takes the one session there is; while it holds it, the peer goes (after failing a
// second login, or still logged in), and its connection's own references all go with it. The
// broadcast's reference is then the last one, and its release makes the session leave the set:
// that must not wait on the set's lock, which the walk held when it took the reference. A session
// that never logged in is only looked at: its peer goes while the walk looks, and the walk, which
// sends it nothing, must hold no reference to it (one taken before the look at its login would be
// the last, and released under the lock).
TEST_F(SessionWalk, ABroadcastThatHoldsTheLastReferenceToASessionLetsItLeave) {
    struct row {
        char const* name;
        bool logs_in;
        bool fails_a_second_login;
    };
    for (auto const& r : {row{"logged in when it went", true, false}, row{"no longer logged in when it went", true, true},
                          row{"never logged in", false, false}}) {
        SCOPED_TRACE(r.name);
        auto& s = make_server({{"trader", "secret"}});
        std::atomic<int> ready{0};  // admitted peers that have said they are ready
        s.hook_on_client_connected([&](Server&, ServerWebSocketSession&) { ++ready; });
        auto const port = start();
        auto peer = std::make_unique<frame_peer>(port);
        ASSERT_TRUE(peer->upgraded());
        if (r.logs_in) {
            ASSERT_TRUE(peer->log_in("trader", "secret"));
            ASSERT_TRUE(wait_until([&] { return ready == 1; }));
        } else {
            ASSERT_TRUE(wait_until([&] { return s.session_count() == 1; }));
        }

        std::atomic<bool> probed{false}, alone{false}, once{false};
        if (r.logs_in) {
            server_probe::on_taken(s, [&](std::shared_ptr<ServerWebSocketSession> const& session) {
                if (once.exchange(true)) return;
                probed = true;
                // Its connection holds it until the peer's going has ended every operation on it.
                alone = wait_until([&] { return session.use_count() == 1; }, 10s);
            });
        } else {
            server_probe::on_looked(s, [&](std::weak_ptr<ServerWebSocketSession> const& session) {
                if (once.exchange(true)) return;
                probed = true;
                // Once its connection has let it go nobody holds it: its destructor waits on the lock.
                alone = wait_until([&] { return session.expired(); }, 10s);
            });
        }
        std::atomic<bool> returned{false};
        std::thread broadcaster([&] {
            s.broadcast(std::string("@900\x1C") + "walk");
            returned = true;
        });
        ASSERT_TRUE(wait_until([&] { return probed.load(); }));
        if (r.fails_a_second_login) {
            ASSERT_TRUE(peer->send(1, handshake("trader", "wrong")));
            ASSERT_TRUE(console.wait_for("FAILED authentication"));
        }
        peer->link().reset();
        if (!wait_until([&] { return returned.load(); }, 20s)) {
            // The server's locks are lost for good: nothing can stop it, so the process ends here.
            std::fprintf(stderr, "FAILED: the broadcast never returned once it held the last reference (%s)%s\n",
                         r.name, alone ? "" : ": the walk held one while it looked at the session");
            std::fflush(stderr);
            std::_Exit(1);
        }
        broadcaster.join();
        EXPECT_TRUE(alone) << "the peer's going did not leave the walk the last owner, or with none";
        EXPECT_TRUE(wait_until([&] { return s.session_count() == 0; }));

        // The port still serves.
        server_probe::on_taken(s, {});
        server_probe::on_looked(s, {});
        auto next = std::make_unique<frame_peer>(port);
        ASSERT_TRUE(next->upgraded() && next->log_in("trader", "secret"));
        ASSERT_TRUE(wait_until([&] { return ready == (r.logs_in ? 2 : 1); }));
        s.broadcast(std::string("@900\x1C") + "after");
        bool got = false;
        for (int i = 0; i < 20 && !got; ++i)
            if (auto text = next->read_text()) got = *text == std::string("@900\x1C") + "after";
        EXPECT_TRUE(got);
        next.reset();
        TearDown();
    }
}

namespace {

std::size_t setting(char const* name, std::size_t otherwise) {
    auto const* v = std::getenv(name);
    return v && *v ? std::stoul(v) : otherwise;
}

}  // namespace

// Strangers upgrade to WebSocket and never log in, are closed at their admission deadline and come
// again, over and over, while broadcasts run all the time and a dashboard reads them: each walk of
// the set meets strangers leaving. The port goes on serving, and once they have gone every
// descriptor is back. BQ_WALK_STRANGERS (at once, 200 by default) and BQ_WALK_SECONDS (a span to
// run for; by default until 1,000 have come) size a longer run.
TEST_F(SessionWalk, StrangersThatComeAndGoDuringBroadcastsLeaveThePortServing) {
    auto const strangers = setting("BQ_WALK_STRANGERS", 200);
    auto const seconds = setting("BQ_WALK_SECONDS", 0);
    auto& s = make_server({{"trader", "secret"}});
    s.unadmitted_limit = strangers + 64;
    s.unadmitted_share = strangers + 64;
    s.admission_deadline = std::chrono::milliseconds(300);
    auto const port = start();
    {
        // What a first session makes stays (the io threads' buffers, the TLS context's caches).
        auto const first = ready_dashboard(port);
        ASSERT_TRUE(first);
        first->close();
    }
    ASSERT_TRUE(wait_until([&] { return s.session_count() == 0 && s.unadmitted_count() == 0; }));
    descriptor_baseline const before;
    ASSERT_TRUE(before.settled()) << before.left();
    {
        std::atomic<int> got{0};
        auto const dashboard = ready_dashboard(port, [&](std::string const& text) {
            if (text.starts_with("@900")) ++got;
        });
        ASSERT_TRUE(dashboard);
        std::atomic<bool> stop{false};
        std::atomic<long> sent{0};
        // Broadcasts all the time, at the pace the dashboard reads them.
        std::thread feed([&] {
            while (!stop) {
                if (sent - got < 1000) s.broadcast(std::string("@900\x1C") + std::to_string(sent++));
                std::this_thread::yield();
            }
        });
        struct stopper {
            std::atomic<bool>& stop;
            std::thread& feed;
            ~stopper() {
                stop = true;
                if (feed.joinable()) feed.join();
            }
        } const stops{stop, feed};
        stranger_crowd::options o;
        o.what = stranger_crowd::kind::upgrade_idle;
        o.port = port;
        o.count = strangers;
        o.from = brisq::test::loopback_addresses(2, 8);
        o.reopen_after = std::chrono::milliseconds(10);
        {
            stranger_crowd crowd(o);
            if (seconds > 0)
                std::this_thread::sleep_for(std::chrono::seconds(seconds));  // the span of a long run
            else
                EXPECT_TRUE(wait_until([&] { return crowd.opened() >= 5 * strangers; }, 60s)) << crowd.opened();
            EXPECT_GT(crowd.closed_by_server(), strangers) << "they came and went";
        }
        stop = true;
        feed.join();
        EXPECT_TRUE(wait_until([&] { return got > 0 && got == sent; }, 30s)) << got << " of " << sent;
        EXPECT_FALSE(dashboard->closed());
        // A dashboard still gets in and is answered.
        auto const next = ready_dashboard(port);
        EXPECT_TRUE(next);
        if (next) next->close();
        dashboard->close();
    }
    EXPECT_TRUE(wait_until([&] { return s.session_count() == 0 && s.unadmitted_count() == 0; }, 30s))
        << s.session_count() << " sessions, " << s.unadmitted_count() << " not yet admitted";
    EXPECT_TRUE(before.wait_back(std::chrono::seconds(30))) << before.left();
}

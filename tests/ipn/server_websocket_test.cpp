#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "ipn/handshake.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"
#include "tests/ipn/failing_allocation.hpp"
#include "tests/ipn/server_fixture.hpp"
#include "tests/support/ipn/dashboard_client.hpp"

using brisq::ipn::RawEvent;
using brisq::ipn::Server;
using brisq::ipn::ServerWebSocketSession;
using brisq::test::dashboard_client;
using brisq::test::server_fixture;
using brisq::test::wait_until;
namespace messaging = brisq::messaging;

namespace {

bool holds(dashboard_client const& c, std::string const& text) {
    auto const m = c.messages();
    return std::find(m.begin(), m.end(), text) != m.end();
}

// Waits for one text to arrive at the client.
bool receives(dashboard_client const& c, std::string const& text) {
    return wait_until([&] { return holds(c, text); });
}

}  // namespace

class WebSocketServer : public server_fixture {
protected:
    // What the server's hooks count. Members, not locals of a test: a peer's last frame or close
    // may still reach a hook after the test's body has returned, until TearDown stops the server.
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> topic_frames{0};
    std::string const ready = "@2" + FS;
    std::string const bus_ready = "#2" + FS + "core01" + FS + FS;
    std::string const bus_handshake = "#1" + FS + "peer" + FS + "Ab12" + US + "v9" + US + "d" + US + "o" + US + "c" + FS;

    static std::string ipn_handshake(int kind, std::string const& user, std::string const& password) {
        return brisq::ipn::ev::IPN_Handshake(kind, "peer1", "v9", user, password).raw_event()->dump();
    }

    // Everything the server queued before the answer to a bus handshake has reached the client
    // once that answer has: a session writes in order.
    void sync(dashboard_client& c) {
        auto const answers = [&] {
            auto const m = c.messages();
            return std::count(m.begin(), m.end(), bus_ready);
        };
        auto const before = answers();
        c.send(bus_handshake);
        ASSERT_TRUE(wait_until([&] { return answers() > before; }));
    }
};

TEST_F(WebSocketServer, SendsSixOpeningFramesInOrder) {
    make_server();
    dashboard_client c(start());
    ASSERT_TRUE(c.wait_for_messages(6));
    auto const v = brisq::version::as_string();
    std::vector<std::string> const expected{
        "@1" + FS + "2" + US + "core01" + US + v + US + " " + US + " ",
        "@5" + FS + "7",
        "@6" + FS + "dev",
        "@7" + FS + "linux",
        "@8" + FS + "note",
        "#1" + FS + "core01" + FS + "core01" + US + v + US + "dev" + US + "linux" + US + "note" + US + "7" + FS,
    };
    auto const m = c.messages();
    EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + 6), expected);
    EXPECT_EQ(c.handshake_server_header(), server_header());
}

TEST_F(WebSocketServer, EmptyUserListAdmitsEveryPeerAndRelaysTheBus) {
    auto& s = make_server();
    auto const port = start();
    dashboard_client silent(port);
    dashboard_client dash(port);
    ASSERT_TRUE(wait_until([&] { return s.session_count() == 2; }));

    s.broadcast("hello");
    EXPECT_TRUE(receives(silent, "hello"));

    // A dashboard's bus command reaches the bus and comes back through the relay.
    std::atomic<int> seen{0}, unwanted{0};
    std::string seen_peer;
    auto pipe = messaging::evloop::register_pipe();
    pipe->subscribe(messaging::mt{700}, [&](std::shared_ptr<messaging::raw_event const> const& r) {
        seen_peer = r->peer;
        ++seen;
    });
    std::string const command = "#700" + FS + "dash-1" + FS + "42" + FS;
    dash.send(command);
    EXPECT_TRUE(receives(dash, command));
    EXPECT_TRUE(receives(silent, command));
    EXPECT_TRUE(wait_until([&] { return seen == 1; }));
    EXPECT_EQ(seen_peer.size(), 8u);  // the session's uid

    // The core's own events leave with the instance id, and the shared record keeps its empty sender.
    auto record = std::make_shared<messaging::raw_event>();
    record->mt = messaging::mt{701};
    record->payload = "1";
    messaging::evloop::notify(record);
    EXPECT_TRUE(receives(dash, "#701" + FS + "core01" + FS + "1" + FS));
    EXPECT_EQ(record->sender, "");

    // Bus types 5 and 6 are never published.
    pipe->subscribe(std::set<messaging::mt>{messaging::mt{5}, messaging::mt{6}},
                    [&](std::shared_ptr<messaging::raw_event const> const&) { ++unwanted; });
    dash.send("#5" + FS + "x" + FS + FS);
    dash.send("#6" + FS + "x" + FS + FS);
    dash.send(command);
    // One session's frames reach the bus in order: 5 and 6 would be dispatched before this one.
    EXPECT_TRUE(wait_until([&] { return seen == 2; }));
    EXPECT_EQ(unwanted, 0);
    pipe->stop();
}

TEST_F(WebSocketServer, CredentialsDecideAdmissionWhateverTheProgramKind) {
    auto& s = make_server({{"alice", "s3cret"}});
    s.hook_on_client_connected([&](Server&, ServerWebSocketSession&) { ++connected; });
    s.subscribe(900, [&](Server*, ServerWebSocketSession*, std::shared_ptr<RawEvent> const&) { ++topic_frames; });
    auto const port = start();

    dashboard_client intruder(port);
    dashboard_client alice(port);
    intruder.send(ipn_handshake(4, "alice", "wrong"));  // claims to be a dashboard
    alice.send(ipn_handshake(5, "alice", "s3cret"));
    EXPECT_TRUE(receives(alice, ready));
    EXPECT_TRUE(console.wait_for("FAILED authentication as \"alice\""));
    EXPECT_TRUE(console.contains("authenticated as \"alice\""));

    // The refused peer's frames are dropped, its ready included; its bus handshake is still
    // answered.
    intruder.send("@900" + FS + "x");
    intruder.send(ready);
    sync(intruder);
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(topic_frames, 0);
    alice.send(ready);
    sync(alice);
    EXPECT_EQ(connected, 1);

    s.broadcast("news");
    EXPECT_TRUE(receives(alice, "news"));
    sync(intruder);
    EXPECT_FALSE(holds(intruder, "news"));
    EXPECT_FALSE(holds(intruder, ready));

    alice.send("@900" + FS + "x");
    EXPECT_TRUE(wait_until([&] { return topic_frames == 1; }));

    // A later failed handshake withdraws the admission.
    alice.send(ipn_handshake(5, "alice", "s3cre"));
    sync(alice);
    s.broadcast("more");
    sync(alice);
    EXPECT_FALSE(holds(alice, "more"));

    EXPECT_FALSE(console.contains("s3cret"));
    EXPECT_FALSE(console.contains("wrong"));
}

// A ready makes every module send its state to every dashboard again (the core's hook publishes
// the dashboard-connected event): a peer that is not admitted cannot cause that.
TEST_F(WebSocketServer, OnlyAnAdmittedPeersReadyMakesTheModulesSendAgain) {
    std::atomic<int> published{0};
    std::atomic<bool> from_alice{false};
    auto pipe = messaging::evloop::register_pipe();
    pipe->subscribe(messaging::ev_velyx_client_connected::MT,
                    [&](std::shared_ptr<messaging::raw_event const> const& r) {
                        ++published;
                        if (r->sender == "alice") from_alice = true;
                    });
    for (bool const with_users : {true, false}) {
        published = 0;
        from_alice = false;
        auto& s = make_server(with_users ? std::map<std::string, std::string>{{"alice", "s3cret"}}
                                         : std::map<std::string, std::string>{});
        s.hook_on_client_connected([](Server&, ServerWebSocketSession& session) {
            messaging::ev_velyx_client_connected connected;
            connected.sender = session.user;
            messaging::evloop::notify(connected.raw_event());
        });
        auto const port = start();
        {
            dashboard_client intruder(port);
            dashboard_client admitted(port);
            intruder.send(ipn_handshake(5, "alice", "wrong"));
            admitted.send(ipn_handshake(5, "alice", "s3cret"));
            for (int i = 0; i < 5; ++i) intruder.send(ready);
            sync(intruder);
            admitted.send(ready);
            sync(admitted);
            // The pipe delivers in the order of publication: once the admitted peer's event is
            // there, so is every one before it.
            EXPECT_TRUE(wait_until([&] { return with_users ? from_alice.load() : published == 6; })) << with_users;
            EXPECT_EQ(published, with_users ? 1 : 6) << with_users;
        }
        server->stop();
    }
    pipe->stop();
}

TEST_F(WebSocketServer, MalformedFrameEndsOnlyThatSessionsReading) {
    auto& s = make_server();
    s.hook_on_client_disconnected([&](Server&, ServerWebSocketSession&, std::string const&) { ++disconnected; });
    auto const port = start();
    dashboard_client good(port);
    ASSERT_TRUE(good.wait_for_messages(6));

    struct Case {
        std::string name;
        std::string frame;
        std::string console_text;
    };
    std::vector<Case> const cases{
        {"no separator", "@5", "Empty message topic"},
        {"short handshake", "@1" + FS + "5" + US + "id" + US + "v", "IPN handshake holds 3 items"},
        {"short bus handshake", "#1" + FS + "p" + FS + "a" + US + "b" + FS, "Payload holds 2 items, 5 expected"},
        {"bad peer uid", "#1" + FS + "p" + FS + "a-b" + US + "v" + US + "d" + US + "o" + US + "c" + FS,
         "Unexpected character in UID"},
    };
    for (auto const& c : cases) {
        dashboard_client bad(port);
        ASSERT_TRUE(wait_until([&] { return s.session_count() == 2; })) << c.name;
        bad.send(c.frame);
        EXPECT_TRUE(console.wait_for(c.console_text)) << c.name;
        EXPECT_TRUE(console.contains("brisq::ipn::ServerWebSocketSession::on_read()")) << c.name;
        // It handles nothing more (its bus handshake goes unanswered) yet still gets broadcasts.
        bad.send(bus_handshake);
        s.broadcast("after " + c.name);
        EXPECT_TRUE(receives(bad, "after " + c.name)) << c.name;
        EXPECT_TRUE(receives(good, "after " + c.name));
        // Its close comes after the handshake: once the session is gone the handshake was read.
        bad.close();
        ASSERT_TRUE(wait_until([&] { return s.session_count() == 1; })) << c.name;
        EXPECT_FALSE(holds(bad, bus_ready)) << c.name;
    }
    sync(good);
    EXPECT_EQ(disconnected, 0);
}

TEST_F(WebSocketServer, SubscribersRunInOrderAndAThrowingOneEndsReading) {
    auto& s = make_server();
    std::vector<std::string> calls;
    std::vector<RawEvent const*> frames;
    std::mutex calls_mutex;
    s.subscribe(std::vector<std::uint16_t>{900, 901}, [&](Server*, ServerWebSocketSession* session,
                                                            std::shared_ptr<RawEvent> const& f) {
        std::lock_guard lock(calls_mutex);
        calls.push_back("A" + std::to_string(f->topic));
        frames.push_back(f.get());
        if (f->topic == 901) session->send("reply " + f->payload);
    });
    s.subscribe(900, [&](Server*, ServerWebSocketSession*, std::shared_ptr<RawEvent> const& f) {
        std::lock_guard lock(calls_mutex);
        calls.push_back("B" + std::to_string(f->topic));
        frames.push_back(f.get());
    });
    s.subscribe(902, [](Server*, ServerWebSocketSession*, std::shared_ptr<RawEvent> const&) {
        throw std::runtime_error("subscriber broke");
    });
    auto const port = start();
    dashboard_client c(port);
    c.send("@900" + FS + "a");
    c.send("plain text is ignored");
    c.send("@901" + FS + "b");
    EXPECT_TRUE(receives(c, "reply b"));
    {
        std::lock_guard lock(calls_mutex);
        EXPECT_EQ(calls, (std::vector<std::string>{"A900", "B900", "A901"}));
        EXPECT_EQ(frames.at(0), frames.at(1));  // one frame object for both subscribers
    }
    c.send("@902" + FS);
    EXPECT_TRUE(console.wait_for("subscriber broke"));
    c.send("@901" + FS + "late");
    c.close();
    ASSERT_TRUE(wait_until([&] { return s.session_count() == 0; }));
    std::lock_guard lock(calls_mutex);
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(WebSocketServer, DisconnectHookGetsAnEmptyReasonOnANormalClose) {
    auto& s = make_server();
    record_disconnects(s);
    auto const port = start();
    {
        dashboard_client c(port);
        ASSERT_TRUE(c.wait_for_messages(6));
        c.close();
    }
    EXPECT_TRUE(wait_until([&] { return disconnect_reasons().size() == 1; }));
    EXPECT_EQ(disconnect_reasons(), std::vector<std::string>{""});
    EXPECT_TRUE(wait_until([&] { return s.session_count() == 0; }));
}

TEST_F(WebSocketServer, StopsWithSessionsOpenWhileBroadcasting) {
    auto& s = make_server();
    auto const port = start();
    std::vector<std::unique_ptr<dashboard_client>> clients;
    for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<dashboard_client>(port));
    ASSERT_TRUE(wait_until([&] { return s.session_count() == 5; }));
    std::atomic<bool> stop_broadcasting{false};
    std::thread broadcaster([&] {
        for (int i = 0; i < 200000 && !stop_broadcasting; ++i) s.broadcast("tick");
    });
    ASSERT_TRUE(clients[0]->wait_for_messages(100));
    s.stop();
    stop_broadcasting = true;
    broadcaster.join();
    for (auto& c : clients) EXPECT_TRUE(wait_until([&] { return c->closed(); }));
    EXPECT_EQ(s.session_count(), 0u);
    server.reset();
}

// A broadcast that throws on its way (an allocation that fails, wherever it falls) keeps none of
// the sessions it was sending to: a dashboard that leaves right after leaves the set at once, not
// at the next broadcast of that thread or when the thread ends.
TEST_F(WebSocketServer, ABroadcastThatThrowsKeepsNoSession) {
    auto& s = make_server();
    auto const port = start();
    // Not valid UTF-8: the text is repaired, a copy made, once the sessions are taken.
    auto const text = std::make_shared<std::string const>(std::string(64, 'x') + "\xFF");
    int thrown = 0;
    bool reached = true;
    for (long n = 0; reached; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        dashboard_client c(port);
        ASSERT_TRUE(c.wait_for_messages(6));
        ASSERT_EQ(s.session_count(), 1u);
        {
            brisq::test::failing_allocation failing(n);
            try {
                s.broadcast(text);
            } catch (std::bad_alloc const&) {
                ++thrown;
            }
            reached = failing.failed();
        }
        c.close();
        ASSERT_TRUE(wait_until([&] { return s.session_count() == 0; })) << "the session is still held";
    }
    EXPECT_GT(thrown, 0);
}

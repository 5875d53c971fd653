/*
 * Tests for the IPN client, run against a simulated adapter over TLS, covering the handshake,
 * per-topic dispatch, subscription announcements, reconnection, recovery when descriptors run out,
 * bus publishing, UTF-8 checks in both directions, and stopping. Each test builds an adapter with
 * start_adapter and then a client with make_client, because make_client reads the adapter's port.
 * A Journal hooked to the client records its lifecycle callbacks in the order they fire.
 * wait_until polls for conditions that the client's own threads make true.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>

#include <unistd.h>

#include "core/console.hpp"
#include "core/descriptors.hpp"
#include "core/exception.hpp"
#include "core/version.hpp"
#include "ipn/client.hpp"
#include "ipn/handshake.hpp"
#include "messaging/evloop.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"
#include "tests/support/wait.hpp"

using brisq::ipn::Client;
using brisq::ipn::RawEvent;
using brisq::test::ConsoleText;
using brisq::test::SimulatedAdapter;
using brisq::test::wait_until;
namespace ev = brisq::ipn::ev;

namespace {

// Separates the fields of a raw frame: the topic from the payload after "@", and the fields of a
// bus frame after "#".
std::string const FS = "\x1C";
// Separates the items inside a payload, such as the five handshake values or a list of subscribed
// topics.
std::string const US = "\x1F";

// Builds an outgoing or simulated frame. The payload is moved in, so callers can pass temporaries
// cheaply.
std::shared_ptr<RawEvent> frame(std::uint16_t topic, std::string payload) {
    auto f = std::make_shared<RawEvent>();
    f->topic = topic;
    f->payload = std::move(payload);
    return f;
}

// A thread-safe list of what happened, in order.
class Journal {
public:
    // Callbacks arrive on the client's threads while the test thread reads, so every access takes
    // the mutex.
    void add(std::string const& entry) {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
    }
    // Returns a copy under the lock, so callers can compare or index it after other threads have
    // appended more entries.
    std::vector<std::string> get() const {
        std::lock_guard lock(mutex);
        return entries;
    }
    // Goes through get(), which copies the whole list, so that the count is taken under the lock.
    std::size_t size() const { return get().size(); }
    // Records the four lifecycle callbacks. The inoperative and disconnected entries include the
    // server id at the moment they fire, which shows when the client clears the identity.
    void hook(Client& c) {
        c.hook_on_connected_callback([this](Client*) { add("connected"); });
        c.hook_on_operative_callback([this](Client*) { add("operative"); });
        c.hook_on_inoperative_callback([this](Client* cl) { add("inoperative id=" + cl->get_server_id()); });
        c.hook_on_disconnected_callback([this](Client* cl) { add("disconnected id=" + cl->get_server_id()); });
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

// Shares one certificate across the whole suite and gives each test a fresh adapter, client
// console capture and journal.
class ClientTest : public ::testing::Test {
protected:
    // Creating the certificate files once per suite keeps every test from paying that cost.
    static void SetUpTestSuite() { cert = std::make_unique<brisq::test::certificate>(); }
    static void TearDownTestSuite() { cert.reset(); }

    // Every adapter identifies itself as "AdptrA01", version "7.7.7", unit 42, and tests assert
    // these exact values. Calling this again destroys the previous adapter, so a client connected
    // to it loses its link.
    SimulatedAdapter& start_adapter(SimulatedAdapter::Mode mode = SimulatedAdapter::Mode::normal) {
        SimulatedAdapter::Options o;
        o.chain_file = cert->chain_file();
        o.key_file = cert->key_file();
        o.mode = mode;
        o.id = "AdptrA01";
        o.version = "7.7.7";
        o.unit_id = 42;
        adapter = std::make_unique<SimulatedAdapter>(o);
        return *adapter;
    }
    // A negative port means "use the running adapter's port", so an adapter must exist before a
    // client is made with the default. The last two arguments become the handshake's fourth and
    // fifth items.
    std::unique_ptr<Client> make_client(std::string const& host = "127.0.0.1", int port = -1) {
        return std::make_unique<Client>(brisq::application::CORE, "A", host, port < 0 ? adapter->port() : port,
                                        "CoreId01", "", "secret");
    }
    // Operative is the final state of a handshake, so this returns only after the adapter's
    // IPN_Ready has arrived, or when wait_until gives up.
    bool handshake_done(Client& c) { return wait_until([&] { return c.is_operative(); }); }

    ConsoleText console;  // declared first: outlives every client and adapter below
    Journal journal;
    std::unique_ptr<SimulatedAdapter> adapter;
    static std::unique_ptr<brisq::test::certificate> cert;
};

// Out-of-class definition of the static suite member.
std::unique_ptr<brisq::test::certificate> ClientTest::cert;

}  // namespace

// An empty host, as in case "B", or port 0, as in case "C", disables the slot. run() reports an
// error and starts no threads.
TEST_F(ClientTest, DisabledSlotStartsNothing) {
    struct Case {
        std::string name, host;
        int port;
    };
    // Each case uses its own slot name, so the console check for case "C" cannot be satisfied by
    // text left from case "B".
    for (auto const& c : std::vector<Case>{{"B", "", 9000}, {"C", "127.0.0.1", 0}}) {
        Client client(brisq::application::CORE, c.name, c.host, c.port, "CoreId01", "", "");
        client.run();
        EXPECT_TRUE(console.contains("ERROR"));
        EXPECT_TRUE(console.contains("Invalid IPN host or port, IPN Client [" + c.name + "] disabled"));
        EXPECT_FALSE(client.is_running());
        auto const before = console.text();
        client.stop(false);
        EXPECT_EQ(console.text(), before);  // stop of a client that never ran says nothing
    }
}

// no_ready mode makes the adapter send its own handshake but hold back IPN_Ready until the test
// calls send_ready.
TEST_F(ClientTest, HandshakeMakesTheClientOperativeOnlyOnTheAdaptersReady) {
    auto& sim = start_adapter(SimulatedAdapter::Mode::no_ready);
    auto client = make_client();
    journal.hook(*client);
    client->run();

    auto hello = sim.wait_for_frame(ev::IPN_Handshake::TOPIC);
    ASSERT_TRUE(hello);
    // The test expects the application as "2", then the id, the version, a single space for the
    // empty sixth constructor argument, and the secret, each separated by US.
    EXPECT_EQ(hello->payload, "2" + US + "CoreId01" + US + brisq::version::as_string() + US + " " + US + "secret");
    // The adapter's own handshake is answered at once with IPN_Ready ...
    ASSERT_TRUE(sim.wait_for_frame(ev::IPN_Ready::TOPIC));
    EXPECT_TRUE(client->is_connected());
    EXPECT_EQ(client->get_server_id(), "AdptrA01");
    EXPECT_EQ(client->get_server_version(), "7.7.7");
    EXPECT_EQ(client->get_server_application(), 3);
    EXPECT_TRUE(console.contains("IPN Server 127.0.0.1:" + std::to_string(sim.port()) +
                                 " reported verion \"7.7.7\" and identified as instance \"AdptrA01\""));
    EXPECT_TRUE(console.contains("IPN Client A is connected to 127.0.0.1:" + std::to_string(sim.port())));
    // ... but only the adapter's IPN_Ready makes the link operative.
    EXPECT_FALSE(client->is_operative());
    // Connected has fired but operative has not, since no IPN_Ready has arrived yet.
    EXPECT_EQ(journal.get(), std::vector<std::string>{"connected"});

    sim.send_ready();
    ASSERT_TRUE(handshake_done(*client));
    // The unit id, device, os and comment are only checked after operative, which is when the test
    // expects them to be filled in.
    EXPECT_EQ(client->get_server_unit_id(), 42);
    EXPECT_EQ(client->get_server_device(), "sim-device");
    EXPECT_EQ(client->get_server_os(), "sim-os");
    EXPECT_EQ(client->get_server_comment(), "simulated adapter");

    // A second IPN_Ready changes nothing; the frame after it proves it was read.
    std::atomic<bool> marker{false};
    client->subscribe(100, [&](Client*, std::shared_ptr<RawEvent> const&) { marker = true; });
    sim.send_ready();
    sim.send(frame(100, "after"));
    ASSERT_TRUE(wait_until([&] { return marker.load(); }));
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"connected", "operative"}));
}

// In silent mode the adapter never sends its handshake, so the client stays connected but never
// operative, and the server id stays empty.
TEST_F(ClientTest, AdapterThatNeverAnswersNeverMakesTheLinkOperative) {
    auto& sim = start_adapter(SimulatedAdapter::Mode::silent);
    auto client = make_client();
    std::atomic<bool> got{false};
    client->subscribe(100, [&](Client*, std::shared_ptr<RawEvent> const&) { got = true; });
    client->run();
    ASSERT_TRUE(sim.wait_for_frame(ev::IPN_Handshake::TOPIC));
    sim.send(frame(100, "x"));  // frames flow, the handshake never completes
    // Receiving topic 100 shows that subscribed frames are dispatched even before the handshake
    // completes.
    ASSERT_TRUE(wait_until([&] { return got.load(); }));
    EXPECT_TRUE(client->is_connected());
    EXPECT_FALSE(client->is_operative());
    EXPECT_EQ(client->get_server_id(), "");
}

// Two handlers on topic 100 must both run for each frame, in subscription order, and frames must
// run in the order sent. So frame i yields "h1:i" and then "h2:i".
TEST_F(ClientTest, FramesFlowInOrderBothWaysToEverySubscriberOfTheirTopic) {
    auto& sim = start_adapter();
    auto client = make_client();
    Journal calls;
    client->subscribe(100, [&](Client*, std::shared_ptr<RawEvent> const& f) { calls.add("h1:" + f->payload); });
    client->subscribe(100, [&](Client*, std::shared_ptr<RawEvent> const& f) { calls.add("h2:" + f->payload); });
    client->subscribe(ev::IPN_Ready::TOPIC, [&](Client*, auto const&) { calls.add("ready reached a handler"); });
    client->subscribe(3, [&](Client*, std::shared_ptr<RawEvent> const& f) { calls.add("t3:" + f->payload); });
    client->run();
    ASSERT_TRUE(handshake_done(*client));

    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i) {
        sim.send(frame(100, std::to_string(i)));
        expected.push_back("h1:" + std::to_string(i));
        expected.push_back("h2:" + std::to_string(i));
    }
    // IPN_Ready is sent between the topic-100 frames and the topic-3 frame. The test expects it to
    // add nothing to the list.
    sim.send_ready();
    sim.send(frame(3, "three"));
    expected.push_back("t3:three");
    ASSERT_TRUE(wait_until([&] { return calls.size() >= expected.size(); }));
    EXPECT_EQ(calls.get(), expected);

    // Outgoing frames must also keep their order: the adapter's copy of topic 200 has payload i at
    // index i.
    for (int i = 0; i < 50; ++i) client->notify(frame(200, std::to_string(i)));
    ASSERT_TRUE(sim.wait_for_frame(200, 50));
    auto const sent = sim.frames(200);
    ASSERT_EQ(sent.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(sent[i]->payload, std::to_string(i));
}

// The subscription to 100 made before run is not announced. The two made while connected produce
// exactly two IPN_Subscribe frames.
TEST_F(ClientTest, OnlySubscriptionsMadeWhileConnectedAreAnnounced) {
    auto& sim = start_adapter();
    auto client = make_client();
    client->subscribe(100, [](Client*, auto const&) {});
    client->run();
    ASSERT_TRUE(handshake_done(*client));
    client->subscribe(120, [](Client*, auto const&) {});
    // std::set iterates in ascending order, so {300, 250} is announced as "250" US "300".
    client->subscribe(std::set<std::uint16_t>{300, 250}, [](Client*, auto const&) {});
    ASSERT_TRUE(sim.wait_for_frame(ev::IPN_Subscribe::TOPIC, 2));
    auto const announced = sim.frames(ev::IPN_Subscribe::TOPIC);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0]->payload, "120");
    EXPECT_EQ(announced[1]->payload, "250" + US + "300");
}

// The notify before run and the one while down must both be dropped. Only "after" reaches the
// adapter, as the single frame on topic 200.
TEST_F(ClientTest, DroppedConnectionIsReopenedWithinAboutASecondAndHandshakenAgain) {
    auto& sim = start_adapter();
    auto client = make_client();
    journal.hook(*client);
    client->notify(frame(200, "before run"));
    client->run();
    ASSERT_TRUE(handshake_done(*client));

    // Closes the adapter's side of the connection. The adapter keeps listening, so the client can
    // reconnect to the same port.
    sim.drop();
    // The flag drops before the hooks run: the disconnected hook is the last step to wait for.
    ASSERT_TRUE(wait_until([&] { return !client->is_connected() && journal.size() >= 4; }));
    // Inoperative first, then the server's identity is cleared, then disconnected.
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"connected", "operative", "inoperative id=AdptrA01",
                                                       "disconnected id="}));
    EXPECT_TRUE(console.contains("IPN Client A is disconnected from 127.0.0.1:" + std::to_string(sim.port())));
    client->notify(frame(200, "while down"));

    // Five seconds allows the roughly one-second retry delay plus a full handshake.
    ASSERT_TRUE(wait_until([&] { return client->is_operative(); }, std::chrono::seconds(5)));
    EXPECT_EQ(sim.accepted_count(), 2u);
    EXPECT_EQ(sim.count(ev::IPN_Handshake::TOPIC), 2u);
    EXPECT_EQ(client->get_server_id(), "AdptrA01");
    // Six entries means the reconnect added one connected and one operative after the four from
    // the drop.
    EXPECT_EQ(journal.size(), 6u);

    client->notify(frame(200, "after"));
    ASSERT_TRUE(sim.wait_for_frame(200));
    auto const sent = sim.frames(200);
    ASSERT_EQ(sent.size(), 1u);  // frames queued while not connected are gone
    EXPECT_EQ(sent[0]->payload, "after");
}

// A venue that drops while the process has no descriptor left: each attempt to reach it fails
// before it starts (the attempt's loop cannot be made), which is said once; the client stays
// ready and is back with the venue as soon as descriptors are free again.
TEST_F(ClientTest, AConnectThatFailsForWantOfDescriptorsIsTriedAgainUntilItSucceeds) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour sanitizer built in with it looks at a type through a pipe the first
    // time it meets it: with no descriptor left it reports the attempt's own exception as a broken
    // object. The thread sanitizer's build runs this.
    GTEST_SKIP() << "the sanitizer's type check needs descriptors of its own";
#endif
    // Drops the link and takes every free descriptor, so each reconnect attempt fails before it
    // starts. It then checks that the error appears only once and that the client recovers after
    // the descriptors are freed.
    auto& sim = start_adapter();
    auto client = make_client();
    client->run();
    ASSERT_TRUE(handshake_done(*client));
    sim.drop();
    ASSERT_TRUE(wait_until([&] { return !client->is_connected(); }));

    // The limit brought down to what is open now, and the rest taken.
    ::rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    auto const open = brisq::descriptors::open_count();
    ASSERT_TRUE(open);
    ::rlimit low = before;
    // The margin of 16 is then used up by the loop below. The new limit only needs to be at least
    // the current open count for setrlimit to accept it.
    low.rlim_cur = *open + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    // Opens /dev/null until open fails, which leaves no descriptor free for the client's next
    // attempt.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    // Console length before starvation, so only text written from here on is searched.
    auto const said = console.text().size();
    auto const attempts = [&] { return brisq::test::occurrences(console.text().substr(said), "Connect procedure initiated"); };
    // Three "Connect procedure initiated" lines show the client keeps retrying after failures
    // rather than giving up.
    bool const retried = wait_until([&] { return attempts() >= 3; });
    // Descriptors and the limit are restored before any ASSERT, because a failing ASSERT returns
    // at once and would leave the process without descriptors.
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_TRUE(retried) << console.text().substr(said);
    EXPECT_FALSE(client->is_operative());
    auto const during = brisq::test::fold_console(console.text().substr(said));
    // The failure text is searched after folding the console output. The test expects it to appear
    // once, no matter how many attempts failed.
    EXPECT_EQ(brisq::test::occurrences(during, "Too many open files"), 1u) << during;

    ASSERT_TRUE(wait_until([&] { return client->is_operative(); }, std::chrono::seconds(5)))
        << console.text().substr(said);
    // A second accepted connection means the client reconnected as soon as descriptors were free.
    EXPECT_EQ(sim.accepted_count(), 2u);
}

// A handler that cannot decode its frame (here: a handshake with too few items) throws;
// the dispatcher reports it and goes on with the next frame.
TEST_F(ClientTest, HandlerFailureIsReportedAndDispatchGoesOn) {
    // The first handler throws for "short" and "std". The second handler still runs for both
    // frames, so one handler's failure neither skips the other handlers of that frame nor stops
    // later frames.
    auto& sim = start_adapter();
    auto client = make_client();
    Journal calls;
    client->subscribe(100, [&](Client*, std::shared_ptr<RawEvent> const& f) {
        // "short" has too few items to decode as a handshake, so this constructor throws the
        // library's own exception type.
        if (f->payload == "short") ev::IPN_Handshake{f};
        if (f->payload == "std") throw std::runtime_error("plain failure");
        calls.add(f->payload);
    });
    client->subscribe(100, [&](Client*, std::shared_ptr<RawEvent> const& f) { calls.add("second:" + f->payload); });
    client->run();
    ASSERT_TRUE(handshake_done(*client));
    sim.send(frame(100, "short"));
    sim.send(frame(100, "std"));
    sim.send(frame(100, "fine"));
    ASSERT_TRUE(wait_until([&] { return calls.size() == 4; }));
    // The expected order shows each frame's handlers complete before the next frame is dispatched.
    EXPECT_EQ(calls.get(), (std::vector<std::string>{"second:short", "second:std", "fine", "second:fine"}));
    EXPECT_TRUE(console.contains("brisq::ipn::Client::dispatch()"));
    EXPECT_TRUE(console.contains("plain failure"));
    EXPECT_TRUE(client->is_operative());
}

// Frames the client cannot parse end the connection. The cases are too few handshake items, a
// non-numeric topic, and a frame with no field separator. The client must reconnect, handshake
// again and become operative.
TEST_F(ClientTest, UnreadableFrameFromTheAdapterEndsTheConnectionAndTheClientComesBack) {
    for (std::string const& bad : {"@1" + FS + "3" + US + "only two", "@x" + FS + "payload", std::string("@12")}) {
        SCOPED_TRACE(bad);
        // Each iteration replaces the adapter. The previous client was already destroyed at the
        // end of the last iteration, so it never sees the old adapter go away.
        auto& sim = start_adapter();
        auto client = make_client();
        client->run();
        ASSERT_TRUE(handshake_done(*client));
        sim.send(bad);
        // accepted_count of 2 means exactly one reconnection after the bad frame.
        ASSERT_TRUE(wait_until([&] { return sim.accepted_count() == 2 && client->is_operative(); },
                               std::chrono::seconds(5)));
        EXPECT_TRUE(console.contains("brisq::ipn::WebSocketClient::ioc_thread()"));
    }
}

// A bus frame is "#", the message type, then sender, payload and source separated by FS. The test
// expects it published on the bus with the adapter's host, port, id and unit id attached.
TEST_F(ClientTest, BusFramesArePublishedTaggedWithTheAdapter) {
    struct Seen {
        std::mutex mutex;
        std::vector<brisq::messaging::raw_event> events;
    };
    // The subscriber lambda holds its own reference to seen, so the bus can still call it after
    // this test returns.
    auto seen = std::make_shared<Seen>();  // the bus may outlive this test
    auto pipe = brisq::messaging::evloop::register_pipe();
    pipe->subscribe(brisq::messaging::mt{4242}, [seen](std::shared_ptr<const brisq::messaging::raw_event> const& e) {
        std::lock_guard lock(seen->mutex);
        seen->events.push_back(*e);
    });
    auto count = [seen] {
        std::lock_guard lock(seen->mutex);
        return seen->events.size();
    };

    auto& sim = start_adapter(SimulatedAdapter::Mode::silent);
    auto client = make_client();
    client->run();
    ASSERT_TRUE(sim.wait_for_frame(ev::IPN_Handshake::TOPIC));
    // Before the adapter has named itself: no origin, unit id still 0.
    sim.send("#4242" + FS + "snd" + FS + "early" + FS + "src");
    ASSERT_TRUE(wait_until([&] { return count() == 1; }));
    // The adapter names itself "AdptrB02" and then unit 9. The next bus frame must carry both
    // values.
    sim.send(ev::IPN_Handshake(3, "AdptrB02", "1.0", "", ""));
    sim.send(ev::IPN_UnitID(9));
    sim.send("#4242" + FS + "snd" + FS + "late" + FS + "src");
    ASSERT_TRUE(wait_until([&] { return count() == 2; }));
    // Stops the pipe before the events are read, so nothing is appended while the assertions run.
    pipe->stop();

    std::lock_guard lock(seen->mutex);
    auto const& early = seen->events[0];
    EXPECT_EQ(early.payload, "early");
    EXPECT_EQ(early.sender, "snd");
    EXPECT_EQ(early.source, "src");
    EXPECT_EQ(early.peer, "");
    EXPECT_EQ(early.peer_unit_id, 0);
    EXPECT_EQ(early.peer_host, "127.0.0.1");
    EXPECT_EQ(early.peer_port, sim.port());
    auto const& late = seen->events[1];
    EXPECT_EQ(late.payload, "late");
    EXPECT_EQ(late.peer, "AdptrB02");
    EXPECT_EQ(late.peer_unit_id, 9);
}

// Ill-formed sequences of every kind a faulty adapter may send, and how each is repaired.
std::string const bad_utf8 = "<\xff\xfe|\xc3\x28|\x80|\xc0\xaf>";
std::string const repaired_utf8 = "<\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD(|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD>";

// A binary message is taken as a text: with valid UTF-8 as today, without it refused alone,
// reaching no handler, no bus and no handshake value, while the link stays up.
TEST_F(ClientTest, ABinaryMessageCountsOnlyWhenItHoldsValidUtf8) {
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> payloads;
    };
    auto seen = std::make_shared<Seen>();  // the bus may outlive this test
    auto pipe = brisq::messaging::evloop::register_pipe();
    pipe->subscribe(brisq::messaging::mt{4243}, [seen](std::shared_ptr<const brisq::messaging::raw_event> const& e) {
        std::lock_guard lock(seen->mutex);
        seen->payloads.push_back(e->payload);
    });
    auto bus = [seen] {
        std::lock_guard lock(seen->mutex);
        return seen->payloads;
    };

    auto& sim = start_adapter();
    auto client = make_client();
    Journal handled;
    client->subscribe(100, [&](Client*, std::shared_ptr<RawEvent> const& f) { handled.add(f->payload); });
    client->run();
    ASSERT_TRUE(handshake_done(*client));
    std::string const bus_frame = "#4243" + FS + "snd" + FS;
    std::vector<std::string> const refused{
        frame(100, "order " + bad_utf8)->dump(),
        bus_frame + bad_utf8 + FS + "src",
        ev::IPN_Comment(bad_utf8).raw_event()->dump(),
        frame(100, "\xC3")->dump(),  // cut inside a sequence at the very end
    };
    for (auto const& bytes : refused) sim.send_binary(bytes);
    sim.send_binary(frame(100, "caf\xC3\xA9 binary")->dump());
    sim.send_binary(bus_frame + "binary" + FS + "src");
    sim.send(frame(100, "text"));
    sim.send(bus_frame + "text" + FS + "src");
    // Two handled frames and two bus events can only be the four valid messages, since the refused
    // ones must add none.
    ASSERT_TRUE(wait_until([&] { return handled.size() == 2 && bus().size() == 2; }));
    pipe->stop();

    EXPECT_EQ(handled.get(), (std::vector<std::string>{"caf\xC3\xA9 binary", "text"}));
    EXPECT_EQ(bus(), (std::vector<std::string>{"binary", "text"}));
    // The refused IPN_Comment must not overwrite the comment set by the adapter's handshake.
    EXPECT_EQ(client->get_server_comment(), "simulated adapter");
    EXPECT_TRUE(client->is_operative());
    // One accepted connection means no refusal dropped the link.
    EXPECT_EQ(sim.accepted_count(), 1u);
    EXPECT_EQ(console.count("refused: not valid UTF-8"), refused.size()) << console.text();
    EXPECT_TRUE(console.contains("ERROR brisq::ipn::WebSocketClient::on_read()")) << console.text();
    EXPECT_TRUE(console.contains("Binary message of " + std::to_string(refused[0].size()) + " bytes from <127.0.0.1/:" +
                                 std::to_string(sim.port()) + "> refused: not valid UTF-8 at byte 12"))
        << console.text();
}

// What the core sends an adapter is valid UTF-8 whatever a text holds: the adapter's stream
// would fail the connection on anything else.
TEST_F(ClientTest, WhatTheClientSendsIsValidUtf8) {
    auto& sim = start_adapter();
    auto client = make_client();
    client->run();
    ASSERT_TRUE(handshake_done(*client));
    client->notify(frame(200, "set " + bad_utf8));
    client->send(frame(200, "caf\xC3\xA9"));
    // The dumped string ends in a cut sequence of three bytes. The test expects one more
    // replacement in its place.
    client->send(frame(200, bad_utf8 + "\xF0\x9F\x98")->dump());
    ASSERT_TRUE(sim.wait_for_frame(200, 3));
    std::vector<std::string> payloads;
    for (auto const& f : sim.frames(200)) payloads.push_back(f->payload);
    EXPECT_EQ(payloads,
              (std::vector<std::string>{"set " + repaired_utf8, "caf\xC3\xA9", repaired_utf8 + "\xEF\xBF\xBD"}));
    // A single accepted connection shows the adapter's stream never failed on what the client
    // sent.
    EXPECT_EQ(sim.accepted_count(), 1u);
    EXPECT_TRUE(client->is_operative());
}

// stop(false) must return within five seconds in three states: while the TLS handshake stalls,
// while connected, and after the adapter is destroyed.
TEST_F(ClientTest, StopReturnsPromptlyInEveryStateOfTheLink) {
    enum class When { connecting, connected, peer_gone };
    for (When when : {When::connecting, When::connected, When::peer_gone}) {
        SCOPED_TRACE(static_cast<int>(when));
        // stall_tls keeps the link from ever being connected, so the first case waits for
        // !is_connected rather than the handshake.
        start_adapter(when == When::connecting ? SimulatedAdapter::Mode::stall_tls : SimulatedAdapter::Mode::normal);
        auto client = make_client();
        client->run();
        if (when == When::connecting) {
            ASSERT_TRUE(wait_until([&] { return !client->is_connected(); }));
        } else {
            ASSERT_TRUE(handshake_done(*client));
        }
        if (when == When::peer_gone) {
            // Destroys the adapter outright, so the client is left without a peer to reconnect to.
            adapter.reset();
            ASSERT_TRUE(wait_until([&] { return !client->is_connected(); }));
        }

        std::atomic<bool> stopped{false};
        // Calling stop on another thread lets the test time it with wait_until, instead of
        // blocking on it directly.
        std::thread stopper([&] {
            client->stop(false);
            stopped = true;
        });
        bool const prompt = wait_until([&] { return stopped.load(); }, std::chrono::seconds(5));
        stopper.join();
        EXPECT_TRUE(prompt);
        EXPECT_FALSE(client->is_running());
        EXPECT_FALSE(client->is_connected());
        EXPECT_TRUE(console.contains("[brisq::ipn::Client[A]::stop()] IPN client stopped"));
        // Only when the adapter still exists, meaning the peer_gone case did not reset it. Its
        // connection count must reach zero, showing the client closed its side.
        if (adapter) {
            EXPECT_TRUE(wait_until([&] { return adapter->connection_count() == 0; }));
        }
        // Destroys this client before the next iteration's start_adapter replaces the adapter it
        // was connected to.
        client.reset();
    }
}

// The asynchronous stop followed by wait_until_stopped must leave the client able to run again.
// The second run must connect anew, so the adapter counts two accepted connections.
TEST_F(ClientTest, AsyncStopThenWaitAndRunAgain) {
    auto& sim = start_adapter();
    auto client = make_client();
    journal.hook(*client);
    client->run();
    client->run();  // no second set of threads
    ASSERT_TRUE(handshake_done(*client));
    client->stop(true);
    client->wait_until_stopped();
    EXPECT_FALSE(client->is_connected());
    EXPECT_FALSE(client->is_running());

    client->run();
    ASSERT_TRUE(handshake_done(*client));
    EXPECT_EQ(sim.accepted_count(), 2u);
    // Destroyed while running: the destructor stops and joins.
    client.reset();
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"connected", "operative", "inoperative id=AdptrA01",
                                                       "disconnected id=", "connected", "operative",
                                                       "inoperative id=AdptrA01", "disconnected id="}));
}

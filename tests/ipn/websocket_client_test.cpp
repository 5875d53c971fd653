#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.hpp"
#include "ipn/websocket_client.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"
#include "tests/support/wait.hpp"

using brisq::ipn::WebSocketClient;
using brisq::test::ConsoleText;
using brisq::test::SimulatedAdapter;
using brisq::test::wait_until;

// Named: the fixture is the base of the tests' own classes.
namespace websocket_client_test {

// What the transport's owner sees.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<std::string> close_reasons;
    std::atomic<int> opened{0};

    void attach(WebSocketClient& c) {
        c.on_opened_callback = [this](WebSocketClient*) { ++opened; };
        c.on_closed_callback = [this](WebSocketClient*, std::string const& reason) {
            std::lock_guard lock(mutex);
            close_reasons.push_back(reason);
        };
        c.on_message_callback = [this](WebSocketClient*, std::string_view text) {
            std::lock_guard lock(mutex);
            messages.emplace_back(text);
        };
    }
    std::vector<std::string> get_messages() {
        std::lock_guard lock(mutex);
        return messages;
    }
    std::size_t closes() {
        std::lock_guard lock(mutex);
        return close_reasons.size();
    }
    std::string last_reason() {
        std::lock_guard lock(mutex);
        return close_reasons.empty() ? "<none>" : close_reasons.back();
    }
};

class WebSocketClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cert = std::make_unique<brisq::test::certificate>(); }
    static void TearDownTestSuite() { cert.reset(); }

    std::unique_ptr<SimulatedAdapter> make_server(SimulatedAdapter::Mode mode = SimulatedAdapter::Mode::silent) {
        SimulatedAdapter::Options o;
        o.chain_file = cert->chain_file();
        o.key_file = cert->key_file();
        o.mode = mode;
        return std::make_unique<SimulatedAdapter>(o);
    }
    static std::string address(std::string const& host, std::uint16_t port) {
        return "https://" + host + ":" + std::to_string(port) + "/";
    }
    // Connects and waits until the WebSocket is open.
    static void open(WebSocketClient& c, Recorder& r) {
        int const before = r.opened.load();
        c.connect();
        ASSERT_TRUE(wait_until([&] { return r.opened.load() > before; }));
        ASSERT_EQ(c.get_state(), WebSocketClient::State::connected);
    }

    static std::unique_ptr<brisq::test::certificate> cert;
    ConsoleText console;
};

std::unique_ptr<brisq::test::certificate> WebSocketClientTest::cert;

}  // namespace websocket_client_test

using namespace websocket_client_test;

TEST(WebSocketClientAddress, SplitsHostPathAndPort) {
    struct Case {
        std::string address, host, path, port;
    };
    std::vector<Case> const cases{
        {"https://h:1/", "h", "/", "1"},
        {"https://h/", "h", "/", "443"},
        {"", "", "", "443"},
        {"wss://adapter.example:8443/ipn", "adapter.example", "/ipn", "8443"},
        // IP literals are kept: they are resolved and connected like names.
        {"https://127.0.0.1:9000/", "127.0.0.1", "/", "9000"},
        {"https://[::1]:9000/", "::1", "/", "9000"},
    };
    for (auto const& c : cases) {
        WebSocketClient client(c.address);
        EXPECT_EQ(client.get_host(), c.host) << c.address;
        EXPECT_EQ(client.get_path(), c.path) << c.address;
        EXPECT_EQ(client.get_port(), c.port) << c.address;
        EXPECT_EQ(client.get_state(), WebSocketClient::State::idle);
    }
    EXPECT_ANY_THROW(WebSocketClient("https://[::1/"));
}

// The fault this guards against: an IP literal as host left the server name empty and
// every attempt failed before it was made.
TEST_F(WebSocketClientTest, ConnectsByIpLiteralAndByNameToASelfSignedServerAndMovesTextsInOrder) {
    auto server = make_server();
    for (std::string const host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        Recorder r;  // outlives the client, whose last callbacks it receives
        WebSocketClient client(address(host, server->port()));
        r.attach(client);
        open(client, r);
        EXPECT_TRUE(console.contains("[WebSocketClient] Connection to WebSocket Server <" + host + "/> at port <" +
                                     std::to_string(server->port()) + "> established successfully"));

        server->clear_received();
        for (auto const* t : {"one", "two", "three"}) client.send(std::string(t));
        ASSERT_TRUE(wait_until([&] { return server->received().size() == 3; }));
        EXPECT_EQ(server->received(), (std::vector<std::string>{"one", "two", "three"}));

        for (auto const* t : {"a", "b", "c"}) server->send(std::string(t));
        ASSERT_TRUE(wait_until([&] { return r.get_messages().size() == 3; }));
        EXPECT_EQ(r.get_messages(), (std::vector<std::string>{"a", "b", "c"}));

        client.disconnect("");
        ASSERT_TRUE(wait_until([&] { return r.closes() == 1; }));
    }
}

TEST_F(WebSocketClientTest, ConnectOutsideIdleAndSendBeforeOpenDoNothing) {
    auto server = make_server(SimulatedAdapter::Mode::stall_tls);
    Recorder r;
    WebSocketClient client(address("127.0.0.1", server->port()));
    r.attach(client);
    client.send(std::string("too early"));
    client.connect();
    EXPECT_EQ(client.get_state(), WebSocketClient::State::connecting);
    EXPECT_FALSE(client.is_ready());
    client.connect();  // no second attempt
    client.send(std::string("still too early"));
    client.shutdown();
    EXPECT_EQ(client.get_state(), WebSocketClient::State::idle);
    EXPECT_TRUE(client.is_ready());
    EXPECT_EQ(r.closes(), 1u);
    EXPECT_EQ(r.opened.load(), 0);

    server->set_mode(SimulatedAdapter::Mode::silent);
    open(client, r);
    auto attempts = [&] {
        std::string const text = console.text();
        std::string const line = "Connect procedure initiated";
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(attempts(), 2u);
    client.connect();
    EXPECT_EQ(attempts(), 2u);
    EXPECT_EQ(client.get_state(), WebSocketClient::State::connected);
    client.send(std::string("now"));
    ASSERT_TRUE(wait_until([&] { return server->received().size() == 1; }));
    EXPECT_EQ(server->received().front(), "now");
    EXPECT_EQ(server->accepted_count(), 1u);
}

TEST_F(WebSocketClientTest, CloseReasons) {
    auto server = make_server();
    Recorder r;
    WebSocketClient client(address("127.0.0.1", server->port()));
    r.attach(client);

    // Our own disconnect with a reason: closing handshake, the reason reaches the owner.
    open(client, r);
    client.disconnect("maintenance");
    ASSERT_TRUE(wait_until([&] { return client.is_ready() && r.closes() == 1; }));
    EXPECT_EQ(r.last_reason(), "maintenance");
    EXPECT_EQ(client.get_state(), WebSocketClient::State::idle);
    EXPECT_TRUE(console.contains("[WebSocketClient] Connection to WebSocket Server <127.0.0.1/:" +
                                 std::to_string(server->port()) + "> is down: maintenance"));

    // Without a reason of our own.
    open(client, r);
    client.disconnect("");
    ASSERT_TRUE(wait_until([&] { return client.is_ready() && r.closes() == 2; }));
    EXPECT_EQ(r.last_reason(), "Normally closed by client");

    // The server closes normally. The client may see the connection open before the server
    // has filed it, and a server that acts on its connections must have it first.
    open(client, r);
    ASSERT_TRUE(wait_until([&] { return server->accepted_count() == 3; }));
    server->close();
    ASSERT_TRUE(wait_until([&] { return client.is_ready() && r.closes() == 3; }));
    EXPECT_EQ(r.last_reason(), "Normally closed by server");

    // The server vanishes: some transport error, never an empty reason.
    open(client, r);
    ASSERT_TRUE(wait_until([&] { return server->accepted_count() == 4; }));
    server->drop();
    ASSERT_TRUE(wait_until([&] { return client.is_ready() && r.closes() == 4; }));
    EXPECT_NE(r.last_reason(), "");
    EXPECT_EQ(client.get_state(), WebSocketClient::State::idle);

    // Disconnect while idle: nothing, and its reason is not kept.
    client.disconnect("ignored");
    EXPECT_EQ(client.get_state(), WebSocketClient::State::idle);
    EXPECT_NE(client.get_close_reason(), "ignored");
}

// A server that says nothing but answers pings keeps its connection; one that answers
// nothing is dropped after the 5 s idle time-out, as a normal close by the server.
TEST_F(WebSocketClientTest, IdleTimeOutDropsOnlyAServerThatAnswersNoPing) {
    auto quiet = make_server(SimulatedAdapter::Mode::silent);
    auto deaf = make_server(SimulatedAdapter::Mode::deaf);
    Recorder quiet_r, deaf_r;
    WebSocketClient quiet_c(address("127.0.0.1", quiet->port()));
    WebSocketClient deaf_c(address("127.0.0.1", deaf->port()));
    quiet_r.attach(quiet_c);
    deaf_r.attach(deaf_c);
    open(quiet_c, quiet_r);  // first, so that its own time-out has passed when the other's has
    open(deaf_c, deaf_r);
    ASSERT_TRUE(wait_until([&] { return deaf_c.is_ready() && deaf_r.closes() == 1; }, std::chrono::seconds(15)));
    EXPECT_EQ(deaf_r.last_reason(), "Normally closed by server");
    EXPECT_EQ(quiet_c.get_state(), WebSocketClient::State::connected);
    EXPECT_EQ(quiet_r.closes(), 0u);
    quiet_c.shutdown();
}

// Bytes arriving are activity, whole messages or not: a message that takes several idle
// time-outs to come in over a slow line, from a peer that answers no ping meanwhile, is not
// cut, while a peer that sends nothing at all still is.
TEST_F(WebSocketClientTest, AMessageArrivingSlowlyKeepsTheConnectionWhereSilenceDoesNot) {
    constexpr auto idle = std::chrono::milliseconds(1500);
    auto slow = make_server(SimulatedAdapter::Mode::deaf);
    auto deaf = make_server(SimulatedAdapter::Mode::deaf);
    Recorder slow_r, deaf_r;
    WebSocketClient slow_c(address("127.0.0.1", slow->port()));
    WebSocketClient deaf_c(address("127.0.0.1", deaf->port()));
    slow_c.set_idle_timeout(idle);
    deaf_c.set_idle_timeout(idle);
    slow_r.attach(slow_c);
    deaf_r.attach(deaf_c);
    open(slow_c, slow_r);
    open(deaf_c, deaf_r);
    ASSERT_TRUE(wait_until([&] { return slow->connection_count() == 1 && deaf->connection_count() == 1; }));

    // 40 pieces 100 ms apart: about 4 s, more than twice the time-out.
    std::string const message(200000, 'x');
    slow->send_slowly(message, 40, std::chrono::milliseconds(100));
    ASSERT_TRUE(wait_until([&] { return deaf_r.closes() == 1; }));
    EXPECT_EQ(deaf_r.last_reason(), "Normally closed by server");
    ASSERT_TRUE(wait_until([&] { return !slow_r.get_messages().empty() || slow_r.closes() > 0; }));
    EXPECT_EQ(slow_r.closes(), 0u) << slow_r.last_reason();
    ASSERT_EQ(slow_r.get_messages().size(), 1u);
    EXPECT_EQ(slow_r.get_messages().front(), message);
    EXPECT_EQ(slow_c.get_state(), WebSocketClient::State::connected);

    // Silent from here on, it is cut in its turn.
    ASSERT_TRUE(wait_until([&] { return slow_r.closes() == 1; }));
    EXPECT_EQ(slow_r.last_reason(), "Normally closed by server");
}

TEST_F(WebSocketClientTest, UnreachableServerEndsTheAttemptWithTheConnectError) {
    std::uint16_t port = 0;
    {
        auto server = make_server();
        port = server->port();
    }  // nothing listens there any more
    Recorder r;
    WebSocketClient client(address("127.0.0.1", port));
    r.attach(client);
    client.connect();
    ASSERT_TRUE(wait_until([&] { return client.is_ready() && r.closes() == 1; }));
    EXPECT_EQ(r.opened.load(), 0);
    EXPECT_NE(r.last_reason(), "");
    EXPECT_TRUE(console.contains("ERROR brisq::ipn::WebSocketClient::on_connect()"));
}

TEST_F(WebSocketClientTest, EmptyHostFailsAtOnceInsteadOfConnectingToThisMachine) {
    Recorder r;
    WebSocketClient client("");
    r.attach(client);
    client.connect();
    ASSERT_TRUE(wait_until([&] { return client.is_ready() && r.closes() == 1; }));
    EXPECT_EQ(r.opened.load(), 0);
    EXPECT_TRUE(console.contains("ERROR brisq::ipn::WebSocketClient::run()"));
}

TEST_F(WebSocketClientTest, DisconnectDuringTheAttemptLetsItFinishButShutdownAbortsIt) {
    auto server = make_server(SimulatedAdapter::Mode::stall_tls);
    Recorder r;
    WebSocketClient client(address("127.0.0.1", server->port()));
    r.attach(client);
    client.connect();
    client.disconnect("bye");
    EXPECT_EQ(client.get_state(), WebSocketClient::State::disconnecting);
    EXPECT_FALSE(client.is_ready());  // the attempt goes on
    client.shutdown();
    EXPECT_TRUE(client.is_ready());
    EXPECT_EQ(r.closes(), 1u);
    EXPECT_EQ(r.last_reason(), "bye");
}

TEST_F(WebSocketClientTest, ReconnectClosesAndOpensAgain) {
    auto server = make_server();
    Recorder r;
    WebSocketClient client(address("127.0.0.1", server->port()));
    r.attach(client);
    open(client, r);
    client.reconnect(std::chrono::nanoseconds(0), "refresh");
    ASSERT_TRUE(wait_until([&] { return r.opened.load() == 2; }));
    EXPECT_EQ(r.last_reason(), "refresh");
    // The client may see the upgrade answer before the server's accept completion has run.
    EXPECT_TRUE(wait_until([&] { return server->accepted_count() == 2u; }));
    EXPECT_TRUE(console.contains("[WebSocketClient] Reconnect sequence finished"));
}

TEST_F(WebSocketClientTest, DestructionWhileConnectedOrConnectingJoinsItsThreads) {
    auto server = make_server();
    {
        Recorder r;
        WebSocketClient client(address("127.0.0.1", server->port()));
        r.attach(client);
        open(client, r);
        client.reconnect(std::chrono::hours(1), "long wait");
    }
    ASSERT_TRUE(wait_until([&] { return server->connection_count() == 0; }));
    server->set_mode(SimulatedAdapter::Mode::stall_tls);
    {
        WebSocketClient client(address("127.0.0.1", server->port()));
        client.connect();
    }
}

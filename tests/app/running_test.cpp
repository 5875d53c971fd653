// bq-core started for real against simulated adapters A and B, driven from outside.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/files.hpp"
#include "ipn/adapter_value_messages.hpp"
#include "ipn/handshake.hpp"
#include "messaging/raw_event.hpp"
#include "tests/app/sandbox.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::uint16_t core_port = 9443;  // the namespace is the test's own: every port is free

class RunningInstance : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips the test before the sandbox is made, so nothing is mounted or written when private
        // namespaces cannot be entered.
        BQ_REQUIRE_NAMESPACES();
        sandbox = std::make_unique<instance_sandbox>();
        // The first adapter is configured below as adapter A and the second as adapter B, so the
        // order of this list decides which journal line each one answers.
        for (auto const* id : {"SimAdptA", "SimAdptB"}) {
            SimulatedAdapter::Options options;
            options.chain_file = adapter_certificate.chain_file();
            options.key_file = adapter_certificate.key_file();
            options.id = id;
            adapters.push_back(std::make_unique<SimulatedAdapter>(options));
            // Once the core has handed over its settings, the adapter reports its exchange
            // operative, as a real one does after logging in.
            adapters.back()->on_frame(ipn::adapters::Set_CoreID::topic, [](SimulatedAdapter& adapter, auto const&) {
                // The reply is a raw frame: "@", the topic number, the event separator, then the
                // payload "1".
                adapter.send(std::string("@") + std::to_string(ipn::adapters::Broadcast_ExchangeOperative::topic) +
                             ipn::RawEvent::separator + "1");
            });
        }
        // The banner prints the address and device from here, and one test looks for this exact
        // pair.
        sandbox->write_main(R"({"address":"127.0.0.1","device":"test-box","os":"Linux"})");
        std::string const root = instance_sandbox::root;
        // This is the only file in the web application folder; the test of "/" expects its text as
        // the response body.
        sandbox->write(root + "webapp/velyx/2+X.html", "two plus x");
        // This file lies outside the web application, one level above an instance folder, so the
        // path tests have something real to reach for.
        sandbox->write(root + "secret.txt", "SECRET");
        // The adapter ports are only known once the simulated adapters exist, so the instance
        // configuration has to be written after the loop above.
        sandbox->write_instance("i1", json{{"port", core_port},
                                           {"comment", "end to end"},
                                           {"adapter_a_host", "127.0.0.1"},
                                           {"adapter_a_port", adapters[0]->port()},
                                           {"adapter_b_host", "127.0.0.1"},
                                           {"adapter_b_port", adapters[1]->port()}}
                                          .dump());
    }

    // Starts the core and waits until both adapters are journaled operative.
    std::unique_ptr<child_process> start_operative() {
        auto core = sandbox->start({"--run", "i1"});
        // Because of &&, B's line is only awaited once A's has appeared; both must show up within
        // the waits.
        bool const up = core->wait_for_output("Adapter [%A%] is {+operative+}") &&
                        core->wait_for_output("Adapter [%B%] is {+operative+}");
        EXPECT_TRUE(up) << core->output();
        // The adapters can be up before the core's own listener has opened.
        EXPECT_TRUE(wait_until([] {
            // Polls with real TLS 1.3 connections until one is accepted; the request itself is
            // only a vehicle for the connection.
            return tls_exchange(core_port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                TLS1_3_VERSION)
                .connected;
        })) << core->output();
        // The expectations above are non-fatal, so the process is returned even when startup went
        // wrong, and later checks report the failure together with the output.
        return core;
    }

    static std::string https(std::string const& method, std::string const& target, std::string const& body = "") {
        // "Connection: close" makes the server end the stream after one reply, so tls_exchange can
        // collect everything it sends.
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        // With an empty body, neither Content-Type nor Content-Length is sent, which is how the
        // "/register" test produces its "Empty request" answer.
        if (!body.empty()) request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        // Returns the raw response, status line and headers included, so callers check the status
        // with rfind at position 0.
        return tls_exchange(core_port, request, TLS1_3_VERSION).received;
    }

    static std::string body_of(std::string const& response) {
        auto const end = response.find("\r\n\r\n");
        // Everything after the first blank line is the body; a response without one, for example
        // nothing received, gives "".
        return end == std::string::npos ? "" : response.substr(end + 4);
    }

    // A dashboard that has completed its handshake; the core answers with IPN_Ready.
    static std::unique_ptr<dashboard_client> dashboard() {
        auto client = std::make_unique<dashboard_client>(core_port);
        // The order matters: the handshake comes first, the core answers with IPN_Ready, and only
        // then does the client send its own IPN_Ready.
        client->send(ipn::ev::IPN_Handshake(4, "dash0001", "1", "", "").raw_event()->dump());
        // This is an EXPECT and not an ASSERT, so a failed handshake still returns the client and
        // the caller's own wait then fails with context.
        EXPECT_TRUE(client->wait_for_message_starting(ipn::ev::IPN_Ready().raw_event()->dump()));
        client->send(ipn::ev::IPN_Ready().raw_event()->dump());
        return client;
    }

    static bool has_bus_frame(dashboard_client const& client, std::string const& prefix, std::string const& payload) {
        for (auto const& m : client.messages()) {
            // rfind with position 0 is a starts-with test; messages with any other prefix are
            // skipped without parsing.
            if (m.rfind(prefix, 0) != 0) continue;
            auto const record = messaging::raw_event(m, "");
            // The payload must match exactly, so "1" and "10" are different.
            if (record.payload == payload) return true;
        }
        // Returns false when nothing has arrived yet, which lets wait_until keep polling.
        return false;
    }

    std::string lock_file() const { return sandbox->instance_folder("i1") + "brisq.lock"; }

    // Members are built in declaration order, so the certificate exists before SetUp reads its
    // files, and they are destroyed in reverse: the sandbox goes before the adapters.
    certificate adapter_certificate;
    std::vector<std::unique_ptr<SimulatedAdapter>> adapters;
    std::unique_ptr<instance_sandbox> sandbox;
};

TEST_F(RunningInstance, StartsServesThePageAndAnswersADashboard) {
    auto core = start_operative();
    auto const out = core->output();
    EXPECT_NE(out.find("* 127.0.0.1" + std::string(46 - 9 - 8, ' ') + "test-box *\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Loading instance config file...\nRunning DB /etc/brisq-ng/i1/\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(sandbox->instance_folder("i1") + "brisq.db"));
    // While the core runs, the lock file holds the text "0"; read_file's result is compared as a
    // whole.
    EXPECT_EQ(app::read_file(lock_file()), "0");
    auto const calls = sandbox->sudo_calls();
    // ASSERT here, because calling front() on an empty vector would be undefined.
    ASSERT_FALSE(calls.empty());
    // The first privileged call opens the core's port, 9443, in the firewall.
    EXPECT_EQ(calls.front(), "iptables -A INPUT -p tcp --dport 9443 -j ACCEPT");

    auto const page = https("GET", "/");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("Server: Brisq IPN Server version "), std::string::npos);
    EXPECT_NE(page.find("Access-Control-Allow-Origin: *"), std::string::npos);
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);
    EXPECT_EQ(body_of(page), "two plus x");
    // The same request over TLS 1.2 must fail during the handshake, so the listener accepts TLS
    // 1.3 only.
    EXPECT_FALSE(tls_exchange(core_port, "GET / HTTP/1.1\r\n\r\n", TLS1_2_VERSION).handshake_error.empty());

    // After its IPN_Ready the modules send their state again, the operating mode among them.
    auto const client = dashboard();
    // On failure, the message count shows whether the dashboard got nothing at all or just not
    // this frame.
    EXPECT_TRUE(wait_until([&] { return has_bus_frame(*client, "#37\x1c", "2"); })) << client->message_count();
    client->close();
}

TEST_F(RunningInstance, PathsStayInTheWebApplicationAndRegistrationsRewriteTheConfiguration) {
    auto core = start_operative();
    // The encoded ".." segments try to leave the web folder to reach secret.txt and the instance
    // configuration; the third target encodes the slash instead.
    for (auto const* target : {"/%2e%2e/%2e%2e/secret.txt", "/%2e%2e/i1/configuration.json", "/..%2fsecret.txt"}) {
        auto const response = https("GET", target);
        EXPECT_EQ(response.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << target << "\n" << response;
        EXPECT_EQ(body_of(response), "Illegal request target");
    }
    // A missing file gives 404, and a POST to it gets an empty body.
    EXPECT_EQ(https("GET", "/absent.js").rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_EQ(body_of(https("POST", "/absent.js")), "");

    auto const configuration = sandbox->instance_folder("i1") + "configuration.json";
    auto const before = app::read_file(configuration);
    // No body is sent here, because https() adds no Content-Length when the body is empty.
    EXPECT_EQ(body_of(https("POST", "/register")), R"({"done":false,"message":"Empty request"})");
    EXPECT_EQ(body_of(https("POST", "/register", R"({"id":"x","host":"10.1.1.1","port":7000,"letter":"E"})")),
              R"({"done":false,"message":"Letter of symbol should be one of A, B, C or D"})");
    // The j delimiter is needed because the text contains )" right after reboot, which would end a
    // plain raw string early.
    EXPECT_EQ(body_of(https("POST", "/register", R"j({"id":"x","host":"$(reboot)","port":7000,"letter":"C"})j")),
              R"({"done":false,"message":"Host of application instance should be a host name or an IP address"})");
    // Refused registrations must leave the configuration byte for byte as it was.
    EXPECT_EQ(app::read_file(configuration), before);

    EXPECT_EQ(body_of(https("POST", "/register", R"({"id":"x","host":"10.1.1.3","port":7003,"letter":"C"})")),
              R"({"done":true})");
    // An unreadable file gives a null JSON value, so the key checks below fail instead of the test
    // throwing on an empty optional.
    auto const rewritten = json::parse(app::read_file(configuration).value_or("null"));
    EXPECT_EQ(rewritten["adapter_c_host"], "10.1.1.3");
    EXPECT_EQ(rewritten["adapter_c_port"], 7003);
    // The rewrite adds the adapter C keys and keeps the keys that were already there, such as the
    // port.
    EXPECT_EQ(rewritten["port"], core_port);
    EXPECT_TRUE(core->wait_for_output("Registration request ACCEPTED"));
    // The restart request is issued after the reply, so the test polls the sudo record for it.
    EXPECT_TRUE(wait_until([&] {
        auto const calls = sandbox->sudo_calls();
        return std::find(calls.begin(), calls.end(), "systemctl restart brisq-i1") != calls.end();
    })) << core->output();
    EXPECT_EQ(sandbox->sudo_calls().size(), 2u);  // the firewall rule and one restart
    EXPECT_TRUE(core->running());
}

TEST_F(RunningInstance, SigtermStopsInOrderAndRemovesTheLockFile) {
    auto core = start_operative();
    ASSERT_TRUE(fs::exists(lock_file()));
    // Shutdown only begins once the process is operative, so the signal reaches a fully started
    // core.
    core->send_signal(SIGTERM);
    EXPECT_EQ(core->wait_exit(), 0) << core->output();
    auto const out = core->output();
    EXPECT_NE(out.find("RECEIVED SYSTEM SIGNAL 15"), std::string::npos) << out;
    EXPECT_NE(out.find("Stopping trade algorithm"), std::string::npos);
    EXPECT_NE(out.find("[ipn::Server::stop()] IPN Server stopped"), std::string::npos);
    // Both lines are checked for presence above, because a missing line gives npos, which compares
    // greater than every position.
    EXPECT_LT(out.find("RECEIVED SYSTEM SIGNAL 15"), out.find("[ipn::Server::stop()] IPN Server stopped"));
    // A clean stop deletes the lock file, which is what separates it from the killed launch in the
    // next test.
    EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(RunningInstance, KilledLaunchIsJournaledAndItsSettingsSurvive) {
    std::string const interrupted =
        "The previous bq-core launch was unexpectedly interrupted, most probably by a system error.";
    {
        auto core = start_operative();
        EXPECT_EQ(core->output().find(interrupted), std::string::npos);
        auto const client = dashboard();
        // The operating mode, set to automatic from the dashboard.
        messaging::raw_event command;
        // The test waits for the state frame to show "1" before killing, so the core has taken the
        // setting before SIGKILL arrives.
        command.mt = messaging::mt{36};
        command.payload = "1";
        client->send(command.dump());
        ASSERT_TRUE(wait_until([&] { return has_bus_frame(*client, "#37\x1c", "1"); })) << core->output();
        core->send_signal(SIGKILL);
        // wait_exit reports death by a signal as 128 plus its number, 137 here.
        EXPECT_EQ(core->wait_exit(), 128 + SIGKILL);
    }
    // SIGKILL allows no cleanup, so the lock file stays behind for the next launch to find.
    EXPECT_TRUE(fs::exists(lock_file()));

    auto core = start_operative();
    EXPECT_TRUE(core->wait_for_output(interrupted)) << core->output();
    auto const client = dashboard();
    // The new dashboard never sends the command, so seeing "1" means the setting survived the
    // kill.
    EXPECT_TRUE(wait_until([&] { return has_bus_frame(*client, "#37\x1c", "1"); })) << core->output();
    client->close();
    core->send_signal(SIGTERM);
    // Ending with SIGTERM checks that the relaunched core still shuts down cleanly with code 0.
    EXPECT_EQ(core->wait_exit(), 0);
}

}  // namespace
}  // namespace brisq::test

/*
 * Tests the HH algorithm against simulated adapters, a dashboard connection and an HTTPS stub,
 * checking journal rows, the lock file, bus and ipn traffic and the stop requests it posts. The
 * fixture's make builds the algorithm from the shared configuration and server, two adapter
 * endpoints and driver settings whose root is always forced to the fixture's root. Each test calls
 * run before it observes anything and stop before the fixture tears down, and it waits with
 * wait_until because messages arrive on other threads.
 */
#include "adapters/client.hpp"
#include "algo/hh/algorithm.hpp"
#include "core/version.hpp"
#include "ipn/handshake.hpp"
#include "tests/algo/algo_fixture.hpp"
#include "tests/algo/https_stub.hpp"

namespace brisq::test {
namespace {

using HH = algo::HH::algorithm;

class HhAlgorithm : public AlgoTest {
protected:
    std::unique_ptr<HH> make(std::string const& host_a, std::int32_t port_a, std::string const& host_b,
                             std::int32_t port_b, algo::driver_settings s = {}) {
        s.root = root();
        auto alg = std::make_unique<HH>(configuration(), algo_environment::server(), host_a, port_a, host_b, port_b,
                                        std::move(s));
        // Any wait the algorithm takes through pause now returns at once, so the tests don't sit
        // through real delays.
        alg->pause = [](std::chrono::milliseconds) {};
        return alg;
    }
};

TEST_F(HhAlgorithm, RunsAndStopsWithItsOwnPageNameAndNoInitializationTexts) {
    auto sim_a = adapter("SimA");
    auto sim_b = adapter("SimB");
    auto alg = make("127.0.0.1", sim_a->port(), "127.0.0.1", sim_b->port());
    // Before run the lock file must already read "0".
    EXPECT_EQ(read_file(lock_file()), "0");
    EXPECT_FALSE(alg->cloud->has_field("inop"));
    alg->run();
    ASSERT_TRUE(journal_has("Connected to adapter on instrument " + journal::decorate_symbol("A")));
    ASSERT_TRUE(journal_has("Connected to adapter on instrument " + journal::decorate_symbol("B")));
    // Both simulators send the same message, and the two checks below expect it to mark each
    // adapter operative.
    sim_a->send("@30595" + FS + "1");
    sim_b->send("@30595" + FS + "1");
    ASSERT_TRUE(journal_has("Adapter " + journal::decorate_symbol("A") + " is " + journal::decorate_positive("operative")));
    ASSERT_TRUE(journal_has("Adapter " + journal::decorate_symbol("B") + " is " + journal::decorate_positive("operative")));
    // After stop both clients must have stopped and the lock file must be gone.
    alg->stop();
    EXPECT_FALSE(alg->client_a->is_running());
    EXPECT_FALSE(alg->client_b->is_running());
    EXPECT_FALSE(std::filesystem::exists(lock_file()));

    // The first row must announce the version, the stop line must appear exactly once, and no row
    // may carry either initialization text.
    auto const rows = journal_rows();
    EXPECT_EQ(rows.front().message, "Running trade algorithm " + journal::decorate_symbol("HH") + " version " +
                                        journal::decorate_symbol(version::as_string()));
    EXPECT_EQ(journal_count("Stopping trade algorithm " + journal::decorate_symbol("HH")), 1u);
    for (auto const& r : rows) {
        EXPECT_EQ(r.message.find("System initialization"), std::string::npos);
        EXPECT_EQ(r.message.find("System operational"), std::string::npos);
    }
}

TEST_F(HhAlgorithm, DashboardConnectionGetsItsSmallerAnswer) {
    // Empty hosts and port 0 leave both adapters unconnected, so only the dashboard traffic is
    // observed.
    auto alg = make("", 0, "", 0);
    alg->run();
    auto dash = dashboard();
    std::vector<int> const watched{772, 661, 766, 773, 653, 45, 464, 576};
    // The check below compares for exact equality, so the order counts and so does the repeated
    // run of 653, 45, 464, 576. Any extra watched message would also fail it.
    std::vector<int> const expected{661, 653, 45, 464, 576, 653, 45, 464, 576};
    ASSERT_TRUE(wait_until([&] { return bus_types(*dash, watched).size() >= expected.size(); }));
    // This is a separate wait because the ipn broadcasts and the bus messages arrive
    // independently.
    ASSERT_TRUE(wait_until([&] { return !ipn_payloads(*dash, ipn::cores::Broadcast_TemplateName::TOPIC).empty(); }));
    EXPECT_EQ(bus_types(*dash, watched), expected);
    EXPECT_EQ(bus_payloads(*dash, 661), std::vector<std::string>{"1"});
    EXPECT_EQ(ipn_payloads(*dash, ipn::cores::Broadcast_QuotedSymbols::TOPIC), std::vector<std::string>{"AB"});
    EXPECT_EQ(ipn_payloads(*dash, ipn::cores::Broadcast_TemplateName::TOPIC), std::vector<std::string>{"HH"});
    alg->stop();
}

TEST_F(HhAlgorithm, StopCommandReachesTheAdapterHostAndNamesOnlyAOrB) {
    auto const& cert = algo_environment::cert();
    https_stub stub(cert.chain_file(), cert.key_file(), 0);
    auto sim_b = adapter("SimB");
    algo::driver_settings s;
    s.control_port = stub.port();
    // The stub's certificate is self-signed, so posts go through post_trusting with its chain.
    s.control_post = [ca = cert.chain_file()](std::string const& url, std::string const& body) {
        return post_trusting(ca, url, body);
    };
    auto alg = make("", 0, "127.0.0.1", sim_b->port(), s);
    alg->run();
    // The test waits until client B knows its server id, because the stop body must name it.
    ASSERT_TRUE(wait_until([&] { return alg->client_b->get_server_id() == "SimB"; }));
    auto dash = dashboard();
    // Two commands are sent, naming C and then B, but exactly one request may reach the stub. The
    // command naming C must therefore post nothing.
    dash->send("#316" + FS + "dash" + FS + "C" + US + "x" + FS);
    dash->send("#315" + FS + "dash" + FS + "B" + US + "x" + FS);
    ASSERT_TRUE(wait_until([&] { return !stub.requests().empty(); }));
    alg->stop();
    auto const requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/stop");
    EXPECT_EQ(requests[0].body, R"({"id":"SimB"})");
}

}  // namespace
}  // namespace brisq::test

namespace brisq::test {
namespace {

// The rows whose module is not written yet. A module that lands takes its name off this list; a
// name may never join it (a class in a row that is not a module does not build).
std::vector<std::string> const hh_waiting{};

// The waiting list must equal hh_waiting exactly, so a module that is still waiting but is missing
// from that list fails here.
TEST_F(HhAlgorithm, OnlyTheModulesNotWrittenYetWait) {
    auto alg = make("", 0, "", 0);
    EXPECT_EQ(alg->modules().waiting, hh_waiting);
}

}  // namespace
}  // namespace brisq::test

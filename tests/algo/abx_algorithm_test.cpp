/*
 * Drives the ABX algorithm through construction, run(), routine() cycles and stop(). It runs
 * against simulated adapters, a logged-in dashboard and an HTTPS stub, all on the server that
 * algo_environment sets up. The tests check the lock file and the report of an interrupted launch.
 * They check the journal records, their topics and their order as adapters connect, turn operative
 * and drop. They also check what a new dashboard receives, and how emergency and operating mode
 * are stored in the registry and restored by the next instance. The remaining tests cover the
 * auto-conversion alarm, which control requests leave, and how one cycle contains a module's
 * error.
 */
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "adapters/client.hpp"
#include "algo/abx/algorithm.hpp"
#include "cloud/module.hpp"
#include "cloud/registry.hpp"
#include "core/exception.hpp"
#include "core/version.hpp"
#include "ipn/handshake.hpp"
#include "statistics/statistics.hpp"
#include "tests/algo/algo_fixture.hpp"
#include "tests/algo/https_stub.hpp"

namespace brisq::test {
namespace {

using ABX = algo::ABX::algorithm;

// OPERATIONAL is journaled when the algorithm leaves the inoperative state. INITIALIZING is
// journaled when it enters that state again.
std::string const OPERATIONAL =
    "System operational: initialization completed. Required adapters and data synchronized.";
std::string const INITIALIZING =
    "System initialization started: waiting for required adapters and data. Auto actions disabled.";

// Expected texts are built with the journal's own decoration helpers, so they compare exactly with
// the stored messages.
std::string connected(std::string const& letter) {
    return "Connected to adapter on instrument " + journal::decorate_symbol(letter);
}
std::string disconnected(std::string const& letter) {
    return "Disconnected from adapter on instrument " + journal::decorate_symbol(letter);
}
std::string operative(std::string const& letter, bool on) {
    return "Adapter " + journal::decorate_symbol(letter) + " is " +
           (on ? journal::decorate_positive("operative") : journal::decorate_negative("inoperative"));
}

// An IPN frame that the algorithm journals as the adapter's operative change, with 1 or 0 as its
// single item.
std::string operative_frame(bool on) { return "@30595" + FS + (on ? "1" : "0"); }

// Host and port for one adapter letter. A default slot has an empty host, and such a letter does
// not count towards operation or the quoted symbols.
struct slot {
    std::string host;
    std::int32_t port = 0;
};

class AbxAlgorithm : public AlgoTest {
protected:
    // The four slots fill letters A to D in order. The settings get the test root folder, and
    // pause becomes a no-op so the algorithm's waits take no time.
    std::unique_ptr<ABX> make(slot a, slot b, slot c = {}, slot d = {}, algo::driver_settings s = {}) {
        s.root = root();
        auto alg = std::make_unique<ABX>(configuration(), algo_environment::server(), a.host, a.port, b.host, b.port,
                                         c.host, c.port, d.host, d.port, std::move(s));
        alg->pause = [](std::chrono::milliseconds) {};
        return alg;
    }

    static slot at(SimulatedAdapter const& adapter) { return {"127.0.0.1", adapter.port()}; }
    // A host and port where nothing listens: the slot counts as available and never connects.
    static slot nowhere() { return {"127.0.0.1", 1}; }

    // Returns texts.size() when the text is absent. A missing record therefore sorts after every
    // found one, and the ordering checks that use it fail.
    static std::size_t index_of(std::vector<std::string> const& texts, std::string const& text, std::size_t from = 0) {
        for (std::size_t i = from; i < texts.size(); ++i)
            if (texts[i] == text) return i;
        return texts.size();
    }
};

// A first launch writes "0" to the lock file and journals nothing. Leaving the block destroys the
// algorithm without stop(), so the lock file stays behind. The second construction then journals
// exactly one error under topic 0 and writes "0" again.
TEST_F(AbxAlgorithm, ConstructionWritesTheLockFileAndReportsAnInterruptedLaunch) {
    {
        auto alg = make({}, {});
        EXPECT_EQ(read_file(lock_file()), "0");
        EXPECT_TRUE(alg->inop_field->get());
        EXPECT_TRUE(alg->prod_field->get());
        EXPECT_FALSE(alg->experimental_field->get());
        // The fields match the configuration's production and experimental flags, with inop set.
        // None of the three is written to the registry at construction.
        for (auto const& key : {ABX::FIELD_INOP, ABX::FIELD_PRODUCTION_MODE, ABX::FIELD_EXPERIMENTAL})
            EXPECT_FALSE(registry::contains(key)) << key;
        // The modules that exist in this build take their places; D gets its client all the same.
        auto const& built = alg->modules().built;
        for (auto const* name : {"OperatingModeSwitch", "EmergencyMode", "MAM"})
            EXPECT_NE(std::find(built.begin(), built.end(), name), built.end()) << name;
        ASSERT_NE(alg->client_d, nullptr);
        // D was given a default slot, so its client exists but reports itself unavailable.
        EXPECT_FALSE(alg->client_d->is_available());
        // Neither the lock file nor the "inop" field wrote anything on a first launch.
        EXPECT_TRUE(journal_rows().empty());
    }
    // The object went away without stop(), as in a crash: the next launch reports it once.
    auto alg = make({}, {});
    auto const rows = journal_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message,
              "The previous bq-core launch was unexpectedly interrupted, most probably by a system error.");
    EXPECT_EQ(rows[0].type, static_cast<int>(JournalRecordType::ERROR));
    EXPECT_EQ(rows[0].topic, 0);
    EXPECT_EQ(read_file(lock_file()), "0");
}

// run() journals the "Running" record first, under topic 1, and each adapter connection adds its
// own record.
TEST_F(AbxAlgorithm, JournalFollowsStartConnectionsOperativeChangesAndStop) {
    auto sim_a = adapter("SimA");
    auto sim_b = adapter("SimB");
    auto alg = make(at(*sim_a), at(*sim_b));
    alg->run();
    ASSERT_TRUE(journal_has(connected("A")));
    ASSERT_TRUE(journal_has(connected("B")));
    auto rows = journal_rows();
    EXPECT_EQ(rows.front().message, "Running trade algorithm " + journal::decorate_symbol("2+X") + " version " +
                                        journal::decorate_symbol(version::as_string()));
    EXPECT_EQ(rows.front().topic, 1);

    // A alone is not enough while B, which has a host, is not operative; C and D never count.
    sim_a->send(operative_frame(true));
    ASSERT_TRUE(journal_has(operative("A", true)));
    // With only A operative, inop stays set, because B has a host and is not yet operative.
    EXPECT_TRUE(alg->inop_field->get());
    sim_b->send(operative_frame(true));
    ASSERT_TRUE(journal_has(OPERATIONAL));
    EXPECT_FALSE(alg->inop_field->get());
    // inop was never set through its callback, so only the change to operational journals a state
    // text.
    EXPECT_EQ(journal_count(OPERATIONAL), 1u);
    EXPECT_EQ(journal_count(INITIALIZING), 0u);  // "inop" started true without a callback

    // Losing A: the operative change comes first, then the disconnection.
    sim_a->drop();
    ASSERT_TRUE(journal_has(disconnected("A")));
    auto const texts = journal_texts();
    // Each search starts from the previous hit. Together they prove the order: A inoperative, then
    // INITIALIZING, then A disconnected.
    auto const down = index_of(texts, operative("A", false));
    auto const init = index_of(texts, INITIALIZING, down);
    auto const gone = index_of(texts, disconnected("A"), init);
    EXPECT_LT(down, init);
    EXPECT_LT(init, gone);
    EXPECT_LT(gone, texts.size());
    EXPECT_TRUE(alg->inop_field->get());

    // stop() journals the "Stopping" record and removes the lock file.
    alg->stop();
    rows = journal_rows();
    auto const stopping = std::find_if(rows.begin(), rows.end(), [](journal_row const& r) {
        return r.message == "Stopping trade algorithm " + journal::decorate_symbol("2+X");
    });
    ASSERT_NE(stopping, rows.end());
    EXPECT_EQ(stopping->topic, 1);
    // Connection and operative records go under topic 1, while the two system-state texts go under
    // topic 0.
    for (auto const& r : rows) {
        if (r.message.rfind("Connected to", 0) == 0 || r.message.rfind("Disconnected", 0) == 0 ||
            r.message.rfind("Adapter ", 0) == 0) {
            EXPECT_EQ(r.topic, 1) << r.message;
        }
        if (r.message == OPERATIONAL || r.message == INITIALIZING) {
            EXPECT_EQ(r.topic, 0) << r.message;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(lock_file()));
}

// Each row sets C and D. A and B always have a host, so the quoted symbols are AB, ABD or ABCD. A
// new dashboard gets 772, 661, 766 and 773 once, then the group 653, 45, 464, 576 once for every
// letter A to D, set or not, always in that order.
TEST_F(AbxAlgorithm, DashboardConnectionGetsTemplateSymbolsFieldsAndAdapterStatesInOrder) {
    struct row {
        slot c, d;
        std::string quoted;
    };
    std::vector<row> const rows{{{}, {}, "AB"}, {{}, nowhere(), "ABD"}, {nowhere(), nowhere(), "ABCD"}};
    for (auto const& r : rows) {
        SCOPED_TRACE(r.quoted);
        auto alg = make(nowhere(), nowhere(), r.c, r.d);
        alg->run();
        auto dash = dashboard();
        // Only these bus types are kept, so other broadcasts the dashboard receives cannot disturb
        // the order check.
        std::vector<int> const mine{772, 661, 766, 773, 653, 45, 464, 576};
        std::vector<int> expected{772, 661, 766, 773};
        for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {653, 45, 464, 576});
        ASSERT_TRUE(wait_until([&] { return bus_types(*dash, mine).size() >= expected.size(); }));
        ASSERT_TRUE(wait_until([&] { return !ipn_payloads(*dash, ipn::cores::Broadcast_TemplateName::TOPIC).empty(); }));
        EXPECT_EQ(bus_types(*dash, mine), expected);
        EXPECT_EQ(ipn_payloads(*dash, ipn::cores::Broadcast_QuotedSymbols::TOPIC), std::vector<std::string>{r.quoted});
        EXPECT_EQ(ipn_payloads(*dash, ipn::cores::Broadcast_TemplateName::TOPIC), std::vector<std::string>{"2+X"});
        // The version frame joins the version and the commit with a dash.
        EXPECT_EQ(bus_payloads(*dash, 772), std::vector<std::string>{version::as_string() + "-" + version::commit()});
        EXPECT_EQ(bus_payloads(*dash, 661), std::vector<std::string>{"1"});
        EXPECT_EQ(bus_payloads(*dash, 766), std::vector<std::string>{"0"});
        EXPECT_EQ(bus_payloads(*dash, 773), std::vector<std::string>{"1"});
        std::vector<std::string> available;
        for (auto const* letter : {"A", "B", "C", "D"})
            available.push_back(std::string(letter) + US + (r.quoted.find(letter) != std::string::npos ? "1" : "0"));
        EXPECT_EQ(bus_payloads(*dash, 653), available);
        // The re-announcement journals nothing.
        EXPECT_EQ(journal_count(INITIALIZING) + journal_count(OPERATIONAL), 0u);
        alg->stop();
    }
}

// The dashboard first sees 0 on 457 and 2 on 37. Setting emergency twice turns it on in clients A,
// B and C but not D, and 457 is broadcast again only once. Both mode-1 requests journal the
// automatic text, yet 37 carries 1 only once. The unknown mode 7 journals a type 2 record
// containing 7 and leaves the mode unchanged. The registry ends with emergency_mode true and
// operating_mode "1".
TEST_F(AbxAlgorithm, EmergencyAndOperatingModeArePersistedForwardedAndRestored) {
    {
        auto alg = make({}, {});
        alg->run();
        auto dash = dashboard();
        ASSERT_TRUE(wait_until([&] { return !bus_payloads(*dash, 37).empty() && !bus_payloads(*dash, 457).empty(); }));
        EXPECT_EQ(bus_payloads(*dash, 457), std::vector<std::string>{"0"});  // a fresh instance
        EXPECT_EQ(bus_payloads(*dash, 37), std::vector<std::string>{"2"});

        for (int i = 0; i < 2; ++i) dash->send("#458" + FS + "dash" + FS + "1" + FS);
        for (int i = 0; i < 2; ++i) dash->send("#36" + FS + "dash" + FS + "1" + FS);
        dash->send("#36" + FS + "dash" + FS + "7" + FS);
        std::string const automatic = "Operating mode set to automatic";
        ASSERT_TRUE(wait_until([&] { return journal_count(automatic) == 2 && journal_rows().back().type == 2; }));
        EXPECT_NE(journal_rows().back().message.find("7"), std::string::npos);

        EXPECT_TRUE(alg->client_a->emergency_mode.get());
        EXPECT_TRUE(alg->client_b->emergency_mode.get());
        EXPECT_TRUE(alg->client_c->emergency_mode.get());
        EXPECT_FALSE(alg->client_d->emergency_mode.get());
        ASSERT_TRUE(wait_until([&] { return bus_payloads(*dash, 37).size() == 2; }));
        EXPECT_EQ(bus_payloads(*dash, 457), (std::vector<std::string>{"0", "1"}));  // the second set changed nothing
        EXPECT_EQ(bus_payloads(*dash, 37), (std::vector<std::string>{"2", "1"}));   // nor did the unknown mode
        EXPECT_TRUE(registry::getBool("emergency_mode"));
        EXPECT_EQ(registry::getString("operating_mode"), "1");
        alg->stop();
    }
    // A restart keeps refusing orders, as the dashboard shows.
    auto alg = make({}, {});
    // At construction the clients start with emergency off. run() restores both values from the
    // registry, so A, B and C turn it on, and the dashboard receives 1 on 457 and on 37.
    EXPECT_FALSE(alg->client_a->emergency_mode.get());
    alg->run();
    for (auto* client : {alg->client_a, alg->client_b, alg->client_c}) EXPECT_TRUE(client->emergency_mode.get());
    auto dash = dashboard();
    ASSERT_TRUE(wait_until([&] { return !bus_payloads(*dash, 37).empty() && !bus_payloads(*dash, 457).empty(); }));
    EXPECT_EQ(bus_payloads(*dash, 457), std::vector<std::string>{"1"});
    EXPECT_EQ(bus_payloads(*dash, 37), std::vector<std::string>{"1"});
    alg->stop();
}

// A conversion on A is journaled with its price at eight decimals, while a conversion on B
// journals nothing. Once muted, a conversion on A journals nothing either.
TEST_F(AbxAlgorithm, AutoConversionOfAdapterAIsAnAlarmUnlessMuted) {
    auto sim_a = adapter("SimA");
    auto sim_b = adapter("SimB");
    auto alg = make(at(*sim_a), at(*sim_b));
    alg->run();
    ASSERT_TRUE(journal_has(connected("A")));
    ASSERT_TRUE(journal_has(connected("B")));
    auto dash = dashboard();
    // Live records reach a dashboard only once the core has taken its connection.
    ASSERT_TRUE(wait_until([&] { return !ipn_payloads(*dash, ipn::cores::Broadcast_TemplateName::TOPIC).empty(); }));

    // The payload holds the source currency, the target currency and the price, separated by US.
    auto conversion = [](std::string const& to) { return "@54490" + FS + "USDT" + US + to + US + "65000.5"; };
    auto text = [](std::string const& to) {
        return "Auto-conversion executed: " + journal::decorate_entity("From", "USDT") +
               journal::decorate_entity("To", to) + journal::decorate_entity("Price", "65000.50000000");
    };
    sim_b->send(conversion("ETH"));
    // B's operative record can only appear after its conversion was handled, so the missing ETH
    // record is checked after all frames have been processed.
    sim_b->send(operative_frame(true));  // handled after the conversion on B's connection
    sim_a->send(conversion("BTC"));
    ASSERT_TRUE(journal_has(text("BTC")));
    ASSERT_TRUE(journal_has(operative("B", true)));
    EXPECT_EQ(journal_count(text("ETH")), 0u);
    // The live feed carries the alarm code as its last item.
    ASSERT_TRUE(wait_until([&] {
        for (auto const& p : ipn_payloads(*dash, journal::IPN_BroadcastJournalEvent::topic))
            if (p.find("Auto-conversion") != std::string::npos) return p.find(R"("12"])") != std::string::npos;
        return false;
    }));

    journal::no_alarms(true);
    sim_a->send(conversion("SOL"));
    // The operative record that follows shows the SOL conversion was handled before its absence is
    // checked.
    sim_a->send(operative_frame(true));
    ASSERT_TRUE(journal_has(operative("A", true)));
    EXPECT_EQ(journal_count(text("SOL")), 0u);
    alg->stop();
}

// Only dashboard commands naming a known target reach the stub. "core" maps to this instance's id
// core01, and B maps to its adapter id SimB. Command 316 posts /restart and 315 posts /stop, each
// with the id as JSON. E names nothing, so nothing is sent for it.
TEST_F(AbxAlgorithm, ControlRequestsGoOutOnlyForADashboardAndAKnownTarget) {
    auto const& cert = algo_environment::cert();
    https_stub stub(cert.chain_file(), cert.key_file(), 45000);
    auto sim_a = adapter("SimA");
    auto sim_b = adapter("SimB");
    algo::driver_settings s;
    s.control_port = stub.port();
    // Posts trust the test certificate chain, the same one the stub serves.
    s.control_post = [ca = cert.chain_file()](std::string const& url, std::string const& body) {
        return post_trusting(ca, url, body);
    };
    auto alg = make(at(*sim_a), at(*sim_b), {}, {}, s);
    alg->run();
    ASSERT_TRUE(journal_has(connected("A")));
    ASSERT_TRUE(journal_has(connected("B")));
    auto dash = dashboard();

    dash->send("#316" + FS + "dash" + FS + "E" + US + "x" + FS);  // names nothing: no request
    dash->send("#316" + FS + "dash" + FS + "core" + US + "x" + FS);
    dash->send("#315" + FS + "dash" + FS + "B" + US + "x" + FS);
    ASSERT_TRUE(wait_until([&] { return stub.requests().size() >= 2; }));
    auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/restart");
    EXPECT_EQ(requests[0].body, R"({"id":"core01"})");
    EXPECT_EQ(requests[1].target, "/stop");
    EXPECT_EQ(requests[1].body, R"({"id":"SimB"})");

    // The same command from an adapter's connection is refused.
    sim_a->send("#316" + FS + "SimA" + FS + "core" + US + "x" + FS);
    ASSERT_TRUE(console.wait_for("only a dashboard session may send it"));
    alg->stop();  // sends whatever was queued before it returns
    EXPECT_EQ(stub.requests().size(), 2u);
}

// Modules stepped by the cycle, added to the table as a later module would take its place.
class thrower final : public algo::universal::Module {
public:
    using Module::Module;
    void run() {}
    // Counts each call first, then runs fail if it is set, so a test can make any given cycle
    // throw a chosen exception type.
    void routine() {
        ++calls;
        if (fail) fail();
    }
    int calls = 0;
    std::function<void()> fail;
};

// first and second are built, started and stepped in that order, so a cycle calls first before
// second. A brisq::exception is caught, ends the cycle before second runs, journals an error under
// topic 0 and prints the routine's name. A std::runtime_error is only printed. A clean cycle calls
// both modules, which leaves first at 3 calls and second at 1. A logic_error propagates out of
// routine().
TEST_F(AbxAlgorithm, ACycleContainsItsModulesErrorsAndTheNextCycleStartsOver) {
    auto alg = make({}, {});
    alg->run();
    std::shared_ptr<thrower> first, second;
    auto& table = alg->modules();
    table.build(first, "first");
    table.build(second, "second");
    table.start(first);
    table.start(second);
    table.step(first);
    table.step(second);

    first->fail = [] { throw brisq::exception("the first module failed", "thrower::routine()"); };
    EXPECT_NO_THROW(alg->routine());
    EXPECT_EQ(second->calls, 0);  // the rest of the cycle is skipped
    ASSERT_TRUE(journal_has("the first module failed"));
    for (auto const& r : journal_rows())
        if (r.message == "the first module failed") {
            EXPECT_EQ(r.type, static_cast<int>(JournalRecordType::ERROR));
            EXPECT_EQ(r.topic, 0);
        }
    EXPECT_TRUE(console.contains("brisq::algo::ABX::algorithm::routine()"));
    // The other modules of the cycle may journal meanwhile, so only errors are counted.
    auto const errors = [] {
        auto const all = journal_rows();
        return std::count_if(all.begin(), all.end(),
                             [](auto const& r) { return r.type == static_cast<int>(JournalRecordType::ERROR); });
    };
    auto const errors_before = errors();

    first->fail = [] { throw std::runtime_error("a plain runtime error"); };
    EXPECT_NO_THROW(alg->routine());
    EXPECT_TRUE(console.contains("a plain runtime error"));
    EXPECT_EQ(errors(), errors_before);  // printed only
    for (auto const& r : journal_rows()) EXPECT_EQ(r.message.find("a plain runtime error"), std::string::npos);

    first->fail = nullptr;
    alg->routine();
    EXPECT_EQ(first->calls, 3);
    EXPECT_EQ(second->calls, 1);

    first->fail = [] { throw std::logic_error("not a runtime error"); };
    EXPECT_THROW(alg->routine(), std::logic_error);
    alg->stop();
}

}  // namespace
}  // namespace brisq::test

namespace brisq::test {
namespace {

// The rows whose module is not written yet. A module that lands takes its name off this list; a
// name may never join it (a class in a row that is not a module does not build).
std::vector<std::string> const abx_waiting{};

// The algorithm's waiting list must equal abx_waiting, which is empty here, so no module waits.
TEST_F(AbxAlgorithm, OnlyTheModulesNotWrittenYetWait) {
    auto alg = make({}, {});
    EXPECT_EQ(alg->modules().waiting, abx_waiting);
}

// Verticals must start without printing any "Module Verticals is not" line, which would mean a
// sibling field it looks up was not found.
TEST_F(AbxAlgorithm, TheVerticalsFindEverySiblingFieldTheyLookUpAndStart) {
    auto alg = make({}, {});
    alg->run();
    EXPECT_TRUE(console.contains("Module started: Verticals"));
    EXPECT_FALSE(console.contains("Module Verticals is not"));
    alg->stop();
}

// Statistics is the first name in built, and its pointer is set at construction. run() creates its
// tables, so counting the snapshots table succeeds. A reported order stays modified until
// routine() saves it.
TEST_F(AbxAlgorithm, TheStatisticsStoreIsBuiltFirstStartedWithItsTablesAndStepped) {
    auto alg = make({}, {});
    ASSERT_FALSE(alg->modules().built.empty());
    EXPECT_EQ(alg->modules().built.front(), "Statistics");
    ASSERT_NE(alg->statistics, nullptr);
    alg->run();
    // Started: its tables exist and the orders automaton's reports reach it.
    std::string error;
    EXPECT_EQ(database::db::exec("SELECT COUNT(*) FROM " + algo::universal::Statistics::SNAPSHOTS_TABLE_NAME, error),
              SQLITE_OK)
        << error;
    alg->statistics->report_order_created(uid(), "ALGOORD1", Letter::A, OrderSide::BUY, OrderType::LIMIT,
                                          currency::Currency<currency::USD>(100.0),
                                          currency::Currency<currency::CONT>(1.0),
                                          currency::Currency<currency::USD>(100.0));
    alg->routine();  // the cycle saves it
    EXPECT_FALSE(alg->statistics->orders_list().back()->modified());
    alg->stop();
}

}  // namespace
}  // namespace brisq::test

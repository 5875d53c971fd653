// The dashboard's statistics requests over the core's real web server (TLS on 127.0.0.1, a
// dashboard test client), and the funding-history synchronisation with simulated adapters.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/commons.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "tests/statistics/statistics_rig.hpp"
#include "tests/support/ipn/dashboard_client.hpp"

namespace brisq::test {
namespace {

namespace m = messaging;
using namespace std::chrono;
using time_point = system_clock::time_point;

std::string const FS = "\x1C";
std::string const US = "\x1F";
// An empty item of a text list travels as one blank (and reads back empty).
std::string const EMPTY = " ";

time_point at(int n) { return settlement(n); }
std::string ms(time_point t) { return std::to_string(statistics::ms_since_epoch(t)); }

bool journal_has(stats_rig& r, std::string const& text) {
    return wait_until([&] {
        auto const texts = r.h.journal_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    });
}

std::string summary(uid const& id, int processed, int added, int modified) {
    return "Fundings history synchronization attempt " + journal::decorate_entity("ID", id.as_string()) +
           " ended. Summary: " + journal::decorate_entity("Processed", std::to_string(processed)) +
           journal::decorate_entity("Added", std::to_string(added)) +
           journal::decorate_entity("Modified", std::to_string(modified)) + journal::decorate_finish();
}

std::string failure(uid const& id) {
    return "Fundings history synchronization attempt " + journal::decorate_entity("ID", id.as_string()) +
           " failed. No response returned from adapters in time." + journal::decorate_finish();
}

// The id of the latest attempt that has started, as its start record names it (an attempt
// without adapters to wait for may have ended already).
uid started_attempt(stats_rig& r) {
    std::string id;
    EXPECT_TRUE(wait_until([&] {
        for (auto const& e : r.h.journal())
            if (e.message.starts_with("Fundings history synchronization attempt ") &&
                e.message.find(" started") != std::string::npos)
                id = e.routine_id;
        return !id.empty();
    }));
    return uid(id);
}

// A store with client A (and B when asked) linked to a simulated adapter with a linear
// instrument; C is absent.
struct linked_store {
    explicit linked_store(bool with_b) : r(false) {
        la = &r.h.linked_client(Letter::A);
        link_instrument(*la, "XBTUSD", ContractType::LINEAR, Exchange::BITMEX);
        r.a = la->client.get();
        if (with_b) {
            lb = &r.h.linked_client(Letter::B);
            link_instrument(*lb, "BTC-USDT-SWAP", ContractType::LINEAR, Exchange::OKX);
            r.b = lb->client.get();
        }
        r.start();
    }
    void history(adapter_link& l, std::vector<script::Settlement> const& rows) {
        l.script().expect<ipn::adapters::RequestFundingHistory>();
        l.script().send<ipn::adapters::Broadcast_FundingHistory>(rows);
    }
    void sync(time_point from, time_point till) {
        r.h.send(m::ev_sync_stats_fundings_list::MT, ms(from) + US + ms(till));
    }

    stats_rig r;
    adapter_link* la = nullptr;
    adapter_link* lb = nullptr;
};

// ---- history synchronisation ----

TEST(StatisticsFundingSync, WithEveryAdapterDisconnectedItEndsAtTheFirstPoll) {
    stats_rig r;  // A and B offline, no C
    r.s->sync_fundings(at(0), at(3));
    uid const id = started_attempt(r);
    EXPECT_TRUE(journal_has(r, "Fundings history synchronization attempt " +
                                   journal::decorate_entity("ID", id.as_string()) + " in period between " +
                                   commons::time_point_to_str(at(0)) + " and " + commons::time_point_to_str(at(3)) +
                                   " started" + journal::decorate_start()));
    EXPECT_TRUE(journal_has(r, summary(id, 0, 0, 0)));
    EXPECT_TRUE(wait_until([&] { return r.s->sync_funding_stats.id.load() == 0; }));
}

TEST(StatisticsFundingSync, RowsAddNewFundingsAndUpdateKnownOnes) {
    linked_store s(true);
    auto const known = s.r.s->on_funding(s.r.a, at(0), currency::Currency<currency::PERCENT>(0.01),
                                         currency::Currency<currency::ASSET>(1.0));
    ASSERT_NE(known, nullptr);
    s.sync(at(0), at(3));
    uid const id = started_attempt(s.r);
    // B answers first with nothing; A with three rows, one of them known.
    s.history(*s.lb, {});
    s.history(*s.la, {{at(0), PERCENT(0.02), ASSET(1.5)}, {at(1), PERCENT(0.01), ASSET(1.0)},
                      {at(2), PERCENT(-0.01), ASSET(-1.0)}});
    EXPECT_TRUE(journal_has(s.r, summary(id, 3, 2, 1)));
    auto const fundings = s.r.s->fundings_list();
    ASSERT_EQ(fundings.size(), 3u);
    EXPECT_EQ(fundings[0], known);
    EXPECT_DOUBLE_EQ(known->funding_cost_ast().value(), 1.5);
    EXPECT_DOUBLE_EQ(known->funding_cost_usd().value(), 1.5);
    EXPECT_EQ(row_count(Statistics::FUNDINGS_TABLE_NAME), 3);
    EXPECT_TRUE(journal_has(s.r, "Funding history record " + journal::decorate_value(known->id().as_string()) +
                                     " updated" + journal::decorate_entity("Adapter", "A") +
                                     journal::decorate_entity("Ticker", "XBTUSD") +
                                     journal::decorate_entity("Timestamp", commons::time_point_to_str(at(0)))));
    EXPECT_TRUE(wait_until([&] { return s.r.s->sync_funding_stats.id.load() == 0; }));
}

TEST(StatisticsFundingSync, AnAdapterThatDoesNotAnswerEndsTheAttemptAfterThirtySeconds) {
    linked_store s(true);
    s.sync(at(0), at(3));
    uid const id = started_attempt(s.r);
    s.history(*s.la, {{at(1), PERCENT(0.01), ASSET(1.0)}});
    ASSERT_TRUE(wait_until([&] { return s.r.s->sync_funding_stats.records_processed.load() == 1; }));
    // B's reply does not read (a row of two numbers): nothing of it is recorded, its adapter
    // stays unanswered.
    s.lb->adapter->send("@" + std::to_string(ipn::adapters::Broadcast_FundingHistory::topic) +
                        std::string(1, ipn::RawEvent::separator) + "[[1699920000000, 0.01]]");
    s.lb->sync();
    s.r.h.clock.advance(seconds(30));
    s.r.h.clock.advance(milliseconds(1));
    EXPECT_TRUE(journal_has(s.r, failure(id)));
    EXPECT_TRUE(wait_until([&] { return s.r.s->sync_funding_stats.id.load() == 0; }));
    // A's row stays recorded and saved.
    EXPECT_EQ(s.r.s->fundings_list().size(), 1u);
    EXPECT_EQ(row_count(Statistics::FUNDINGS_TABLE_NAME), 1);
    auto const texts = s.r.h.journal_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), summary(id, 1, 1, 0)), 0);
}

// ---- over the web server ----

struct DashboardRequests : ::testing::Test {
    static certificate& cert() {
        static certificate c;
        return c;
    }

    void SetUp() override {
        auto configuration = std::make_shared<InstanceConfiguration>();
        configuration->id = "core01";
        server = std::make_unique<ipn::Server>(application::CORE, 0, configuration);
        server->listen_address = "127.0.0.1";
        server->certificate_chain_file = cert().chain_file();
        server->private_key_file = cert().key_file();
        // As the program's entry point wires it: a dashboard that is ready is announced on the bus.
        server->hook_on_client_connected([](ipn::Server&, ipn::ServerWebSocketSession&) {
            messaging::evloop::notify(messaging::ev_velyx_client_connected().raw_event());
        });
        server->run();
        ASSERT_TRUE(wait_until([&] { return server->is_listening() && server->bound_port() != 0; }));
    }
    void TearDown() override { server->stop(); }

    // A dashboard that has logged in and been answered with IPN_Ready (from then on its session
    // gets every bus event).
    std::unique_ptr<dashboard_client> dashboard() {
        auto d = std::make_unique<dashboard_client>(server->bound_port());
        d->send(ipn::ev::IPN_Handshake(4, "dash01", "1.0", "", "").raw_event()->dump());
        d->send(ipn::ev::IPN_Ready().raw_event()->dump());
        std::string const ready = "@" + std::to_string(ipn::ev::IPN_Ready::TOPIC) + FS;
        EXPECT_TRUE(wait_until([&] {
            for (auto const& msg : d->messages())
                if (msg.compare(0, ready.size(), ready) == 0) return true;
            return false;
        }));
        return d;
    }

    static void request(dashboard_client& d, int mt, std::string const& sender, std::string const& payload) {
        d.send("#" + std::to_string(mt) + FS + sender + FS + payload + FS);
    }

    // The bus frames of the given types the dashboard received, as "mt:payload", in order.
    static std::vector<std::string> frames(dashboard_client const& d, std::vector<int> const& wanted) {
        std::vector<std::string> out;
        for (auto const& msg : d.messages()) {
            if (msg.empty() || msg[0] != '#') continue;
            auto const first = msg.find(FS);
            int const mt = std::stoi(msg.substr(1, first - 1));
            if (std::find(wanted.begin(), wanted.end(), mt) == wanted.end()) continue;
            auto const second = msg.find(FS, first + 1);
            auto const third = msg.find(FS, second + 1);
            out.push_back(std::to_string(mt) + ":" + msg.substr(second + 1, third - second - 1));
        }
        return out;
    }

    // Sends a fundings dump request (answered to every session) and waits for its answer: every
    // reply to a request sent before it has arrived by then.
    void barrier(dashboard_client& d) {
        auto const before = frames(d, {572}).size();
        request(d, 571, "barrier", "");
        EXPECT_TRUE(wait_until([&] { return frames(d, {572}).size() > before; }));
    }

    std::unique_ptr<ipn::Server> server;
};

TEST_F(DashboardRequests, APageBeforeAnyFilterGetsNoReplyAndAfterOneAnEmptyPage) {
    stats_rig r;
    auto d = dashboard();
    for (int page : {504, 549}) request(*d, page, "dash-1", "0" + US + "10");
    barrier(*d);
    EXPECT_TRUE(frames(*d, {247, 511}).empty());

    request(*d, 503, "dash-1", "[]");
    request(*d, 548, "dash-1", "[]");
    for (int page : {504, 549}) request(*d, page, "dash-1", "0" + US + "10");
    // Another client has its own views: its page still gets no reply.
    request(*d, 549, "dash-2", "0" + US + "10");
    barrier(*d);
    auto const replies = frames(*d, {502, 247, 547, 511});
    EXPECT_EQ(replies, (std::vector<std::string>{"502:dash-1" + US + "0", "547:dash-1" + US + "0",
                                                 "247:dash-1" + US + EMPTY, "511:dash-1" + US + EMPTY}));
    // Counters follow each size.
    EXPECT_EQ(frames(*d, {508}).size(), 1u);
    EXPECT_EQ(frames(*d, {550}).size(), 1u);
    EXPECT_EQ(frames(*d, {572}).back(), "572:[]");
}

TEST_F(DashboardRequests, UnreadablePayloadsAreDroppedAndThePipeGoesOn) {
    stats_rig r;
    auto d = dashboard();
    // A filter with an element of the wrong shape after a good one, and one that is no JSON:
    // neither makes the client's dataset, so its pages still get no reply.
    request(*d, 548, "dash-1", R"([{"col":"letter","value":[1]},{"value":[1]}])");
    request(*d, 549, "dash-1", "0" + US + "10");
    request(*d, 503, "dash-1", "not json");
    request(*d, 504, "dash-1", "0" + US + "10");
    request(*d, 548, "dash-2", "[]");
    request(*d, 549, "dash-2", "x" + US + "10");                                 // an index that is no number
    request(*d, 510, "dash-2", "#!?");  // not a uid text: removes nothing (the release re-announces)
    request(*d, 654, "dash-2", R"({"cb_a":"yes","fee_a":1})");                   // rebuild: wrong types
    request(*d, 543, "dash-2", "x" + US + "1");                                  // rebuild: no date
    request(*d, 577, "dash-2", "1");                                             // sync: one date only
    request(*d, 549, "dash-2", "0" + US + "10");
    barrier(*d);
    EXPECT_EQ(frames(*d, {502, 247, 547, 511}),
              (std::vector<std::string>{"547:dash-2" + US + "0", "547:dash-2" + US + "0", "511:dash-2" + US + EMPTY}));
    EXPECT_EQ(r.s->sync_funding_stats.id.load(), 0u);
}

TEST_F(DashboardRequests, ASecondSyncWhileOneRunsIsRefused) {
    linked_store s(false);  // A connected and silent: the attempt runs until its time-out
    auto d = dashboard();
    request(*d, 577, "dash-1", ms(at(0)) + US + ms(at(3)));
    uid const id = started_attempt(s.r);
    request(*d, 577, "dash-1", ms(at(0)) + US + ms(at(3)));
    EXPECT_TRUE(journal_has(s.r, "Can't start fundings history synchronization, because previous attempt " +
                                     journal::decorate_entity("ID", id.as_string()) + " is not finished yet."));
    EXPECT_EQ(s.r.s->sync_funding_stats.id.load(), id.as_number());
    s.r.h.clock.advance(seconds(31));
    EXPECT_TRUE(journal_has(s.r, failure(id)));
}

TEST_F(DashboardRequests, AConnectingDashboardGetsTheSevenSettingsThenTheSixLists) {
    stats_rig r;
    r.s->agg_funding_quantity_b->set(4);
    auto d = dashboard();
    // The lists are published from the store's own thread: the barrier's dump may pass them.
    std::vector<int> const types{242, 512, 514, 538, 541, 245, 244, 246, 540, 248, 534, 247, 511};
    ASSERT_TRUE(wait_until([&] { return frames(*d, types).size() >= 13; }));
    barrier(*d);
    auto got = frames(*d, types);
    // From the connect answer on (the setting above may reach the session as it joins).
    while (!got.empty() && got.front().substr(0, 4) != "242:") got.erase(got.begin());
    std::vector<std::string> mts;
    for (auto const& f : got) mts.push_back(f.substr(0, f.find(':')));
    EXPECT_EQ(mts, (std::vector<std::string>{"242", "512", "514", "538", "538", "538", "541", "245", "244", "246",
                                             "540", "248", "534"}));
    EXPECT_EQ(got[4], "538:B" + US + "4");
    EXPECT_EQ(got[7], "245:[]");
}

}  // namespace
}  // namespace brisq::test

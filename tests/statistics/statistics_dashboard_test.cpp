// The dashboard's statistics requests over the core's real web server (TLS on 127.0.0.1, a
// dashboard test client), and the funding-history synchronisation with simulated adapters.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/commons.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"
#include "tests/statistics/statistics_history.hpp"
#include "tests/statistics/statistics_rig.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/local_server.hpp"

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

// The orderly stop during an attempt: what was replayed is saved, and the attempt still waiting
// for B ends with no word to the journal and no write after the stop; none starts after it.
TEST(StatisticsFundingSync, AStopDuringAnAttemptEndsItWithNothingWrittenAfter) {
    linked_store s(true);
    s.sync(at(0), at(3));
    uid const id = started_attempt(s.r);
    s.history(*s.la, {{at(1), PERCENT(0.01), ASSET(1.0)}});
    ASSERT_TRUE(wait_until([&] { return s.r.s->sync_funding_stats.records_processed.load() == 1; }));

    s.r.s->save_and_stop();
    EXPECT_EQ(s.r.s->sync_funding_stats.id.load(), 0u);
    EXPECT_EQ(row_count(Statistics::FUNDINGS_TABLE_NAME), 1);
    journal::flush_queue();
    auto const journal_at_stop = s.r.h.journal_texts();

    // B answers late, the attempt's time runs out, and a new attempt is asked for.
    s.history(*s.lb, {{at(2), PERCENT(0.01), ASSET(1.0)}});
    s.r.h.clock.advance(seconds(31));
    s.sync(at(0), at(3));
    s.r.h.settle();
    journal::flush_queue();
    EXPECT_EQ(s.r.h.journal_texts(), journal_at_stop);
    for (auto const& text : {summary(id, 1, 1, 0), failure(id)})
        EXPECT_EQ(std::count(journal_at_stop.begin(), journal_at_stop.end(), text), 0) << text;
    EXPECT_EQ(row_count(Statistics::FUNDINGS_TABLE_NAME), 1);
    EXPECT_EQ(s.r.s->sync_funding_stats.id.load(), 0u);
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
        local = std::make_unique<local_server>(cert());
        server = local->server.get();
    }
    void TearDown() override { local.reset(); }

    // A dashboard that has logged in and been answered with IPN_Ready (from then on its session
    // gets every bus event). With on_message set, what it reads goes there and is not kept.
    std::unique_ptr<dashboard_client> dashboard(std::function<void(std::string const&)> on_message = {},
                                                int receive_buffer_bytes = 0) {
        std::string const ready = "@" + std::to_string(ipn::ev::IPN_Ready::TOPIC) + FS;
        auto answered = std::make_shared<std::atomic<bool>>(false);
        std::function<void(std::string const&)> sink;
        if (on_message)
            sink = [ready, answered, on_message](std::string const& msg) {
                if (msg.starts_with(ready)) *answered = true;
                on_message(msg);
            };
        auto d = std::make_unique<dashboard_client>(server->bound_port(), sink, seconds(10), receive_buffer_bytes);
        d->send(ipn::ev::IPN_Handshake(4, "dash01", "1.0", "", "").raw_event()->dump());
        d->send(ipn::ev::IPN_Ready().raw_event()->dump());
        EXPECT_TRUE(wait_until([&] {
            if (on_message) return answered->load();
            for (auto const& msg : d->messages())
                if (msg.starts_with(ready)) return true;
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

    std::unique_ptr<local_server> local;
    ipn::Server* server = nullptr;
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


// ---- a dashboard that reads slowly, beside one that keeps up, over a long history ----

// The six lists, each announced whole on every change.
bool is_list(int mt) {
    return mt == 245 || mt == 244 || mt == 246 || mt == 540 || mt == 248 || mt == 534;
}

// A bus frame as a dashboard reads it: "#" mt FS sender FS payload FS; -1 for anything else.
int frame_type(std::string const& frame) {
    if (frame.empty() || frame[0] != '#') return -1;
    return std::stoi(frame.substr(1, frame.find(FS) - 1));
}

std::string frame_payload(std::string const& frame) {
    auto const first = frame.find(FS);
    auto const second = frame.find(FS, first + 1);
    return frame.substr(second + 1, frame.size() - second - 2);
}

std::size_t count_of(std::string const& text, std::string const& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Bus types of the marks that bound the part of the feed the test compares; no event has them.
constexpr m::mt start_mark{0xFFE0};
constexpr m::mt end_mark{0xFFE1};

// What one dashboard has read, taken in on its client's thread: the last text of each list, the
// number of trades in each trades list in the order they came, and every other bus frame from
// the start mark to the end mark.
struct feed {
    void take(std::string const& frame) {
        int const mt = frame_type(frame);
        if (mt < 0) return;
        std::lock_guard lock(mutex);
        if (is_list(mt)) {
            last_lists[mt] = frame_payload(frame);
            if (mt == 244) trades_sizes.push_back(count_of(last_lists[mt], "\"timestamp\":"));
            return;
        }
        started = started || mt == start_mark;
        if (started && !ended) others.push_back(frame);
        ended = ended || mt == end_mark;
    }
    bool has_ended() const {
        std::lock_guard lock(mutex);
        return ended;
    }

    mutable std::mutex mutex;
    std::map<int, std::string> last_lists;
    std::vector<std::size_t> trades_sizes;
    std::vector<std::string> others;
    bool started = false;
    bool ended = false;
};

// The frames of the bus the server relays, as it relays them, in the bus's order (which every
// pipe shares): the frames other than the lists, and the number of trades lists published from
// the start mark on.
struct bus_feed {
    bus_feed() : pipe(m::evloop::register_pipe()) {
        pipe->subscribe(m::every_type, [this](m::record_ptr const& r) {
            std::lock_guard lock(mutex);
            if (is_list(r->mt)) {
                if (r->mt == 244 && started) ++trades_lists;
                return;
            }
            started = started || r->mt == start_mark;
            others.push_back(r->sender.empty() ? r->dump("core01") : r->dump());
        });
    }
    ~bus_feed() { pipe->stop(); }
    std::size_t count(int mt) const {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(others.begin(), others.end(),
                                                      [&](std::string const& f) { return frame_type(f) == mt; }));
    }

    std::shared_ptr<m::event_pipe> pipe;
    mutable std::mutex mutex;
    std::vector<std::string> others;
    std::size_t trades_lists = 0;
    bool started = false;
};

// A record of the type with no payload, published as the store publishes.
void publish_empty(m::mt type) {
    auto r = std::make_shared<m::raw_event>();
    r->mt = type;
    m::evloop::notify(r);
}

// 20,000 stored orders with their trades, then 50 fills one after the other, each followed by a
// setting that a dashboard sends. One dashboard reads one message per fill through a small
// receive buffer, so lists pile up on their way to it; the other reads as it comes. Both stay
// connected, get the trades lists in the order they were made, every other frame of the bus, and
// at the end each list as the store renders it.
TEST_F(DashboardRequests, ASlowDashboardOverALongHistoryStaysAndEndsWithTheStoresLists) {
    constexpr int fills = 50;
    constexpr seconds deadline{120};
    stats_rig r;
    r.h.keep_bus(false);  // lists of megabytes: the harness only follows the bus
    write_history(history_of_orders(20'000), 20'000, r.h.clock.system_now());
    r.restart();
    ASSERT_EQ(r.s->trades_list().size(), 20'000u);

    bus_feed bus;
    feed slow_feed, fast_feed;
    auto slow = dashboard([&](std::string const& f) { slow_feed.take(f); }, 16 * 1024);
    slow->stop_reading();
    auto fast = dashboard([&](std::string const& f) { fast_feed.take(f); });
    ASSERT_EQ(server->session_count(), 2u);
    // What the two connects have the store send is on the bus before the start mark: the Cloud's
    // pipe has handled them once it answers a fundings dump asked after them, and the lists they
    // announced are published then. The first renders the whole history: slow under the sanitizers.
    ASSERT_TRUE(wait_until([&] { return bus.count(m::ev_velyx_client_connected::MT) == 2; }));
    publish_empty(m::mt{571});
    ASSERT_TRUE(wait_until([&] { return bus.count(572) == 1; }, deadline));
    r.s->flush_announcements();
    publish_empty(start_mark);
    for (int i = 0; i < fills; ++i) {
        r.h.clock.advance(milliseconds(1));
        std::string const id = "FILL" + std::to_string(1000 + i);
        r.created(id, Letter::A, i % 2 ? OrderSide::SELL : OrderSide::BUY, 1.0, 2500.0);
        r.finished(id, 1.0, 2500.0, 2500.0);
        r.s->report_trade(r.trade("T" + id, id, 0.0001, statistics::ms_since_epoch(r.h.clock.system_now())));
        r.cycle();
        // Each fill's lists reach the bus before the next fill: the server, not the store, is
        // left to give way to newer lists.
        r.s->flush_announcements();
        request(*fast, m::ev_set_iteration_block::MT, "dash-fast", std::to_string(1001 + i));
        slow->read_more(1);
    }
    // A closed session fails the waits at once.
    auto both_open = [&] { return server->session_count() == 2; };
    // Every setting has been relayed and handled, its broadcast published (after the two that the
    // connects had sent).
    auto const settings = [&] { return bus.count(m::ev_broadcast_iteration_block::MT); };
    wait_until([&] { return settings() == 2 + fills || !both_open(); }, deadline);
    ASSERT_TRUE(both_open());
    ASSERT_EQ(settings(), std::size_t{2 + fills});
    r.s->flush_announcements();
    publish_empty(end_mark);
    wait_until([&] { return fast_feed.has_ended() || !both_open(); }, deadline);
    slow->resume_reading();
    wait_until([&] { return slow_feed.has_ended() || !both_open(); }, deadline);
    ASSERT_TRUE(both_open());
    ASSERT_TRUE(fast_feed.has_ended());
    ASSERT_TRUE(slow_feed.has_ended());
    EXPECT_FALSE(slow->closed());
    EXPECT_FALSE(fast->closed());
    std::map<int, std::string> const whole{
        {245, r.s->dump_orders(500)},     {244, r.s->dump_trades(0)},      {246, r.s->dump_horizontals(0)},
        {540, r.s->dump_oh_junctions(0)}, {248, r.s->dump_iterations(20)}, {534, r.s->dump_agg_fundings(0)}};
    std::vector<std::string> others;
    std::size_t published = 0;
    {
        std::lock_guard lock(bus.mutex);
        auto mark = [&](m::mt type) {
            return std::find_if(bus.others.begin(), bus.others.end(),
                                [&](std::string const& f) { return frame_type(f) == type; });
        };
        auto const end = mark(end_mark);
        ASSERT_NE(end, bus.others.end());
        others.assign(mark(start_mark), end + 1);
        published = bus.trades_lists;
    }
    EXPECT_EQ(published, std::size_t{fills});
    EXPECT_EQ(std::count_if(others.begin(), others.end(),
                            [](std::string const& f) { return frame_type(f) == m::ev_broadcast_iteration_block::MT; }),
              fills);
    std::size_t slow_lists = 0;
    for (auto* d : {&slow_feed, &fast_feed}) {
        std::string const name = d == &slow_feed ? "slow" : "fast";
        std::lock_guard lock(d->mutex);
        if (d == &slow_feed) slow_lists = d->trades_sizes.size();
        EXPECT_TRUE(std::is_sorted(d->trades_sizes.begin(), d->trades_sizes.end())) << name;
        ASSERT_FALSE(d->trades_sizes.empty()) << name;
        EXPECT_EQ(d->trades_sizes.back(), 20'000u + fills) << name;
        for (auto const& [mt, text] : whole) {
            ASSERT_EQ(d->last_lists.count(mt), 1u) << name << " " << mt;
            EXPECT_TRUE(d->last_lists.at(mt) == text) << name << " list " << mt << ": " << d->last_lists.at(mt).size()
                                                      << " bytes, the store's " << text.size();
        }
        EXPECT_TRUE(d->others == others) << name << ": " << d->others.size() << " frames of " << others.size();
    }
    // The slow one was behind: older lists waiting for it gave way.
    EXPECT_LT(slow_lists, std::size_t{fills});
}

}  // namespace
}  // namespace brisq::test

// What a dashboard session does about a peer that misbehaves: one that stops reading, one
// that sends an oversized message, one whose connection fails. Each ends only that session.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/database.hpp"
#include "ipn/handshake.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"
#include "tests/ipn/server_fixture.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/tls_client.hpp"
#include "tests/support/temp_dir.hpp"

using brisq::ipn::HttpBodyStream;
using brisq::ipn::HttpRequest;
using brisq::ipn::HttpResponse;
using brisq::ipn::RawEvent;
using brisq::ipn::Server;
using brisq::ipn::ServerWebSocketSession;
using brisq::test::dashboard_client;
using brisq::test::server_fixture;
using brisq::test::tls_client;
using brisq::test::wait_until;

namespace {

// The journal of this test process, on a database in a temporary folder; set up once.
void journal_ready() {
    static brisq::test::temp_dir folder;
    static bool const done = [] {
        brisq::journal::set_log_folder(folder.path() / "log");
        brisq::database::db::run(folder.str() + "/");
        brisq::database::db::init();
        brisq::journal::init(brisq::application::CORE, nullptr, "core01", std::chrono::days(2));
        return true;
    }();
    (void)done;
}

// Occurrences in the console's text, word-wrapping folded away.
std::size_t count_in(std::string const& console_text, std::string const& part) {
    auto const all = brisq::test::fold_console(console_text);
    std::size_t n = 0;
    for (auto pos = all.find(part); pos != std::string::npos; pos = all.find(part, pos + 1)) ++n;
    return n;
}

std::vector<std::string> journal_lines_naming(std::string const& text) {
    brisq::journal::flush_queue();
    std::vector<std::string> out;
    auto const now = std::chrono::system_clock::now();
    using brisq::JournalRecordType;
    std::set<JournalRecordType> const types{JournalRecordType::MESSAGE, JournalRecordType::WARNING,
                                            JournalRecordType::ERROR, JournalRecordType::VERBOSE};
    for (auto const& r : brisq::journal::get_journal_page(0, 100, now - std::chrono::hours(1),
                                                         now + std::chrono::hours(1), types, {0}, text))
        out.push_back(r.message);
    return out;
}

}  // namespace

using SessionLimits = server_fixture;

// A dashboard that stops reading while texts flow is cut off once its queue passes the
// bound and it has taken nothing for the stall time; a dashboard reading at the same rate gets
// every text, in order.
TEST_F(SessionLimits, DashboardThatStopsReadingIsClosedWhileTheOthersKeepTheirFeed) {
    journal_ready();
    auto& s = make_server();
    s.outbound_queue_limit = 256 * 1024;
    s.outbound_stall_time = std::chrono::milliseconds(100);
    s.outbound_queue_ceiling = std::size_t{1} << 30;  // the stall, not the ceiling, cuts here
    record_disconnects(s);
    auto const port = start();

    std::string const head = "@900" + FS;
    std::atomic<long> in_order{0};
    std::atomic<bool> out_of_order{false};
    dashboard_client stuck(port);
    dashboard_client reader(port, [&](std::string const& text) {
        if (text.rfind(head, 0) != 0) return;
        if (std::stol(text.substr(head.size(), 8)) == in_order) ++in_order;
        else out_of_order = true;
    });
    ASSERT_TRUE(wait_until([&] { return s.session_count() == 2; }));
    ASSERT_TRUE(stuck.wait_for_messages(6));
    stuck.stop_reading();

    // 4 KiB texts, at most 16 in flight to the reader: its queue never nears the bound, while
    // the stuck one's grows once the kernel's buffers are full (some MiB on loopback).
    std::string const filler(4096, 'x');
    auto text = [&](long n) {
        auto number = std::to_string(n);
        return head + std::string(8 - number.size(), '0') + number + filler;
    };
    long sent = 0;
    auto paced = [&] {
        if (!wait_until([&] { return in_order >= sent - 16 || out_of_order; })) return false;
        s.broadcast(text(sent++));
        return true;
    };
    while (sent < 16384 && s.session_count() == 2) ASSERT_TRUE(paced());
    ASSERT_EQ(s.session_count(), 1u) << "still open after " << sent << " texts";
    // The reader's feed goes on after the other session has gone.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(paced());
    EXPECT_TRUE(wait_until([&] { return in_order == sent || out_of_order; }));
    EXPECT_FALSE(out_of_order);
    EXPECT_EQ(in_order, sent);

    auto const gone = disconnected();
    ASSERT_EQ(gone.size(), 1u);
    auto const& [uid, reason] = gone.front();
    EXPECT_NE(reason.find("queue"), std::string::npos) << reason;
    auto const lines = journal_lines_naming(uid);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("does not read"), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("262144"), std::string::npos) << lines.front();
}

// A message over the incoming limit ends the session that sent it, reported once; one at
// the limit is handled, and the other session goes on.
TEST_F(SessionLimits, OversizedIncomingMessageEndsOnlyThatSession) {
    auto& s = make_server();
    s.incoming_message_limit = 64 * 1024;
    record_disconnects(s);
    std::atomic<int> handled{0};
    s.subscribe(900, [&](Server*, ServerWebSocketSession*, std::shared_ptr<RawEvent> const&) { ++handled; });
    auto const port = start();
    dashboard_client sender(port);
    dashboard_client bystander(port);
    ASSERT_TRUE(wait_until([&] { return s.session_count() == 2; }));

    std::string at_limit = "@900" + FS;
    at_limit.resize(s.incoming_message_limit, 'x');
    sender.send(at_limit);
    ASSERT_TRUE(wait_until([&] { return handled == 1; }));

    sender.send(at_limit + "x");
    EXPECT_TRUE(wait_until([&] { return sender.closed(); }));
    ASSERT_TRUE(wait_until([&] { return s.session_count() == 1; }));
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(count_in(console.text(), "ERROR brisq::ipn::ServerWebSocketSession::on_read()"), 1u) << console.text();

    s.broadcast("still here");
    bystander.send("@900" + FS + "small");
    EXPECT_TRUE(wait_until([&] { return handled == 2; }));
    EXPECT_TRUE(bystander.wait_for_messages(7));
    EXPECT_EQ(bystander.messages().back(), "still here");
    auto const gone = disconnected();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_NE(gone.front().second, "");
}

// Before its login a peer may send only short messages: one of exactly the limit is read (and
// dropped) and its connection kept; one past the limit ends its connection, as a message past the
// incoming limit does. A failed login does not raise the limit; logged in, a peer may send up to the
// incoming limit.
TEST_F(SessionLimits, APeerNotYetLoggedInMaySendOnlyShortMessages) {
    auto& s = make_server();
    s.users = {{"trader", "secret"}};
    record_disconnects(s);
    std::atomic<int> handled{0};
    s.subscribe(900, [&](Server*, ServerWebSocketSession*, std::shared_ptr<RawEvent> const&) { ++handled; });
    auto const port = start();
    auto login = [](std::string const& password) {
        return brisq::ipn::ev::IPN_Handshake(5, "ui000001", "1", "trader", password).raw_event()->dump();
    };
    dashboard_client trader(port);
    trader.send(login("secret"));
    ASSERT_TRUE(trader.wait_for_message_starting(brisq::ipn::ev::IPN_Ready().raw_event()->dump()));

    std::string at_limit = "@900" + FS;
    at_limit.resize(s.unadmitted_message_limit, 'x');
    // A bus handshake is answered whether or not the peer is admitted.
    std::string const bus_handshake = "#1" + FS + "peer" + FS + "Ab12" + US + "v9" + US + "d" + US + "o" + US + "c" + FS;
    std::string const bus_ready = "#2" + FS + "core01" + FS + FS;
    struct Case {
        char const* name;
        std::string before;  // sent first
    };
    for (auto const& c : std::vector<Case>{{"not logged in", ""}, {"after a failed login", login("wrong")}}) {
        auto const ends = disconnected().size();
        dashboard_client stranger(port);
        ASSERT_TRUE(stranger.wait_for_messages(6)) << c.name;
        if (!c.before.empty()) stranger.send(c.before);
        stranger.send(at_limit);
        // Answered after the message: it was read whole, and the connection goes on.
        stranger.send(bus_handshake);
        EXPECT_TRUE(stranger.wait_for_message_starting(bus_ready)) << c.name;
        EXPECT_FALSE(stranger.closed()) << c.name;

        stranger.send(at_limit + "x");
        EXPECT_TRUE(wait_until([&] { return stranger.closed(); })) << c.name;
        ASSERT_TRUE(wait_until([&] { return disconnected().size() == ends + 1; })) << c.name;
        EXPECT_NE(disconnected().back().second, "") << c.name;
        // The session leaves the set once its last handler is done, after the hooks.
        EXPECT_TRUE(wait_until([&] { return s.session_count() == 1; })) << c.name;
    }
    EXPECT_EQ(handled, 0);

    trader.send("@900" + FS + std::string(1024 * 1024, 'y'));
    EXPECT_TRUE(wait_until([&] { return handled == 1; }));
    EXPECT_FALSE(trader.closed());
    EXPECT_EQ(disconnected().size(), 2u);
}

// A peer may send up to the WebSocket stream's default of 16 MiB: a dashboard's 1 MiB bus record
// reaches the bus and comes back whole through the relay. Long texts queued among short ones
// keep their place.
TEST_F(SessionLimits, LongTextsAreRelayedWholeAndInOrder) {
    auto& s = make_server();
    EXPECT_EQ(s.incoming_message_limit, std::size_t{16} * 1024 * 1024);
    auto const port = start();
    dashboard_client dash(port);
    ASSERT_TRUE(dash.wait_for_messages(6));
    // Texts around the size that the server writes in one piece with others, and a long one.
    std::size_t received = 6;
    for (std::size_t const size : {std::size_t{60000}, std::size_t{70000}, std::size_t{1024 * 1024}}) {
        std::string const record = "#703" + FS + "dash" + FS + std::string(size, 'x') + FS;
        dash.send(record);
        ASSERT_TRUE(dash.wait_for_messages(++received)) << size;
        EXPECT_TRUE(dash.messages().back() == record) << size << ": " << dash.messages().back().size();
    }
    std::vector<std::string> burst;
    for (int i = 0; i < 300; ++i) burst.push_back(std::to_string(i) + std::string(i == 150 ? 200000 : i, 'y'));
    for (auto const& text : burst) s.broadcast(text);
    ASSERT_TRUE(dash.wait_for_messages(received + burst.size()));
    auto const m = dash.messages();
    EXPECT_TRUE(std::equal(burst.begin(), burst.end(), m.end() - static_cast<long>(burst.size())));
    EXPECT_FALSE(dash.closed());
}

// The bound is on a backlog: a record longer than the bound, alone in the queue, still goes out
// to every session, the sender's too.
TEST_F(SessionLimits, ARecordLongerThanTheOutboundBoundIsRelayedAndClosesNoSession) {
    auto& s = make_server();
    s.outbound_queue_limit = 64 * 1024;
    auto const port = start();
    dashboard_client sender(port);
    dashboard_client other(port);
    ASSERT_TRUE(sender.wait_for_messages(6));
    ASSERT_TRUE(other.wait_for_messages(6));
    std::string const record = "#703" + FS + "dash" + FS + std::string(256 * 1024, 'x') + FS;
    sender.send(record);
    for (auto* c : {&sender, &other}) {
        ASSERT_TRUE(c->wait_for_messages(7));
        EXPECT_TRUE(c->messages().back() == record);
        EXPECT_FALSE(c->closed());
    }
    EXPECT_EQ(s.session_count(), 2u);
}

// How a connection ended decides whether it is reported: ordinary ends say nothing, any
// other failure is reported once, naming the session.
TEST_F(SessionLimits, FailuresAreReportedOnceAndOrdinaryEndsNotAtAll) {
    auto& s = make_server();
    s.incoming_message_limit = 1024;
    record_disconnects(s);
    auto const port = start();

    struct Case {
        std::string name;
        std::function<void(dashboard_client&)> end;
        bool reported;
    };
    std::vector<Case> const cases{
        {"closing handshake", [](dashboard_client& c) { c.close(); }, false},
        // The server's closing frame waits its turn behind the data on its way, then goes.
        {"closing handshake while a burst is written",
         [&s](dashboard_client& c) {
             for (int i = 0; i < 50; ++i) s.broadcast(std::string(40000, 'z'));
             c.close();
         },
         false},
        {"connection cut without TLS close_notify", [](dashboard_client& c) { c.cut(); }, false},
        {"message over the limit", [](dashboard_client& c) { c.send(std::string(2048, 'x')); }, true},
    };
    for (auto const& c : cases) {
        auto const before = count_in(console.text(), "ERROR brisq::ipn::ServerWebSocketSession::");
        auto const ends = disconnected().size();
        {
            dashboard_client peer(port);
            ASSERT_TRUE(peer.wait_for_messages(6)) << c.name;
            c.end(peer);
            ASSERT_TRUE(wait_until([&] { return disconnected().size() == ends + 1; })) << c.name;
            // Texts still sent to a session whose peer has gone fail too: not a second report.
            s.broadcast(std::string(100000, 'y'));
            ASSERT_TRUE(wait_until([&] { return s.session_count() == 0; })) << c.name;
        }
        auto const uid = disconnected().back().first;
        auto const reports = count_in(console.text(), "ERROR brisq::ipn::ServerWebSocketSession::") - before;
        EXPECT_EQ(reports, c.reported ? 1u : 0u) << c.name << "\n" << console.text();
        EXPECT_EQ(count_in(console.text(), "Session " + uid), c.reported ? 1u : 0u) << c.name;
    }
}

namespace {

// Makes a dashboard hold what the server sends from now on: it stops reading after one more
// message, which the server sends here.
void hold_reading(Server& s, dashboard_client& c) {
    auto const before = c.message_count();
    c.stop_reading();
    s.broadcast("plug");
    ASSERT_TRUE(c.wait_for_messages(before + 1));
}

// True when every text of `part` stands in `whole`, in the same order.
bool is_subsequence(std::vector<std::string> const& part, std::vector<std::string> const& whole) {
    auto at = whole.begin();
    for (auto const& text : part) {
        at = std::find(at, whole.end(), text);
        if (at == whole.end()) return false;
        ++at;
    }
    return true;
}

}  // namespace

// The bound is on what waits: a long text on its way to a dashboard that does not read it yet
// counts no more once it is being written, so a burst behind it keeps the session.
TEST_F(SessionLimits, ATextBeingWrittenDoesNotCountAgainstTheBound) {
    auto& s = make_server();
    s.outbound_queue_limit = 1024 * 1024;
    record_disconnects(s);
    std::atomic<int> frames{0};
    s.subscribe(900, [&](Server*, ServerWebSocketSession*, std::shared_ptr<RawEvent> const&) { ++frames; });
    auto const port = start();
    dashboard_client slow(port);
    ASSERT_TRUE(slow.wait_for_messages(6));
    hold_reading(s, slow);
    // The session's thread reads the peer's frame after what was queued to it before: once the
    // frame is handled, the long text has been taken for writing.
    auto handled = [&] {
        int const before = frames;
        slow.send("@900" + FS);
        return wait_until([&] { return frames > before; });
    };
    // Longer than what the kernel's buffers of a connection that is not read take.
    std::string const long_text(48 * 1024 * 1024, 'L');
    s.broadcast(long_text);
    ASSERT_TRUE(handled());
    for (int i = 0; i < 100; ++i) s.broadcast("small " + std::to_string(i));
    ASSERT_TRUE(handled());

    slow.resume_reading();
    // Slow under the sanitizers: the long text is decrypted and checked as UTF-8 by the client.
    ASSERT_TRUE(slow.wait_for_messages(7 + 101, std::chrono::seconds(120))) << slow.message_count();
    auto const m = slow.messages();
    EXPECT_TRUE(m[7] == long_text);
    EXPECT_EQ(m.back(), "small 99");
    EXPECT_FALSE(slow.closed());
    EXPECT_TRUE(disconnected().empty());
}

// Lists announced faster than a dashboard reads them: a list that still waits gives way to a
// newer one of its kind. The slow dashboard stays, receives every ordinary event in order and
// each list's texts in their order, ending with the newest; a dashboard that keeps up receives
// everything. Ordinary events it leaves unread past the bound still close its session.
TEST_F(SessionLimits, ASlowDashboardGetsTheNewestListsAndEveryOtherEvent) {
    auto& s = make_server();
    s.outbound_queue_limit = 1024 * 1024;
    s.outbound_stall_time = std::chrono::milliseconds(200);
    record_disconnects(s);
    auto const port = start();
    dashboard_client fast(port);
    dashboard_client slow(port);
    ASSERT_TRUE(fast.wait_for_messages(6));
    ASSERT_TRUE(slow.wait_for_messages(6));
    hold_reading(s, slow);
    ASSERT_TRUE(fast.wait_for_messages(7));

    std::vector<std::string> sent;  // the frames, in the order of publication
    auto publish = [&](int type, std::string const& payload) {
        auto record = std::make_shared<brisq::messaging::raw_event>();
        record->mt = brisq::messaging::mt{type};
        record->payload = payload;
        sent.push_back("#" + std::to_string(type) + FS + "core01" + FS + payload + FS);
        brisq::messaging::evloop::notify(record);
    };
    // Twenty times the bound in trades lists, more than the kernel's buffers hold.
    constexpr int rounds = 40;
    std::string const filler(512 * 1024, 't');
    for (int i = 0; i < rounds; ++i) {
        publish(brisq::messaging::ev_broadcast_stats_trades_list::MT, std::to_string(i) + filler);
        publish(brisq::messaging::ev_broadcast_stats_orders_list::MT, "orders " + std::to_string(i));
        publish(703, "event " + std::to_string(i));
        // A dashboard that has read each round before the next comes has nothing that waits.
        ASSERT_TRUE(fast.wait_for_messages(7 + sent.size())) << i;
    }
    auto const all = fast.messages();
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), all.begin() + 7, all.end()));

    slow.resume_reading();
    // A list takes its older one's place, never a place after a later event: the last event
    // published is the last text to come.
    ASSERT_TRUE(wait_until([&] { return slow.message_count() > 7 && slow.messages().back() == sent.back(); },
                           std::chrono::seconds(30)));
    auto const m = slow.messages();
    std::vector<std::string> const got(m.begin() + 7, m.end());
    auto of_type = [&](int type) {
        std::vector<std::string> out;
        for (auto const& text : got)
            if (text.rfind("#" + std::to_string(type) + FS, 0) == 0) out.push_back(text);
        return out;
    };
    auto const trades = of_type(brisq::messaging::ev_broadcast_stats_trades_list::MT);
    auto const orders = of_type(brisq::messaging::ev_broadcast_stats_orders_list::MT);
    auto const events = of_type(703);
    EXPECT_TRUE(is_subsequence(trades, sent));
    EXPECT_TRUE(is_subsequence(orders, sent));
    EXPECT_TRUE(is_subsequence(events, sent));
    EXPECT_LT(trades.size(), std::size_t{rounds});  // older lists gave way
    ASSERT_FALSE(trades.empty());
    ASSERT_FALSE(orders.empty());
    EXPECT_TRUE(trades.back() == sent[3 * (rounds - 1)]);
    EXPECT_EQ(orders.back(), sent[3 * (rounds - 1) + 1]);
    EXPECT_EQ(events.size(), std::size_t{rounds});
    EXPECT_EQ(s.session_count(), 2u);
    EXPECT_TRUE(disconnected().empty());

    // Ordinary events are never dropped: left unread past the bound, they close the session.
    hold_reading(s, slow);
    std::string const event_filler(64 * 1024, 'e');
    for (int i = 0; i < 2000 && s.session_count() == 2; ++i) {
        publish(703, event_filler);
        // The dashboard that reads is kept well under the bound.
        if (i % 8 == 7) wait_until([&] { return fast.message_count() >= 7 + sent.size() + 1; });
    }
    EXPECT_TRUE(wait_until([&] { return s.session_count() == 1; }));
    auto const gone = disconnected();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_NE(gone.front().second.find("queue"), std::string::npos) << gone.front().second;
    EXPECT_FALSE(fast.closed());
}

// Two lists announced faster than a slow dashboard takes them: a newer list takes the place of
// its waiting older one, so each list keeps its turn and neither starves the other, and each
// list's last text is its newest.
TEST_F(SessionLimits, ListsAnnouncedFasterThanADashboardReadsReachItInTurn) {
    auto& s = make_server();
    record_disconnects(s);
    auto const port = start();
    dashboard_client slow(port, {}, std::chrono::seconds(10), 64 * 1024);
    ASSERT_TRUE(slow.wait_for_messages(6));
    hold_reading(s, slow);
    auto const trades = Server::conflation_key{brisq::messaging::ev_broadcast_stats_trades_list::MT};
    auto const orders = Server::conflation_key{brisq::messaging::ev_broadcast_stats_orders_list::MT};
    auto const prefix = [&](Server::conflation_key key) { return "#" + std::to_string(key) + FS + "core01" + FS; };
    auto list = [&](Server::conflation_key key, int i) {
        auto const number = std::to_string(i);
        auto text = prefix(key) + std::string(4 - number.size(), '0') + number;
        text.resize(2 * 1024 * 1024, 'l');
        return text + FS;
    };
    // Both lists announced every round, one text read every second round: each text taken for
    // writing finds both announced since the last one, once the backlog outgrows the kernel's buffers.
    constexpr int rounds = 60;
    for (int i = 0; i < rounds; ++i) {
        s.broadcast(std::make_shared<std::string const>(list(trades, i)), trades);
        s.broadcast(std::make_shared<std::string const>(list(orders, i)), orders);
        if (i % 2 == 0) continue;
        slow.read_more(1);
        ASSERT_TRUE(slow.wait_for_messages(7 + (i + 1) / 2)) << i;
    }
    slow.resume_reading();
    auto const newest = std::vector<std::string>{list(trades, rounds - 1), list(orders, rounds - 1)};
    ASSERT_TRUE(wait_until([&] { return is_subsequence({newest[0]}, slow.messages()) &&
                                        is_subsequence({newest[1]}, slow.messages()); }));

    auto const m = slow.messages();
    std::vector<std::pair<Server::conflation_key, int>> got;  // each list text's key and number
    for (auto it = m.begin() + 7; it != m.end(); ++it) {
        auto const key = it->rfind(prefix(trades), 0) == 0 ? trades : orders;
        got.emplace_back(key, std::stoi(it->substr(prefix(key).size(), 4)));
    }
    std::size_t run = 1, longest_run = 1;
    for (std::size_t i = 1; i < got.size(); ++i) {
        run = got[i].first == got[i - 1].first ? run + 1 : 1;
        longest_run = std::max(longest_run, run);
    }
    // One list may go twice in a row where the other's newer text was not yet announced.
    EXPECT_LE(longest_run, 2u);
    for (auto const key : {trades, orders}) {
        std::vector<int> numbers;
        for (auto const& [k, n] : got)
            if (k == key) numbers.push_back(n);
        ASSERT_FALSE(numbers.empty()) << key;
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()) &&
                    std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end())
            << key;
        EXPECT_EQ(numbers.back(), rounds - 1) << key;
    }
    EXPECT_FALSE(slow.closed());
    EXPECT_TRUE(disconnected().empty());
}

// A dashboard that reads, but far slower than it is sent, is cut once what waits for it besides
// its longest text passes the ceiling, although its writing goes on.
TEST_F(SessionLimits, ADashboardFarSlowerThanItsFeedIsClosedAtTheCeiling) {
    journal_ready();
    auto& s = make_server();
    s.outbound_queue_limit = 256 * 1024;
    s.outbound_queue_ceiling = 2 * 1024 * 1024;
    record_disconnects(s);
    auto const port = start();
    dashboard_client slow(port, {}, std::chrono::seconds(10), 64 * 1024);
    ASSERT_TRUE(slow.wait_for_messages(6));
    hold_reading(s, slow);
    // It takes one text of every four it is sent: far more than the bound waits while its
    // writing never stalls.
    std::string const text(64 * 1024, 's');
    std::size_t sent = 0;
    while (sent < 4000 && s.session_count() == 1) {
        for (int i = 0; i < 4; ++i) s.broadcast(text);
        sent += 4;
        slow.read_more(1);
        ASSERT_TRUE(wait_until([&] { return slow.message_count() == 7 + sent / 4 || s.session_count() == 0; }));
    }
    ASSERT_TRUE(wait_until([&] { return s.session_count() == 0; })) << "still open after " << sent << " texts";
    EXPECT_GE(slow.message_count(), 7 + sent / 4 - 1);
    auto const gone = disconnected();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_NE(gone.front().second.find("ceiling"), std::string::npos) << gone.front().second;
    auto const lines = journal_lines_naming(gone.front().first);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("far slower"), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("2097152"), std::string::npos) << lines.front();
}

// A dashboard that reads is never cut by the bounds, whatever the sizes of single texts and
// however they race with the writing: long texts back to back with short ones (up to the
// incoming limit that relayed records have), and a pooled text whose string has room for more
// than the bound counts by its size.
TEST_F(SessionLimits, AReaderIsNeverCutWhateverTheSizesOfItsTexts) {
    auto& s = make_server();  // the default bounds
    record_disconnects(s);
    auto const port = start();
    std::mutex expected_mutex;
    std::deque<std::shared_ptr<std::string const>> expected;
    std::atomic<long> opening{0}, matched{0};
    std::atomic<bool> mismatch{false};
    dashboard_client reader(port, [&](std::string const& text) {
        if (opening < 6) return void(++opening);
        std::lock_guard lock(expected_mutex);
        if (expected.empty() || *expected.front() != text) mismatch = true;
        if (!expected.empty()) expected.pop_front();
        ++matched;
    });
    ASSERT_TRUE(wait_until([&] { return opening == 6; }));

    auto text = [](std::string const& tag, std::size_t size) {
        std::string t = tag;
        t.resize(size, 'x');
        return std::make_shared<std::string const>(std::move(t));
    };
    constexpr std::size_t MiB = 1024 * 1024;
    auto const pooled = [&] {
        std::string t;
        t.reserve(9 * MiB);  // the room the text pool may hand out for a text of this size
        t.assign(4'400'000, 'p');
        return std::make_shared<std::string const>(std::move(t));
    }();
    ASSERT_GT(pooled->capacity(), s.outbound_queue_limit);
    struct Case {
        std::string name;
        std::vector<std::shared_ptr<std::string const>> texts;
    };
    std::vector<std::shared_ptr<std::string const>> shorts;
    for (int i = 0; i < 16; ++i) shorts.push_back(text("short " + std::to_string(i), 100));
    auto then_shorts = [&](std::vector<std::shared_ptr<std::string const>> texts) {
        texts.insert(texts.end(), shorts.begin(), shorts.end());
        return texts;
    };
    std::vector<Case> const cases{
        {"a text over the bound, then short ones", then_shorts({text("over", 9 * MiB)})},
        {"two texts over half the bound, then short ones",
         then_shorts({text("half 1", 8'800'000), text("half 2", 8'800'000)})},
        {"a pooled text under half the bound, then short ones", then_shorts({pooled})},
        {"two records of the incoming limit, then short ones",
         then_shorts({text("record 1", 16 * MiB), text("record 2", 16 * MiB)})},
    };
    long total = 0;
    for (auto const& c : cases) {
        for (int round = 0; round < 3; ++round) {
            {
                std::lock_guard lock(expected_mutex);
                expected.insert(expected.end(), c.texts.begin(), c.texts.end());
            }
            for (auto const& t : c.texts) s.broadcast(t);
            total += static_cast<long>(c.texts.size());
            ASSERT_TRUE(wait_until([&] { return matched == total || reader.closed(); }, std::chrono::seconds(60)))
                << c.name << ", round " << round;
            ASSERT_FALSE(reader.closed()) << c.name << ", round " << round;
            ASSERT_FALSE(mismatch) << c.name << ", round " << round;
        }
    }
    EXPECT_EQ(s.session_count(), 1u);
    EXPECT_TRUE(disconnected().empty());
}

// Stalled dashboards that each ask for pages of their own hold, together, no more than the
// total bound (each text counted once, however many sessions it waits for): past it the session
// holding most goes, named in the journal, while one that reads gets its pages and keeps its link.
TEST_F(SessionLimits, StalledSessionsTogetherStayWithinTheTotalBound) {
    journal_ready();
    auto& s = make_server();
    constexpr std::size_t MiB = 1024 * 1024;
    s.outbound_total_limit = 8 * MiB;
    // Neither a session's own bound nor its ceiling cuts here.
    s.outbound_queue_limit = 64 * MiB;
    s.outbound_queue_ceiling = 256 * MiB;
    record_disconnects(s);
    std::string const page(MiB, 'p');
    constexpr std::uint16_t ask = 900;
    s.subscribe(ask, [&](Server*, ServerWebSocketSession* session, std::shared_ptr<RawEvent> const&) {
        session->send(page);
    });
    auto const port = start();
    std::string const request = "@900" + FS;

    std::atomic<std::size_t> most{0};
    std::atomic<bool> done{false};
    std::jthread watch([&] {
        while (!done) most = std::max(most.load(), s.outbound_total());
    });
    // A feed every session shares: counted once.
    std::string const shared(64 * 1024, 'f');
    for (int i = 0; i < 32; ++i) s.broadcast(shared);

    std::vector<std::unique_ptr<dashboard_client>> stalled;
    for (int i = 0; i < 6; ++i) {
        stalled.push_back(std::make_unique<dashboard_client>(port, nullptr, std::chrono::seconds(10), 16 * 1024));
        ASSERT_TRUE(stalled.back()->wait_for_messages(6));
        hold_reading(s, *stalled.back());
        for (int p = 0; p < 3; ++p) stalled.back()->send(request);
    }
    // What the stalled ones asked for: 18 MiB of pages, and their share of the feed.
    ASSERT_TRUE(wait_until([&] { return disconnected().size() >= 2; })) << disconnected().size();
    std::atomic<int> pages{0};
    dashboard_client reader(port, [&](std::string const& text) { pages += text == page ? 1 : 0; });
    for (int p = 1; p <= 4; ++p) {
        reader.send(request);
        ASSERT_TRUE(wait_until([&] { return pages == p; })) << pages;
    }
    done = true;
    watch.join();
    // The text that tips the count over comes in before the session holding most goes.
    EXPECT_LE(most.load(), s.outbound_total_limit + page.size() + 4096);
    EXPECT_LE(s.outbound_total(), s.outbound_total_limit);
    EXPECT_FALSE(reader.closed());
    for (auto const& [uid, reason] : disconnected()) {
        EXPECT_NE(reason.find("all sessions"), std::string::npos) << reason;
        auto const lines = journal_lines_naming(uid);
        ASSERT_EQ(lines.size(), 1u) << uid;
        EXPECT_NE(lines.front().find("what waits for all sessions together passed 8388608 bytes, and it held the most"),
                  std::string::npos)
            << lines.front();
    }
}

// Streamed answers (a file's, made a piece of 32 KiB at a time) to peers that ask and read nothing
// hold a piece each in the server: it counts, to within the piece, in what the connections not yet
// admitted hold, never in the dashboards' bound; past their budget the one holding most is closed,
// while the others keep their answers.
TEST_F(SessionLimits, StreamedAnswersHeldForPeersThatDoNotReadCountInTheBudgetOfThoseNotYetAdmitted) {
    journal_ready();
    auto& s = make_server();
    s.unadmitted_total_limit = 256 * 1024;
    static constexpr std::size_t piece = 32 * 1024;
    static constexpr std::uint64_t size = 8 * 1024 * 1024;
    // Answers the server still holds; shared with them, which may outlive a test that fails.
    auto const held = std::make_shared<std::atomic<int>>(0);
    auto& streams = *held;
    s.add_http_get_request_handler([held](HttpRequest&, HttpResponse& res) {
        res.deferred = [held](HttpResponse&) -> std::optional<HttpBodyStream> {
            ++*held;
            auto at = std::shared_ptr<std::uint64_t>(new std::uint64_t(0), [held](std::uint64_t* p) {
                --*held;
                delete p;
            });
            return HttpBodyStream{size, [at](std::string& out) {
                                      auto const n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - *at));
                                      out.assign(n, 'f');
                                      *at += n;
                                      return *at < size;
                                  }};
        };
        return true;
    });
    auto const port = start();
    std::vector<std::unique_ptr<tls_client>> peers;
    auto ask = [&] {
        peers.push_back(std::make_unique<tls_client>(port));
        ASSERT_TRUE(peers.back()->write("GET /file HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    };
    // Each holds the rest of its piece: at least the half of it not yet written (a piece goes in
    // two records of 16 KiB).
    for (int i = 0; i < 4; ++i) ask();
    EXPECT_TRUE(wait_until([&] { return streams == 4 && s.unadmitted_held() >= 4 * piece / 2; }))
        << s.unadmitted_held() << " bytes counted";
    EXPECT_LE(s.unadmitted_held(), 4 * (piece + 1024));

    for (int i = 0; i < 28; ++i) ask();
    auto const closed = [&] {
        return journal_lines_naming("hold more than their budget of 262144 bytes together: the one holding most");
    };
    EXPECT_TRUE(wait_until([&] { return !closed().empty(); })) << s.unadmitted_held() << " bytes counted";
    EXPECT_TRUE(wait_until([&] { return s.unadmitted_held() <= s.unadmitted_total_limit; })) << s.unadmitted_held();
    EXPECT_GT(streams, 0) << "only some gave way";
    EXPECT_EQ(s.outbound_total(), 0u) << "what connections not yet admitted hold is not the dashboards'";

    peers.clear();
    EXPECT_TRUE(wait_until([&] { return streams == 0 && s.unadmitted_held() == 0; }))
        << streams << " answers held, " << s.unadmitted_held() << " bytes counted";
}

// A deferred answer whose maker makes a plain body: once made, the body counts in what the
// connections not yet admitted hold, for as long as a peer that reads nothing leaves it unwritten.
TEST_F(SessionLimits, ADeferredAnswersMadeBodyCountsInTheBudgetOfThoseNotYetAdmitted) {
    auto& s = make_server();
    // Far more than the socket buffers of both sides take.
    static constexpr std::size_t size = 16 * 1024 * 1024;
    auto const made = std::make_shared<std::atomic<int>>(0);
    s.add_http_get_request_handler([made](HttpRequest&, HttpResponse& res) {
        res.deferred = [made](HttpResponse& answer) -> std::optional<HttpBodyStream> {
            answer.body.assign(size, 'd');
            ++*made;
            return std::nullopt;
        };
        return true;
    });
    auto const port = start();
    {
        tls_client peer(port);
        ASSERT_TRUE(peer.write("GET /file HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        EXPECT_TRUE(wait_until([&] { return *made == 1 && s.unadmitted_held() >= size; }))
            << s.unadmitted_held() << " bytes counted";
        EXPECT_LE(s.unadmitted_held(), size + 4096);
    }
    EXPECT_TRUE(wait_until([&] { return s.unadmitted_held() == 0; })) << s.unadmitted_held() << " bytes counted";
}

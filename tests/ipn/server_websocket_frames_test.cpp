// What a dashboard's link carries frame by frame: long texts in frames with the keep-alive pings
// between them, binary frames taken as texts, and nothing that is not UTF-8 in either direction.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/utf8.hpp"
#include "messaging/events.hpp"
#include "tests/ipn/server_fixture.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/frame_peer.hpp"

using brisq::ipn::RawEvent;
using brisq::ipn::Server;
using brisq::ipn::ServerWebSocketSession;
using brisq::test::dashboard_client;
using brisq::test::server_fixture;
using brisq::test::wait_until;

namespace ws_frames {

constexpr std::uint16_t subscriber_topic = 900;

}  // namespace ws_frames

using brisq::test::frame_peer;

class WebSocketFrames : public server_fixture {
protected:
    std::mutex mutex;
    std::vector<std::string> handled;  // payloads of the subscriber's frames, in order
    std::string handled_by;            // the session that sent them
    std::atomic<int> disconnects{0};

    Server& make_counting_server() {
        auto& s = make_server();
        s.subscribe(ws_frames::subscriber_topic,
                    [this](Server*, ServerWebSocketSession* session, std::shared_ptr<RawEvent> const& frame) {
                        std::lock_guard lock(mutex);
                        handled.push_back(frame->dump());
                        handled_by = session->session_uid.as_string();
                    });
        s.hook_on_client_disconnected([this](Server&, ServerWebSocketSession&, std::string const&) { ++disconnects; });
        return s;
    }
    bool was_handled(std::string const& frame) {
        return wait_until([&] {
            std::lock_guard lock(mutex);
            return std::find(handled.begin(), handled.end(), frame) != handled.end();
        });
    }
};

// A long text goes in frames of bounded size, so the keep-alive ping is not held until the whole
// text is written: a dashboard that reads it for twice the idle time-out answers the pings
// between its frames, receives it whole, and keeps its link.
TEST_F(WebSocketFrames, AReaderOfALongTextKeepsItsLinkWhilePingsPassBetweenItsFrames) {
    auto& s = make_counting_server();
    // The ping waits behind what the server's socket already holds: half the time-out leaves room
    // for that even where a loaded machine reads at 1 MB/s.
    s.websocket_idle_timeout = std::chrono::seconds(8);
    // Made before the peer connects, and sent from another thread: from the connect on, the
    // peer reads all the time, as it must to answer the pings in time.
    auto const text = [] {
        std::string t(48 * 1024 * 1024, ' ');
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>('a' + (i * 7 + i / 65521) % 26);
        return std::make_shared<std::string const>(std::move(t));
    }();
    auto const port = start();
    frame_peer peer(port);
    ASSERT_TRUE(peer.upgraded());
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(peer.read_text()) << i;
    std::jthread sender([&] { s.broadcast(text); });

    // A link of 5 MiB/s: the text takes longer than the time-out. The pause paces the reading;
    // nothing waits on it.
    constexpr double bytes_per_second = 5.0 * 1024 * 1024;
    auto const started = std::chrono::steady_clock::now();
    std::string got;
    int frames = 0, pings_inside = 0;
    bool whole = false;
    while (!whole) {
        auto f = peer.read();
        ASSERT_TRUE(f) << "cut after " << got.size() << " bytes, " << frames << " frames, " << pings_inside
                       << " pings, "
                       << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s";
        if (f->opcode == 9) {
            if (!got.empty()) ++pings_inside;
            ASSERT_TRUE(peer.send(10, f->payload));
            continue;
        }
        ASSERT_EQ(f->opcode, frames == 0 ? 1 : 0) << frames;
        ++frames;
        got += f->payload;
        whole = f->fin;
        std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(got.size() / bytes_per_second)));
    }
    EXPECT_TRUE(got == *text) << got.size();
    EXPECT_GT(frames, 1);
    EXPECT_GE(pings_inside, 1);

    s.broadcast("after");
    EXPECT_EQ(peer.read_text().value_or("(ended)"), "after");
    EXPECT_EQ(disconnects, 0);
}

// Two dashboards behind links of their own with small receive buffers, every deadline short:
// one reads steadily at 32 KiB/s, behind a backlog over the bound, for longer than the stall
// time, the network deadline and the admission deadline together; the other stops reading after
// its opening frames. With 1 MiB unsent allowed in the socket a write completes only every
// 512 KiB or so, about every 16 s at this pace: progress is what the peer acknowledges, so the
// first gets its texts in order and keeps its link while the second is cut, and the first is cut
// in turn once it stops.
TEST_F(WebSocketFrames, ASteadySlowReaderIsNeverCutAndOneThatStopsAlwaysIs) {
    auto& s = make_counting_server();
    s.outbound_queue_limit = 64 * 1024;
    s.outbound_stall_time = std::chrono::seconds(2);
    s.network_deadline = std::chrono::seconds(2);
    s.admission_deadline = std::chrono::seconds(2);
    // The keep-alive, not shortened: a ping waits behind the 1 MiB the socket holds, 32 s at
    // this pace, as it does behind a slow link with the production setting.
    s.websocket_idle_timeout = std::chrono::seconds(90);
    auto const port = start();
    frame_peer steady(port), stopped(port);
    ASSERT_TRUE(steady.upgraded());
    ASSERT_TRUE(stopped.upgraded());
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(steady.read_text()) << i;
        ASSERT_TRUE(stopped.read_text()) << i;
    }

    constexpr std::size_t text_bytes = 16 * 1024;
    constexpr int burst = 160;  // 2.5 MiB: over the bound behind the socket's 1 MiB all along
    constexpr int to_read = 20;  // 10 s at the reader's pace
    constexpr double bytes_per_second = 32 * 1024.0;
    auto numbered = [&](int i) {
        auto n = std::to_string(i);
        return n + std::string(text_bytes - n.size(), '.');
    };
    for (int i = 0; i < burst; ++i) s.broadcast(numbered(i));
    auto const started = std::chrono::steady_clock::now();
    int received = 0;
    bool in_order = true;
    while (received < to_read) {
        auto text = steady.read_text();
        if (!text) break;
        in_order = in_order && *text == numbered(received);
        ++received;
        // Paces the link; nothing waits on it.
        std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(received * text_bytes / bytes_per_second)));
    }
    EXPECT_EQ(received, to_read);
    EXPECT_TRUE(in_order);
    EXPECT_GT(std::chrono::steady_clock::now() - started,
              s.outbound_stall_time + s.network_deadline + s.admission_deadline);
    EXPECT_TRUE(wait_until([&] { return disconnects == 1 && s.session_count() == 1; }));
    EXPECT_EQ(disconnects, 1);
    // Now it stops as well.
    EXPECT_TRUE(wait_until([&] { return disconnects == 2; }));
    EXPECT_TRUE(wait_until([&] { return s.session_count() == 0; }));
}

// A peer that sends its closing frame and then reads nothing, while texts wait for it (fewer
// than the bound, so no other rule ends it): the closing handshake cannot finish, and the
// connection is let go once the network deadline has passed since the peer's closing frame.
TEST_F(WebSocketFrames, APeerThatClosesAndThenReadsNothingIsLetGoWithinTheDeadline) {
    auto& s = make_counting_server();
    s.network_deadline = std::chrono::seconds(1);
    record_disconnects(s);
    auto const port = start();
    frame_peer peer(port);
    ASSERT_TRUE(peer.upgraded());
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(peer.read_text()) << i;
    s.broadcast(std::string(2 * 1024 * 1024, 'w'));  // more than the sockets hold, less than the bound
    ASSERT_TRUE(peer.send(8, std::string("\x03\xE8", 2)));
    ASSERT_TRUE(wait_until([&] { return !disconnect_reasons().empty(); }));
    EXPECT_EQ(disconnect_reasons(), std::vector<std::string>{"Closing handshake not finished within 1000 ms"});
    EXPECT_TRUE(wait_until([&] { return s.session_count() == 0; }));
}

// A binary frame is taken as a text frame is: one whose payload is not UTF-8 is refused whole,
// named on the console, handled by nobody and relayed to no one, while the peer's link and its
// later frames are kept; one in UTF-8 is handled and relayed as ever. Every frame any dashboard
// receives is UTF-8.
TEST_F(WebSocketFrames, BinaryFramesAreRefusedWholeWhenNotUtf8AndTakenAsTextsOtherwise) {
    auto& s = make_counting_server();
    auto const port = start();
    dashboard_client other(port);
    frame_peer peer(port);
    ASSERT_TRUE(peer.upgraded());
    ASSERT_TRUE(other.wait_for_messages(6));
    std::vector<std::string> peer_received;
    for (int i = 0; i < 6; ++i) peer_received.push_back(peer.read_text().value_or("(ended)"));

    std::string const bad = "<\xff\xfe|\xc3\x28|\x80|\xc0\xaf>";
    struct Case {
        std::string name;
        std::string payload;
        bool taken;
    };
    std::vector<Case> const cases{
        {"a bus record with invalid bytes", "#703" + FS + "dash" + FS + "id " + bad + FS, false},
        {"a frame for the subscribers with invalid bytes", "@900" + FS + bad, false},
        {"a bus record in UTF-8", "#703" + FS + "dash" + FS + "prix \xE2\x89\xA5 5 \xE2\x82\xAC" + FS, true},
        {"a frame for the subscribers in UTF-8", "@900" + FS + "\xC3\xBCnic\xC3\xB6" "de", true},
    };
    auto holds = [&](std::string const& text) {
        auto const m = other.messages();
        return std::find(m.begin(), m.end(), text) != m.end();
    };
    int refused = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto const& c = cases[i];
        ASSERT_TRUE(peer.send(2, c.payload)) << c.name;
        // Text frames behind it: a session handles its peer's frames in order.
        auto const sync = "@900" + FS + "sync " + std::to_string(i);
        auto const sync_record = "#703" + FS + "dash" + FS + "sync " + std::to_string(i) + FS;
        ASSERT_TRUE(peer.send(1, sync));
        ASSERT_TRUE(peer.send(1, sync_record));
        ASSERT_TRUE(was_handled(sync)) << c.name;
        ASSERT_TRUE(wait_until([&] { return holds(sync_record); })) << c.name;
        if (c.payload[0] == '#') {
            EXPECT_EQ(holds(c.payload), c.taken) << c.name;
        } else {
            std::lock_guard lock(mutex);
            EXPECT_EQ(std::count(handled.begin(), handled.end(), c.payload), c.taken ? 1 : 0) << c.name;
        }
        if (!c.taken) ++refused;
    }
    std::string uid;
    {
        std::lock_guard lock(mutex);
        uid = handled_by;
    }
    auto const console_text = brisq::test::fold_console(console.text());
    std::string const line = "IPN Client " + uid + " sent a binary frame that is not valid UTF-8: refused";
    std::size_t lines = 0;
    for (auto at = console_text.find(line); at != std::string::npos; at = console_text.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, static_cast<std::size_t>(refused)) << console_text;

    // The link is up: the peer still receives, and every text it and the other dashboard received is UTF-8.
    s.broadcast("still here");
    for (;;) {
        auto text = peer.read_text();
        ASSERT_TRUE(text);
        peer_received.push_back(*text);
        if (*text == "still here") break;
    }
    ASSERT_TRUE(wait_until([&] { return holds("still here"); }));
    for (auto const& text : other.messages()) EXPECT_TRUE(brisq::utf8::valid(text)) << text;
    for (auto const& text : peer_received) EXPECT_TRUE(brisq::utf8::valid(text)) << text;
    EXPECT_FALSE(other.closed());
    EXPECT_EQ(disconnects, 0);
}

// A text holding bytes that are not UTF-8 (stored before they were checked) leaves the server
// with each ill-formed sequence replaced by U+FFFD, on every road out: a browser would close the
// link otherwise.
TEST_F(WebSocketFrames, TextsWithInvalidBytesLeaveRepaired) {
    auto& s = make_counting_server();
    std::string const stored = "#245" + FS + "core01" + FS + "[{\"id\":\"<\xff\xfe|\xc3\x28|\x80|\xc0\xaf>\"}]" + FS;
    // Each maximal ill-formed piece becomes one U+FFFD: FF, FE, C3 (cut by the '('), 80, C0, AF.
    std::string const r = "\xEF\xBF\xBD";
    std::string const sent = "#245" + FS + "core01" + FS + "[{\"id\":\"<" + r + r + "|" + r + "(|" + r + "|" + r + r +
                             ">\"}]" + FS;
    s.subscribe(901, [&](Server*, ServerWebSocketSession* session, std::shared_ptr<RawEvent> const&) {
        session->send(stored);
    });
    auto const port = start();
    dashboard_client dash(port);
    ASSERT_TRUE(dash.wait_for_messages(6));

    struct Case {
        std::string name;
        std::function<void()> send;
    };
    std::vector<Case> const cases{
        {"broadcast", [&] { s.broadcast(stored); }},
        {"broadcast as a list", [&] { s.broadcast(std::make_shared<std::string const>(stored), 245); }},
        {"sent to one session", [&] { dash.send("@901" + FS); }},
    };
    std::size_t expected = 6;
    for (auto const& c : cases) {
        c.send();
        ASSERT_TRUE(dash.wait_for_messages(++expected)) << c.name;
        EXPECT_EQ(dash.messages().back(), sent) << c.name;
        EXPECT_FALSE(dash.closed()) << c.name;
    }
}

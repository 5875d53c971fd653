// What connections not yet admitted may hold, apart from the dashboards: each little, whatever it
// sends, and all of them within a budget of their own, so that strangers never get a dashboard cut.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipn/event.hpp"
#include "ipn/handshake.hpp"
#include "tests/ipn/server_fixture.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/frame_peer.hpp"
#include "tests/support/ipn/stranger_crowd.hpp"
#include "tests/support/ipn/tls_client.hpp"

using brisq::ipn::HttpBodyStream;
using brisq::ipn::HttpRequest;
using brisq::ipn::HttpResponse;
using brisq::ipn::Server;
using brisq::ipn::ServerWebSocketSession;
using brisq::test::dashboard_client;
using brisq::test::frame_peer;
using brisq::test::server_fixture;
using brisq::test::stranger_crowd;
using brisq::test::tls_client;
using brisq::test::wait_until;
using namespace std::chrono_literals;

namespace {

// The bytes of file `name` of `size` bytes: each file's own, so that a piece of another is seen.
char file_byte(std::string const& name, std::uint64_t at) {
    return static_cast<char>('a' + (std::hash<std::string>{}(name) + at * 7 + at / 4096) % 26);
}

// Files as the web application's are served: "/<name>.js?..." of `size_of(name)` bytes, made a piece
// of 16 KiB at a time when their turn comes; any other path is missing (404, whose body repeats the
// target).
void serve_files(Server& s, std::function<std::uint64_t(std::string const&)> size_of) {
    s.add_http_get_request_handler([size_of](HttpRequest& req, HttpResponse& res) {
        auto const path = req.target.substr(0, req.target.find('?'));
        if (!path.ends_with(".js") || path.starts_with("/missing")) return false;
        auto const name = path.substr(1);
        auto const size = size_of(name);
        res.set("Content-Type", Server::MIME_TYPE_JAVASCRIPT);
        res.deferred = [name, size](HttpResponse&) -> std::optional<HttpBodyStream> {
            return HttpBodyStream{size, [name, size, at = std::uint64_t{0}](std::string& piece) mutable {
                                      auto const n = static_cast<std::size_t>(std::min<std::uint64_t>(16 * 1024, size - at));
                                      piece.resize(n);
                                      for (std::size_t i = 0; i < n; ++i) piece[i] = file_byte(name, at + i);
                                      at += n;
                                      return at < size;
                                  }};
        };
        return true;
    });
}

std::string login(std::string const& password) {
    return brisq::ipn::ev::IPN_Handshake(5, "ui000001", "1", "trader", password).raw_event()->dump();
}

// 8 addresses, each pipelining 32 requests with heads just under the head limit, reading nothing.
// Their links' segments are an Ethernet link's, so the server's system keeps for each what it keeps
// for such a peer (for one on loopback it keeps megabytes, all the answers for a missing path): the
// rest waits in the server.
stranger_crowd::options pipelining(std::uint16_t port, std::size_t count, std::string target) {
    stranger_crowd::options o;
    o.what = stranger_crowd::kind::pipelined_get;
    o.port = port;
    o.count = count;
    o.from = brisq::test::loopback_addresses(2, 8);
    o.target = std::move(target);
    o.requests = 32;
    o.head_bytes = 8192 - 16;
    o.receive_buffer = 4096;
    o.max_segment = 1460;
    return o;
}

// What one connection not yet admitted may hold for its peer: the answer's head and, of a file, the
// piece in hand; of a missing path, the body that repeats the target. And at least, once the
// systems' buffers are full and its answer waits: that body, the target that a file's answer keeps
// until it is made, or the piece in hand.
constexpr std::size_t one_answer = 16 * 1024 + 2048;
constexpr std::size_t least_answer = 8000;

// A WebSocket not logged in that asks (bus handshakes, each answered) without reading, until the
// server stops reading it: what waits for it has reached the limit. The answers go into the
// system's buffers first, megabytes of them on loopback, so it asks in runs of a thousand, a text
// frame each (masked with a key of zeros, as a client may); a run goes only while little of what was
// sent waits outside the server's buffers, so that its write never waits on a server that has
// stopped reading. A peer whose receive buffer is full drops what comes beyond it, and with it the
// server's acknowledgements of what it sent: both ends then wait on their retransmissions, backed
// off for minutes. So when what it sent stays unacknowledged for a while, it reads one answer,
// which the server's next segment follows. Returns how many it asked (none when a write failed)
// and how many answers it read.
struct asking {
    int asked = 0;
    int answered = 0;
};
asking ask_until_not_read(Server& s, frame_peer& peer) {
    std::string const bus_handshake = "#1\x1C" "p\x1C" "A\x1F" "v\x1F" "d\x1F" "o\x1F" "c\x1C";
    std::string frame;
    frame += static_cast<char>(0x81);
    frame += static_cast<char>(0x80 | bus_handshake.size());
    frame += std::string(4, '\0') + bus_handshake;
    std::string run;
    for (int i = 0; i < 1000; ++i) run += frame;
    auto const paused = [&] { return s.unadmitted_held() > 16 * 1024; };
    auto const taken = [&] { return paused() || peer.link().unacknowledged() <= 16 * 1024; };
    asking out;
    auto stuck_since = std::chrono::steady_clock::now();
    while (out.asked < 1'000'000 && !paused()) {
        if (peer.link().unacknowledged() > 16 * 1024) {
            if (wait_until(taken, 2s)) {
                stuck_since = std::chrono::steady_clock::now();
                continue;
            }
            if (std::chrono::steady_clock::now() - stuck_since > 180s) {
                ADD_FAILURE() << "the server took nothing more: " << out.asked << " asked, " << s.unadmitted_held()
                              << " bytes wait for the peer, " << peer.link().unacknowledged() << " not taken in";
                return {};
            }
            auto const text = peer.read_text();
            if (!text) return {};
            if (text->starts_with("#2\x1C")) ++out.answered;
            continue;
        }
        if (!peer.link().write(run)) return {};
        out.asked += 1000;
        stuck_since = std::chrono::steady_clock::now();
    }
    if (!wait_until(paused, 180s)) {
        ADD_FAILURE() << "the server did not stop reading: " << out.asked << " asked, " << s.unadmitted_held()
                      << " bytes wait for the peer";
        return {};
    }
    return out;
}

}  // namespace

using Budgets = server_fixture;

// A dashboard logs in and reads while broadcasts run; strangers at every place of the cap pipeline
// requests at the head limit (for a file, or for a missing path) and read nothing, holding together
// more than the bound on the dashboards. The dashboard keeps its connection and gets every
// broadcast: that bound is the admitted ones' alone.
TEST_F(Budgets, StrangersThatPipelineAndReadNothingNeverGetADashboardCut) {
    for (std::string const target : {"/file.js", "/missing.js"}) {
        SCOPED_TRACE(target);
        auto& s = make_server({{"trader", "secret"}});
        s.unadmitted_limit = 64;
        s.unadmitted_share = 64;
        // Far more than a dashboard holds that reads its broadcasts as they come, less than the
        // strangers' answers for a missing path (some 500 KiB) and for a file (about 1 MiB).
        s.outbound_total_limit = 256 * 1024;
        serve_files(s, [](std::string const&) { return 1024 * 1024; });
        record_disconnects(s);
        auto const port = start();
        auto const ended_before = disconnect_reasons().size();

        std::atomic<int> got{0};
        dashboard_client dashboard(port, [&](std::string const& text) {
            if (text.starts_with("@900\x1C")) ++got;
        });
        dashboard.send(login("secret"));
        ASSERT_TRUE(wait_until([&] { return s.session_count() == 1 && s.unadmitted_count() == 0; }));

        stranger_crowd crowd(pipelining(port, 64, target));
        ASSERT_TRUE(wait_until([&] { return crowd.holding() >= 63; }, 30s)) << crowd.holding() << " holding";
        ASSERT_TRUE(wait_until([&] { return s.unadmitted_held() > s.outbound_total_limit; }, 30s))
            << s.unadmitted_held() << " bytes held by strangers";
        constexpr int broadcasts = 2000;
        // Some 400 KB in all, no more than 200 of them unread at a time: a dashboard that reads
        // holds little.
        for (int i = 0; i < broadcasts; ++i) {
            ASSERT_TRUE(wait_until([&] { return i - got < 200 || dashboard.closed(); }, 30s)) << got << " of " << i;
            s.broadcast("@900\x1C" + std::to_string(i) + std::string(100, 'b'));
        }
        EXPECT_TRUE(wait_until([&] { return got == broadcasts || dashboard.closed(); }, 30s));
        EXPECT_EQ(got, broadcasts);
        EXPECT_FALSE(dashboard.closed());
        EXPECT_EQ(disconnect_reasons().size(), ended_before);
        crowd.stop();
        dashboard.close();
        TearDown();
    }
}

// Strangers that pipeline requests at the head limit and read nothing hold one answer each (of a
// file, the piece in hand), for files and for missing paths alike, apart from the dashboards' bound.
// Together they would hold more than their budget: past it the one holding most is closed, until
// those left hold one answer each within it. Once they go, nothing is held.
TEST_F(Budgets, ConnectionsNotYetAdmittedHoldOneAnswerEachWithinTheirBudget) {
    for (std::string const target : {"/file.js", "/missing.js"}) {
        SCOPED_TRACE(target);
        auto& s = make_server({{"trader", "secret"}});
        s.unadmitted_limit = 64;
        s.unadmitted_share = 64;
        // Only the budget closes them.
        s.admission_deadline = std::chrono::minutes(10);
        constexpr std::size_t strangers = 48;
        // Half of them at the least they hold.
        s.unadmitted_total_limit = strangers / 2 * least_answer;
        serve_files(s, [](std::string const&) { return 1024 * 1024; });
        auto const port = start();
        auto const said_before = console.text().size();
        {
            auto o = pipelining(port, strangers, target);
            o.reopen_after = std::chrono::minutes(10);  // those closed stay away
            stranger_crowd crowd(o);
            // The server says it closed one for the budget (nothing else closes them here); once
            // those it told have gone, those left hold one answer each, within the budget.
            auto const said = "hold more than their budget of " + std::to_string(s.unadmitted_total_limit) +
                              " bytes together: the one holding most is closed";
            auto const settled = [&] {
                auto const held = s.unadmitted_held();
                auto const left = s.unadmitted_count();
                return left > 0 && held <= s.unadmitted_total_limit && held >= left * least_answer &&
                       held <= left * one_answer &&
                       brisq::test::fold_console(console.text().substr(said_before)).find(said) != std::string::npos;
            };
            EXPECT_TRUE(wait_until(settled, 30s))
                << s.unadmitted_held() << " bytes held by " << s.unadmitted_count() << " of " << strangers << "\n"
                << console.text();
            EXPECT_EQ(s.outbound_total(), 0u);
        }
        EXPECT_TRUE(wait_until([&] { return s.unadmitted_held() == 0 && s.unadmitted_count() == 0; }))
            << s.unadmitted_held() << " bytes held by " << s.unadmitted_count();
        TearDown();
    }
}

// A browser pipelines 8 requests on each of 6 keep-alive connections, for files of several sizes:
// every answer comes whole and in order, each file its own.
TEST_F(Budgets, ABrowserThatPipelinesOnSeveralConnectionsGetsEveryFileWhole) {
    auto& s = make_server();
    auto const size_of = [](std::string const& name) -> std::uint64_t {
        auto const n = std::stoul(name.substr(1, name.find('.') - 1));
        return n % 4 == 0 ? 1024 * 1024 + n : 1000 * n + 17;
    };
    serve_files(s, size_of);
    auto const port = start();
    std::vector<std::thread> browser;
    std::atomic<int> whole{0};
    for (int c = 0; c < 6; ++c) {
        browser.emplace_back([&, c] {
            tls_client link(port);
            std::string pipelined;
            std::vector<std::string> names;
            for (int r = 0; r < 8; ++r) {
                names.push_back("f" + std::to_string(c * 8 + r) + ".js");
                pipelined += "GET /" + names.back() + "?v=1 HTTP/1.1\r\nHost: localhost\r\n\r\n";
            }
            if (!link.write(pipelined)) return;
            for (auto const& name : names) {
                auto const size = size_of(name);
                auto const head = link.read_head();
                if (head.find("Content-Length: " + std::to_string(size) + "\r\n") == std::string::npos) return;
                auto const body = link.read_exactly(size);
                if (body.size() != size) return;
                bool same = true;
                for (std::uint64_t i = 0; i < size && same; ++i) same = body[i] == file_byte(name, i);
                if (!same) return;
                ++whole;
            }
        });
    }
    for (auto& t : browser) t.join();
    EXPECT_EQ(whole, 48);
}

// A WebSocket not logged in is sent only the answers to its own messages. One that asks and asks
// (bus handshakes) without reading is not read while more than a few KiB wait for it: what it sends
// then, its login too, stays unread in the systems' buffers until they take no more of it. Once it
// reads, it gets every answer, and its login is read.
TEST_F(Budgets, AWebSocketNotLoggedInThatAsksWithoutReadingIsReadOnlyAsItTakes) {
    auto& s = make_server({{"trader", "secret"}});
    // Its asking and reading take a while on a loaded machine; only the limit may stop it.
    s.admission_deadline = std::chrono::minutes(10);
    auto const port = start();
    frame_peer peer(port, 4096);
    ASSERT_TRUE(peer.upgraded());
    auto const [asked, answered] = ask_until_not_read(s, peer);
    ASSERT_GT(asked, 0) << console.text();
    // Not read: its login is not seen, and what waits stays over the limit, within one message's
    // answer of it.
    auto const unread = [&] {
        auto const held = s.unadmitted_held();
        return s.unadmitted_count() == 1 && held > 16 * 1024 && held <= 16 * 1024 + 256;
    };
    ASSERT_TRUE(unread()) << s.unadmitted_held();
    // It logs in, then sends text the server ignores, 16 KiB a message, while the server's system
    // takes it in; once its buffers are full, what the peer sends waits unacknowledged, which it
    // does here for a second. It is unread all along.
    ASSERT_TRUE(peer.send(1, login("secret")));
    std::string const ignored(16 * 1024, 'x');
    std::size_t sent = 0;
    auto const unacknowledged = [&] { return peer.link().unacknowledged(); };
    for (;;) {
        ASSERT_TRUE(unread()) << "read after " << sent << " bytes more: " << s.unadmitted_held() << " bytes wait, "
                              << s.unadmitted_count() << " not yet admitted";
        if (unacknowledged() > 16 * 1024) {
            if (!wait_until([&] { return unacknowledged() <= 16 * 1024 || !unread(); }, 1s)) break;
            continue;
        }
        // Far more than the systems' buffers hold (the receive buffer grows to 32 MiB at most).
        ASSERT_LT(sent, 64u * 1024 * 1024) << "the server's system took all of it: it was read";
        ASSERT_TRUE(peer.send(1, ignored));
        sent += ignored.size();
    }
    int answers = answered;
    while (answers < asked) {
        auto const text = peer.read_text();
        if (!text) break;
        if (text->starts_with("#2" + FS)) ++answers;
    }
    EXPECT_EQ(answers, asked);
    bool ready = false;
    auto const ready_frame = brisq::ipn::ev::IPN_Ready().raw_event()->dump();
    while (!ready) {
        auto const text = peer.read_text();
        if (!text) break;
        ready = *text == ready_frame;
    }
    EXPECT_TRUE(ready);
    EXPECT_TRUE(wait_until([&] { return s.unadmitted_held() == 0 && s.unadmitted_count() == 0; }));
}

// A WebSocket not logged in that is not read (more waits for it than it may have) is still closed
// when it must make room for a new connection, the disconnected hooks hear why, and it leaves.
TEST_F(Budgets, AWebSocketNotLoggedInThatIsNotReadIsStillClosedToMakeRoom) {
    auto& s = make_server({{"trader", "secret"}});
    s.unadmitted_share = 1;
    s.admission_deadline = std::chrono::minutes(10);
    record_disconnects(s);
    auto const port = start();
    frame_peer peer(port, 4096);
    ASSERT_TRUE(peer.upgraded());
    ASSERT_GT(ask_until_not_read(s, peer).asked, 0) << console.text() << testing::PrintToString(disconnect_reasons());
    // Its address holds its share: once it has stood still a while, a new one from there takes its
    // place (until then, the new one is closed at once).
    EXPECT_TRUE(wait_until(
        [&] {
            try {
                tls_client newcomer(port);
            } catch (std::runtime_error const&) {
                // Closed at once: the one it would replace has not stood still long enough yet.
            }
            return !disconnected().empty();
        },
        30s));
    ASSERT_FALSE(disconnected().empty());
    EXPECT_EQ(disconnect_reasons().front(), "Closed unadmitted to make room for new connections");
    EXPECT_TRUE(wait_until([&] { return s.session_count() == 0; }));
}

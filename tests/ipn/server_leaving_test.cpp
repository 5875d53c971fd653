// Dashboards that leave while long queues wait for them: each gives its socket back as soon as the
// system reports its peer gone, however it left.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/ipn/server_fixture.hpp"
#include "tests/support/descriptor_baseline.hpp"
#include "tests/support/ipn/frame_peer.hpp"

using brisq::ipn::Server;
using brisq::ipn::ServerWebSocketSession;
using brisq::test::descriptor_baseline;
using brisq::test::frame_peer;
using brisq::test::server_fixture;
using brisq::test::wait_until;
using namespace std::chrono_literals;

namespace {

// A dashboard that has logged in and taken the first `bytes` of what it was sent.
std::unique_ptr<frame_peer> logged_in(std::uint16_t port, std::size_t bytes) {
    auto p = std::make_unique<frame_peer>(port);
    if (!p->upgraded() || !p->log_in("trader", "secret") || !p->take(bytes)) return nullptr;
    return p;
}

}  // namespace

using Leaving = server_fixture;

// Each dashboard is sent far more than its link holds when it logs in (every field again, and long
// lists), and leaves while most of it still waits: by the closing handshake, then closing its socket
// with what the server sent still unread, whether the server's own closing frame (queued behind a
// write that cannot finish) has come or not; by shutting its connection down; by a reset. The
// server's closing handshake may take its time only from a peer that is still there.
TEST_F(Leaving, EachDashboardGivesItsSocketBackOnceItsPeerIsGoneHoweverItLeft) {
    auto& s = make_server({{"trader", "secret"}});
    s.hook_on_client_connected([](Server&, ServerWebSocketSession& session) {
        for (int i = 0; i < 2000; ++i) session.send("@901\x1C" + std::to_string(i) + std::string(200, 'f'));
        for (int i = 0; i < 40; ++i) session.send("@902\x1C" + std::string(256 * 1024, 'l'));
    });
    record_disconnects(s);
    auto const port = start();
    // What a first session makes stays (the io threads' buffers, the TLS context's caches).
    ASSERT_TRUE(logged_in(port, 64 * 1024));
    ASSERT_TRUE(wait_until([&] { return s.session_count() == 0 && s.unadmitted_count() == 0; }));
    descriptor_baseline const before;
    ASSERT_TRUE(before.settled()) << before.left();

    struct way {
        char const* name;
        std::function<void(frame_peer&)> leave;
    };
    std::string const close_frame("\x03\xE8", 2);
    // The peer's own pace: long enough for its closing frame to reach the server first.
    auto const pause = 300ms;
    std::vector<way> const ways{
        {"stops reading, closing frame, then gone unread",
         [&](frame_peer& p) {
             std::this_thread::sleep_for(pause);  // its link fills up
             p.send(8, close_frame);
             std::this_thread::sleep_for(pause);
         }},
        {"closing frame, reads on, then gone unread",
         [&](frame_peer& p) {
             p.send(8, close_frame);
             for (auto const until = std::chrono::steady_clock::now() + pause;
                  std::chrono::steady_clock::now() < until && !p.link().read_view(4096).empty();)
                 std::this_thread::sleep_for(2ms);
             p.link().cut();
         }},
        {"shut down both ways", [](frame_peer& p) { p.link().cut(); }},
        {"reset", [](frame_peer& p) { p.link().reset(); }},
    };
    std::vector<std::jthread> peers;
    std::atomic<int> lost{0};
    int const dashboards = 16;
    for (int i = 0; i < dashboards; ++i)
        peers.emplace_back([&, i] {
            auto p = logged_in(port, 512 * 1024);
            if (!p) return void(++lost);
            ways[i % ways.size()].leave(*p);
        });
    peers.clear();
    ASSERT_EQ(lost, 0) << "dashboards that never got in";
    // Every time-out of the server is many seconds: what comes back within two came back at once.
    EXPECT_TRUE(before.wait_back(2s)) << before.left() << "\n"
                                      << s.session_count() << " sessions still open; " << disconnected().size()
                                      << " disconnected";
    // The warm-up's and every one of theirs.
    EXPECT_TRUE(wait_until([&] { return disconnected().size() == dashboards + 1u; }));
}

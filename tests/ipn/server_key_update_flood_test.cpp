// Peers that flood the server with TLS KeyUpdates, every io context at once: what they send costs
// their own context's turns, never the other connections theirs.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ipn/handshake.hpp"
#include "tests/ipn/server_fixture.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/key_update_flood.hpp"
#include "tests/support/ipn/stranger_crowd.hpp"
#include "tests/support/ipn/tls_client.hpp"

using brisq::test::dashboard_client;
using brisq::test::key_update_flood;
using brisq::test::server_fixture;
using brisq::test::tls_client;
using brisq::test::wait_until;
using namespace std::chrono_literals;
namespace ev = brisq::ipn::ev;

namespace {

// KeyUpdates in each peer's burst (1.35 MB). The server's system takes a burst in no faster than the
// server reads it, a receive buffer ahead (up to about 1 MiB here), and the server takes seconds
// over the eight, on a loaded machine of two cores too: many times what a request's few turns take
// when each read step is bounded, while a reader that empties the socket holds its context until
// its peer's burst is all in.
constexpr std::size_t burst_count = 50'000;

using floods = std::vector<std::unique_ptr<key_update_flood>>;

// Each peer's progress, for the failure messages.
std::string progress(floods const& f) {
    std::ostringstream out;
    for (std::size_t i = 0; i < f.size(); ++i)
        out << (i ? ", " : "") << "127.0.0." << i + 2 << ": " << f[i]->taken() << "/" << f[i]->total()
            << (f[i]->failure().empty() ? "" : " (" + f[i]->failure() + ")");
    return out.str();
}

// This test keeps every io thread of its server busy, and its peers too, on purpose: what it
// measures is an order within its own threads, which keeps when they all run at a lower priority.
// They take a lower one (threads inherit it from the one that starts them), so that the tests run
// beside it on a machine of few cores still get their turns.
class lower_priority {
public:
    lower_priority() : before_(getpriority(PRIO_PROCESS, 0)) { setpriority(PRIO_PROCESS, 0, before_ + 10); }
    // Back where it was where the process may raise it again (as root); else it stays lower.
    ~lower_priority() { setpriority(PRIO_PROCESS, 0, before_); }
    lower_priority(lower_priority const&) = delete;
    lower_priority& operator=(lower_priority const&) = delete;

private:
    int before_;
};

bool all_under_way(floods const& f) {
    return std::none_of(f.begin(), f.end(), [](auto const& p) { return p->taken() == p->total(); });
}

}  // namespace

using KeyUpdateFlood = server_fixture;

// The server has 7 io contexts and gives connections to them in turn: 8 peers, each from an
// address of its own (an address has only a share of the places for connections not yet admitted),
// flood them all. While every burst is still being taken in, a fresh TLS connection's GET is
// answered and a logged-in dashboard gets one broadcast after another. Afterwards every peer's
// connection still serves.
TEST_F(KeyUpdateFlood, AFreshGetAndALoggedInDashboardAreServedWhileEveryIoContextIsFlooded) {
    lower_priority const yielding;
    auto& s = make_server({{"trader", "secret"}});
    // The peers send no request while they flood, however long the server takes over them.
    s.admission_deadline = 10min;
    s.network_deadline = 10min;
    s.add_http_get_request_handler([](brisq::ipn::HttpRequest&, brisq::ipn::HttpResponse& res) {
        res.body = "served";
        return true;
    });
    auto const port = start();

    dashboard_client dashboard(port);
    dashboard.send(ev::IPN_Handshake(4, "dash0001", "1", "trader", "secret").raw_event()->dump());
    ASSERT_TRUE(dashboard.wait_for_message_starting(ev::IPN_Ready().raw_event()->dump()));
    dashboard.send(ev::IPN_Ready().raw_event()->dump());

    std::string const get = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    floods peers;
    {
        // Making a burst takes a while: the eight are made side by side.
        std::vector<std::future<std::unique_ptr<key_update_flood>>> making;
        for (auto const& from : brisq::test::loopback_addresses(2, 8)) {
            key_update_flood::options o;
            o.port = port;
            o.from = from;
            o.count = burst_count;
            o.request_after = get;
            o.deadline = 60s;
            making.push_back(std::async(std::launch::async, [o] { return std::make_unique<key_update_flood>(o); }));
        }
        for (auto& m : making) peers.push_back(m.get());
    }
    for (auto& p : peers) p->start();
    // Every burst has begun to go in.
    ASSERT_TRUE(wait_until(
        [&] { return std::all_of(peers.begin(), peers.end(), [](auto const& p) { return p->taken() > 0; }); }, 60s))
        << progress(peers);

    // A generous deadline, only to end a run that fails.
    std::string head, body, why;
    try {
        tls_client fresh(port, 64 * 1024, 60s);
        if (fresh.write(get)) {
            head = fresh.read_head();
            body = fresh.read_exactly(6);
        }
        why = fresh.end_reason();
    } catch (std::runtime_error const& e) {
        why = e.what();
    }
    bool const answered_under_way = all_under_way(peers);
    auto const when_answered = progress(peers);
    EXPECT_NE(head.find(" 200 "), std::string::npos) << head << why << "; " << when_answered;
    EXPECT_EQ(body, "served");
    EXPECT_TRUE(answered_under_way) << "the GET was answered only once a burst had been taken whole: "
                                    << when_answered;

    // One broadcast after another reaches the dashboard.
    for (int round = 1; round <= 5; ++round) {
        auto const text = "round " + std::to_string(round);
        s.broadcast(text);
        ASSERT_TRUE(dashboard.wait_for_message_starting(text, 60s)) << progress(peers);
    }
    EXPECT_TRUE(all_under_way(peers)) << "the dashboard's frames came only once a burst had been taken whole: "
                                      << progress(peers);

    // Every peer's connection is kept, and it still serves.
    for (auto& p : peers) {
        EXPECT_TRUE(wait_until([&] { return p->done() || !p->failure().empty(); }, 5min)) << progress(peers);
        EXPECT_NE(p->answer().find(" 200 "), std::string::npos) << p->failure();
        EXPECT_FALSE(p->closed_by_server());
    }
    EXPECT_FALSE(dashboard.closed());
}

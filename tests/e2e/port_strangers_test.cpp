// Strangers who only open TCP connections to the dashboard port, more of them than the core has
// descriptors, against the real bq-core: what it keeps for dashboards and venues stays theirs, from
// other addresses than the dashboard's as from its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/e2e/e2e_fixture.hpp"
#include "tests/support/descriptor_baseline.hpp"
#include "tests/support/ipn/stranger_crowd.hpp"

namespace brisq::test {
namespace {

// Soft and hard: the core cannot raise it.
constexpr std::size_t core_descriptor_limit = 1024;
constexpr std::size_t stranger_count = 1500;

// The test's own soft descriptor limit raised to hold the strangers, put back at the end.
class own_descriptor_room {
public:
    explicit own_descriptor_room(std::size_t wanted) {
        ok_ = ::getrlimit(RLIMIT_NOFILE, &before_) == 0;
        if (!ok_) error_ = std::strerror(errno);
        if (!ok_ || before_.rlim_cur >= wanted) return;
        ::rlimit raised = before_;
        raised.rlim_cur = wanted;
        if (raised.rlim_max < wanted) raised.rlim_max = wanted;  // root may
        ok_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
        if (!ok_) error_ = std::strerror(errno);
        changed_ = ok_;
    }
    ~own_descriptor_room() {
        if (changed_) ::setrlimit(RLIMIT_NOFILE, &before_);
    }
    own_descriptor_room(own_descriptor_room const&) = delete;
    own_descriptor_room& operator=(own_descriptor_room const&) = delete;
    bool ok() const { return ok_; }
    std::string const& error() const { return error_; }

private:
    ::rlimit before_{};
    bool ok_ = false;
    bool changed_ = false;
    std::string error_;
};

// Leaves out what the core makes anew for a venue that comes back while the strangers hold, which
// is none of theirs: the link's socket, and the io context each new link runs on (its epoll, timer
// and event descriptors; the strangers make no io context, the server's one serves them all).
// A socket is the venue's by its remote port, in the core's table of TCP sockets.
descriptor_filter without_venue_links(pid_t core, std::vector<std::uint16_t> venue_ports) {
    struct sockets {
        std::mutex mutex;
        std::unordered_map<std::string, unsigned> remote_port;  // by inode
        std::chrono::steady_clock::time_point read_at{};
        void read(pid_t pid) {
            remote_port.clear();
            for (char const* table : {"/net/tcp", "/net/tcp6"}) {
                std::ifstream in("/proc/" + std::to_string(pid) + table);
                std::string line, slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
                std::getline(in, line);  // the heading
                while (std::getline(in, line)) {
                    std::istringstream fields(line);
                    if (fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)
                        remote_port[inode] = std::stoul(remote.substr(remote.rfind(':') + 1), nullptr, 16);
                }
            }
            read_at = std::chrono::steady_clock::now();
        }
    };
    auto const known = std::make_shared<sockets>();
    return [core, venue_ports = std::move(venue_ports), known](std::string const& target) {
        if (target.starts_with("anon_inode:")) return false;
        if (!target.starts_with("socket:[")) return true;
        auto const inode = target.substr(8, target.size() - 9);
        std::lock_guard lock(known->mutex);
        auto at = known->remote_port.find(inode);
        // A socket new since the table was read: read it again, at most every few milliseconds, as
        // a listing meets many at once.
        if (at == known->remote_port.end() && std::chrono::steady_clock::now() - known->read_at > std::chrono::milliseconds(5)) {
            known->read(core);
            at = known->remote_port.find(inode);
        }
        return at == known->remote_port.end() ||
               std::find(venue_ports.begin(), venue_ports.end(), at->second) == venue_ports.end();
    };
}

class PortStrangers : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        open_pair(seed, a, b);
    }

    // The core's descriptors, but for its links to the venues, once they have stayed the same for a
    // second.
    descriptor_baseline settled_descriptors(child_process const& core) const {
        descriptor_baseline::options o;
        o.pid = core.pid();
        o.steady = std::chrono::seconds(1);
        o.deadline = long_wait;
        o.counts = without_venue_links(core.pid(), {a->port(), b->port()});
        return descriptor_baseline(o);
    }

    // A dashboard admitted (the server's IPN_Ready to its handshake) within the deadline from
    // its connect; null otherwise, and `why` says what it got.
    static std::unique_ptr<dashboard_client> admitted_within(std::chrono::milliseconds deadline, std::string& why,
                                                             std::string const& from = {}) {
        auto const end = std::chrono::steady_clock::now() + deadline;
        std::unique_ptr<dashboard_client> client;
        try {
            client = std::make_unique<dashboard_client>(core_port, nullptr, deadline, 0, from);
        } catch (std::exception const& e) {
            why = e.what();
            return nullptr;
        }
        client->send(ipn::ev::IPN_Handshake(4, "dash0001", "1", "", "").raw_event()->dump());
        auto const left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     end - std::chrono::steady_clock::now()));
        std::string const ready = ipn::ev::IPN_Ready().raw_event()->dump();
        if (client->wait_for_message_starting(ready, left)) {
            client->send(ready);
            return client;
        }
        why = "connected, but no IPN_Ready; " + std::to_string(client->message_count()) + " messages";
        return nullptr;
    }

    // The core's cap on connections not yet admitted and each address's share of it, as it says them.
    static std::pair<std::size_t, std::size_t> places_of(child_process const& core) {
        auto const out = core.output();
        std::string const said = "Connections not yet admitted: at most ";
        auto const at = out.find(said);
        if (at == std::string::npos) return {0, 0};
        std::size_t cap = 0, share = 0;
        std::sscanf(out.c_str() + at + said.size(), "%zu at once, %zu from one address", &cap, &share);
        return {cap, share};
    }

    // Unbounded, the strangers would take every descriptor under this limit: no dashboard would get
    // through its TLS handshake, and venue A, once dropped, could not be reached again. The
    // strangers come from `from`, the dashboard from `dashboard_from` (empty: 127.0.0.1).
    void strangers_hold_and_the_dashboard_and_the_venue_get_in(std::vector<std::string> const& from,
                                                               std::string const& dashboard_from,
                                                               bool to_the_cap) {
        std::string const operative = "Adapter [%A%] is {+operative+}";
        auto core = start_core(core_descriptor_limit);
        // The server makes some of its things with the first session; they stay.
        dashboard()->close();
        auto const baseline = settled_descriptors(*core);
        ASSERT_TRUE(baseline.settled()) << "the core's descriptors never settled: " << baseline.left();
        auto const [cap, share] = places_of(*core);
        ASSERT_GT(share, 0u) << last_lines(core->output(), 40);
        // What the strangers come to hold: all the places, or their address's share; a dashboard or
        // a venue takes a few more.
        std::size_t const held = (to_the_cap ? cap : share) * 9 / 10;

        own_descriptor_room const room(stranger_count + 1024);
        ASSERT_TRUE(room.ok()) << "cannot raise the test's own descriptor limit: " << room.error();
        stranger_crowd::options o;
        o.port = core_port;
        o.count = stranger_count;
        o.from = from;
        o.reopen_after = std::chrono::milliseconds(0);
        auto load = std::make_unique<stranger_crowd>(o);
        auto const added = [&] { return baseline.added().value_or(std::vector<brisq::test::open_descriptor>{}).size(); };
        ASSERT_TRUE(wait_until([&] { return added() >= held; }, long_wait))
            << "the core holds " << added() << " descriptors more than at the baseline; "
            << load->closed_by_server() << " strangers closed by the core, " << load->failures()
            << " failed opens (" << load->first_failure() << ")\n"
            << last_lines(core->output(), 40);

        {
            std::string why;
            auto client = admitted_within(std::chrono::seconds(10), why, dashboard_from);
            EXPECT_TRUE(client) << "no dashboard admitted within 10 s while the strangers hold: " << why;

            auto const port_a = a->port();
            auto const seen_operative = occurrences(core->output(), operative);
            a.reset();
            ASSERT_TRUE(core->wait_for_output("Adapter [%A%] is {-inoperative-}", long_wait))
                << last_lines(core->output(), 40);
            auto options = exchange("SimVenueA", seed, 1000);
            options.adapter.port = port_a;
            a = std::make_unique<SimulatedVenue>(options);
            EXPECT_TRUE(core->wait_for_output(operative, std::chrono::seconds(15), seen_operative + 1))
                << "venue A, back on its port, not operative again within 15 s\n"
                << last_lines(core->output(), 40);
            if (client) client->close();
        }

        load.reset();
        EXPECT_TRUE(baseline.wait_back(long_wait)) << "the core's descriptors after the strangers: " << baseline.left();

        EXPECT_TRUE(core->running()) << last_lines(core->output(), 80);
        auto const output = core->output();
        EXPECT_EQ(sanitizer_reports(output), "");
        EXPECT_NE(output.find("Open descriptors allowed: " + std::to_string(core_descriptor_limit)), std::string::npos);
        EXPECT_NE(output.find("(descriptor limit " + std::to_string(core_descriptor_limit) + ")"), std::string::npos);
        EXPECT_NE(output.find(to_the_cap ? "holds its cap of" : "holds its share of"), std::string::npos)
            << "the strangers never filled " << (to_the_cap ? "the cap" : "their share");

        core->send_signal(SIGTERM);
        EXPECT_TRUE(exits_with(*core, 0));
    }

    static constexpr std::uint64_t seed = 61;
    std::unique_ptr<SimulatedVenue> a, b;
};

// From eight addresses of their own (their many local ports, taken and freed all the time, must not
// take the port of a venue that the test brings back on 127.0.0.1).
TEST_F(PortStrangers, FromOtherAddressesTheyFillTheCapAndADashboardAndTheVenueStillGetIn) {
    strangers_hold_and_the_dashboard_and_the_venue_get_in(loopback_addresses(2, 8), "", true);
}

TEST_F(PortStrangers, FromTheDashboardsOwnAddressTheyFillItsShareAndTheDashboardAndTheVenueStillGetIn) {
    strangers_hold_and_the_dashboard_and_the_venue_get_in({"127.0.0.2"}, "127.0.0.2", false);
}

}  // namespace
}  // namespace brisq::test

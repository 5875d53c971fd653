// Who gives up a place among the connections not yet admitted when a new one comes.
#include "ipn/admission.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ipn/socket_progress.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/wait.hpp"

using brisq::ipn::admission;
using brisq::ipn::admission_ticket;
using brisq::ipn::peer_source;
using stage = admission::stage;
using namespace std::chrono_literals;

namespace {

peer_source loopback(int last) { return peer_source::ipv4(0x7F000000u + static_cast<std::uint32_t>(last)); }

// Connections by name, each recording what it is told; none has a socket, so only its stages count
// as moves.
class Places : public ::testing::Test {
protected:
    struct connection {
        std::unique_ptr<admission_ticket> ticket;
        std::vector<admission::reason> told;
    };

    void configure(std::size_t limit, std::size_t share, std::chrono::milliseconds deadline = 30s) {
        registry.configure(limit, share, deadline);
    }

    // Accepts it from 127.0.0.<source> (on `socket`, if any) and brings it to `at`; false when it
    // is the one closed.
    bool open(std::string const& name, int source, stage at = stage::detect, int socket = -1) {
        auto c = std::make_unique<connection>();
        c->ticket = registry.enter(loopback(source), socket);
        if (!c->ticket) return false;
        auto* told = &c->told;
        c->ticket->enter(at, [told](admission::reason why) { told->push_back(why); });
        connections[name] = std::move(c);
        return true;
    }
    // It moves on (or sends or takes a byte, as far as the registry is concerned).
    void moves(std::string const& name, stage at) {
        auto* told = &connections.at(name)->told;
        connections.at(name)->ticket->enter(at, [told](admission::reason why) { told->push_back(why); });
    }
    // Those told to close (for the reason), by name.
    std::vector<std::string> told(admission::reason why = admission::reason::cap) const {
        std::vector<std::string> out;
        for (auto const& [name, c] : connections)
            for (auto const r : c->told)
                if (r == why) out.push_back(name);
        return out;
    }
    // Those told close: their places are free again.
    void close_told() {
        for (auto it = connections.begin(); it != connections.end();)
            it = it->second->told.empty() ? std::next(it) : connections.erase(it);
    }

    brisq::test::fake_clock clock;
    admission registry;
    std::map<std::string, std::unique_ptr<connection>> connections;
};

using V = std::vector<std::string>;

// An address at its share: a new connection from it takes the place of the one of them that has
// done least: stopped before moving, an earlier stage before a later one, the one that moved
// longest ago first; the new one itself where all the others are further on and moving.
TEST_F(Places, AnAddressAtItsShareGivesUpItsOwnThatHasDoneLeast) {
    configure(16, 3);
    ASSERT_TRUE(open("a", 2, stage::websocket));
    ASSERT_TRUE(open("b", 2, stage::detect));
    ASSERT_TRUE(open("c", 2, stage::handshake));
    clock.advance(2s);  // all three have stopped
    moves("b", stage::handshake);

    ASSERT_TRUE(open("d", 2));  // stopped: a (WebSocket) and c (handshake); c is further back
    EXPECT_EQ(told(), V{"c"});
    EXPECT_EQ(registry.count(), 4u) << "counted until it has closed";
    close_told();
    EXPECT_EQ(registry.count(), 3u);

    clock.advance(10ms);
    ASSERT_TRUE(open("e", 2));  // a is the one stopped
    EXPECT_EQ(told(), V{"a"});
    close_told();

    clock.advance(100ms);
    ASSERT_TRUE(open("f", 2));  // all move; d is in the earliest stage and moved longest ago
    EXPECT_EQ(told(), V{"d"});
    close_told();

    moves("b", stage::http);
    moves("e", stage::handshake);
    moves("f", stage::websocket);
    EXPECT_FALSE(open("g", 2)) << "all of them further on and moving: the new one goes";
    EXPECT_TRUE(told().empty());
    EXPECT_EQ(registry.count(), 3u);
    // Another address still has room.
    EXPECT_TRUE(open("h", 3));
    EXPECT_TRUE(told().empty());
}

// Every place taken: the place is given up by the address that holds most, whatever the others'
// age or stage; one new connection closes at most one other.
TEST_F(Places, AtTheCapTheAddressThatHoldsMostGivesUpAPlace) {
    configure(6, 6);
    ASSERT_TRUE(open("old", 3));  // the oldest, stopped, but its address holds one
    for (auto const* n : {"s1", "s2", "s3", "s4"}) {
        clock.advance(1ms);
        ASSERT_TRUE(open(n, 2, stage::http));
    }
    ASSERT_TRUE(open("dash", 1, stage::handshake));
    clock.advance(2s);
    moves("dash", stage::handshake);  // a far peer's handshake, still moving

    ASSERT_TRUE(open("n1", 4));
    EXPECT_EQ(told(), V{"s1"});
    close_told();
    ASSERT_TRUE(open("n2", 1));  // 127.0.0.1 now holds two, 127.0.0.2 three
    EXPECT_EQ(told(), V{"s2"});
    close_told();
    // Two and two: of 127.0.0.1 and 127.0.0.2 together, the one that has done least.
    ASSERT_TRUE(open("n3", 5));
    EXPECT_EQ(told(), V{"s3"});
    close_told();
    ASSERT_TRUE(open("n4", 5));
    EXPECT_EQ(told().size(), 1u);
    EXPECT_NE(told(), V{"dash"});
}

// Past its deadline a connection is told so; one that stays open (a file still being sent) keeps
// its place until it has gone, and is the first to give it up.
TEST_F(Places, PastTheDeadlineFirstAndStillCounted) {
    configure(2, 2, 10s);
    ASSERT_TRUE(open("writing", 2, stage::http));
    clock.advance(5s);
    ASSERT_TRUE(open("young", 2, stage::http));
    clock.advance(6s);
    registry.sweep(brisq::clock::steady_now());
    EXPECT_EQ(told(admission::reason::deadline), V{"writing"});
    moves("young", stage::http);

    ASSERT_TRUE(open("new", 3));
    EXPECT_EQ(told(), V{"writing"}) << "past its deadline: closed at once now";
    // A connection past its deadline that moves on is told again through its new owner.
    ASSERT_TRUE(open("late", 4, stage::detect));
    clock.advance(11s);
    registry.sweep(brisq::clock::steady_now());
    connections.at("late")->told.clear();
    moves("late", stage::handshake);
    EXPECT_EQ(connections.at("late")->told, std::vector{admission::reason::deadline});
}

// A TCP connection on loopback: the peer's end and the accepted one.
struct tcp_pair {
    int peer = -1, accepted = -1;
    tcp_pair() {
        int const listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        peer = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            ::connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("no loopback connection");
        accepted = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~tcp_pair() {
        ::close(peer);
        ::close(accepted);
    }
};

// Bytes that pass either way count as moves, whatever the stage: a connection that talks has not
// stopped, one further on that has gone quiet has.
TEST_F(Places, BytesThatPassAreMoves) {
    configure(16, 2);
    tcp_pair quiet, talking;
    ASSERT_TRUE(open("quiet", 2, stage::http, quiet.accepted));
    ASSERT_TRUE(open("talking", 2, stage::detect, talking.accepted));
    clock.advance(2s);
    ASSERT_EQ(::send(talking.peer, "x", 1, 0), 1);
    ASSERT_TRUE(brisq::test::wait_until([&] { return brisq::ipn::bytes_transferred(talking.accepted) == 1u; }));
    registry.sweep(brisq::clock::steady_now());
    ASSERT_TRUE(open("new", 2));
    EXPECT_EQ(told(), V{"quiet"});
}

// The listener goes on accepting while few that were told to make room are still closing; past
// that it waits, and the first of them to go wakes it.
TEST_F(Places, TheListenerWaitsOnlyForThoseClosingAndIsWoken) {
    configure(8, 8);  // room for one closing at a time
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(open("s" + std::to_string(i), 2));
    int woken = 0;
    EXPECT_TRUE(registry.may_accept([&] { ++woken; }));
    ASSERT_TRUE(open("n", 3));
    EXPECT_EQ(told().size(), 1u);
    EXPECT_FALSE(registry.may_accept([&] { ++woken; }));
    EXPECT_EQ(woken, 0);
    close_told();
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(registry.may_accept([&] { ++woken; }));
}

TEST(PeerSource, AnIpv6Slash64CountsAsOneAndMappedIpv4AsIpv4) {
    auto v6 = [](std::initializer_list<unsigned> words) {
        std::array<unsigned char, 16> b{};
        int i = 0;
        for (auto w : words) {
            b[i++] = static_cast<unsigned char>(w >> 8);
            b[i++] = static_cast<unsigned char>(w);
        }
        return peer_source::ipv6(b);
    };
    auto const a = v6({0x2001, 0xdb8, 1, 2, 0x1111, 0, 0, 1});
    EXPECT_EQ(a, v6({0x2001, 0xdb8, 1, 2, 0xffff, 3, 4, 5}));
    EXPECT_NE(a, v6({0x2001, 0xdb8, 1, 3, 0x1111, 0, 0, 1}));
    EXPECT_EQ(a.text(), "2001:db8:1:2::/64");
    auto const mapped = v6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 0x0002});
    EXPECT_EQ(mapped, loopback(2));
    EXPECT_EQ(mapped.text(), "127.0.0.2");
    EXPECT_NE(loopback(2), loopback(3));
}

}  // namespace

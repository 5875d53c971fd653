// Who gives up a place among the connections not yet admitted when a new one comes.
#include "ipn/admission.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include "ipn/socket_progress.hpp"
#include "tests/ipn/failing_allocation.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/wait.hpp"

using brisq::ipn::admission;
using brisq::test::failing_allocation;
using brisq::ipn::admission_ticket;
using brisq::ipn::peer_source;
using stage = admission::stage;
using namespace std::chrono_literals;

namespace {

peer_source loopback(int last) { return peer_source::ipv4(0x7F000000u + static_cast<std::uint32_t>(last)); }

// A registry and its connections by name, each recording what it is told; none has a socket unless
// it is given one, so only its stages count as moves.
struct places {
    struct connection {
        std::unique_ptr<admission_ticket> ticket;
        std::vector<admission::reason> told;
    };

    // Accepts it from 127.0.0.<source> (on `socket`, if any) and brings it to `at`; false when it
    // is the one closed.
    bool open(std::string const& name, int source, stage at = stage::detect, int socket = -1) {
        auto c = std::make_unique<connection>();
        c->told.reserve(4);  // what it is told allocates nothing
        auto in = registry.enter(loopback(source), socket);
        c->ticket = std::move(in.ticket);
        bool const taken = c->ticket != nullptr;
        if (taken) {
            auto* told = &c->told;
            c->ticket->enter(at, [told](admission::reason why) { told->push_back(why); });
            connections[name] = std::move(c);
        }
        // As the listener does: once the new one is in its owner's hands.
        in.then();
        return taken;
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

    admission registry;
    std::map<std::string, std::unique_ptr<connection>> connections;
};

class Places : public ::testing::Test, protected places {
protected:
    void configure(std::size_t limit, std::size_t share, std::chrono::milliseconds deadline = 30s) {
        registry.configure(limit, share, deadline);
    }

    brisq::test::fake_clock clock;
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
    close_told();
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

// Bytes that pass either way count as moves, whatever the stage, as the sweep finds them: a
// connection whose peer sends and one whose peer takes what is sent have not stopped; one further
// on that has gone quiet has. The last look at the one picked to close stands in for the sweep only
// for a few: here more talk than it looks at.
TEST_F(Places, BytesThatPassAreMoves) {
    configure(16, 7);
    tcp_pair quiet;
    ASSERT_TRUE(open("quiet", 2, stage::http, quiet.accepted));
    // Earlier in their opening than the quiet one: were their bytes not seen, one of them would go.
    std::vector<std::unique_ptr<tcp_pair>> talking;
    for (int i = 0; i < 6; ++i) {
        talking.push_back(std::make_unique<tcp_pair>());
        ASSERT_TRUE(open("talking" + std::to_string(i), 2, stage::detect, talking.back()->accepted));
    }
    clock.advance(2s);
    for (std::size_t i = 0; i < talking.size(); ++i) {
        auto const& link = *talking[i];
        // Half of the peers send a byte; the others take one that is sent to them.
        int const from = i % 2 == 0 ? link.peer : link.accepted;
        ASSERT_EQ(::send(from, "x", 1, 0), 1);
        ASSERT_TRUE(brisq::test::wait_until([&] { return brisq::ipn::bytes_passed(link.accepted).value_or(brisq::ipn::passed_bytes{}).total() == 1u; }));
    }
    registry.sweep(brisq::clock::steady_now());
    ASSERT_TRUE(open("new", 2));
    EXPECT_EQ(told(), V{"quiet"});
}

// However long those told to close take to go (their threads held back), the count stays within
// the cap plus the allowance for them: where an address at its share closes one of its own for each
// new one, below the cap, as where every place is taken. The listener is told to wait at the bound,
// and a new connection that comes all the same is closed at once.
TEST_F(Places, TheCountStaysWithinTheCapAndTheAllowanceWhileThoseToldToCloseHaveNot) {
    struct Case {
        char const* name;
        std::size_t share;
        int holders;  // addresses that fill their share first, 127.0.0.2 and on
        bool strangers;  // the new ones come from addresses of their own, else from 127.0.0.2
    };
    for (auto const& c : {Case{"below the cap, at a share", 4, 1, false}, Case{"at the cap", 4, 16, true}}) {
        SCOPED_TRACE(c.name);
        places world;
        world.registry.configure(64, c.share, 30s);
        std::size_t const bound = 64 + 8;  // the allowance is an eighth of the cap
        for (int a = 0; a < c.holders; ++a)
            for (std::size_t i = 0; i < c.share; ++i)
                ASSERT_TRUE(world.open("held" + std::to_string(a) + "." + std::to_string(i), 2 + a));
        // They have stopped: the new ones, all alike, take their places, then each other's.
        clock.advance(2s);
        int woken = 0;
        int accepted = 0;
        while (accepted < 100 && world.registry.may_accept([&] { ++woken; })) {
            world.open("new" + std::to_string(accepted), c.strangers ? 100 + accepted : 2, stage::detect);
            ++accepted;
            ASSERT_LE(world.registry.count(), bound) << accepted << " accepted";
        }
        EXPECT_EQ(world.registry.count(), bound) << "the listener waits only at the bound";
        EXPECT_FALSE(world.open("regardless", 99));
        EXPECT_EQ(world.registry.count(), bound);
        EXPECT_EQ(woken, 0);
        world.close_told();
        EXPECT_EQ(woken, 1);
        EXPECT_LE(world.registry.count(), 64u);
    }
}

// A cut that throws (its owner failed to take the word) leaves none untold. In the sweep it is
// passed on once every other connection past its deadline has been told, the one whose cut threw is
// told at the next sweep, and none is told twice; one told to close to make room whose cut threw is
// told at its deadline.
TEST_F(Places, ACutThatThrowsLeavesNoneUntold) {
    configure(8, 8, 10s);
    ASSERT_TRUE(open("failing", 2, stage::http));
    int throws = 1;
    auto* failing = &connections.at("failing")->told;
    connections.at("failing")->ticket->enter(stage::http, [&, failing](admission::reason why) {
        if (throws > 0 && throws--) throw std::runtime_error("its owner is gone");
        failing->push_back(why);
    });
    ASSERT_TRUE(open("a", 3, stage::handshake));
    ASSERT_TRUE(open("b", 4, stage::websocket));
    clock.advance(11s);
    EXPECT_THROW(registry.sweep(brisq::clock::steady_now()), std::runtime_error);
    EXPECT_EQ(told(admission::reason::deadline), (V{"a", "b"}));
    registry.sweep(brisq::clock::steady_now());
    EXPECT_EQ(told(admission::reason::deadline), (V{"a", "b", "failing"}));
    ASSERT_TRUE(open("late", 5));
    clock.advance(11s);
    registry.sweep(brisq::clock::steady_now());
    EXPECT_EQ(told(admission::reason::deadline), (V{"a", "b", "failing", "late"}));

    places world;
    world.registry.configure(8, 1, 10s);
    ASSERT_TRUE(world.open("lost", 6));
    throws = 1;
    auto* lost = &world.connections.at("lost")->told;
    world.connections.at("lost")->ticket->enter(stage::detect, [&, lost](admission::reason why) {
        if (throws > 0 && throws--) throw std::runtime_error("its owner is gone");
        lost->push_back(why);
    });
    clock.advance(2s);
    // The cut that throws is the one told to make room: the new one keeps its place all the same.
    EXPECT_THROW(world.open("replacing", 6), std::runtime_error);
    ASSERT_EQ(world.connections.count("replacing"), 1u);
    EXPECT_EQ(world.registry.count(), 2u) << "the one not told is counted until it has closed";
    clock.advance(9s);
    world.registry.sweep(brisq::clock::steady_now());
    EXPECT_EQ(world.told(admission::reason::deadline), V{"lost"});
}

// An allocation that fails while a new connection is taken in, at any point, leaves the registry
// as it was: nothing more counted, nobody told or marked to close, and every address's places right
// for what follows (the one that was to close moves on untold; once all have gone, an address takes
// its share again, and the next one from it closes one of its own).
TEST_F(Places, AFailedAllocationWhileTakingOneInChangesNothing) {
    struct Case {
        char const* name;
        std::function<void(places&)> before;
        int source;  // of the new one
    };
    std::vector<Case> const cases{
        {"from a new address",
         [](places& w) {
             w.registry.configure(8, 2, 30s);
             w.open("a", 2, stage::http);
         },
         3},
        {"at its share: one of its own closes",
         [](places& w) {
             w.registry.configure(8, 2, 30s);
             w.open("a", 2, stage::websocket);
             w.open("b", 2, stage::detect);
         },
         2},
        {"at the cap: another address's last one closes",
         [](places& w) {
             w.registry.configure(2, 2, 30s);
             w.open("a", 2, stage::detect);
             w.open("b", 3, stage::websocket);
         },
         4},
        {"at its share: the new one is closed",
         [](places& w) {
             w.registry.configure(8, 2, 30s);
             w.open("a", 2, stage::websocket);
             w.open("b", 2, stage::websocket);
         },
         2},
    };
    for (auto const& c : cases) {
        for (long n = 0;; ++n) {
            SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(n));
            places world;
            c.before(world);
            auto const count = world.registry.count();
            std::unique_ptr<admission_ticket> ticket;
            bool thrown = false;
            {
                failing_allocation failing(n);
                try {
                    ticket = world.registry.enter(loopback(c.source), -1).ticket;
                } catch (std::bad_alloc const&) {
                    thrown = true;
                }
                if (!failing.failed()) {
                    EXPECT_FALSE(thrown);
                    EXPECT_GT(n, 0) << "it allocates";
                    break;
                }
            }
            ASSERT_TRUE(thrown);
            EXPECT_EQ(world.registry.count(), count);
            for (auto const& [name, connection] : world.connections) world.moves(name, stage::http);
            EXPECT_TRUE(world.told().empty());
            world.connections.clear();
            EXPECT_EQ(world.registry.count(), 0u);
            ASSERT_TRUE(world.open("again0", c.source));
            ASSERT_TRUE(world.open("again1", c.source));
            EXPECT_TRUE(world.told().empty());
            bool const in = world.open("again2", c.source);
            EXPECT_EQ(world.told().size(), in ? 1u : 0u);
            EXPECT_EQ(world.registry.count(), 2u + (in ? 1u : 0u));
        }
    }
}

// An HTTPS connection idle between two requests (its answers all written, nothing of a next one
// received) is the first to give up its place: before one that has sent nothing, one in its TLS
// handshake, one in the middle of a request and a WebSocket not yet admitted, stopped or moving. A
// byte from its peer ends its idleness as soon as it is seen, read or not; bytes its peer takes (the
// end of its last answer) do not.
TEST_F(Places, AnIdleKeepAliveConnectionGivesUpItsPlaceFirst) {
    configure(16, 6);
    tcp_pair answered, woken;
    ASSERT_TRUE(open("silent", 2, stage::detect));
    ASSERT_TRUE(open("opening", 2, stage::handshake));
    ASSERT_TRUE(open("asking", 2, stage::http));
    ASSERT_TRUE(open("waiting", 2, stage::websocket));
    ASSERT_TRUE(open("answered", 2, stage::http, answered.accepted));
    ASSERT_TRUE(open("woken", 2, stage::http, woken.accepted));
    clock.advance(2s);
    moves("opening", stage::handshake);
    moves("asking", stage::http);
    connections.at("answered")->ticket->enter(stage::idle);
    connections.at("woken")->ticket->enter(stage::idle);
    ASSERT_EQ(::send(answered.accepted, "x", 1, 0), 1);
    ASSERT_EQ(::send(woken.peer, "x", 1, 0), 1);
    for (auto const* link : {&answered, &woken})
        ASSERT_TRUE(brisq::test::wait_until([&] { return brisq::ipn::bytes_passed(link->accepted).value_or(brisq::ipn::passed_bytes{}).total() == 1u; }));
    registry.sweep(brisq::clock::steady_now());

    ASSERT_TRUE(open("new1", 2));
    EXPECT_EQ(told(), V{"answered"});
    close_told();
    ASSERT_TRUE(open("new2", 2));
    EXPECT_EQ(told(), V{"silent"}) << "the one woken is reading a request";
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

// What follows taking a connection in (telling the one that makes room, saying so) runs once the
// new one is in its owner's hands: a throw from either costs the new one nothing, and the one not
// told is told at its deadline.
TEST_F(Places, AThrowAfterTheNewOneIsInCostsItNothing) {
    struct Case {
        char const* name;
        bool cut_throws;
    };
    for (auto const& c : {Case{"the cut of the one that makes room", true}, Case{"the report", false}}) {
        SCOPED_TRACE(c.name);
        places world;
        world.registry.configure(8, 1, 10s);
        if (!c.cut_throws) world.registry.report = [](std::string const&) { throw std::runtime_error("no log"); };
        ASSERT_TRUE(world.open("old", 6));
        if (c.cut_throws)
            world.connections.at("old")->ticket->enter(stage::detect, [](admission::reason) {
                throw std::runtime_error("its owner is gone");
            });
        clock.advance(2s);
        EXPECT_THROW(world.open("new", 6), std::runtime_error);
        EXPECT_EQ(world.connections.count("new"), 1u);
        EXPECT_EQ(world.registry.count(), 2u) << "the old one counts until it has closed";
        EXPECT_EQ(world.told().empty(), c.cut_throws);
        world.connections.erase("old");
        EXPECT_EQ(world.registry.count(), 1u);
        // The new one holds its address's place: the next one takes it in turn.
        EXPECT_TRUE(world.open("newer", 6));
        EXPECT_EQ(world.told(), V{"new"});
    }
}

// A place's release never passes a throw on (it runs in destructors): a wake of the listener that
// throws is counted, and the sweep, which looks for room itself, says so.
TEST_F(Places, AWakeOfTheListenerThatThrowsIsCountedAndSaidByTheSweep) {
    brisq::test::console_capture console;
    configure(8, 8);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(open("s" + std::to_string(i), 2));
    ASSERT_TRUE(open("n", 3));
    EXPECT_FALSE(registry.may_accept([] { throw std::bad_alloc(); }));
    close_told();
    EXPECT_TRUE(registry.may_accept([] {}));
    registry.sweep(brisq::clock::steady_now());
    EXPECT_TRUE(console.contains("was not woken 1 times")) << console.text();
}

// What the connections hold together (hold()) is one budget: a connection's word replaces what it
// said before and goes with its place. Past the budget the one holding most is told to close, not
// the one whose word passed it; it counts until it has gone but no longer in the budget, and its
// word carries over to the owner it moves on to, which is told too.
TEST_F(Places, PastTheBudgetTheOneHoldingMostIsToldToClose) {
    enum class act { holds, moves, leaves };
    struct step {
        char const* who;  // opened, each from an address of its own, when first named
        act what;
        std::size_t bytes = 0;
    };
    struct Case {
        char const* name;
        std::vector<step> steps;
        V told;  // told for the budget, by name, once for each time
        std::size_t held;
    };
    auto holds = [](char const* who, std::size_t bytes) { return step{who, act::holds, bytes}; };
    auto moves = [](char const* who) { return step{who, act::moves}; };
    auto leaves = [](char const* who) { return step{who, act::leaves}; };
    std::vector<Case> const cases{
        {"up to the budget nobody goes", {holds("a", 600), holds("b", 400)}, {}, 1000},
        {"past it the one holding most goes, not the one that passed it",
         {holds("a", 300), holds("b", 600), holds("c", 200)},
         {"b"},
         1100},
        {"a word replaces the one before", {holds("a", 900), holds("a", 100), holds("b", 900)}, {}, 1000},
        {"one told counts until it has gone, but no longer in the budget",
         {holds("a", 300), holds("b", 600), holds("c", 200), holds("d", 500), leaves("b")},
         {"b"},
         1000},
        {"one told that moves on is told again, and what it held goes with it",
         {holds("a", 300), holds("b", 600), holds("c", 200), moves("b"), holds("c", 700)},
         {"b", "b"},
         1600},
        {"one that moves on keeps what it held in the budget",
         {holds("a", 600), moves("a"), holds("b", 400), holds("c", 1)},
         {"a"},
         1001},
        {"one that leaves takes what it held with it",
         {holds("a", 600), holds("b", 400), leaves("a"), holds("c", 600)},
         {},
         1000},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        places world;
        world.registry.configure(16, 16, 30s, 1000);
        int source = 2;
        for (auto const& s : c.steps) {
            if (!world.connections.count(s.who)) {
                ASSERT_TRUE(world.open(s.who, source++, stage::http));
            }
            auto& ticket = *world.connections.at(s.who)->ticket;
            switch (s.what) {
                case act::holds: ticket.hold(s.bytes); break;
                case act::moves: world.moves(s.who, stage::websocket); break;
                case act::leaves: world.connections.at(s.who)->ticket.reset(); break;  // what it was told stays
            }
        }
        EXPECT_EQ(world.told(admission::reason::budget), c.told);
        EXPECT_TRUE(world.told(admission::reason::cap).empty());
        EXPECT_EQ(world.registry.held(), c.held);
        world.connections.clear();
        EXPECT_EQ(world.registry.held(), 0u);
    }
}

// The one closed for the budget is said at once, then at most once a minute, with how many were
// closed for it meanwhile.
TEST_F(Places, AConnectionClosedForTheBudgetIsSaidAtMostOnceAMinute) {
    registry.configure(16, 16, 10min, 1000);
    std::vector<std::string> said;
    registry.report = [&](std::string const& text) { said.push_back(text); };
    clock.advance(1s);  // the pace takes a report at time 0 for none
    ASSERT_TRUE(open("a", 2, stage::http));
    ASSERT_TRUE(open("b", 3, stage::http));
    connections.at("a")->ticket->hold(600);
    connections.at("b")->ticket->hold(500);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("budget of 1000 bytes"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("one from 127.0.0.2: it was an HTTPS connection, holding 600 bytes"), std::string::npos)
        << said[0];
    // Each new one passes the budget with b's 500 and holds more than b.
    for (auto const* n : {"c", "d"}) {
        clock.advance(20s);
        ASSERT_TRUE(open(n, 4, stage::http));
        connections.at(n)->ticket->hold(600);
    }
    EXPECT_EQ(said.size(), 1u);
    clock.advance(21s);
    ASSERT_TRUE(open("e", 5, stage::websocket));
    connections.at("e")->ticket->hold(700);
    EXPECT_EQ(told(admission::reason::budget), (V{"a", "c", "d", "e"}));
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[1].find("one from 127.0.0.5: it was a WebSocket not yet admitted, holding 700 bytes"),
              std::string::npos)
        << said[1];
    EXPECT_NE(said[1].find("; 2 closed for it since the last report"), std::string::npos) << said[1];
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

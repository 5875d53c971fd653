/*
 * Exercises the evloop bus and its event pipes with bare raw_event records. What handlers see goes
 * into a mutex-guarded journal, which pipe threads write while the test thread reads. The tests
 * cover handler order within a pipe, delivery only to subscribed pipes, and identical ordering
 * across pipes under concurrent publishers. They also cover publishing from inside a handler,
 * handler exceptions, subscribing during dispatch, and shutdown while handlers run or at process
 * exit. Most tests publish, wait with wait_until until a journal or counter reaches a target, then
 * compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/console.hpp"
#include "core/exception.hpp"
#include "messaging/event_pipe.hpp"
#include "messaging/evloop.hpp"
#include "messaging/raw_event.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/wait.hpp"

using namespace brisq::messaging;
using brisq::test::gate;
using brisq::test::wait_until;

namespace {

// Makes a record with only mt and payload set; the handlers here read nothing else.
std::shared_ptr<raw_event> record(int type, std::string payload = {}) {
    auto r = std::make_shared<raw_event>();
    r->mt = mt{type};
    r->payload = std::move(payload);
    return r;
}

// What the handlers saw, in the order they ran.
class journal {
public:
    void add(std::string s) {
        std::lock_guard lock(m_);
        seen_.push_back(std::move(s));
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(m_);
        return seen_;
    }
    std::size_t size() const {
        std::lock_guard lock(m_);
        return seen_.size();
    }
    // Returns what wait_until decides. Tests ASSERT on it, so a stall fails the test instead of
    // leading to a short journal being compared.
    bool wait_for(std::size_t n) const {
        return wait_until([&] { return size() >= n; });
    }

private:
    // Mutable so the const readers can lock it; handlers add entries on pipe threads while the
    // test thread reads them.
    mutable std::mutex m_;
    std::vector<std::string> seen_;
};

// Entries read "name:type". The journal is captured by reference, so it must outlive every pipe
// that may still run the handler; the name is copied.
handler tag(journal& j, std::string name) {
    return [&j, name](std::shared_ptr<const raw_event> const& r) {
        j.add(name + ":" + std::to_string(static_cast<int>(r->mt)));
    };
}


// The U handler, subscribed through mtg::user_connected, is expected for 41 and 42 but not for 7.
// 0xFFFF gets only W.
TEST(Dispatch, OwnTypeHandlersRunBeforeEveryTypeHandlers) {
    evloop bus;
    journal j;
    auto pipe = bus.add_pipe();
    pipe->subscribe(mt{41}, tag(j, "P"));
    pipe->subscribe(mt{41}, tag(j, "Q"));
    pipe->subscribe(every_type, tag(j, "W"));
    pipe->subscribe(mtg::user_connected, tag(j, "U"));
    pipe->subscribe(mt{70000}, tag(j, "X"));

    // Ten entries follow: four for 41, one for 7, two for 42, one for 65535 and two for 70000.
    for (int type : {41, 7, 42, 0xFFFF, 70000}) bus.publish(record(type));
    ASSERT_TRUE(j.wait_for(10));
    // Handlers of a type run in subscription order; the table is walked in ascending type
    // order, so a number above 0xFFFF meets the every-type handlers first.
    std::vector<std::string> expected{"P:41",    "Q:41",    "U:41",    "W:41",    "W:7",    "U:42",
                                      "W:42",    "W:65535", "W:70000", "X:70000"};
    EXPECT_EQ(j.seen(), expected);
    EXPECT_TRUE(pipe->is_subscribed(mt{5}));  // through every_type
}

// Entries from different pipes may interleave in any order, so this test counts them instead of
// comparing sequences.
TEST(Dispatch, RecordsGoOnlyWhereSubscribed) {
    evloop bus;
    journal j;
    auto idle = bus.add_pipe();  // like an adapter client's pipe: nothing subscribed
    auto all = bus.add_pipe();
    auto some = bus.add_pipe();
    all->subscribe(every_type, tag(j, "all"));
    some->subscribe(mt{754}, tag(j, "754"));

    EXPECT_FALSE(idle->is_subscribed(mt{277}));
    EXPECT_TRUE(some->is_subscribed(mt{754}));
    EXPECT_FALSE(some->is_subscribed(mt{277}));

    bus.publish(record(277));
    bus.publish(record(754));
    ASSERT_TRUE(j.wait_for(3));
    auto seen = j.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "all:277"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "all:754"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "754:754"), 1);
    // Three entries in all: idle gets nothing, and some gets only 754.
    EXPECT_EQ(seen.size(), 3u);
}

// Each of four publishers sends 500 records with payload "t/i". Every pipe must end with the same
// 2000 payloads, and within that order each publisher's i must run 0, 1, 2 and so on.
TEST(Dispatch, EveryPipeSeesRecordsFromManyThreadsInTheSameOrder) {
    evloop bus;
    constexpr int THREADS = 4, EACH = 500;
    std::vector<std::vector<std::string>> order(3);
    std::vector<std::atomic<int>> counts(3);
    std::vector<std::shared_ptr<event_pipe>> pipes;
    for (int k = 0; k < 3; ++k) {
        auto p = bus.add_pipe();
        // Each vector is written by its pipe's thread only and read once that pipe is stopped.
        p->subscribe(every_type, [&, k](std::shared_ptr<const raw_event> const& r) {
            order[k].push_back(r->payload);
            ++counts[k];
        });
        pipes.push_back(p);
    }
    // Polled from the test thread, hence the atomic counters; it is true once each pipe has seen
    // all 2000 records.
    auto all_delivered = [&] {
        for (auto const& c : counts)
            if (c.load() < THREADS * EACH) return false;
        return true;
    };

    std::vector<std::thread> publishers;
    for (int t = 0; t < THREADS; ++t)
        publishers.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) bus.publish(record(100 + t, std::to_string(t) + "/" + std::to_string(i)));
        });
    for (auto& th : publishers) th.join();
    ASSERT_TRUE(wait_until(all_delivered));
    for (auto& p : pipes) p->stop();  // makes the vectors safe to read here

    ASSERT_EQ(order[0].size(), std::size_t(THREADS * EACH));
    EXPECT_EQ(order[0], order[1]);
    EXPECT_EQ(order[0], order[2]);
    std::vector<int> next(THREADS, 0);
    for (auto const& s : order[0]) {
        // stoi on the whole payload stops at '/', giving t, and the part after '/' gives i; "3/17"
        // gives t = 3, i = 17.
        int t = std::stoi(s), i = std::stoi(s.substr(s.find('/') + 1));
        EXPECT_EQ(i, next[t]++) << "publisher " << t << " reordered";
    }
}

// The handler for record 1 stays in queued.pass() until the test has published record 3. Record 2,
// published from inside that handler, therefore arrives after 3 and runs after it.
TEST(Dispatch, RecordPublishedByAHandlerQueuesBehindEarlierOnes) {
    evloop bus;
    journal j;
    gate queued;
    auto pipe = bus.add_pipe();
    pipe->subscribe(mt{1}, [&](std::shared_ptr<const raw_event> const&) {
        j.add("h1 start");
        queued.pass();  // record 3 is queued meanwhile
        bus.publish(record(2));
        j.add("h1 end");
    });
    pipe->subscribe(mt{2}, tag(j, "h"));
    pipe->subscribe(mt{3}, tag(j, "h"));

    bus.publish(record(1));
    // Waiting for "h1 start" shows the handler is running before record 3 is published.
    ASSERT_TRUE(j.wait_for(1));
    bus.publish(record(3));
    queued.open();
    ASSERT_TRUE(j.wait_for(4));
    EXPECT_EQ(j.seen(), (std::vector<std::string>{"h1 start", "h1 end", "h:3", "h:2"}));
}

TEST(Dispatch, ThrowingHandlerIsReportedAndThePipeGoesOn) {
    std::ostringstream out;
    brisq::console::set_output(&out);
    evloop bus;
    journal j;
    auto pipe = bus.add_pipe();
    // Three kinds of throw: a brisq::exception with message and location, a standard exception,
    // and a value that is not an exception. The report for the last one is expected to name the
    // record's type.
    pipe->subscribe(mt{10}, [](auto const&) { throw brisq::exception("bad payload", "a::handler()"); });
    pipe->subscribe(mt{11}, [](auto const&) { throw std::invalid_argument("stoi"); });
    pipe->subscribe(mt{12}, [](auto const&) { throw 42; });
    pipe->subscribe(every_type, tag(j, "after"));

    for (int type : {10, 11, 12, 13}) bus.publish(record(type));
    ASSERT_TRUE(j.wait_for(4));
    // The every-type handler still runs after each throwing handler, and for 13, which has no own
    // handler.
    EXPECT_EQ(j.seen(), (std::vector<std::string>{"after:10", "after:11", "after:12", "after:13"}));
    // The pipe is stopped before out is read, so its thread no longer writes while the stream is
    // read. Output is reset before out is destroyed.
    pipe->stop();
    brisq::console::set_output(nullptr);
    std::string const text = out.str();
    EXPECT_NE(text.find("bad payload"), std::string::npos);
    EXPECT_NE(text.find("a::handler()"), std::string::npos);
    EXPECT_NE(text.find("stoi"), std::string::npos);
    EXPECT_NE(text.find("bus handler of type 12"), std::string::npos);
}

TEST(Dispatch, SubscribingWhileDispatchingIsSafe) {
    evloop bus;
    journal j;
    auto pipe = bus.add_pipe();
    // A handler subscribing on its own pipe: effective from the next record.
    pipe->subscribe(mt{1}, [&](std::shared_ptr<const raw_event> const&) {
        pipe->subscribe(mt{2}, tag(j, "late"));
        j.add("subscribed");
    });
    bus.publish(record(1));
    ASSERT_TRUE(j.wait_for(1));
    bus.publish(record(2));
    ASSERT_TRUE(j.wait_for(2));
    EXPECT_EQ(j.seen(), (std::vector<std::string>{"subscribed", "late:2"}));

    // Another thread subscribing while the pipe is busy (a race detector checks this).
    std::atomic<int> calls{0};
    std::thread subscriber([&] {
        // Each of the 200 subscriptions adds another handler for type 5 while records of that type
        // are being dispatched.
        for (int i = 0; i < 200; ++i) pipe->subscribe(mt{5}, [&](auto const&) { ++calls; });
    });
    for (int i = 0; i < 2000; ++i) bus.publish(record(5));
    subscriber.join();
    // Records still in flight may add more calls, so the check is a lower bound: one more record 5
    // must reach at least the 200 added handlers.
    int const before = calls.load();
    bus.publish(record(5));
    ASSERT_TRUE(wait_until([&] { return calls.load() >= before + 200; }));
}

TEST(Dispatch, PipesStopCleanlyWhileHandlersRun) {
    std::atomic<int> calls{0};
    gate release;
    std::thread opener;
    {
        evloop bus;
        auto pipe = bus.add_pipe();
        pipe->subscribe(every_type, [&](auto const&) {
            // Only the first call blocks, so one handler is in progress when the bus is destroyed.
            if (++calls == 1) release.pass();
        });
        for (int i = 0; i < 100; ++i) bus.publish(record(9));
        ASSERT_TRUE(wait_until([&] { return calls.load() == 1; }));
        // The gate is opened from a separate thread because this thread must go on to leave the
        // scope and destroy the bus.
        opener = std::thread([&] { release.open(); });
        // Leaving the scope waits for the handler in progress and drops the queued rest.
    }
    opener.join();
    // Only one call is certain, since the queued records may be dropped.
    EXPECT_GE(calls.load(), 1);

    // A handler may drop the last reference to its own pipe.
    std::atomic<bool> dropped{false};
    gate notified;
    // p is taken before the handler can reset pipe. The gate holds the handler until notify has
    // returned, so p is not used after the pipe may be gone.
    auto pipe = std::make_shared<event_pipe>();
    event_pipe& p = *pipe;
    p.subscribe(mt{3}, [&](auto const&) {
        notified.pass();
        pipe.reset();
        dropped = true;
    });
    p.notify(record(3));
    notified.open();
    ASSERT_TRUE(wait_until([&] { return dropped.load(); }));
}

// The process-wide bus at exit: pipes still dispatching are stopped and joined before
// the statics their handlers use go away.
TEST(DispatchDeathTest, ProcessExitWithBusyPipesIsClean) {
    // The threadsafe style runs the death-test child by starting the test binary afresh, not by
    // forking this multi-threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child registers three pipes on the process-wide bus, floods them with 5000 records and
    // exits while they dispatch. The sink is static, so it is still alive when the pipes are
    // stopped at exit. The child must exit with code 0; the empty pattern accepts any stderr.
    EXPECT_EXIT(
        {
            static std::ostringstream sink;
            brisq::console::set_output(&sink);
            for (int p = 0; p < 3; ++p)
                evloop::register_pipe()->subscribe(every_type, [](std::shared_ptr<const raw_event> const& r) {
                    brisq::console::log("handled " + r->payload);
                });
            for (int i = 0; i < 5000; ++i) evloop::notify(record(7, std::to_string(i)));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

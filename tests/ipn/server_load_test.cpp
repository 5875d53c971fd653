/*
 * Fifty peer threads each loop, opening a dashboard connection, waiting for ten bus records of
 * type 702 and closing it, while one publisher thread sends records whose payloads count up from
 * 1. Each peer checks that the numbers it got follow one another with no gap. The peers share the
 * stop flag, the cycle count and a failure list kept under a mutex. The peers are joined before
 * publishing stops, and then the test checks the failures, the cycle count and that every session
 * has gone.
 */
#include <atomic>
#include <thread>

#include "messaging/evloop.hpp"
#include "tests/ipn/server_fixture.hpp"
#include "tests/support/ipn/dashboard_client.hpp"

using brisq::test::dashboard_client;
using brisq::test::server_fixture;
namespace messaging = brisq::messaging;

class ServerLoad : public server_fixture {};

// Fifty peers connect, take a run of bus events, and leave, over and over for a bounded
// time while the bus keeps publishing; each peer must see an unbroken, ordered run.
TEST_F(ServerLoad, SessionsComeAndGoWhileTheBusPublishes) {
    make_server();
    auto const port = start();
    // Each relayed record reaches a dashboard as text starting with this prefix, followed by its
    // number.
    std::string const prefix = "#702" + FS + "core01" + FS;

    std::atomic<bool> done{false}, publishing_done{false};
    std::thread publisher([&] {
        // Each payload is one more than the last, so a peer can spot any record it missed or got
        // out of order.
        for (long n = 1; !publishing_done; ++n) {
            auto record = std::make_shared<messaging::raw_event>();
            record->mt = messaging::mt{702};
            record->payload = std::to_string(n);
            messaging::evloop::notify(record);
            // Paced so the run measures churn, not an ever-growing backlog.
            if (n % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::atomic<int> cycles{0};
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    auto fail = [&](std::string what) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(std::move(what));
    };
    std::vector<std::thread> peers;
    for (int p = 0; p < 50; ++p) {
        peers.emplace_back([&] {
            while (!done) {
                try {
                    std::vector<long> seen;
                    {
                        dashboard_client c(port);
                        // A failed wait is recorded, but the cycle goes on and still checks the
                        // numbers it has.
                        if (!brisq::test::wait_until([&] {
                                auto const m = c.messages();
                                return std::count_if(m.begin(), m.end(), [&](auto const& t) {
                                           return t.rfind(prefix, 0) == 0;
                                       }) >= 10;
                            })) {
                            fail("too few events");
                        }
                        c.close();
                        // Messages are read after the close, so any that arrived before it are
                        // counted.
                        for (auto const& t : c.messages())
                            if (t.rfind(prefix, 0) == 0) seen.push_back(std::stol(t.substr(prefix.size())));
                    }
                    // For example, 41, 42, 44 reports "gap after 42: 44"; only a cycle's first gap
                    // is reported.
                    for (std::size_t i = 1; i < seen.size(); ++i)
                        if (seen[i] != seen[i - 1] + 1) {
                            fail("gap after " + std::to_string(seen[i - 1]) + ": " + std::to_string(seen[i]));
                            break;
                        }
                    ++cycles;
                } catch (std::exception const& e) {
                    fail(e.what());
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));  // the length of the run, not a wait for a result
    done = true;
    for (auto& t : peers) t.join();
    // Publishing stops only after every peer has finished, so no cycle waits on a bus that has
    // gone quiet.
    publishing_done = true;
    publisher.join();

    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
    RecordProperty("connect_cycles", cycles.load());
    EXPECT_GE(cycles, 50);
    EXPECT_TRUE(brisq::test::wait_until([&] { return server->session_count() == 0; }));
}

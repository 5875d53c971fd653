#pragma once

// The one-module test harness: a private Cloud and its pipe, the fake clock, captured bus
// broadcasts and journal records, offline clients whose mirrors a test sets directly, and
// clients linked over TLS to a simulated adapter. A test builds the module under test (and any
// sibling it takes), starts it, drives it and reads what it published:
//
//   module_harness h;
//   auto k = h.make<K>();
//   h.start(k);
//   h.send(messaging::ev_set_K(2000));        // handled on the Cloud's pipe before send returns
//   EXPECT_EQ(h.payloads(84), (std::vector<std::string>{"2000"}));
//   h.dashboard_connects();                    // bus type 41: the module re-sends its fields
//   h.cycle(k);                                // one routine() on this thread
//
// Link the test with bq_algo (or the libraries of the module) and bq_test_modules. A test that
// links clients to simulated adapters (linked_client) includes tests/support/adapter_link.hpp.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "adapters/client.hpp"
#include "cloud/cloud.hpp"
#include "cloud/module.hpp"
#include "core/enums.hpp"
#include "journal/journal.hpp"
#include "messaging/event.hpp"
#include "messaging/evloop.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {

// One database (in a temporary folder) and one journal for the whole test process; the first
// harness opens them.
void module_environment();

struct bus_record {
    int mt = 0;
    std::string sender;
    std::string payload;
};

class adapter_link;

struct journal_entry {
    JournalRecordType type = JournalRecordType::MESSAGE;
    JournalRecordTopic topic = 0;
    Alarm alarm = 0;
    std::string routine_id;
    std::string message;
};

class module_harness {
public:
    // Bus types the harness keeps for itself: one to find where the Cloud's pipe has got to, one
    // for the recorder. No event has these numbers.
    static constexpr messaging::mt pipe_marker{0xFFF0};
    static constexpr messaging::mt recorder_marker{0xFFF1};

    // Starts from an empty registry and journal table.
    module_harness();
    ~module_harness();

    module_harness(module_harness const&) = delete;
    module_harness& operator=(module_harness const&) = delete;

    // A module of type M on this harness's Cloud; the Cloud comes first, as in the algorithms.
    template <class M, class... Args>
    std::shared_ptr<M> make(Args&&... args) {
        return std::make_shared<M>(cloud, std::forward<Args>(args)...);
    }

    // What the algorithm does to start a module: its declared handlers, then run().
    template <class M, class... Args>
    void start(std::shared_ptr<M> const& module, Args&&... args) {
        module->begin();
        module->run(std::forward<Args>(args)...);
    }

    template <class M>
    void cycle(std::shared_ptr<M> const& module, int times = 1) {
        for (int i = 0; i < times; ++i) module->routine();
    }

    // Publishes an event as the dashboard would and returns once the Cloud's pipe has handled it.
    template <class Ev>
    void send(Ev const& event) {
        messaging::evloop::notify(event.raw_event());
        settle();
    }
    void send(int mt, std::string const& payload, std::string const& sender = "dash");

    // A dashboard has connected (bus type 41).
    void dashboard_connects() { send(41, ""); }

    // Returns once the Cloud's pipe has handled everything published before.
    void settle();

    // Work another thread still owes the bus (a module that publishes from a thread of its own):
    // done before the bus is read.
    void before_reading_bus(std::function<void()> settle_owed) { owed.push_back(std::move(settle_owed)); }

    // Every bus record published since the harness began (or since clear_bus()), in order.
    std::vector<bus_record> bus();
    std::vector<std::string> payloads(int mt);
    // The types published, in order, among those asked for (all when none are asked for).
    std::vector<int> types(std::vector<int> const& among = {});
    void clear_bus();
    // Keeps every record (the default), or only follows the bus: a benchmark whose texts are
    // large has no use for copies of them.
    void keep_bus(bool keep);

    // Every journal record queued since the harness began (or since clear_journal()), in order.
    std::vector<journal_entry> journal();
    std::vector<std::string> journal_texts();
    void clear_journal();

    // A client of a slot without host or port: it never connects; a test sets its mirrors
    // (client->position.set(...)) and calls the hooks' owners directly.
    adapters::Client* offline_client(Letter letter);

    // A client on a simulated adapter, started and ready (set_operative() to have it operative).
    adapter_link& linked_client(Letter letter);

    // A restart: a new Cloud whose persistent fields load what the old one stored. Modules of
    // the old Cloud must be dropped by the test first.
    void restart();

    fake_clock clock;
    std::shared_ptr<algo::universal::Cloud> cloud;

private:
    struct bus_log {
        std::mutex mutex;
        std::vector<bus_record> records;
        std::uint64_t seen_marker = 0;
        bool keep = true;
    };
    struct journal_log {
        std::mutex mutex;
        std::vector<journal_entry> entries;
    };

    static void publish(messaging::mt mt, std::string const& payload, std::string const& sender = "");
    void open_cloud();
    void close_cloud();
    void sync_recorder();

    std::shared_ptr<bus_log> bus_state = std::make_shared<bus_log>();
    std::shared_ptr<journal_log> journal_state = std::make_shared<journal_log>();
    std::shared_ptr<messaging::event_pipe> recorder;
    std::shared_ptr<std::atomic<std::uint64_t>> pipe_seen;
    std::uint64_t pipe_markers = 0;
    std::uint64_t recorder_markers = 0;
    std::vector<std::unique_ptr<adapters::Client>> clients;
    std::vector<std::unique_ptr<adapter_link>> links;
    std::vector<std::function<void()>> owed;
};

}  // namespace brisq::test

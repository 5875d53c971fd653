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
// Link the test with bq_algo (or the libraries of the module) and bq_test_ipn.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "adapters/client.hpp"
#include "cloud/cloud.hpp"
#include "cloud/database.hpp"
#include "cloud/module.hpp"
#include "cloud/registry.hpp"
#include "core/enums.hpp"
#include "core/instance_configuration.hpp"
#include "ipn/raw_event.hpp"
#include "journal/journal.hpp"
#include "messaging/event.hpp"
#include "messaging/evloop.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/ipn/adapter_script.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {

// One database (in a temporary folder) and one journal for the whole test process; the first
// harness opens them.
inline void module_environment() {
    static bool const ready = [] {
        static temp_dir folder;
        journal::set_log_folder(folder.path() / "log");
        database::db::run(folder.str() + "/");
        database::db::init();
        database::db::exec("PRAGMA synchronous = OFF;");
        journal::init(application::CORE, nullptr, "core01", std::chrono::days(2));
        registry::init();
        return true;
    }();
    (void)ready;
}

struct bus_record {
    int mt = 0;
    std::string sender;
    std::string payload;
};

struct journal_entry {
    JournalRecordType type = JournalRecordType::MESSAGE;
    JournalRecordTopic topic = 0;
    Alarm alarm = 0;
    std::string routine_id;
    std::string message;
};

// A client linked over TLS on 127.0.0.1 to a simulated adapter of its own.
class adapter_link {
public:
    static certificate& cert() {
        static certificate c;
        return c;
    }

    explicit adapter_link(Letter letter, std::string const& id = "SimAdptr") {
        SimulatedAdapter::Options options;
        options.chain_file = cert().chain_file();
        options.key_file = cert().key_file();
        options.id = id;
        adapter = std::make_unique<SimulatedAdapter>(options);
        auto configuration = std::make_shared<InstanceConfiguration>();
        configuration->id = "core01";
        configuration->address = "127.0.0.1";
        client = std::make_unique<adapters::Client>(application::CORE, "127.0.0.1", adapter->port(), configuration,
                                                    letter, 7.0, "user", "secret");
        connection = client->hook_on_connected([n = links](adapters::Client*) { ++*n; });
    }
    ~adapter_link() {
        connection.remove();
        client.reset();
        adapter.reset();
    }

    // Runs the client and waits until the adapter has said it is ready.
    void start() {
        auto const before = links->load();
        client->run();
        EXPECT_TRUE(wait_until([&] { return links->load() > before; }));
    }

    // The adapter reports its exchange connection up or down, as it does after ready.
    void set_operative(bool on) {
        adapter->send("@30595" + std::string(1, ipn::RawEvent::separator) + (on ? "1" : "0"));
        EXPECT_TRUE(wait_until([&] { return client->is_operative() == on; }));
    }

    // Typed frames from the adapter, and what the core sent it.
    AdapterScript script() const { return AdapterScript(*adapter); }

    // Returns once every frame the adapter sent before has been handled by the client.
    void sync() {
        std::string const marker = "sync-" + std::to_string(++syncs);
        script().send<ipn::adapters::Broadcast_CoreID>(marker);
        EXPECT_TRUE(wait_until([&] { return client->get_core_id() == marker; }));
    }

    std::unique_ptr<SimulatedAdapter> adapter;
    std::unique_ptr<adapters::Client> client;

private:
    std::shared_ptr<std::atomic<int>> links = std::make_shared<std::atomic<int>>(0);
    hook_handle connection;
    int syncs = 0;
};

class module_harness {
public:
    // Bus types the harness keeps for itself: one to find where the Cloud's pipe has got to, one
    // for the recorder. No event has these numbers.
    static constexpr messaging::mt pipe_marker{0xFFF0};
    static constexpr messaging::mt recorder_marker{0xFFF1};

    // Starts from an empty registry and journal table.
    module_harness() {
        module_environment();
        journal::flush_queue();
        database::db::exec("DELETE FROM registry;");
        database::db::exec("DELETE FROM " + journal::DB_TABLE_NAME + ";");
        journal::observe([state = journal_state](JournalRecord const& r) {
            std::lock_guard lock(state->mutex);
            state->entries.push_back(
                {r.type, r.topic, r.alarm, static_cast<std::string>(r.routine_id), r.message});
        });
        recorder = messaging::evloop::register_pipe();
        recorder->subscribe(messaging::every_type, [state = bus_state](messaging::record_ptr const& r) {
            std::lock_guard lock(state->mutex);
            if (r->mt == recorder_marker) {
                state->seen_marker = std::stoull(r->payload);
                return;
            }
            if (r->mt == pipe_marker) return;
            state->records.push_back({static_cast<int>(r->mt), r->sender, r->payload});
        });
        open_cloud();
    }

    ~module_harness() {
        journal::observe({});
        close_cloud();
        recorder->stop();
    }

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
    void send(int mt, std::string const& payload, std::string const& sender = "dash") {
        publish(static_cast<messaging::mt>(mt), payload, sender);
        settle();
    }

    // A dashboard has connected (bus type 41).
    void dashboard_connects() { send(41, ""); }

    // Returns once the Cloud's pipe has handled everything published before.
    void settle() {
        auto const n = ++pipe_markers;
        publish(pipe_marker, std::to_string(n));
        EXPECT_TRUE(wait_until([&] { return pipe_seen->load() >= n; })) << "the Cloud's pipe did not settle";
    }

    // Every bus record published since the harness began (or since clear_bus()), in order.
    std::vector<bus_record> bus() {
        sync_recorder();
        std::lock_guard lock(bus_state->mutex);
        return bus_state->records;
    }
    std::vector<std::string> payloads(int mt) {
        std::vector<std::string> out;
        for (auto const& r : bus())
            if (r.mt == mt) out.push_back(r.payload);
        return out;
    }
    // The types published, in order, among those asked for (all when none are asked for).
    std::vector<int> types(std::vector<int> const& among = {}) {
        std::vector<int> out;
        for (auto const& r : bus())
            if (among.empty() || std::find(among.begin(), among.end(), r.mt) != among.end()) out.push_back(r.mt);
        return out;
    }
    void clear_bus() {
        sync_recorder();
        std::lock_guard lock(bus_state->mutex);
        bus_state->records.clear();
    }

    // Every journal record queued since the harness began (or since clear_journal()), in order.
    std::vector<journal_entry> journal() {
        std::lock_guard lock(journal_state->mutex);
        return journal_state->entries;
    }
    std::vector<std::string> journal_texts() {
        std::vector<std::string> out;
        for (auto const& e : journal()) out.push_back(e.message);
        return out;
    }
    void clear_journal() {
        std::lock_guard lock(journal_state->mutex);
        journal_state->entries.clear();
    }

    // A client of a slot without host or port: it never connects; a test sets its mirrors
    // (client->position.set(...)) and calls the hooks' owners directly.
    adapters::Client* offline_client(Letter letter) {
        clients.push_back(std::make_unique<adapters::Client>(application::CORE, "", 0, nullptr, letter, 0.0, "", ""));
        return clients.back().get();
    }

    // A client on a simulated adapter, started and ready (set_operative() to have it operative).
    adapter_link& linked_client(Letter letter) {
        links.push_back(std::make_unique<adapter_link>(letter));
        links.back()->start();
        return *links.back();
    }

    // A restart: a new Cloud whose persistent fields load what the old one stored. Modules of
    // the old Cloud must be dropped by the test first.
    void restart() {
        close_cloud();
        open_cloud();
    }

    fake_clock clock;
    std::shared_ptr<algo::universal::Cloud> cloud;

private:
    struct bus_log {
        std::mutex mutex;
        std::vector<bus_record> records;
        std::uint64_t seen_marker = 0;
    };
    struct journal_log {
        std::mutex mutex;
        std::vector<journal_entry> entries;
    };

    static void publish(messaging::mt mt, std::string const& payload, std::string const& sender = "") {
        auto r = std::make_shared<messaging::raw_event>();
        r->mt = mt;
        r->sender = sender;
        r->payload = payload;
        messaging::evloop::notify(r);
    }

    void open_cloud() {
        cloud = std::make_shared<algo::universal::Cloud>();
        pipe_seen = std::make_shared<std::atomic<std::uint64_t>>(0);
        cloud->pipe->subscribe(pipe_marker, [seen = pipe_seen](messaging::record_ptr const& r) {
            seen->store(std::stoull(r->payload));
        });
    }
    void close_cloud() {
        if (!cloud) return;
        cloud->pipe->stop();
        cloud.reset();
    }

    void sync_recorder() {
        auto const n = ++recorder_markers;
        publish(recorder_marker, std::to_string(n));
        EXPECT_TRUE(wait_until([&] {
            std::lock_guard lock(bus_state->mutex);
            return bus_state->seen_marker >= n;
        }));
    }

    std::shared_ptr<bus_log> bus_state = std::make_shared<bus_log>();
    std::shared_ptr<journal_log> journal_state = std::make_shared<journal_log>();
    std::shared_ptr<messaging::event_pipe> recorder;
    std::shared_ptr<std::atomic<std::uint64_t>> pipe_seen;
    std::uint64_t pipe_markers = 0;
    std::uint64_t recorder_markers = 0;
    std::vector<std::unique_ptr<adapters::Client>> clients;
    std::vector<std::unique_ptr<adapter_link>> links;
};

}  // namespace brisq::test

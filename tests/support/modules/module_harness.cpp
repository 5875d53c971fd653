// The module harness's own work, compiled once for every module test.

#include "tests/support/module_harness.hpp"

#include <algorithm>
#include <chrono>

#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "tests/support/adapter_link.hpp"
#include "tests/support/temp_dir.hpp"

namespace brisq::test {

// Every harness calls this, but the lambda runs only once per process. The static temp_dir lives
// until the process exits, so the database and journal keep their folder for every harness that
// follows.
void module_environment() {
    static bool const ready = [] {
        static temp_dir folder;
        journal::set_log_folder(folder.path() / "log");
        database::db::run(folder.str() + "/");
        database::db::init();
        // SQLite then does not wait for each write to reach the disk, which keeps tests fast; data
        // from an abrupt crash does not matter here.
        database::db::exec("PRAGMA synchronous = OFF;");
        journal::init(application::CORE, nullptr, "core01", std::chrono::days(2));
        registry::init();
        return true;
    }();
    (void)ready;
}

module_harness::module_harness() {
    module_environment();
    // Queued records are flushed before the tables are emptied, so that records from an earlier
    // harness cannot land in the cleared table afterwards.
    journal::flush_queue();
    database::db::exec("DELETE FROM registry;");
    database::db::exec("DELETE FROM " + journal::DB_TABLE_NAME + ";");
    // The observer captures the shared log rather than `this`. The destructor unhooks it first
    // with observe({}).
    journal::observe([state = journal_state](JournalRecord const& r) {
        std::lock_guard lock(state->mutex);
        state->entries.push_back(
            {r.type, r.topic, r.alarm, static_cast<std::string>(r.routine_id), r.message});
    });
    recorder = messaging::evloop::register_pipe();
    // Records are taken from every type. The recorder's own marker only advances seen_marker, and
    // the pipe marker is dropped, so the harness's own traffic never shows in bus().
    recorder->subscribe(messaging::every_type, [state = bus_state](messaging::record_ptr const& r) {
        std::lock_guard lock(state->mutex);
        if (r->mt == recorder_marker) {
            state->seen_marker = std::stoull(r->payload);
            return;
        }
        // With keep off, markers are still followed, so sync_recorder() still works while nothing
        // else is copied.
        if (r->mt == pipe_marker || !state->keep) return;
        state->records.push_back({static_cast<int>(r->mt), r->sender, r->payload});
    });
    open_cloud();
}

module_harness::~module_harness() {
    journal::observe({});
    close_cloud();
    recorder->stop();
}

void module_harness::send(int mt, std::string const& payload, std::string const& sender) {
    publish(static_cast<messaging::mt>(mt), payload, sender);
    settle();
}

void module_harness::settle() {
    // Each call publishes the next number, and the Cloud's pipe stores what it sees. For example,
    // the third call publishes "3" and waits until pipe_seen reaches 3. This relies on the pipe
    // handling records in publishing order.
    auto const n = ++pipe_markers;
    publish(pipe_marker, std::to_string(n));
    // A timeout (ten seconds by default) only records a test failure; the test goes on.
    EXPECT_TRUE(wait_until([&] { return pipe_seen->load() >= n; })) << "the Cloud's pipe did not settle";
}

std::vector<bus_record> module_harness::bus() {
    // The recorder is synced first, so the copy holds everything published before this call.
    sync_recorder();
    std::lock_guard lock(bus_state->mutex);
    return bus_state->records;
}

std::vector<std::string> module_harness::payloads(int mt) {
    std::vector<std::string> out;
    for (auto const& r : bus())
        if (r.mt == mt) out.push_back(r.payload);
    return out;
}

std::vector<int> module_harness::types(std::vector<int> const& among) {
    std::vector<int> out;
    for (auto const& r : bus())
        if (among.empty() || std::find(among.begin(), among.end(), r.mt) != among.end()) out.push_back(r.mt);
    return out;
}

void module_harness::clear_bus() {
    // Syncing first keeps records still in flight from showing up after the clear.
    sync_recorder();
    std::lock_guard lock(bus_state->mutex);
    bus_state->records.clear();
}

void module_harness::keep_bus(bool keep) {
    std::lock_guard lock(bus_state->mutex);
    bus_state->keep = keep;
}

std::vector<journal_entry> module_harness::journal() {
    std::lock_guard lock(journal_state->mutex);
    return journal_state->entries;
}

std::vector<std::string> module_harness::journal_texts() {
    std::vector<std::string> out;
    for (auto const& e : journal()) out.push_back(e.message);
    return out;
}

void module_harness::clear_journal() {
    std::lock_guard lock(journal_state->mutex);
    journal_state->entries.clear();
}

adapters::Client* module_harness::offline_client(Letter letter) {
    // The harness owns the client, so the pointer stays valid for the harness's life.
    clients.push_back(std::make_unique<adapters::Client>(application::CORE, "", 0, nullptr, letter, 0.0, "", ""));
    return clients.back().get();
}

adapter_link& module_harness::linked_client(Letter letter) {
    // The link sits behind a unique_ptr, so the returned reference survives later pushes to
    // `links`.
    links.push_back(std::make_unique<adapter_link>(letter));
    links.back()->start();
    return *links.back();
}

void module_harness::restart() {
    // pipe_markers keeps counting across restarts while pipe_seen starts again at 0. A test of
    // seen >= n still holds: after five settles, the next one publishes 6 and the new pipe stores
    // 6.
    close_cloud();
    open_cloud();
}

void module_harness::publish(messaging::mt mt, std::string const& payload, std::string const& sender) {
    auto r = std::make_shared<messaging::raw_event>();
    r->mt = mt;
    r->sender = sender;
    r->payload = payload;
    messaging::evloop::notify(r);
}

void module_harness::open_cloud() {
    cloud = std::make_shared<algo::universal::Cloud>();
    // Each Cloud gets a fresh counter, so a handler of an old pipe, which holds the old counter,
    // cannot move the new one.
    pipe_seen = std::make_shared<std::atomic<std::uint64_t>>(0);
    cloud->pipe->subscribe(pipe_marker, [seen = pipe_seen](messaging::record_ptr const& r) {
        seen->store(std::stoull(r->payload));
    });
}

void module_harness::close_cloud() {
    if (!cloud) return;
    // The pipe is stopped before the Cloud is dropped, so no handler runs on a Cloud that is going
    // away.
    cloud->pipe->stop();
    cloud.reset();
}

void module_harness::sync_recorder() {
    // Publishes owed by other threads come first, so the marker follows them on the bus.
    for (auto const& settle_owed : owed) settle_owed();
    auto const n = ++recorder_markers;
    publish(recorder_marker, std::to_string(n));
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(bus_state->mutex);
        return bus_state->seen_marker >= n;
    }));
}

}  // namespace brisq::test

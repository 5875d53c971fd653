/*
 * Keeps the program's journal: the static calls (message, warning, error, alarm, verbose, write)
 * queue records on one process-wide instance, and a single writer thread drains that queue. The
 * writer stores records in SQLite in batches, one transaction per batch with retries, and only
 * then passes each record to broadcast() and echoes it on the console. Retag entries in the same
 * queue call move_to_topic() in their queued order. Three counters (queued, stored, done) let
 * flush_queue() and release_server() wait for the records queued before them. Records are accepted
 * only after init(), and between batches the writer deletes log files past their retention.
 */
#include "journal/journal.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "cloud/set_command.hpp"
#include "core/clock.hpp"
#include "core/console.hpp"
#include "core/exception.hpp"
#include "ipn/server.hpp"

namespace brisq {

namespace {

// Guards configured_folder, which set_log_folder() may change from any thread while the writer
// reads it during retention checks.
std::mutex folder_mtx;
std::filesystem::path configured_folder = journal::DEFAULT_LOG_FOLDER;
// Set last in the constructor, so set_log_folder() called before the journal exists only records
// the folder and does not build the journal through instance().
std::atomic<bool> constructed{false};

// The columns match the named parameters of the insert statement; timestamps are stored as
// milliseconds (see insert()).
std::string table_definition() {
    return "CREATE TABLE \"" + journal::DB_TABLE_NAME +
           "\" (\"id\" INTEGER NOT NULL UNIQUE, \"timestamp\" INTEGER NOT NULL, \"type\" INTEGER NOT NULL, "
           "\"topic\" INTEGER NOT NULL, \"instance_id\" TEXT, \"routine_id\" TEXT, \"context\" TEXT, "
           "\"message\" TEXT, PRIMARY KEY(\"id\" AUTOINCREMENT));";
}

// A failure that may pass (another program's lock, a full disk, an I/O error): the records
// wait and are tried again. Anything else is SQLite refusing the record itself.
bool worth_retrying(int rc) {
    // Extended result codes keep the primary code in the low byte, so for example
    // SQLITE_IOERR_WRITE counts as SQLITE_IOERR.
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
            return true;
        default:
            return false;
    }
}

void bind_text(sqlite3_stmt* s, const char* name, std::string const& text) {
    // SQLITE_STATIC makes SQLite use the caller's bytes without copying: the string must live
    // until the step ends, which is why insert() clears the bindings right after stepping.
    sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, name), text.data(), static_cast<int>(text.size()),
                      SQLITE_STATIC);
}

std::chrono::system_clock::time_point local_midnight(std::tm day) {
    day.tm_hour = 0;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = -1;  // daylight saving time as the system determines it
    return std::chrono::system_clock::from_time_t(std::mktime(&day));
}

std::chrono::system_clock::time_point today_local_midnight(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // The reentrant form, since the writer and other threads may convert times at once.
    localtime_r(&t, &local);
    return local_midnight(local);
}

// The local midnight of the date at the start of a log file's stem ("2024-05-07_..."), or
// nothing when the stem does not begin with one.
std::optional<std::chrono::system_clock::time_point> stem_date(std::string const& stem) {
    // "YYYY-MM-DD" is ten characters, the least a dated stem can have.
    if (stem.size() < 10) return std::nullopt;
    // std::stoi throws invalid_argument or out_of_range, both logic_errors; it also stops at the
    // first non-digit, and the separators at positions 4 and 7 are not read.
    auto number = [&stem](std::size_t pos, std::size_t len) -> std::optional<int> {
        try {
            return std::stoi(stem.substr(pos, len));
        } catch (std::logic_error const&) {
            return std::nullopt;
        }
    };
    auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    if (!year || !month || !day) return std::nullopt;
    std::tm date{};
    // tm counts years from 1900 and months from 0: a month field of 05 becomes tm_mon 4.
    date.tm_year = *year - 1900;
    date.tm_mon = *month - 1;
    date.tm_mday = *day;
    return local_midnight(date);
}

}  // namespace

journal& journal::instance() {
    // The first static call constructs the journal and starts its writer thread.
    static journal self;
    return self;
}

journal::journal() {
    // The connection must outlive the writer, which stores what is still queued at exit.
    database::db::instance();
    std::filesystem::create_directories(log_folder());
    // Makes the writer's first pass run a retention check at once.
    next_retention_check = clock::now();
    writer_thread = std::thread([this] { writer(); });
    constructed = true;
}

journal::~journal() {
    // The reporters call journal::error or warning, which reach instance(); they are cleared
    // before the writer stops so none queues into a journal being torn down.
    registry::set_failure_reporter({});
    algo::universal::set_refusal_reporter({});
    ipn::Server::set_warning_reporter({});
    {
        std::lock_guard lock(queue_mtx);
        // Changed under queue_mtx so the writer cannot test its wait condition and then miss the
        // change.
        running = false;
    }
    wake.notify_all();
    // The writer ends only once the queue is empty, so this join waits for everything queued to be
    // stored.
    if (writer_thread.joinable()) writer_thread.join();
}

void journal::set_log_folder(std::filesystem::path folder) {
    {
        std::lock_guard lock(folder_mtx);
        configured_folder = folder;
    }
    // Before construction the constructor creates the folder itself.
    if (constructed) {
        std::filesystem::create_directories(folder);
        // Makes the writer's next pass check the new folder regardless of next_retention_check.
        instance().retention_due = true;
    }
}

std::filesystem::path journal::log_folder() {
    std::lock_guard lock(folder_mtx);
    return configured_folder;
}

void journal::init(application const& kind_, ipn::Server* server_, std::string const& instance_id_,
                   std::chrono::days const& retention) {
    auto& self = instance();
    database::db::init();
    // The table and statements exist before any record can reach the writer, since initialized is
    // set only below.
    self.on_database_init();
    {
        std::lock_guard lock(self.settings_mtx);
        self.kind = kind_;
        self.instance_id = instance_id_;
        self.log_retention = retention;
    }
    {
        std::lock_guard lock(self.server_mtx);
        self.server = server_;
    }
    self.attach_feed();
    // Set last: every record queued before this point was dropped by the callers' initialized
    // test.
    self.initialized = true;
    // Only queued here; the writer stores the report once the database takes writes again.
    registry::set_failure_reporter([](std::string const& key, std::string const& error) {
        // Topic 0, routine 0 and an empty instance id: a record not tied to any routine.
        journal::error("Setting " + decorate_value(key) + " was not stored and keeps its previous value: " + error,
                       0, uid(std::uint64_t{0}), "");
    });
    // A refused set command or stored setting: one row, echoed on the console by the writer.
    algo::universal::set_refusal_reporter([](algo::universal::refusal const& r) {
        journal::error(r.text(), 0, uid(std::uint64_t{0}), "");
    });
    // Why a server closed a peer: the journal stores it and echoes it on the console.
    ipn::Server::set_warning_reporter(
        [](std::string const& text) { journal::warning(text, 0, uid(std::uint64_t{0}), ""); });
}

void journal::on_database_init() {
    // An existing table keeps its rows: the plain CREATE fails then, and that is fine.
    database::db::exec(table_definition());
    // Prepared only once; on a repeated init the existing statement is kept.
    if (!insert_stmt) {
        database::db::prepare("INSERT INTO " + DB_TABLE_NAME +
                                  " (timestamp, type, topic, routine_id, context, message, instance_id) VALUES "
                                  "(:timestamp, :type, :topic, :routine_id, :context, :message, :instance_id);",
                              &insert_stmt);
    }
    // delete_stmt is read and prepared only under delete_mtx.
    std::lock_guard lock(delete_mtx);
    if (!delete_stmt) {
        database::db::prepare("DELETE FROM " + DB_TABLE_NAME +
                                  " WHERE timestamp >= :timestamp_from AND timestamp <= :timestamp_till;",
                              &delete_stmt);
    }
}

bool journal::is_initialized() {
    return instance().initialized;
}

void journal::no_alarms(bool const& value) {
    instance().alarms_off = value;
}

void journal::write(JournalRecord const& record) {
    auto& self = instance();
    // Before init() the record is dropped silently.
    if (!self.initialized) return;
    self.enqueue(JournalRecord(record));
}

namespace {
std::mutex observer_mtx;
std::shared_ptr<std::function<void(JournalRecord const&)> const> observer_fn;
}  // namespace

void journal::observe(std::function<void(JournalRecord const&)> observer) {
    std::lock_guard lock(observer_mtx);
    // An empty function clears the observer. Holding it through a shared pointer lets enqueue()
    // call a snapshot outside the lock while observe() replaces it.
    observer_fn = observer ? std::make_shared<std::function<void(JournalRecord const&)> const>(std::move(observer))
                           : nullptr;
}

void journal::enqueue(JournalRecord&& record, bool retag) {
    std::shared_ptr<std::function<void(JournalRecord const&)> const> seen;
    // Retag entries are not shown to the observer; only new records are.
    if (!retag) {
        std::lock_guard lock(observer_mtx);
        seen = observer_fn;
    }
    // Runs on the caller's thread, before queueing and with no lock held.
    if (seen) (*seen)(record);
    bool notify = false;
    {
        std::lock_guard lock(queue_mtx);
        queue.push_back({std::move(record), retag});
        // Counts retags too; wait_for() compares the stored and done counters with this total.
        ++queued_total;
        // A writer that is busy finds the record before it sleeps again: no wake-up needed.
        notify = writer_waiting;
        // Cleared here so a sleeping writer gets a single notify, however many records arrive
        // before it wakes.
        writer_waiting = false;
    }
    if (notify) wake.notify_one();
}

void journal::queue_new(JournalRecordType type, Alarm code, std::string const& text, JournalRecordTopic const& topic,
                        uid const& routine_id, std::string const& instance_id) {
    JournalRecord r;
    r.type = type;
    r.routine_id = routine_id;
    r.topic = topic;
    // Stamped when queued, so a batch retried for seconds keeps its original times.
    r.timestamp = clock::now();
    r.instance_id = instance_id;
    r.message = text;
    r.alarm = code;
    enqueue(std::move(r));
}

void journal::message(std::string const& text, JournalRecordTopic const& topic, uid const& routine_id,
                      std::string const& instance_id) {
    auto& self = instance();
    if (self.initialized) self.queue_new(JournalRecordType::MESSAGE, 0, text, topic, routine_id, instance_id);
}

void journal::alarm(Alarm const& code, std::string const& text, JournalRecordTopic const& topic,
                    uid const& routine_id, std::string const& instance_id) {
    auto& self = instance();
    // An alarm is stored as a MESSAGE carrying its code; no_alarms(true) drops alarms before they
    // are queued.
    if (self.initialized && !self.alarms_off)
        self.queue_new(JournalRecordType::MESSAGE, code, text, topic, routine_id, instance_id);
}

void journal::warning(std::string const& text, JournalRecordTopic const& topic, uid const& routine_id,
                      std::string const& instance_id) {
    auto& self = instance();
    if (self.initialized) self.queue_new(JournalRecordType::WARNING, 0, text, topic, routine_id, instance_id);
}

void journal::error(std::string const& text, JournalRecordTopic const& topic, uid const& routine_id,
                    std::string const& instance_id) {
    auto& self = instance();
    if (self.initialized) self.queue_new(JournalRecordType::ERROR, 0, text, topic, routine_id, instance_id);
}

void journal::verbose(std::string const& text, JournalRecordTopic const& topic, uid const& routine_id,
                      std::string const& instance_id) {
    auto& self = instance();
    if (self.initialized) self.queue_new(JournalRecordType::VERBOSE, 0, text, topic, routine_id, instance_id);
}

void journal::flush_queue() {
    // Returns once store() has finished for every record queued before the call (even for rows it
    // refused), or once the writer has ended; later records are not awaited.
    instance().wait_for(&journal::stored_total);
}

void journal::release_server() {
    auto& self = instance();
    // Waits until every record queued earlier has been broadcast and echoed, then clears the
    // pointer.
    self.wait_for(&journal::done_total);
    // Taking the lock waits for a broadcast in progress.
    std::lock_guard lock(self.server_mtx);
    self.server = nullptr;
}

void journal::wait_for(std::uint64_t journal::*counter) {
    std::unique_lock lock(queue_mtx);
    // Counters only grow: with queued_total at 10, this waits until the counter reaches 10.
    // writer_ended ends the wait so a dead writer cannot block the caller forever.
    auto const target = queued_total;
    // Lets mark() skip notify_all() when nobody waits.
    ++flush_waiters;
    flushed.wait(lock, [&] { return this->*counter >= target || writer_ended; });
    --flush_waiters;
}

// Takes a pointer to member so one function advances either counter.
void journal::mark(std::uint64_t journal::*counter, std::uint64_t count) {
    bool notify = false;
    {
        std::lock_guard lock(queue_mtx);
        this->*counter += count;
        notify = flush_waiters > 0;
    }
    if (notify) flushed.notify_all();
}

// The writer sleeps only while the queue is empty and the journal is not stopping; it ends
// after a pass that found the journal stopping and left the queue empty.
void journal::writer() {
    // Deferred so the catch below can tell whether the lock is held.
    std::unique_lock lock(queue_mtx, std::defer_lock);
    try {
        lock.lock();
        for (;;) {
            // Set under the lock before sleeping; enqueue() reads it to decide whether to notify.
            writer_waiting = true;
            wake.wait(lock, [this] { return !queue.empty() || !running; });
            writer_waiting = false;
            while (!queue.empty()) {
                // A retag runs alone with the lock released and counts once toward both counters,
                // matching its single increment of queued_total.
                if (queue.front().retag) {
                    JournalRecord const item = std::move(queue.front().record);
                    queue.pop_front();
                    lock.unlock();
                    try {
                        move_to_topic(item.topic, item.routine_id);
                    } catch (std::exception const& e) {
                        console::exception(e, "brisq::journal::writer()");
                    }
                    mark(&journal::stored_total);
                    mark(&journal::done_total);
                    lock.lock();
                    continue;
                }
                std::vector<JournalRecord> batch;
                batch.reserve(std::min(queue.size(), max_batch));
                // A batch ends before a retag: the retag sees every record queued before it stored.
                while (!queue.empty() && !queue.front().retag && batch.size() < max_batch) {
                    batch.push_back(std::move(queue.front().record));
                    queue.pop_front();
                }
                // Released while storing so callers can go on queueing.
                lock.unlock();
                process(batch);
                lock.lock();
            }
            // The retention check runs after each drain, with the queue unlocked.
            lock.unlock();
            try {
                check_log_retention();
            } catch (std::exception const& e) {
                console::exception(e, "brisq::journal::writer()");
            }
            lock.lock();
            // Records queued while stopping are still stored before the writer exits.
            if (!running && queue.empty()) break;
        }
    } catch (std::exception const& e) {
        console::exception(e, "brisq::journal::writer()");
        // Relocked so writer_ended is set under the lock that waiters test it with.
        if (!lock.owns_lock()) lock.lock();
    }
    writer_ended = true;
    lock.unlock();
    flushed.notify_all();
}

bool journal::stopping() {
    std::lock_guard lock(queue_mtx);
    return !running;
}

void journal::process(std::vector<JournalRecord> const& batch) {
    try {
        store(batch);
    } catch (std::exception const& e) {
        console::exception(e, "brisq::journal::writer()");
    }
    // Advanced by the whole batch size, even when rows were refused or given up.
    mark(&journal::stored_total, batch.size());
    for (auto const& record : batch) {
        try {
            broadcast(record);
        } catch (std::exception const& e) {
            console::exception(e, "brisq::journal::writer()");
        }
        try {
            console::log(record.instance_id.empty() ? record.message
                                                    : "[[" + record.instance_id + "]] " + record.message);
        } catch (std::exception const& e) {
            console::exception(e, "brisq::journal::writer()");
        }
        // Advanced once per record, after its broadcast and console line, which is what
        // release_server() waits for.
        mark(&journal::done_total);
    }
}

void journal::store(std::vector<JournalRecord> const& batch) {
    // Doubles after each failed try up to one second: 10, 20, 40, 80, 160, 320, 640, then 1000 ms.
    auto pause = std::chrono::milliseconds(10);
    std::optional<std::chrono::steady_clock::time_point> give_up;
    int tries = 0;
    for (;;) {
        std::vector<std::pair<std::size_t, int>> refused;
        int const rc = database::db::transaction([&] {
            // Emptied at the start so each attempt reports only its own refusals.
            refused.clear();
            for (std::size_t i = 0; i < batch.size(); ++i) {
                int const r = insert(batch[i]);
                if (r == SQLITE_DONE) continue;
                if (worth_retrying(r)) return r;  // the whole batch again, later
                refused.emplace_back(i, r);       // only this row's statement was undone
            }
            return SQLITE_OK;
        });
        ++tries;
        bool const done = rc == SQLITE_OK || !worth_retrying(rc);
        // A transaction failure that will not pass loses every row, so each is reported with that
        // code.
        if (rc != SQLITE_OK && done) {
            refused.clear();
            for (std::size_t i = 0; i < batch.size(); ++i) refused.emplace_back(i, rc);
        }
        if (done) {
            // The record still goes live and to the console; a lost row must not pass unnoticed.
            for (auto const& [i, r] : refused) {
                console::error(database::db::describe(r) + " while writing the journal record to database\r" +
                                   batch[i].message,
                               "ERROR brisq::journal::writer()");
            }
            if (tries > 1) {
                console::warning(std::to_string(batch.size()) + " journal records stored after " +
                                     std::to_string(tries) + " tries",
                                 "WARNING brisq::journal::writer()");
            }
            return;
        }
        // Warned once per batch, not on every retry.
        if (tries == 1) {
            console::warning(database::db::describe(rc) + " while writing " + std::to_string(batch.size()) +
                                 " journal records to database; they are kept and tried again",
                             "WARNING brisq::journal::writer()");
        }
        // While running, retries go on without limit; once stopping, the batch gets shutdown_grace
        // from the first failed try seen after the stop.
        if (stopping()) {
            auto const now = std::chrono::steady_clock::now();
            if (!give_up) give_up = now + shutdown_grace;
            if (now >= *give_up) {
                for (auto const& r : batch) {
                    console::error(database::db::describe(rc) + ": journal record not stored at shut-down\r" + r.message,
                                   "ERROR brisq::journal::writer()");
                }
                return;
            }
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(1000));
    }
}

int journal::insert(JournalRecord const& r) {
    sqlite3_stmt* s = insert_stmt;
    // SQLITE_MISUSE is not worth retrying, so each row is reported as refused instead of retried
    // forever.
    if (!s) return SQLITE_MISUSE;  // a statement that failed to prepare
    std::string const routine = r.routine_id.as_string();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, sqlite3_bind_parameter_index(s, ":timestamp"), r.timestamp_ms());
    sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":type"), static_cast<int>(r.type));
    sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":topic"), r.topic);
    bind_text(s, ":routine_id", routine);
    bind_text(s, ":context", r.context);
    bind_text(s, ":instance_id", r.instance_id);
    bind_text(s, ":message", r.message);
    int const rc = sqlite3_step(s);
    // Reset and cleared at once so the statement keeps no pointer to routine or to the record's
    // strings after they go out of scope.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return rc;
}

void journal::check_log_retention() {
    auto const now = clock::now();
    // Cleared atomically, so a request made while this check runs is kept for the next one.
    bool const due = retention_due.exchange(false);
    if (!due && next_retention_check > now) return;

    std::string prefix_tail;
    std::chrono::days retention;
    {
        std::lock_guard lock(settings_mtx);
        // Copied under settings_mtx because init() may change kind and instance_id from another
        // thread.
        prefix_tail = "_" + application_helper::code_to_str(kind, true) + "_" + instance_id;
        retention = log_retention;
    }
    // With retention 7, the threshold is today's midnight minus 168 hours: a file dated eight days
    // back is removed, one dated seven days back equals the threshold and stays.
    auto const threshold = today_local_midnight(now) - std::chrono::hours(24) * retention.count();

    std::error_code ec;
    // The error_code forms never throw; a missing folder only ends this check.
    std::filesystem::directory_iterator it(log_folder(), ec), end;
    // A missing or unreadable folder ends this check; the next one comes in ten minutes.
    for (; !ec && it != end; it.increment(ec)) {
        std::string const stem = it->path().stem().string();
        // Names without a leading date belong to something else: skip them, go on.
        auto const date = stem_date(stem);
        if (!date || *date >= threshold) continue;
        // Rebuilt from the stem's own digits with dashes, so a stem with other separators fails
        // the comparison below.
        std::string const prefix =
            stem.substr(0, 4) + "-" + stem.substr(5, 2) + "-" + stem.substr(8, 2) + prefix_tail;
        if (stem.compare(0, prefix.size(), prefix) != 0) continue;
        // The instance id must end where the prefix ends, or instance "1" would take the
        // files of instance "12".
        if (stem.size() > prefix.size() && std::isalnum(static_cast<unsigned char>(stem[prefix.size()]))) continue;
        std::error_code removed;
        // A file that cannot be removed is reported and the loop goes on to the others.
        std::filesystem::remove(it->path(), removed);
        if (removed) {
            console::warning("Cannot delete old log file " + it->path().string() + ": " + removed.message(),
                             "WARNING brisq::journal::check_log_retention()");
        }
    }
    // Scheduled from the start of this check, so a slow scan does not push the next one later.
    next_retention_check = now + retention_interval;
}

// Each decorator wraps the text in its markers, unescaped: label "a" and text "b" give "[=a|b=]".
std::string journal::decorate_entity(std::string const& label, std::string const& text) {
    return "[=" + label + "|" + text + "=]";
}
std::string journal::decorate_symbol(std::string const& text) { return "[%" + text + "%]"; }
std::string journal::decorate_title(std::string const& text) { return "<%" + text + "%>"; }
std::string journal::decorate_value(std::string const& text) { return "{%" + text + "%}"; }
std::string journal::decorate_positive(std::string const& text) { return "{+" + text + "+}"; }
std::string journal::decorate_negative(std::string const& text) { return "{-" + text + "-}"; }
std::string journal::decorate_start() { return "{>}"; }
std::string journal::decorate_finish() { return "{<}"; }

}  // namespace brisq

#include "cloud/database.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/console.hpp"
#include "core/exception.hpp"

namespace brisq::database {

namespace {

const char* const CREATE_VERSIONS =
    "CREATE TABLE IF NOT EXISTS \"table_versions\" (\"table\" TEXT NOT NULL UNIQUE, \"version\" INTEGER NOT NULL);";
const char* const SELECT_VERSION = "SELECT \"version\" FROM \"table_versions\" WHERE \"table\" = :table;";
const char* const UPSERT_VERSION =
    "INSERT INTO \"table_versions\" (\"table\", \"version\") VALUES (:table, :version) ON CONFLICT(\"table\") DO "
    "UPDATE SET \"version\" = :version;";

std::string error_text(sqlite3* h) {
    if (!h) return {};
    const char* m = sqlite3_errmsg(h);
    return m ? std::string(m) : std::string();
}

// Prepare failures are not fatal here: the statement stays null and its first use reports
// SQLite's misuse code. Say so on the console so the cause is visible.
void prepare_on(sqlite3* h, const char* sql, sqlite3_stmt** statement) {
    int rc = sqlite3_prepare_v2(h, sql, -1, statement, nullptr);
    if (rc != SQLITE_OK) {
        console::error("Cannot prepare statement (" + error_text(h) + "): " + sql, "ERROR brisq::database::db::prepare()");
    }
}

// Runs one of the transaction's statements, answering as sqlite3_exec(sql) would.
int run_control(sqlite3* h, sqlite3_stmt* statement, char const* sql) {
    if (!statement || sqlite3_db_handle(statement) != h) return sqlite3_exec(h, sql, nullptr, nullptr, nullptr);
    int const rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The one-row answer of a pragma, as text; empty when it gives none.
std::string pragma_text(sqlite3* h, const char* sql) {
    sqlite3_stmt* s = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(h, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
        if (auto const* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) text = t;
    }
    sqlite3_finalize(s);
    return text;
}

// Copies the log back into the database file from a second connection of its own, which reads
// and writes no rows. Asked for by the commit that finds the log long, it runs on a thread of its
// own: otherwise that commit would make the copy and its file sync, on whichever thread committed,
// most often the main loop's.
//
// Locks, in the order taken: `join_mutex_`, `mutex_`; `connection_mutex_` alone.
class log_copier {
public:
    static log_copier& instance() {
        static log_copier copier;
        return copier;
    }
    log_copier(log_copier const&) = delete;
    log_copier& operator=(log_copier const&) = delete;
    ~log_copier() { stop(); }

    // On the thread, soon; the call returns at once.
    void ask(std::string const& file) {
        {
            std::lock_guard lock(mutex_);
            // A thread ending on a stop: the log is copied whole by the stop's caller.
            if (stopping_) return;
            file_ = file;
            due_ = true;
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake_.notify_one();
    }

    // On the calling thread, now. Passive: it waits for no one and holds up no reader or writer
    // while it copies; a copy that cannot be made is left to the next.
    void copy(std::string const& file) {
        int log = 0, copied = 0;
        {
            std::lock_guard lock(connection_mutex_);
            if (!open(file)) return;
            sqlite3_wal_checkpoint_v2(connection_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
        }
        // Whether writers came meanwhile the next commit finds: the log has then not begun again.
        if (log >= db::auto_checkpoint_pages) behind_ = true;
    }

    // Whether the last copy found the log long: when the log has not begun again by the next
    // commit, writers came meanwhile, and a log that is never copied whole with no write in
    // between never begins again.
    bool behind() const { return behind_.load(std::memory_order_relaxed); }
    void caught_up() {
        if (behind()) behind_ = false;
    }

    // Whether the thread copies now or is about to.
    bool busy() {
        std::lock_guard lock(mutex_);
        return copying_ || due_;
    }
    // Returns once the thread neither copies nor is about to.
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !copying_ && !due_; });
    }

    // Carries out the copy already asked for, ends the thread and closes the connection. A
    // later ask starts them again (the destructor ends them then).
    void stop() {
        std::lock_guard joining(join_mutex_);
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
        {
            std::lock_guard lock(connection_mutex_);
            sqlite3_close(connection_);
            connection_ = nullptr;
        }
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }

private:
    log_copier() = default;

    // `connection_mutex_` held.
    bool open(std::string const& file) {
        if (connection_ && connection_file_ != file) {
            // The shared connection has been opened on another file since.
            sqlite3_close(connection_);
            connection_ = nullptr;
        }
        if (connection_) return true;
        connection_file_ = file;
        // A connection finds the file in WAL mode only once it has read from it.
        if (sqlite3_open_v2(file.c_str(), &connection_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(connection_, "PRAGMA schema_version;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(connection_);
            connection_ = nullptr;
        }
        return connection_ != nullptr;
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || due_; });
            // A copy asked for before the stop is still made.
            if (!due_) return;
            due_ = false;
            copying_ = true;
            auto const file = file_;
            lock.unlock();
            try {
                copy(file);
            } catch (std::exception const& e) {
                console::exception(e, "brisq::database::log_copier::run()");
            }
            lock.lock();
            copying_ = false;
            // Asked for while it copied: the next commit copies what came meanwhile, and must
            // not find this thread holding the copy.
            if (behind()) due_ = false;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    bool due_ = false;
    bool copying_ = false;
    bool stopping_ = false;
    std::string file_;
    std::atomic<bool> behind_{false};
    std::mutex join_mutex_;
    std::thread thread_;
    std::mutex connection_mutex_;
    sqlite3* connection_ = nullptr;
    std::string connection_file_;
};

// Called by SQLite after each commit on the shared connection, inside it. Writers that never
// pause add to the log while the copier copies it, so its copy never takes the whole log with no
// write in between, and a log that is not begun again only grows. So when the log is still long
// after a copy, the next commit copies the rest itself (only what came during that copy), as
// SQLite's own checkpoint would: no write of this program can come in between, and the log
// begins again. A copier that lags by a whole log more is waited for first: that bounds the log
// however slow the copier's copy (and its file sync) on a loaded machine.
int log_grown(void*, sqlite3* shared, char const* name, int pages) {
    auto& copier = log_copier::instance();
    if (pages < db::auto_checkpoint_pages) {
        copier.caught_up();
        return SQLITE_OK;
    }
    // One long write alone (a bulk write, a large save pass) is still copied off this thread.
    if (!copier.behind() && (pages < 2 * db::auto_checkpoint_pages || !copier.busy())) {
        copier.ask(db::instance().file);
        return SQLITE_OK;
    }
    if (!copier.behind()) copier.wait_idle();
    // Busy while another copy holds the log: a later commit tries again.
    if (sqlite3_wal_checkpoint_v2(shared, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK)
        copier.caught_up();
    return SQLITE_OK;
}

}  // namespace

// Made first, the copier is destroyed after the connection and everything that uses it (the
// journal's writer stores its last records at exit).
db::db() { log_copier::instance(); }

db& db::instance() {
    static db instance;
    return instance;
}

void db::run(std::string const& folder) {
    auto& self = instance();
    // A connection that cannot be used is not kept: later calls see no connection.
    auto fail = [&self](std::string const& text) {
        sqlite3_close(self.handle);
        self.handle = nullptr;
        throw brisq::exception("Database error: " + text, "brisq::database::db::init()");
    };
    std::string path = folder + "brisq.db";
    self.file = path;
    // FULLMUTEX asks for the serialized mode on this connection; the open result itself is
    // judged by the CREATE below, which fails on a connection that did not open.
    sqlite3_open_v2(path.c_str(), &self.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                    nullptr);
    if (!self.handle) fail("");
    if (sqlite3_threadsafe() == 0 || sqlite3_db_mutex(self.handle) == nullptr) {
        fail("SQLite does not run in its serialized threading mode");
    }
    sqlite3_busy_timeout(self.handle, static_cast<int>(busy_timeout.count()));
    char* err = nullptr;
    if (sqlite3_exec(self.handle, CREATE_VERSIONS, nullptr, nullptr, &err) != SQLITE_OK) {
        // A connection that failed to open leaves its reason on the handle, not in `err`.
        std::string text = err ? std::string(err) : error_text(self.handle);
        sqlite3_free(err);
        fail(text);
    }
    // WAL is a property of the file and stays; synchronous belongs to this connection. In WAL
    // mode NORMAL syncs only at checkpoints: a commit is safe from a crash of this process, and
    // only a power cut may take back the last few.
    std::string const mode = pragma_text(self.handle, "PRAGMA journal_mode = WAL;");
    if (mode != "wal") {
        console::warning("The database stays in journal mode \"" + mode + "\" (" + error_text(self.handle) +
                             "): programs reading it can hold up its writes",
                         "WARNING brisq::database::db::run()");
    }
    sqlite3_exec(self.handle, "PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    // In place of SQLite's automatic checkpoint, which would copy on the committing thread.
    sqlite3_wal_hook(self.handle, log_grown, nullptr);
    prepare_on(self.handle, SELECT_VERSION, &self.select_version_stmt);
    prepare_on(self.handle, UPSERT_VERSION, &self.upsert_version_stmt);
    prepare_on(self.handle, "BEGIN IMMEDIATE;", &self.begin_stmt);
    prepare_on(self.handle, "COMMIT;", &self.commit_stmt);
    prepare_on(self.handle, "ROLLBACK;", &self.rollback_stmt);
}

void db::init() {
    instance().initialized.store(true);
}

bool db::is_initialized() {
    return instance().initialized.load();
}

sqlite3* db::ptr() {
    return instance().handle;
}

int db::exec(std::string const& sql, std::string& error) {
    auto& self = instance();
    if (!self.initialized.load()) {
        throw std::runtime_error("You can't perform queries to database before initialisation");
    }
    char* err = nullptr;
    int rc = sqlite3_exec(self.handle, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK && err) error = err;
    sqlite3_free(err);
    return rc;
}

int db::exec(std::string const& sql) {
    std::string ignored;
    return exec(sql, ignored);
}

void db::prepare(std::string const& sql, sqlite3_stmt** statement) {
    auto& self = instance();
    if (!self.initialized.load()) init();
    prepare_on(self.handle, sql.c_str(), statement);
}

bool db::is_busy(int rc) {
    int const primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string db::describe(int rc) {
    return "Error #" + std::to_string(rc) + " (" + sqlite3_errstr(rc) + ")";
}

int db::retry_while_busy(std::function<int()> const& attempt, std::chrono::milliseconds patience) {
    auto const deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int const rc = attempt();
        if (!is_busy(rc)) return rc;
        if (std::chrono::steady_clock::now() + pause > deadline) return rc;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

int db::step_write(sqlite3_stmt* statement, std::chrono::milliseconds patience) {
    if (!statement) return SQLITE_MISUSE;
    return retry_while_busy(
        [statement] {
            int const rc = sqlite3_step(statement);
            if (is_busy(rc)) sqlite3_reset(statement);
            return rc;
        },
        patience);
}

int db::write_transaction(std::function<int()> const& body, std::chrono::milliseconds patience) {
    return retry_while_busy([&body] { return transaction(body); }, patience);
}

void db::write_bulk(std::function<void()> const& write) {
    auto& self = instance();
    static std::mutex bulk;
    std::lock_guard lock(bulk);
    sqlite3* h = self.handle;
    // The pages that the write frees (a replaced value's) are not zeroed one by one: that would
    // double what it writes. Deleted content in the table's own pages still is.
    // Read back as 0, 1 or 2; set, 2 would read as a plain "on".
    std::string secure_delete = pragma_text(h, "PRAGMA secure_delete;");
    if (secure_delete == "2") secure_delete = "FAST";
    if (h) sqlite3_exec(h, "PRAGMA secure_delete = FAST;", nullptr, nullptr, nullptr);
    // Put back however `write` ends.
    struct restore {
        sqlite3* h;
        std::string const& secure_delete;
        ~restore() {
            if (!h || secure_delete.empty()) return;
            sqlite3_exec(h, ("PRAGMA secure_delete = " + secure_delete + ";").c_str(), nullptr, nullptr, nullptr);
        }
    } const restored{h, secure_delete};
    write();
    if (h) log_copier::instance().copy(self.file);
}

int db::transaction(std::function<int()> const& body) {
    auto& self = instance();
    sqlite3* h = self.handle;
    if (!h) return SQLITE_MISUSE;
    // Recursive, and taken by every call on the connection in the serialized mode.
    sqlite3_mutex* connection = sqlite3_db_mutex(h);
    sqlite3_mutex_enter(connection);
    // Left however the body ends: a body that throws must not lock every other thread out.
    struct leave {
        sqlite3_mutex* mutex;
        ~leave() { sqlite3_mutex_leave(mutex); }
    } const left{connection};
    // A failed COMMIT (or an error that ended the transaction already) must not leave the
    // connection inside a transaction that would swallow every later write.
    auto const roll_back = [&] {
        if (!sqlite3_get_autocommit(h)) run_control(h, self.rollback_stmt, "ROLLBACK;");
    };
    int rc = run_control(h, self.begin_stmt, "BEGIN IMMEDIATE;");
    if (rc != SQLITE_OK) return rc;
    try {
        rc = body();
    } catch (...) {
        roll_back();
        throw;
    }
    if (rc == SQLITE_OK) rc = run_control(h, self.commit_stmt, "COMMIT;");
    if (rc != SQLITE_OK) roll_back();
    return rc;
}

void db::stop() {
    auto& self = instance();
    log_copier::instance().stop();
    sqlite3* h = self.handle;
    if (!h) return;
    int const rc = sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        console::warning("The database log was not copied whole into the database file (" + describe(rc) +
                             "): the last commits are kept in the log, and the next start copies them",
                         "WARNING brisq::database::db::stop()");
    }
}

int db::get_table_version(std::string const& table) {
    auto& self = instance();
    sqlite3_stmt* s = self.select_version_stmt;
    if (!s) return 0;
    sqlite3_reset(s);
    sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, ":table"), table.c_str(), static_cast<int>(table.size()),
                      SQLITE_STATIC);
    int version = 0;
    if (sqlite3_step(s) == SQLITE_ROW) version = sqlite3_column_int(s, 0);
    // A select left on its row would keep a shared lock on the file until its next use.
    sqlite3_reset(s);
    return version;
}

void db::set_table_version(std::string const& table, int const& version) {
    auto& self = instance();
    sqlite3_stmt* s = self.upsert_version_stmt;
    int rc = SQLITE_MISUSE;  // a statement that failed to prepare
    if (s) {
        sqlite3_reset(s);
        sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, ":table"), table.c_str(),
                          static_cast<int>(table.size()), SQLITE_STATIC);
        sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, ":version"), version);
        rc = step_write(s);
        sqlite3_reset(s);
    }
    if (rc != SQLITE_DONE) {
        throw brisq::exception("Error #" + std::to_string(rc) + " while setting table version \"" + table + "\" = \"" +
                                   std::to_string(version) + "\"",
                               "brisq::database::db::set_table_version()");
    }
}

}  // namespace brisq::database

#include "cloud/database.hpp"

#include <algorithm>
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

}  // namespace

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
    prepare_on(self.handle, SELECT_VERSION, &self.select_version_stmt);
    prepare_on(self.handle, UPSERT_VERSION, &self.upsert_version_stmt);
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
    static sqlite3* checkpointer = nullptr;  // kept, like the shared handle, until the process ends
    static std::string checkpointer_file;
    std::lock_guard lock(bulk);
    sqlite3* h = self.handle;
    // The pages that the write frees (a replaced value's) are not zeroed one by one: that would
    // double what it writes. Deleted content in the table's own pages still is.
    // Read back as 0, 1 or 2; set, 2 would read as a plain "on".
    std::string secure_delete = pragma_text(h, "PRAGMA secure_delete;");
    if (secure_delete == "2") secure_delete = "FAST";
    if (h) {
        sqlite3_wal_autocheckpoint(h, 0);
        sqlite3_exec(h, "PRAGMA secure_delete = FAST;", nullptr, nullptr, nullptr);
    }
    // Put back however `write` ends.
    struct restore {
        sqlite3* h;
        std::string const& secure_delete;
        ~restore() {
            if (!h) return;
            sqlite3_wal_autocheckpoint(h, auto_checkpoint_pages);
            if (!secure_delete.empty())
                sqlite3_exec(h, ("PRAGMA secure_delete = " + secure_delete + ";").c_str(), nullptr, nullptr, nullptr);
        }
    } const restored{h, secure_delete};
    write();
    if (!h) return;
    if (checkpointer && checkpointer_file != self.file) {
        // The shared connection has been opened on another file since.
        sqlite3_close(checkpointer);
        checkpointer = nullptr;
    }
    if (!checkpointer) {
        checkpointer_file = self.file;
        // A connection finds the file in WAL mode only once it has read from it.
        if (sqlite3_open_v2(self.file.c_str(), &checkpointer, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(checkpointer, "PRAGMA schema_version;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(checkpointer);
            checkpointer = nullptr;
            return;
        }
    }
    // Passive: it waits for no one and holds up no reader or writer while it copies.
    sqlite3_wal_checkpoint_v2(checkpointer, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

int db::transaction(std::function<int()> const& body) {
    sqlite3* h = ptr();
    if (!h) return SQLITE_MISUSE;
    // Recursive, and taken by every call on the connection in the serialized mode.
    sqlite3_mutex* connection = sqlite3_db_mutex(h);
    sqlite3_mutex_enter(connection);
    int rc = sqlite3_exec(h, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = body();
        if (rc == SQLITE_OK) rc = sqlite3_exec(h, "COMMIT;", nullptr, nullptr, nullptr);
        // A failed COMMIT (or an error that ended the transaction already) must not leave the
        // connection inside a transaction that would swallow every later write.
        if (rc != SQLITE_OK && !sqlite3_get_autocommit(h)) sqlite3_exec(h, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    sqlite3_mutex_leave(connection);
    return rc;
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

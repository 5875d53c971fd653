#include "cloud/database.hpp"

#include <stdexcept>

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
    // FULLMUTEX asks for the serialized mode on this connection; the open result itself is
    // judged by the CREATE below, which fails on a connection that did not open.
    sqlite3_open_v2(path.c_str(), &self.handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                    nullptr);
    if (!self.handle) fail("");
    if (sqlite3_threadsafe() == 0 || sqlite3_db_mutex(self.handle) == nullptr) {
        fail("SQLite does not run in its serialized threading mode");
    }
    char* err = nullptr;
    if (sqlite3_exec(self.handle, CREATE_VERSIONS, nullptr, nullptr, &err) != SQLITE_OK) {
        // A connection that failed to open leaves its reason on the handle, not in `err`.
        std::string text = err ? std::string(err) : error_text(self.handle);
        sqlite3_free(err);
        fail(text);
    }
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
        rc = sqlite3_step(s);
        sqlite3_reset(s);
    }
    if (rc != SQLITE_DONE) {
        throw brisq::exception("Error #" + std::to_string(rc) + " while setting table version \"" + table + "\" = \"" +
                                   std::to_string(version) + "\"",
                               "brisq::database::db::set_table_version()");
    }
}

}  // namespace brisq::database

#pragma once

#include <sqlite3.h>

#include <atomic>
#include <string>

namespace brisq::database {

// The process-wide connection to the instance's "brisq.db". One SQLite handle is shared by
// every thread; the library's serialized mode makes each call on it atomic (checked at open).
// Statements belong to their owners: each prepares its own and must not drive it from two
// threads at once. The table-version statements are used only at start-up.
class db {
public:
    sqlite3* handle = nullptr;
    sqlite3_stmt* select_version_stmt = nullptr;
    sqlite3_stmt* upsert_version_stmt = nullptr;
    std::atomic<bool> initialized{false};

    static db& instance();

    // Opens folder + "brisq.db" (folder ends in "/"), creates "table_versions" and prepares
    // its two statements. Throws brisq::exception "Database error: ..." on failure.
    static void run(std::string const& folder);
    static void init();
    static bool is_initialized();
    static sqlite3* ptr();

    // Runs one or more statements; never throws for an SQL error, returns the SQLite code and
    // copies SQLite's error text into `error`. Throws std::runtime_error before init().
    static int exec(std::string const& sql, std::string& error);
    static int exec(std::string const& sql);

    // Prepares sql into *statement; initialises the connection first when needed.
    static void prepare(std::string const& sql, sqlite3_stmt** statement);

    static int get_table_version(std::string const& table);
    static void set_table_version(std::string const& table, int const& version);

    db(db const&) = delete;
    db& operator=(db const&) = delete;

private:
    db() = default;
    // The connection and the statements live until the process ends.
    ~db() = default;
};

}  // namespace brisq::database

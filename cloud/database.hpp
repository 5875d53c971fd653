#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace brisq::database {

// The process-wide connection to the instance's "brisq.db". One SQLite handle is shared by
// every thread; the library's serialized mode makes each call on it atomic (checked at open).
// Statements belong to their owners: each prepares its own and must not drive it from two
// threads at once. The table-version statements are used only at start-up.
//
// The file runs in WAL mode with synchronous=NORMAL: another program reading it (a backup, the
// operator's sqlite3 shell, a dashboard tool) never blocks a write, a commit costs no file sync,
// and a committed row survives the process being killed. Another program's write lock is waited
// for up to `busy_timeout` inside SQLite.
//
// Besides the shared handle, a second connection of its own to the same file only ever copies the
// log back into the database file (a checkpoint) and reads or writes no rows. It does so on a
// thread of its own once a commit finds the log `auto_checkpoint_pages` long, in place of SQLite's
// automatic checkpoint, which would make the copy and its file sync on the committing thread; and
// at the end of `write_bulk`, on the caller's. When writers kept committing while a copy ran, so
// that it could not take the whole log, the next commit that finds the log long copies the rest
// on its own thread (only what came during the copy), after waiting for a copy still running
// once the log is twice that long: the log then begins again, so however busy the writers and
// slow the copy it stays within about twice `auto_checkpoint_pages`.
class db {
public:
    static constexpr std::chrono::milliseconds busy_timeout{2000};
    // SQLite's own default: a commit that finds the log this long (in pages) has it copied back.
    static constexpr int auto_checkpoint_pages = 1000;

    sqlite3* handle = nullptr;
    sqlite3_stmt* select_version_stmt = nullptr;
    sqlite3_stmt* upsert_version_stmt = nullptr;
    // A transaction's own statements, parsed once: every save of the store runs them.
    sqlite3_stmt* begin_stmt = nullptr;
    sqlite3_stmt* commit_stmt = nullptr;
    sqlite3_stmt* rollback_stmt = nullptr;
    std::atomic<bool> initialized{false};
    // The database file run() opened.
    std::string file;

    static db& instance();

    // Opens folder + "brisq.db" (folder ends in "/"), sets WAL mode, synchronous=NORMAL and the
    // busy time-out, creates "table_versions" and prepares its two statements. Throws
    // brisq::exception "Database error: ..." on failure. A file that cannot switch to WAL (its
    // file system has no shared memory) is still used, with a console warning.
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

    // Runs `attempt` again while it answers busy or locked (another program's write outlasting
    // the busy time-out, or a read snapshot still held on this connection that SQLite does not
    // wait for), with a growing pause that holds no lock, until `patience` has passed since the
    // call. Returns the last answer.
    static int retry_while_busy(std::function<int()> const& attempt, std::chrono::milliseconds patience = busy_timeout);
    // Steps a write statement, retried as above (reset before each new try; the bindings stay).
    // Returns the last result code.
    static int step_write(sqlite3_stmt* statement, std::chrono::milliseconds patience = busy_timeout);
    // Busy or locked, in any of their extended forms: worth another try later.
    static bool is_busy(int rc);
    // "Error #" + the code + " (" + SQLite's text for it + ")".
    static std::string describe(int rc);

    // Runs `body` between BEGIN IMMEDIATE and COMMIT while holding the connection's own
    // (recursive) mutex, so no statement of another thread can fall inside the transaction and
    // be committed or rolled back with it. `body` returns SQLITE_OK to commit; anything else
    // rolls back and is returned. A failed BEGIN or COMMIT returns its code, with nothing kept.
    // A `body` that throws has its transaction rolled back; the mutex is left and the exception
    // goes on to the caller.
    // Keep `body` short: every other user of the connection waits for it.
    static int transaction(std::function<int()> const& body);
    // transaction(body), retried as above while it fails busy or locked; `body` must be safe to
    // run again.
    static int write_transaction(std::function<int()> const& body, std::chrono::milliseconds patience = busy_timeout);

    // Runs `write`, a write of many pages on the shared connection (it may throw), then copies
    // the log into the database file from the second connection before it returns. Meanwhile the
    // pages a write frees are not zeroed one by one (secure_delete FAST), which would double what
    // it writes; other threads' writes on the connection meanwhile run with the same setting,
    // which is put back however `write` ends. One bulk write at a time.
    static void write_bulk(std::function<void()> const& write);

    // The orderly stop, once the last write is made: carries out a copy of the log already asked
    // for, ends the copier's thread, then copies the whole log into the database file, syncs the
    // file and empties the log (waiting up to `busy_timeout` for another program's reader or
    // writer; the log stays as it is, with a console warning, when that is not enough). A commit
    // after it stays in the log, as any commit does until the next copy.
    static void stop();

    static int get_table_version(std::string const& table);
    static void set_table_version(std::string const& table, int const& version);

    db(db const&) = delete;
    db& operator=(db const&) = delete;

private:
    db();
    // The connection and the statements live until the process ends.
    ~db() = default;
};

}  // namespace brisq::database

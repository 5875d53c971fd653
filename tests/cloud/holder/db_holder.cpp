// Another program on the core's database file, as a backup tool, the operator's sqlite3 shell
// or a dashboard helper would be. It holds the file in one of three ways until the release file
// appears, and says on its output what it does:
//   read   one read transaction for the whole time ("holding", at the end "released");
//   reads  short read transactions, 10 ms each, one every 20 ms ("read" for each);
//   write  the write lock for the whole time ("holding", at the end "released").
// Usage: bq_db_holder <database file> read|reads|write <release file>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

bool released(std::string const& file) { return ::access(file.c_str(), F_OK) == 0; }

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(sqlite3* db, const char* what) {
    std::fprintf(stdout, "failed: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no connection");
    std::fflush(stdout);
    return 1;
}

// Reads every table's name, which starts the read transaction's snapshot.
bool read_something(sqlite3* db) {
    return sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail(nullptr, "usage: bq_db_holder <database file> read|reads|write <release file>");
    std::string const mode = argv[2], release = argv[3];
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    auto wait_for_release = [&] {
        while (!released(release) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return fail(db, "open");
    sqlite3_busy_timeout(db, 10000);

    if (mode == "read" || mode == "write") {
        const char* begin = mode == "read" ? "BEGIN;" : "BEGIN IMMEDIATE;";
        if (sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db, begin);
        if (!read_something(db)) return fail(db, "read");
        say("holding");
        wait_for_release();
        if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db, "commit");
        say("released");
    } else if (mode == "reads") {
        // The pauses are the load being simulated, not a synchronisation.
        while (!released(release) && std::chrono::steady_clock::now() < deadline) {
            if (sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db, "begin");
            if (!read_something(db)) return fail(db, "read");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db, "commit");
            say("read");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        say("released");
    } else {
        return fail(db, "unknown mode");
    }
    sqlite3_close(db);
    return released(release) ? 0 : fail(nullptr, "never released");
}

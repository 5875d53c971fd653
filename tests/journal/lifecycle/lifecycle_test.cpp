#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <sstream>
#include <string>

#include "cloud/candlebox.hpp"
#include "cloud/cloud_field.hpp"
#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "core/console.hpp"
#include "journal/journal.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {
namespace {

const char* const CHILD_DIR = "BQ_JOURNAL_CHILD_DIR";

int count_rows(std::string const& db_file, std::string const& table) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM \"" + table + "\";").c_str(), -1, &s, nullptr);
        if (s && sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

bool table_exists(std::string const& name) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(database::db::ptr(), "SELECT 1 FROM sqlite_master WHERE name = ?1;", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    bool const found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    return found;
}

// The whole first use of a process: the folder appears with the journal, records before
// init leave no trace, and an existing table keeps its rows.
TEST(JournalLifecycle, FirstUseKeepsAnExistingTableAndDropsEarlyRecords) {
    if (std::getenv(CHILD_DIR)) GTEST_SKIP() << "runs in the parent process only";
    temp_dir dir;
    auto const logs = dir.path() / "var" / "log" / "brisq";
    journal::set_log_folder(logs);
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((dir.str() + "/brisq.db").c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TABLE \"journal_v5\" (\"id\" INTEGER NOT NULL UNIQUE, \"timestamp\" INTEGER "
                               "NOT NULL, \"type\" INTEGER NOT NULL, \"topic\" INTEGER NOT NULL, \"instance_id\" "
                               "TEXT, \"routine_id\" TEXT, \"context\" TEXT, \"message\" TEXT, PRIMARY KEY(\"id\" "
                               "AUTOINCREMENT)); INSERT INTO journal_v5 (timestamp, type, topic, routine_id, "
                               "message) VALUES (1, 0, 0, '0', 'from an earlier run');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    console_capture console;

    EXPECT_FALSE(std::filesystem::exists(logs));
    EXPECT_FALSE(journal::is_initialized());
    EXPECT_TRUE(std::filesystem::is_directory(logs));  // created with its parents at first use

    database::db::run(dir.str() + "/");
    journal::message("too early", 0, uid(std::uint64_t{0}), "");
    journal::error("too early", 0, uid(std::uint64_t{0}), "");
    journal::flush_queue();

    journal::init(application::CORE, nullptr, "core01", std::chrono::days(3));
    EXPECT_TRUE(journal::is_initialized());
    journal::message("accepted", 0, uid(std::uint64_t{0}), "");
    journal::flush_queue();
    EXPECT_EQ(count_rows(dir.str() + "/brisq.db", "journal_v5"), 2);
    auto const page = journal::get_journal_page(0, -1, std::chrono::system_clock::time_point{},
                                                std::chrono::system_clock::time_point::max(),
                                                {JournalRecordType::MESSAGE, JournalRecordType::ERROR}, {0}, "");
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].message, "from an earlier run");
    EXPECT_EQ(page[1].message, "accepted");
    EXPECT_GT(page[1].id, page[0].id);

    EXPECT_TRUE(console.wait_for("accepted"));
    EXPECT_FALSE(console.contains("too early"));

    // Ignored values do not bring the candle store into being.
    candlebox::push("", 1);
    candlebox::push("tag", std::nan(""));
    EXPECT_TRUE(candlebox::fetch("").empty());
    EXPECT_FALSE(table_exists("candlebox"));
    candlebox::push("tag", 1);
    EXPECT_TRUE(table_exists("candlebox"));
}

// A child process's start: the console kept quiet, the database opened as the program opens
// it in the given folder, and the journal initialised.
void start_child(std::string const& dir) {
    // Made before the journal, so it outlives the writer's last echo.
    static std::ostringstream echo;
    console::set_output(&echo);
    journal::set_log_folder(dir + "/log");
    database::db::run(dir + "/");
    database::db::init();
    journal::init(application::CORE, nullptr, "core01", std::chrono::days(1));
}

// Started by the next test in a process of its own: writes and ends at once.
TEST(JournalLifecycle, ChildWritesAndExits) {
    const char* dir = std::getenv(CHILD_DIR);
    if (!dir) GTEST_SKIP() << "runs only when started by QueuedRecordsAreStoredAtProcessEnd";
    start_child(dir);
    for (int i = 0; i < 2000; ++i) journal::message("record " + std::to_string(i), 0, uid(std::uint64_t{0}), "");
}

TEST(JournalLifecycle, QueuedRecordsAreStoredAtProcessEnd) {
    if (std::getenv(CHILD_DIR)) GTEST_SKIP() << "runs in the parent process only";
    temp_dir dir;
    child_process child(std::filesystem::read_symlink("/proc/self/exe").string(),
                        {"--gtest_filter=JournalLifecycle.ChildWritesAndExits", "--gtest_brief=1"},
                        {{CHILD_DIR, dir.str()}});
    EXPECT_EQ(child.wait_exit(std::chrono::minutes(2)), 0) << child.output();
    EXPECT_EQ(count_rows(dir.str() + "/brisq.db", "journal_v5"), 2000);
}

const char* const KILLED_DIR = "BQ_JOURNAL_KILLED_DIR";

// Started by the next test: stores settings and journal records without end, saying on its
// output what is committed, until it is killed.
TEST(JournalLifecycle, ChildWritesUntilKilled) {
    const char* dir = std::getenv(KILLED_DIR);
    if (!dir) GTEST_SKIP() << "runs only when started by KillDuringWritesLosesNoCommittedRow";
    start_child(dir);
    algo::CloudField<int> counter(0, "kill:counter");
    for (int i = 1; i < 1000000; ++i) {
        counter.set(i);
        for (int j = 0; j < 5; ++j) journal::message("row " + std::to_string(5 * i + j), 0, uid(std::uint64_t{0}), "");
        journal::flush_queue();
        std::cout << "committed " << i << std::endl;
    }
}

// The process killed in the middle of its writes: everything it had committed is in the file
// when the next process opens it, and the file is sound.
TEST(JournalLifecycle, KillDuringWritesLosesNoCommittedRow) {
    if (std::getenv(KILLED_DIR) || std::getenv(CHILD_DIR)) GTEST_SKIP() << "runs in the parent process only";
    temp_dir dir;
    child_process child(std::filesystem::read_symlink("/proc/self/exe").string(),
                        {"--gtest_filter=JournalLifecycle.ChildWritesUntilKilled", "--gtest_brief=1"},
                        {{KILLED_DIR, dir.str()}});
    ASSERT_TRUE(child.wait_for_output("committed 300\n")) << child.output();
    child.send_signal(SIGKILL);
    EXPECT_EQ(child.wait_exit(), 128 + SIGKILL);
    auto const out = child.output();
    auto const last_line = out.rfind("committed ");
    ASSERT_NE(last_line, std::string::npos);
    int const last = std::stoi(out.substr(last_line + 10));
    ASSERT_GE(last, 300);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.str() + "/brisq.db").c_str(), &db), SQLITE_OK);
    auto one = [db](std::string const& sql) {
        sqlite3_stmt* s = nullptr;
        std::string value;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
        if (s && sqlite3_step(s) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return value;
    };
    EXPECT_EQ(one("PRAGMA integrity_check;"), "ok");
    // The counter may be one further: its commit can come before the line that says so.
    int const counter = std::stoi(one("SELECT value FROM registry WHERE key = 'kill:counter';"));
    EXPECT_GE(counter, last);
    EXPECT_LE(counter, last + 1);
    // Every row of every committed step is there, without gaps, in order.
    int const rows = std::stoi(one("SELECT COUNT(*) FROM journal_v5;"));
    EXPECT_GE(rows, 5 * last);
    EXPECT_EQ(one("SELECT COUNT(*) FROM journal_v5 WHERE message = 'row ' || (id + 4);"), std::to_string(rows));
    sqlite3_close(db);
}

}  // namespace
}  // namespace brisq::test

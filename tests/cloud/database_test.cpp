#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "core/exception.hpp"
#include "tests/cloud/test_database.hpp"
#include "tests/support/wait.hpp"

namespace {

using brisq::database::db;
using Database = brisq::test::CloudDbTest;

TEST_F(Database, TableVersionsDefaultToZeroAndKeepOneRowPerName) {
    EXPECT_EQ(db::get_table_version("never_set"), 0);
    EXPECT_EQ(db::get_table_version("registry"), 1);  // set by the registry's construction

    int before = row_count("table_versions");
    db::set_table_version("stats_verticals", 1);
    db::set_table_version("stats_verticals", 3);
    EXPECT_EQ(db::get_table_version("stats_verticals"), 3);
    EXPECT_EQ(row_count("table_versions"), before + 1);
}

TEST_F(Database, ExecReturnsSqlErrorsWithoutThrowing) {
    std::string error = "untouched";
    EXPECT_EQ(db::exec("CREATE TABLE IF NOT EXISTS scratch (x INTEGER); INSERT INTO scratch VALUES (1);", error),
              SQLITE_OK);
    EXPECT_EQ(error, "untouched");

    int rc = 0;
    EXPECT_NO_THROW(rc = db::exec("SELEKT nonsense;", error));
    EXPECT_NE(rc, SQLITE_OK);
    EXPECT_NE(error.find("syntax error"), std::string::npos) << error;
    EXPECT_NE(db::exec("INSERT INTO missing_table VALUES (1);"), SQLITE_OK);
}

TEST_F(Database, SharesOneSerializedConnection) {
    ASSERT_NE(db::ptr(), nullptr);
    EXPECT_NE(sqlite3_db_mutex(db::ptr()), nullptr);
    EXPECT_TRUE(db::is_initialized());
}

std::string pragma(std::string const& name) {
    sqlite3_stmt* s = nullptr;
    std::string out;
    sqlite3_prepare_v2(db::ptr(), ("PRAGMA " + name + ";").c_str(), -1, &s, nullptr);
    if (s && sqlite3_step(s) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return out;
}

// Readers in other programs never block a write, a commit syncs no file, and another
// program's write lock is waited for.
TEST_F(Database, OpensInWalModeWithNormalSyncAndABusyTimeout) {
    EXPECT_EQ(pragma("journal_mode"), "wal");
    EXPECT_EQ(pragma("synchronous"), "1");
    EXPECT_EQ(pragma("busy_timeout"), std::to_string(db::busy_timeout.count()));
}

// A transaction on the shared connection must not take in another thread's statement: that
// write would be rolled back with it while its caller believes it stored.
TEST_F(Database, TransactionKeepsOtherThreadsStatementsOutAndRollsBackOnlyItsOwn) {
    brisq::test::exec_or_fail("CREATE TABLE IF NOT EXISTS scratch (x INTEGER); DELETE FROM scratch;");
    std::atomic<bool> stored{false};
    std::thread other;
    int const rc = db::transaction([&] {
        EXPECT_EQ(db::exec("INSERT INTO scratch VALUES (1);"), SQLITE_OK);
        other = std::thread([&] {
            brisq::registry::setString("outside", "kept");
            stored = true;
        });
        // Held off until the transaction has ended.
        EXPECT_FALSE(brisq::test::wait_until([&] { return stored.load(); }, std::chrono::milliseconds(200)));
        return SQLITE_ABORT;
    });
    other.join();
    EXPECT_EQ(rc, SQLITE_ABORT);
    EXPECT_EQ(row_count("scratch"), 0);
    EXPECT_EQ(committed("outside"), "kept");
    EXPECT_TRUE(sqlite3_get_autocommit(db::ptr()));

    EXPECT_EQ(db::transaction([] { return db::exec("INSERT INTO scratch VALUES (2);"); }), SQLITE_OK);
    EXPECT_EQ(row_count("scratch"), 1);
}

// A body that throws (an allocation failure in a save pass, a refused key range) keeps nothing
// and locks no one out: the connection is left, out of the transaction, to this thread and others.
TEST_F(Database, ATransactionWhoseBodyThrowsRollsBackAndFreesTheConnection) {
    brisq::test::exec_or_fail("CREATE TABLE IF NOT EXISTS scratch (x INTEGER); DELETE FROM scratch;");
    EXPECT_THROW(db::transaction([]() -> int {
                     EXPECT_EQ(db::exec("INSERT INTO scratch VALUES (1);"), SQLITE_OK);
                     throw std::runtime_error("failed inside");
                 }),
                 std::runtime_error);
    EXPECT_TRUE(sqlite3_get_autocommit(db::ptr()));
    EXPECT_EQ(row_count("scratch"), 0);

    // Another thread's write: it would wait for good on a mutex still held.
    auto other = std::async(std::launch::async, [] {
        return db::write_transaction([] { return db::exec("INSERT INTO scratch VALUES (2);"); });
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(other.get(), SQLITE_OK);
    EXPECT_EQ(db::transaction([] { return db::exec("INSERT INTO scratch VALUES (3);"); }), SQLITE_OK);
    EXPECT_EQ(committed_count("scratch"), 2);
}

// A bulk write's log is copied into the database file before write_bulk returns, by the second
// connection: the next commit on the shared connection, some other thread's one-row write, finds
// nothing left to copy. The connection's own setting comes back, also when the write throws.
TEST_F(Database, ABulkWriteCopiesItsLogIntoTheFileAndPutsTheSettingsBack) {
    auto const settings = [] { return pragma("secure_delete"); };
    auto const before = settings();
    auto const file_size = [] { return std::filesystem::file_size(brisq::test::db_file()); };
    auto const size_before = file_size();
    std::vector<std::uint8_t> const bulk(8'000'000, 0x5a);  // about 2000 pages, past the automatic checkpoint's 1000
    db::write_bulk([&] { brisq::registry::setBlob("bulk", bulk); });
    EXPECT_GE(file_size(), size_before + bulk.size());
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(brisq::registry::getBlob("bulk"), bulk);

    EXPECT_THROW(db::write_bulk([] { throw std::runtime_error("refused"); }), std::runtime_error);
    EXPECT_EQ(settings(), before);
}

// The commits of the shared connection never copy the log themselves (SQLite's automatic
// checkpoint is off on it); once the log is long, the second connection copies it into the file
// on its own thread.
TEST_F(Database, ALongLogIsCopiedIntoTheFileOffTheCommittingThread) {
    EXPECT_EQ(pragma("wal_autocheckpoint"), "0");
    auto const file_size = [] { return std::filesystem::file_size(brisq::test::db_file()); };
    auto const size_before = file_size();
    ASSERT_EQ(db::exec("CREATE TABLE IF NOT EXISTS pages (x BLOB);"), SQLITE_OK);
    std::vector<std::uint8_t> const page(4000, 0x33);
    // Each commit a page or two: well past the log length that asks for the copy.
    for (int i = 0; i < 3 * db::auto_checkpoint_pages / 2; ++i)
        ASSERT_EQ(db::write_transaction([&] {
                      sqlite3_stmt* s = nullptr;
                      sqlite3_prepare_v2(db::ptr(), "INSERT INTO pages VALUES (?);", -1, &s, nullptr);
                      sqlite3_bind_blob(s, 1, page.data(), static_cast<int>(page.size()), SQLITE_STATIC);
                      int const rc = sqlite3_step(s);
                      sqlite3_finalize(s);
                      return rc == SQLITE_DONE ? SQLITE_OK : rc;
                  }),
                  SQLITE_OK);
    EXPECT_TRUE(brisq::test::wait_until([&] { return file_size() >= size_before + 1000 * page.size(); }));
    EXPECT_EQ(row_count("pages"), 3 * db::auto_checkpoint_pages / 2);
}

// The log's header counts the times it has begun again (a big-endian number at byte 12).
std::uint32_t log_restarts() {
    std::ifstream in(brisq::test::db_file() + "-wal", std::ios::binary);
    unsigned char header[16] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    return std::uint32_t{header[12]} << 24 | std::uint32_t{header[13]} << 16 | std::uint32_t{header[14]} << 8 |
           std::uint32_t{header[15]};
}

// Writers that never pause keep adding to the log while the copier copies it; the log must still
// begin again, or it only grows (as it did, to hundreds of MB in seconds).
TEST_F(Database, TheLogBeginsAgainUnderWritersThatNeverPause) {
    ASSERT_EQ(db::exec("CREATE TABLE IF NOT EXISTS busy (x BLOB);"), SQLITE_OK);
    auto const before = log_restarts();
    std::atomic<bool> go{true};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&] {
            std::vector<std::uint8_t> const row(1000, 0x42);
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db::ptr(), "INSERT INTO busy VALUES (?);", -1, &s, nullptr);
            while (go.load())
                db::write_transaction([&] {
                    sqlite3_reset(s);
                    sqlite3_bind_blob(s, 1, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
                    return sqlite3_step(s) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
                });
            sqlite3_finalize(s);
        });
    bool const restarted = brisq::test::wait_until([&] { return log_restarts() >= before + 3; },
                                                   std::chrono::seconds(60));
    go = false;
    for (auto& w : writers) w.join();
    EXPECT_TRUE(restarted) << "the log began again " << log_restarts() - before << " times";
    ASSERT_EQ(db::exec("DROP TABLE busy;"), SQLITE_OK);
}

// The orderly stop's copy: every commit is in the database file itself, synced, and the log is
// empty. The file alone (as a backup or a power cut would leave it) holds the rows.
TEST_F(Database, AStopCopiesTheWholeLogIntoTheFile) {
    brisq::test::exec_or_fail("CREATE TABLE IF NOT EXISTS scratch (x INTEGER); DELETE FROM scratch;");
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(db::transaction([i] { return db::exec("INSERT INTO scratch VALUES (" + std::to_string(i) + ");"); }),
                  SQLITE_OK);
    ASSERT_GT(std::filesystem::file_size(brisq::test::db_file() + "-wal"), 0u);
    db::stop();
    EXPECT_EQ(std::filesystem::file_size(brisq::test::db_file() + "-wal"), 0u);

    brisq::test::temp_dir alone;
    std::filesystem::copy_file(brisq::test::db_file(), alone.path() / "copy.db");
    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open_v2((alone.str() + "/copy.db").c_str(), &copy, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(copy, "SELECT COUNT(*), SUM(x) FROM scratch;", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 50);
    EXPECT_EQ(sqlite3_column_int(s, 1), 49 * 50 / 2);
    sqlite3_finalize(s);
    sqlite3_close(copy);

    // The connection goes on working after it, and a long log is copied again.
    EXPECT_EQ(db::transaction([] { return db::exec("INSERT INTO scratch VALUES (50);"); }), SQLITE_OK);
    EXPECT_EQ(row_count("scratch"), 51);
}

}  // namespace

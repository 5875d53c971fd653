#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "tests/support/temp_dir.hpp"

namespace brisq::test {

// The process has one database connection. It is opened once, in a temporary folder, or in
// the folder named by BQ_CLOUD_DB_DIR when a test has started this executable to reopen a
// file written by another process.
inline std::string const& cloud_db_folder() {
    static const std::string folder = [] {
        static std::optional<temp_dir> dir;
        std::string f;
        if (const char* given = std::getenv("BQ_CLOUD_DB_DIR")) {
            f = given;
        } else {
            dir.emplace();
            f = dir->str();
        }
        if (f.empty() || f.back() != '/') f += '/';
        database::db::run(f);
        database::db::init();
        registry::init();
        return f;
    }();
    return folder;
}

// Collects what the registry reports as not stored, as "key: error", while it lives.
class failure_reports {
public:
    failure_reports() {
        registry::set_failure_reporter([this](std::string const& key, std::string const& error) {
            std::lock_guard lock(mtx);
            seen.push_back(key + ": " + error);
        });
    }
    ~failure_reports() { registry::set_failure_reporter({}); }
    std::vector<std::string> all() const {
        std::lock_guard lock(mtx);
        return seen;
    }

private:
    mutable std::mutex mtx;
    std::vector<std::string> seen;
};

inline std::string db_file() { return cloud_db_folder() + "brisq.db"; }

inline void exec_or_fail(std::string const& sql) {
    std::string error;
    ASSERT_EQ(database::db::exec(sql, error), SQLITE_OK) << error;
}

// Each test starts from an empty registry without the failure triggers some tests install.
class CloudDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        cloud_db_folder();
        exec_or_fail("DROP TRIGGER IF EXISTS fail_insert; DROP TRIGGER IF EXISTS fail_delete; DELETE FROM registry;");
    }

    // Makes every write (or removal) of `key` fail inside SQLite, as a full disk or a locked
    // file would.
    static void fail_writes_of(std::string const& key) {
        exec_or_fail("CREATE TRIGGER fail_insert BEFORE INSERT ON registry WHEN NEW.key = '" + key +
                     "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    static void fail_removals_of(std::string const& key) {
        exec_or_fail("CREATE TRIGGER fail_delete BEFORE DELETE ON registry WHEN OLD.key = '" + key +
                     "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }

    // The value as another connection sees it: only committed rows are visible there.
    static std::optional<std::string> committed(std::string const& key) {
        sqlite3* other = nullptr;
        std::optional<std::string> result;
        if (sqlite3_open_v2(db_file().c_str(), &other, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(other, "SELECT value FROM registry WHERE key = ?1;", -1, &s, nullptr);
            sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s) == SQLITE_ROW) {
                auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
                result = t ? std::string(t) : std::string();
            }
            sqlite3_finalize(s);
        }
        sqlite3_close(other);
        return result;
    }

    // The rows of `table` as another connection sees them.
    static int committed_count(std::string const& table) {
        sqlite3* other = nullptr;
        int n = -1;
        if (sqlite3_open_v2(db_file().c_str(), &other, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(other, ("SELECT COUNT(*) FROM \"" + table + "\";").c_str(), -1, &s, nullptr);
            if (sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
        }
        sqlite3_close(other);
        return n;
    }

    static int row_count(std::string const& table) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(database::db::ptr(), ("SELECT COUNT(*) FROM \"" + table + "\";").c_str(), -1, &s, nullptr);
        int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
        sqlite3_finalize(s);
        return n;
    }
};

}  // namespace brisq::test

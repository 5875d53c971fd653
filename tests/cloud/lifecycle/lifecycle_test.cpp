#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "core/exception.hpp"
#include "tests/support/temp_dir.hpp"

// Each test here needs a process whose connection and registry are still untouched, so the
// whole start-up order is walked through once, in one test.

namespace {

using brisq::registry;
using brisq::database::db;

std::string thrown_text(auto&& f) {
    try {
        f();
    } catch (std::exception const& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

TEST(DatabaseLifecycle, OpenThenInitialiseThenRegistry) {
    brisq::test::temp_dir dir;
    std::string folder = dir.str() + "/";

    // A file left by an earlier run already holds "table_versions" with a row.
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((folder + "brisq.db").c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TABLE \"table_versions\" (\"table\" TEXT NOT NULL UNIQUE, \"version\" "
                               "INTEGER NOT NULL); INSERT INTO table_versions VALUES ('candlebox', 7);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }

    // A folder that does not exist cannot hold the file.
    try {
        db::run(folder + "missing/");
        FAIL() << "opening in a missing folder succeeded";
    } catch (brisq::exception const& e) {
        EXPECT_EQ(std::string(e.what()), "Database error: unable to open database file");
        ASSERT_EQ(e.where.size(), 1u);
        EXPECT_EQ(e.where[0], "brisq::database::db::init()");
    }

    ASSERT_NO_THROW(db::run(folder));
    EXPECT_FALSE(db::is_initialized());
    EXPECT_EQ(db::get_table_version("candlebox"), 7);  // version operations work once open

    const std::string too_early = "You can't perform queries to database before initialisation";
    EXPECT_EQ(thrown_text([] { db::exec("SELECT 1;"); }), too_early);
    // The registry's first use must create its table and fails the same way; it stays
    // unconstructed, so the next use tries again.
    EXPECT_EQ(thrown_text([] { registry::contains("k"); }), too_early);

    sqlite3_stmt* stmt = nullptr;
    db::prepare("SELECT 1;", &stmt);
    EXPECT_NE(stmt, nullptr);
    EXPECT_TRUE(db::is_initialized());  // preparing initialises the connection

    EXPECT_FALSE(registry::contains("k"));
    registry::setString("k", "v");
    EXPECT_EQ(registry::getString("k"), "v");
    EXPECT_EQ(db::get_table_version("registry"), 1);

    db::init();  // a second init changes nothing
    EXPECT_TRUE(db::is_initialized());
}

}  // namespace

#include <gtest/gtest.h>

#include "cloud/database.hpp"
#include "core/exception.hpp"
#include "tests/cloud/test_database.hpp"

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

}  // namespace

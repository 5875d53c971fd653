/*
 * Tests that pin each stored table name to a fixed versioned text, that these names stay distinct,
 * that both snapshot tables can be created and written in one database, and that the equal-balance
 * margin is exactly ten dollars. The version suffixes are part of the expected texts, so changing
 * a table's layout without changing its name fails here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "algo/universal/ruverudu_balance.hpp"
#include "algo/universal/ruverudu_raredizeve.hpp"
#include "algo/universal/ruverudu_snapshot.hpp"
#include "journal/journal.hpp"
#include "statistics/statistics.hpp"
#include "tests/cloud/test_database.hpp"

namespace {

using namespace brisq::algo::universal;
using brisq::currency::Currency;
using brisq::currency::USD;

TEST(Constants, TableNames) {
    // The name is held by reference, so each row compares the constant object itself against the
    // expected text.
    struct row { std::string const& name; const char* value; };
    const row rows[] = {
        {brisq::journal::DB_TABLE_NAME, "journal_v5"},
        {Statistics::TRADES_TABLE_NAME, "stats_trades_v4"},
        {Statistics::ORDERS_TABLE_NAME, "stats_orders_v8"},
        {Statistics::VERTICALS_TABLE_NAME, "stats_verticals_v9"},
        {Statistics::HORIZONTALS_TABLE_NAME, "stats_horizontals_v10"},
        {Statistics::ITERATIONS_TABLE_NAME, "stats_iterations_v3"},
        {Statistics::VOLUMES_TABLE_NAME, "stats_volumes_v3"},
        {Statistics::FUNDINGS_TABLE_NAME, "stats_fundings_v8"},
        {Statistics::AGG_FUNDINGS_TABLE_NAME, "stats_agg_fundings_v4"},
        {Statistics::OH_JUNCTIONS_TABLE_NAME, "stats_oh_junction_v2"},
        {Statistics::SNAPSHOTS_TABLE_NAME, "stats_snapshots_v1"},
        {RuveruduSnapshot::SNAPSHOTS_TABLE_NAME, "stats_snapshots_v2"},
    };
    std::set<std::string> distinct;
    for (auto const& r : rows) {
        EXPECT_EQ(r.name, r.value);
        distinct.insert(r.name);
    }
    // If two constants named the same table, the set would hold fewer than the twelve rows.
    EXPECT_EQ(distinct.size(), std::size(rows));
    // RuveruduBalance reuses the Statistics snapshot table, so it is checked here rather than in
    // the distinct list.
    EXPECT_EQ(RuveruduBalance::SNAPSHOTS_TABLE_NAME, Statistics::SNAPSHOTS_TABLE_NAME);
}

using ConstantsDb = brisq::test::CloudDbTest;

TEST_F(ConstantsDb, BothSnapshotTablesLiveInOneDatabase) {
    // Both names are quoted in the SQL, and INSERT OR REPLACE on id 1 leaves exactly one row even
    // if a table already holds it.
    for (auto const* name : {&Statistics::SNAPSHOTS_TABLE_NAME, &RuveruduSnapshot::SNAPSHOTS_TABLE_NAME}) {
        brisq::test::exec_or_fail("CREATE TABLE IF NOT EXISTS \"" + *name + "\" (id INTEGER PRIMARY KEY);");
        brisq::test::exec_or_fail("INSERT OR REPLACE INTO \"" + *name + "\" VALUES (1);");
        EXPECT_EQ(row_count(*name), 1);
    }
}

TEST(Constants, EqualBalanceMarginIsTenDollarsAtCentPrecision) {
    auto const& margin = RuveruduRaredizeve::EQUAL_BALANCE_MARGIN;
    EXPECT_EQ(margin.as_string(true), "10.00 USD");
    // 30 - 20 gives exactly 10.00, so a difference equal to the margin still counts as within it.
    EXPECT_TRUE((Currency<USD>(30.0) - Currency<USD>(20.0)).abs() <= margin);
    // The reversed difference is -10.00, and abs() brings it back to the same inclusive boundary.
    EXPECT_TRUE((Currency<USD>(20.0) - Currency<USD>(30.0)).abs() <= margin);
    // One cent above the margin is already outside it.
    EXPECT_FALSE(Currency<USD>(10.01) <= margin);
}

}  // namespace

// The statistics tables on a real SQLite file: creation, the save pass, reloading at start.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/statistics/statistics_rig.hpp"

namespace brisq::test {
namespace {

namespace m = messaging;

TEST(StatisticsTables, AnEmptyDatabaseGetsTheTenTablesAndTheVerticalsVersion) {
    stats_rig r;
    for (auto const& t : stats_tables())
        EXPECT_EQ(column_of("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '" + t + "';"),
                  std::vector<std::string>{t});
    EXPECT_EQ(database::db::get_table_version("stats_verticals"), 1);
    EXPECT_TRUE(r.s->orders_list().empty());
    EXPECT_TRUE(r.s->verticals_list().empty());
    EXPECT_EQ(r.s->dump_horizontals(0), "[]");
    EXPECT_EQ(r.s->dump_oh_junctions(0), "");
    // The statement shapes stored databases were made with.
    EXPECT_EQ(column_of("SELECT sql FROM sqlite_master WHERE name = 'stats_oh_junction_v2';"),
              std::vector<std::string>{"CREATE TABLE \"stats_oh_junction_v2\" (\"id\" INTEGER NOT NULL UNIQUE, "
                                       "\"horizontal_id\" TEXT, \"int_ord_id\" TEXT, \"order_share\" REAL, "
                                       "\"is_open\" INTEGER)"});
    EXPECT_EQ(column_of("SELECT sql FROM sqlite_master WHERE name = 'stats_snapshots_v1';"),
              std::vector<std::string>{
                  "CREATE TABLE \"stats_snapshots_v1\" (\"id\" INTEGER NOT NULL UNIQUE, \"usd_rate_ab\" REAL, "
                  "\"usd_rate_c\" REAL, \"cont_a\" REAL, \"usd_a\" REAL, \"cont_b\" REAL, \"usd_b\" REAL, "
                  "\"cont_c\" REAL, \"usd_c\" REAL, PRIMARY KEY(\"id\"))"});
}

TEST(StatisticsTables, ARestartKeepsEveryRowAndTheDashboardLists) {
    stats_rig r;
    auto const o1 = r.filled("AAAAAAA1", Letter::A, OrderSide::BUY, 10, 1000);
    r.s->report_trade(r.trade("T1", "AAAAAAA1", 0.5, 1'700'000'000'100));
    r.filled("AAAAAAA2", Letter::A, OrderSide::SELL, 4, 410);
    r.created("AAAAAAA3", Letter::B, OrderSide::SELL, 3);
    r.s->report_order_cancelled("AAAAAAA3", "X3");
    r.cycle();
    auto const orders = r.s->dump_orders(0);
    auto const trades = r.s->dump_trades(0);
    auto const horizontals = r.s->dump_horizontals(0);
    auto const junctions = r.s->dump_oh_junctions(0);
    ASSERT_EQ(r.s->horizontals_list().size(), 2u);
    ASSERT_EQ(r.s->oh_junctions_list().size(), 3u);

    r.restart();
    EXPECT_EQ(r.s->dump_orders(0), orders);
    EXPECT_EQ(r.s->dump_trades(0), trades);
    EXPECT_EQ(r.s->dump_horizontals(0), horizontals);
    EXPECT_EQ(r.s->dump_oh_junctions(0), junctions);
    for (auto const& h : r.s->horizontals_list()) EXPECT_FALSE(h->modified());
    // Loaded records are not written again: the first pass announces nothing.
    r.h.clear_bus();
    r.cycle();
    EXPECT_TRUE(r.h.payloads(245).empty());
    EXPECT_TRUE(r.h.payloads(246).empty());
    // The reloaded horizontal still books: the next sell closes the rest of the leg.
    r.filled("AAAAAAA4", Letter::A, OrderSide::SELL, 6, 600);
    EXPECT_EQ(r.s->horizontals_list().back()->maturity(), statistics::HorizontalMaturity::round);
    (void)o1;
}

TEST(StatisticsTables, StoredRowsLoadWithTheirRepairs) {
    stats_rig r(false);
    r.start();
    auto exec = [](std::string const& sql) { ASSERT_EQ(database::db::exec(sql), SQLITE_OK) << sql; };
    // A vertical still processing, one with a NULL fact price and a NULL fact delta.
    exec("INSERT INTO stats_verticals_v9 (id, timestamp, state, result, price_fact_a, delta_fact, no) VALUES "
         "(11, 1000, 1, 1, NULL, NULL, 7), (12, 1000, 2, 2, 5.5, 1.5, 8);");
    exec("INSERT INTO stats_horizontals_v10 (id, date_open, maturity, instrument, routine_ids) VALUES "
         "(21, 500, 2, 1, 'null'), (22, 500, 2, 1, '[\"ABCDEFGH\", 5, \"ZZZZZZZZ\"]'), (23, 600, 2, 2, '[\"ABCDEFGH\"');");
    exec("INSERT INTO stats_fundings_v8 (id, funding_timestamp, position_cont, funding_cost_usd, agg_id) VALUES "
         "(31, 10, 2.5, NULL, NULL);");
    exec("INSERT INTO stats_agg_fundings_v4 (id, date_begin, profit_usd, fundings_plan_a) VALUES "
         "(41, 10, NULL, 3), (42, 10, 1.5, NULL);");
    exec("INSERT INTO stats_iterations_v3 (id, timestamp, block_size) VALUES (51, 10, 1000);");
    exec("INSERT INTO stats_volumes_v3 (id, iteration, vertical, volume) VALUES (61, 51, 11, 250);");
    r.restart();

    auto const v = r.s->verticals_list();
    ASSERT_EQ(v.size(), 2u);  // the same millisecond: both kept
    EXPECT_EQ(v[0]->_state, statistics::VerticalState::completed);
    EXPECT_EQ(v[0]->_result, statistics::VerticalResult::invalid);
    EXPECT_FALSE(v[0]->modified());
    EXPECT_EQ(v[0]->_price_fact_a.value(), 0.0);
    EXPECT_TRUE(std::isnan(v[0]->_delta_fact.value()));
    EXPECT_EQ(v[1]->_result, statistics::VerticalResult::filled);
    // The repair is in memory only.
    EXPECT_EQ(column_of("SELECT state FROM stats_verticals_v9 WHERE id = 11;"), std::vector<std::string>{"1"});

    auto const h = r.s->horizontals_list();
    ASSERT_EQ(h.size(), 3u);
    std::vector<std::size_t> ids;
    for (auto const& x : h) ids.push_back(x->_routine_ids.size());
    std::sort(ids.begin(), ids.end());
    // "null" gives none, a list stops at its first item that is not a text, and a malformed
    // list keeps what was read before the fault.
    EXPECT_EQ(ids, (std::vector<std::size_t>{0, 1, 1}));

    auto const f = r.s->fundings_list();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_DOUBLE_EQ(f[0]->_position_cont.value(), 2.5);
    EXPECT_TRUE(std::isnan(f[0]->_funding_cost_usd.value()));
    EXPECT_TRUE(std::isnan(f[0]->_usd_rate));
    EXPECT_TRUE(f[0]->_agg_id.is_null());
    auto const a = r.s->agg_fundings_list();
    ASSERT_EQ(a.size(), 2u);
    for (auto const& x : a) {
        if (x->_id.as_number() == 41) {
            EXPECT_TRUE(std::isnan(x->_profit_usd.value()));
            EXPECT_EQ(x->_fundings_plan_a, 3.0);
        } else {
            EXPECT_EQ(x->_profit_usd.value(), 1.5);
            EXPECT_TRUE(std::isnan(x->_fundings_plan_a));
        }
    }
    EXPECT_EQ(r.s->iterations_list().size(), 1u);
    EXPECT_EQ(r.s->volumes_list().size(), 1u);
    EXPECT_NE(r.s->dump_iterations(20).find("\"share\":50.0"), std::string::npos) << r.s->dump_iterations(20);
}

TEST(StatisticsTables, AStoredVersionMeansTheVerticalsTableIsNotMadeAgain) {
    stats_rig r;
    database::db::exec("INSERT INTO stats_verticals_v9 (id, timestamp, state, result) VALUES (5, 1, 2, 2);");
    r.restart();
    EXPECT_EQ(r.s->verticals_list().size(), 1u);
    EXPECT_EQ(database::db::get_table_version("stats_verticals"), 1);
}

TEST(StatisticsSave, APassWritesModifiedRecordsOnceAndAnnouncesOnlyTheirLists) {
    stats_rig r;
    r.h.clear_bus();
    r.cycle();
    EXPECT_TRUE(r.h.bus().empty());  // nothing modified: nothing written, nothing announced

    r.created("AAAAAAA1", Letter::A, OrderSide::BUY, 1);
    r.cycle();
    EXPECT_EQ(r.h.types({244, 245, 246, 248, 534, 540}), std::vector<int>{245});
    EXPECT_EQ(row_count(Statistics::ORDERS_TABLE_NAME), 1);
    EXPECT_FALSE(r.s->orders_list()[0]->modified());

    r.h.clear_bus();
    r.finished("AAAAAAA1", 1, 100);
    r.cycle();
    // Horizontals, orders and junctions, in the announcement order.
    EXPECT_EQ(r.h.types({244, 245, 246, 248, 534, 540}), (std::vector<int>{246, 245, 540}));
    EXPECT_EQ(row_count(Statistics::HORIZONTALS_TABLE_NAME), 1);
    EXPECT_EQ(row_count(Statistics::OH_JUNCTIONS_TABLE_NAME), 1);
    EXPECT_EQ(column_of("SELECT state || '/' || result FROM stats_orders_v8;"), std::vector<std::string>{"2/1"});
}

TEST(StatisticsSave, AFailedWriteIsJournaledOnceAndNotRetriedUnlessTheRecordChanges) {
    stats_rig r;
    r.created("AAAAAAA1", Letter::A, OrderSide::BUY, 1);
    r.cycle();
    database::db::exec("DROP TABLE stats_orders_v8;");
    r.created("AAAAAAA2", Letter::A, OrderSide::BUY, 1);
    r.h.clear_journal();
    r.cycle();
    r.cycle();
    auto const texts = r.h.journal_texts();
    auto const errors = std::count_if(texts.begin(), texts.end(), [](std::string const& t) {
        return t.rfind("Error #", 0) == 0 && t.find(" while writing the order record to stats database! ") != std::string::npos;
    });
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(r.s->orders_list().back()->modified());
}

TEST(StatisticsSave, AFailedRowIsWrittenAgainOnceTheRetryPeriodHasPassed) {
    stats_rig r;
    database::db::exec("DROP TABLE stats_orders_v8;");
    r.created("AAAAAAA1", Letter::A, OrderSide::BUY, 1);
    r.h.clear_journal();
    r.cycle();
    r.s->on_database_init();  // the table is back
    r.cycle();
    EXPECT_EQ(row_count(Statistics::ORDERS_TABLE_NAME), 0) << "not before the period";
    r.h.clock.advance(std::chrono::seconds(60));
    r.cycle();
    EXPECT_EQ(column_of("SELECT id FROM stats_orders_v8;"), std::vector<std::string>{"AAAAAAA1"});
    EXPECT_EQ(r.h.journal_texts().size(), 1u);
    // Written: not again.
    r.h.clock.advance(std::chrono::seconds(60));
    r.h.clear_bus();
    r.cycle();
    EXPECT_TRUE(r.h.bus().empty());
}

TEST(StatisticsSave, WhatChangesOnAHeldRecordIsWrittenUnlessTheRecordHasLeftTheStore) {
    stats_rig r;
    uid const id;
    auto const held = r.s->report_vertical_start(id, TradeVerticalSignalDirection::AB, USD(100), USD(101),
                                                 TradeMode::FLAT, currency::Currency<currency::PTS>(0));
    r.cycle();
    // The verticals module changes the trade mode on the record it holds.
    held->setTradeMode(TradeMode::FLAT_VOLATILE);
    r.cycle();
    EXPECT_EQ(column_of("SELECT mode FROM stats_verticals_v9;"), std::vector<std::string>{"2"});
    // Removed from the dashboard and changed afterwards: its row does not come back.
    r.h.send(499, id.as_string());
    held->setTradeMode(TradeMode::VOLATILE);
    r.cycle();
    EXPECT_EQ(row_count(Statistics::VERTICALS_TABLE_NAME), 0);
    // A record outliving its store changes without reaching it.
    r.created("AAAAAAA1", Letter::A, OrderSide::BUY, 1);
    r.cycle();
    auto const order = r.s->orders_list().at(0);
    r.restart();
    order->setFee(ASSET(1.0));
    r.cycle();
    EXPECT_EQ(column_of("SELECT fee FROM stats_orders_v8;"), std::vector<std::string>{"0.0"});
}

TEST(StatisticsSave, NotANumberIsStoredAsNullAndReadBackAsZeroOutsideTheNullableColumns) {
    stats_rig r;
    r.created("AAAAAAA1", Letter::A, OrderSide::BUY, 1, 0.0);
    r.finished("AAAAAAA1", 1, 0, 0.0);  // 0 / 0: the slip is not a number
    r.cycle();
    EXPECT_EQ(column_of("SELECT slip FROM stats_orders_v8;"), std::vector<std::string>{"NULL"});
    r.restart();
    EXPECT_EQ(r.s->orders_list()[0]->_slip.value(), 0.0);
}

TEST(StatisticsSave, OnePassIsOneTransaction) {
    // Another connection sees a pass whole or not at all; each row is still written once.
    stats_rig r;
    for (int i = 0; i < 50; ++i) r.created("ORDER" + std::to_string(100 + i), Letter::A, OrderSide::BUY, 1);
    auto const before = sqlite3_total_changes(database::db::ptr());
    r.cycle();
    EXPECT_EQ(sqlite3_total_changes(database::db::ptr()) - before, 50);
    EXPECT_EQ(row_count(Statistics::ORDERS_TABLE_NAME), 50);
    EXPECT_TRUE(sqlite3_get_autocommit(database::db::ptr()));
}

// ---- the dashboard lists ----

// What a connecting dashboard is sent of each list is the list's dump: the store keeps the texts
// and renders only what changed, and no change may slip by.
void expect_lists_are_dumps(stats_rig& r) {
    r.h.clear_bus();
    r.h.dashboard_connects();
    EXPECT_EQ(r.h.payloads(245).at(0), r.s->dump_orders(500));
    EXPECT_EQ(r.h.payloads(244).at(0), r.s->dump_trades(0));
    EXPECT_EQ(r.h.payloads(246).at(0), r.s->dump_horizontals(0));
    EXPECT_EQ(r.h.payloads(540).at(0), r.s->dump_oh_junctions(0));
    EXPECT_EQ(r.h.payloads(248).at(0), r.s->dump_iterations(20));
    EXPECT_EQ(r.h.payloads(534).at(0), r.s->dump_agg_fundings(0));
}

TEST(StatisticsLists, EachAnnouncedListIsItsDumpThroughEveryKindOfChange) {
    stats_rig r;
    expect_lists_are_dumps(r);
    // More orders than the list shows; legs that open, grow and close; trades.
    std::vector<std::string> ids;
    for (int i = 0; i < 505; ++i) {
        ids.push_back("ORDER" + std::to_string(1000 + i));
        r.filled(ids.back(), i % 3 ? Letter::A : Letter::B, (i / 2) % 2 ? OrderSide::SELL : OrderSide::BUY, 1 + i % 3,
                 100.0 * (1 + i % 3));
        if (i % 5 == 0) r.s->report_trade(r.trade("T" + ids.back(), ids.back(), 0.5, 1'700'000'000'000 + i));
    }
    expect_lists_are_dumps(r);  // not saved yet
    r.cycle();
    expect_lists_are_dumps(r);
    // An old order changes, new ones come, others go.
    r.s->report_trade(r.trade("T-late", ids[1], 0.25, 1'600'000'000'000));
    r.created("ORDERNEW", Letter::A, OrderSide::BUY, 1);
    r.cycle();
    expect_lists_are_dumps(r);
    r.h.send(497, ids[0]);
    r.h.send(498, "T" + ids[5]);
    r.h.send(500, r.s->horizontals_list().at(1)->_id.as_string());
    r.s->remove_oh_junction(uid(ids[2]), uid(std::uint64_t{0}));
    expect_lists_are_dumps(r);
    // Open legs follow the mark price without being written.
    r.a->mark_price.set(123.5);
    expect_lists_are_dumps(r);
    r.h.send(250, "");  // reset
    r.cycle();
    expect_lists_are_dumps(r);
    // Verticals fill iterations: a link of an iteration already listed changes its text.
    r.s->iteration_block->set(USD(1000));
    for (int v = 0; v < 3; ++v) {
        uid const id;
        r.s->report_vertical_start(id, v % 2 ? TradeVerticalSignalDirection::BA : TradeVerticalSignalDirection::AB,
                                   USD(100), USD(101), TradeMode::FLAT, currency::Currency<currency::PTS>(0));
        r.created("LEGA" + std::to_string(v), Letter::A, OrderSide::BUY, 1, 100, id);
        r.finished("LEGA" + std::to_string(v), 1, 150);
        r.created("LEGB" + std::to_string(v), Letter::B, OrderSide::SELL, 1, 100, id);
        r.finished("LEGB" + std::to_string(v), 1, 150);
        r.s->report_vertical_filled(id, 1.0, statistics::VerticalCategory::regular);
        r.cycle();
        expect_lists_are_dumps(r);
    }
    ASSERT_FALSE(r.s->iterations_list().empty());
    // Reloaded, then cleared.
    r.restart();
    expect_lists_are_dumps(r);
    for (int mt : {253, 252, 254, 251}) r.h.send(mt, "");
    expect_lists_are_dumps(r);
}

// ---- position snapshots ----

struct snapshot_case {
    double rate_ab;
    double pos_a;
    bool written;
};

TEST(StatisticsSnapshot, WrittenAtOnceWhenValidAndTriedAgainUntilThen) {
    stats_rig r;
    auto rate = r.field<double>(algo::universal::UsdRate::FIELD_USD_RATE_AB);
    auto pos_a = r.field<CONT>(algo::universal::Positions::FIELD_POSITION + "A");
    auto usd_a = r.field<USD>(algo::universal::Positions::FIELD_POSITION_USD + "A");
    auto pos_b = r.field<CONT>(algo::universal::Positions::FIELD_POSITION + "B");
    auto usd_b = r.field<USD>(algo::universal::Positions::FIELD_POSITION_USD + "B");
    usd_a->set(USD(100.0));
    pos_b->set(CONT(-2.0));
    usd_b->set(USD(-200.0));
    for (auto const& c : std::vector<snapshot_case>{{0.0, 1.0, false},
                                                     {std::nan(""), 1.0, false},
                                                     {1.0, std::nan(""), false},
                                                     {1.0, INFINITY, false},
                                                     {1.0, 1.0, true}}) {
        rate->set(c.rate_ab);
        pos_a->set(CONT(c.pos_a));
        r.cycle();
        EXPECT_EQ(row_count(Statistics::SNAPSHOTS_TABLE_NAME), c.written ? 1 : 0) << c.rate_ab << " " << c.pos_a;
    }
    // C is absent: its values are stored as NULL where not a number.
    EXPECT_EQ(column_of("SELECT id || '/' || cont_a || '/' || usd_b || '/' || IFNULL(cont_c, 'NULL') "
                        "FROM stats_snapshots_v1;"),
              std::vector<std::string>{"1700000000/1.0/-200.0/NULL"});
    // Not again within the period; then again after it.
    r.h.clock.advance(std::chrono::seconds(59));
    r.cycle();
    EXPECT_EQ(row_count(Statistics::SNAPSHOTS_TABLE_NAME), 1);
    r.h.clock.advance(std::chrono::seconds(1));
    r.cycle();
    EXPECT_EQ(row_count(Statistics::SNAPSHOTS_TABLE_NAME), 2);
    // A period of 0: every cycle, and one row per second.
    r.s->snapshot_period->set(std::chrono::seconds(0));
    pos_a->set(CONT(5.0));
    r.cycle();
    EXPECT_EQ(row_count(Statistics::SNAPSHOTS_TABLE_NAME), 2);
    EXPECT_EQ(column_of("SELECT cont_a FROM stats_snapshots_v1 ORDER BY id DESC LIMIT 1;"),
              std::vector<std::string>{"5.0"});
}

}  // namespace
}  // namespace brisq::test

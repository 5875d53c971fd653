#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "algo/universal/ruverudu_snapshot.hpp"
#include "cloud/database.hpp"
#include "tests/algo/universal/hh_modules.hpp"

namespace brisq::test {
namespace {

using namespace std::chrono_literals;
using algo::universal::RuveruduSnapshot;

struct Row {
    std::int64_t ts = 0;
    int field = 0;
    std::optional<double> value;  // empty for NULL
    bool operator==(Row const&) const = default;
};

std::vector<Row> rows() {
    std::vector<Row> out;
    sqlite3_stmt* s = nullptr;
    std::string const sql = "SELECT ts, field, value FROM " + RuveruduSnapshot::SNAPSHOTS_TABLE_NAME + " ORDER BY rowid;";
    EXPECT_EQ(sqlite3_prepare_v2(database::db::ptr(), sql.c_str(), -1, &s, nullptr), SQLITE_OK);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        Row r{sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1), std::nullopt};
        if (sqlite3_column_type(s, 2) != SQLITE_NULL) r.value = sqlite3_column_double(s, 2);
        out.push_back(r);
    }
    sqlite3_finalize(s);
    return out;
}

// A snapshot module of its own, built at 00:00:00.400 on the balance, adapter A's position and
// the DEX position, whose values the test sets.
struct Snapshots : hh_modules {
    static constexpr std::int64_t start = 1715299200;  // the fake clock's first second
    std::shared_ptr<RuveruduSnapshot> m;

    Snapshots() : hh_modules(dex::offline, false) {
        database::db::exec("DELETE FROM " + RuveruduSnapshot::SNAPSHOTS_TABLE_NAME + ";");
        h.clock.advance(400ms);
        m = h.make<RuveruduSnapshot>();
        h.start(m);
    }
    void values(double usd, double contracts, double weth) {
        balance->balance->set(usd);
        account_a->position->set(contracts);
        position->position_0->set(weth);
    }
    std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (auto const& e : h.journal())
            if (e.type == JournalRecordType::ERROR) out.push_back(e.message);
        return out;
    }
};

TEST(RuveruduSnapshot, ThreeRowsEachSecondFromTheNextWholeSecond) {
    Snapshots t;
    t.values(std::nan(""), -2.5, 1.25);
    t.h.cycle(t.m);
    t.h.clock.advance(599ms);
    t.h.cycle(t.m);
    EXPECT_TRUE(rows().empty());
    t.h.clock.advance(1ms);
    t.h.cycle(t.m, 2);
    t.values(20500.75, -2.5, 1.25);
    t.h.clock.advance(1s);
    t.h.cycle(t.m);
    auto const s = Snapshots::start;
    EXPECT_EQ(rows(), (std::vector<Row>{{s + 1, 1, std::nullopt},  // a NaN balance is stored as NULL
                                        {s + 1, 2, -2.5},
                                        {s + 1, 3, 1.25},
                                        {s + 2, 1, 20500.75},
                                        {s + 2, 2, -2.5},
                                        {s + 2, 3, 1.25}}));

    // After a pause the schedule catches up one sample a cycle, each stamped when written.
    t.h.clock.advance(3s);
    t.h.cycle(t.m, 4);
    auto const all = rows();
    ASSERT_EQ(all.size(), 15u);
    for (std::size_t i = 6; i < all.size(); ++i) EXPECT_EQ(all[i].ts, s + 5);
    EXPECT_TRUE(t.errors().empty());
}

// A statement that does not prepare is prepared again each second but reported once; a failed
// insert loses its sample, and says so.
TEST(RuveruduSnapshot, FailuresAreReportedOnceAndTheNextSecondTriesAgain) {
    Snapshots t;
    database::db::exec("DROP TABLE " + RuveruduSnapshot::SNAPSHOTS_TABLE_NAME + ";");
    database::db::exec("CREATE TABLE " + RuveruduSnapshot::SNAPSHOTS_TABLE_NAME + " (ts INTEGER);");
    t.values(1000, -1, 0.5);
    for (int i = 0; i < 3; ++i) {
        t.h.clock.advance(1s);
        t.h.cycle(t.m);
    }
    EXPECT_EQ(t.errors(), std::vector<std::string>{"Error #1 while preparing the snapshot statement! table " +
                                                   RuveruduSnapshot::SNAPSHOTS_TABLE_NAME + " has no column named field"});

    // The table is mended (here: made again by the module): the next second is written.
    database::db::exec("DROP TABLE " + RuveruduSnapshot::SNAPSHOTS_TABLE_NAME + ";");
    t.h.clock.advance(1s);
    t.h.cycle(t.m);
    EXPECT_EQ(rows().size(), 3u);

    database::db::exec("CREATE TRIGGER refuse BEFORE INSERT ON " + RuveruduSnapshot::SNAPSHOTS_TABLE_NAME +
                       " BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    t.h.clock.advance(1s);
    t.h.cycle(t.m);
    auto const errors = t.errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "Error #19 while writing the snapshot to the database! disk says no");
    EXPECT_EQ(rows().size(), 3u);  // nothing of that sample is kept

    database::db::exec("DROP TRIGGER refuse;");
    t.h.clock.advance(1s);
    t.h.cycle(t.m);
    EXPECT_EQ(rows().size(), 6u);
    EXPECT_EQ(t.errors().size(), 2u);
}

}  // namespace
}  // namespace brisq::test

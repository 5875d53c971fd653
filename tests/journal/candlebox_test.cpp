#include <cmath>

#include "cloud/candlebox.hpp"
#include "tests/cloud/db_holder.hpp"
#include "tests/journal/journal_fixture.hpp"
#include "tests/support/console_capture.hpp"

namespace brisq::test {
namespace {

using namespace std::chrono_literals;
using candle = candlebox::candle;

// Hour 475000 is in March 2024; each test starts at the beginning of an hour of its own and
// uses tags of its own, so the process-wide store carries nothing from one test to the next.
class CandleboxTest : public ::testing::Test {
protected:
    void SetUp() override { candlebox::instance(); }

    static fake_clock& clock() { return journal_environment::clock(); }

    static std::uint64_t start_hour(std::uint64_t hour) {
        clock().set_system(std::chrono::system_clock::time_point(std::chrono::hours(hour)));
        return hour;
    }

    static void expect_candle(candle const& c, double open, double close, double min, double max) {
        EXPECT_EQ(c.open, open);
        EXPECT_EQ(c.close, close);
        EXPECT_EQ(c.min, min);
        EXPECT_EQ(c.max, max);
    }

    static bool is_empty(candle const& c) {
        return std::isnan(c.open) && std::isnan(c.close) && std::isnan(c.min) && std::isnan(c.max);
    }

    static void exec(std::string const& sql) {
        std::string error;
        ASSERT_EQ(database::db::exec(sql, error), SQLITE_OK) << error;
    }
};

TEST_F(CandleboxTest, FirstValueOfAnHourIsStoredAtOnceAndLaterOnesInPasses) {
    auto const h = start_hour(475000);
    candlebox::push("a", 5);
    expect_candle(candlebox::fetch("a").at(h), 5, 5, 5, 5);

    clock().advance(10s);
    candlebox::push("a", 3);
    candlebox::push("a", 8);
    candlebox::push("a", 6);
    candlebox::push("a", std::nan(""));  // ignored
    candlebox::push("", 100);            // ignored
    // Within a minute of the pass only the memory changed.
    expect_candle(candlebox::fetch("a").at(h), 5, 5, 5, 5);

    clock().advance(50s);
    candlebox::push("a", 6);
    expect_candle(candlebox::fetch("a").at(h), 5, 6, 3, 8);
}

TEST_F(CandleboxTest, NewHourStoresThePreviousHoursFinalCandles) {
    auto const h = start_hour(475100);
    candlebox::push("b", 1);
    candlebox::push("c", 10);
    clock().advance(20min);
    candlebox::push("b", 2);  // kept in memory only
    candlebox::push("c", 12);
    clock().advance(40min);
    candlebox::push("b", 7);  // first value of hour h+1

    auto const b = candlebox::fetch("b");
    expect_candle(b.at(h), 1, 2, 1, 2);
    expect_candle(b.at(h + 1), 7, 7, 7, 7);
    // The pass wrote every tag's cached candle, then the past hour was dropped from memory.
    expect_candle(candlebox::fetch("c").at(h), 10, 12, 10, 12);
    candlebox::push("c", 11);
    auto const c = candlebox::fetch("c");
    expect_candle(c.at(h), 10, 12, 10, 12);
    expect_candle(c.at(h + 1), 11, 11, 11, 11);
}

TEST_F(CandleboxTest, StoredCandleOfTheHourIsContinuedAfterARestart) {
    auto const h = start_hour(475200);
    // A pass has just run, and a previous run of the program left this hour's candle of "d".
    candlebox::push("fresh", 1);
    exec("INSERT INTO candlebox (id, tag, ts, open, close, min, max) VALUES ('d:" + std::to_string(h) +
         "', 'd', " + std::to_string(h) + ", 4, 5, 3, 6);");

    clock().advance(30s);
    candlebox::push("d", 9);
    expect_candle(candlebox::fetch("d").at(h), 4, 5, 3, 6);  // not written at once
    clock().advance(30s);
    candlebox::push("d", 2);
    expect_candle(candlebox::fetch("d").at(h), 4, 2, 2, 9);
}

TEST_F(CandleboxTest, FetchCoversTheLastWeekOldestFirst) {
    auto const h = start_hour(475300);
    auto const unknown = candlebox::fetch("never pushed");
    ASSERT_EQ(unknown.size(), 169u);
    EXPECT_EQ(unknown.begin()->first, h - 168);
    EXPECT_EQ(unknown.rbegin()->first, h);
    for (auto const& [hour, c] : unknown) EXPECT_TRUE(is_empty(c)) << hour;
    EXPECT_TRUE(candlebox::fetch("").empty());

    // Only the newest 168 rows of a tag are read; an older one shows below the window when
    // the tag has gaps.
    exec("INSERT INTO candlebox VALUES ('e:1', 'e', " + std::to_string(h - 500) + ", 1, 1, 1, 1);");
    exec("INSERT INTO candlebox VALUES ('e:2', 'e', " + std::to_string(h - 3) + ", 2, 2, 2, 2);");
    auto const e = candlebox::fetch("e");
    EXPECT_EQ(e.size(), 170u);
    expect_candle(e.begin()->second, 1, 1, 1, 1);
    expect_candle(e.at(h - 3), 2, 2, 2, 2);
    EXPECT_TRUE(is_empty(e.at(h - 2)));
}

// A pass is one transaction: a refused row leaves every row of the pass as it was stored. The
// refusal is not thrown at the pushing field; the cache keeps the candles, a past hour's too, and
// the next push writes them all.
TEST_F(CandleboxTest, AFailedPassChangesNothingStoredAndTheNextPushWritesItAgain) {
    auto const h = start_hour(475400);
    candlebox::push("f1", 1);
    clock().advance(10s);
    candlebox::push("f1", 5);  // in memory only
    exec("CREATE TRIGGER refuse_candles BEFORE INSERT ON candlebox WHEN NEW.tag = 'f2' BEGIN SELECT RAISE(ABORT, "
         "'disk full'); END;");
    console_capture console;
    EXPECT_NO_THROW(candlebox::push("f2", 2));  // its first value of the hour: a pass at once
    expect_candle(candlebox::fetch("f1").at(h), 1, 1, 1, 1);
    EXPECT_TRUE(is_empty(candlebox::fetch("f2").at(h)));
    EXPECT_TRUE(console.contains("Error #19 (constraint failed) while writing the candlebox records to database!"))
        << console.text();

    clock().advance(1h);
    EXPECT_NO_THROW(candlebox::push("f2", 3));  // tried again, refused again
    EXPECT_TRUE(is_empty(candlebox::fetch("f2").at(h + 1)));
    exec("DROP TRIGGER refuse_candles;");
    candlebox::push("f1", 7);
    expect_candle(candlebox::fetch("f1").at(h), 1, 5, 1, 5);
    expect_candle(candlebox::fetch("f1").at(h + 1), 7, 7, 7, 7);
    expect_candle(candlebox::fetch("f2").at(h), 2, 2, 2, 2);
    expect_candle(candlebox::fetch("f2").at(h + 1), 3, 3, 3, 3);
    EXPECT_TRUE(console.contains("The candlebox records are stored after 3 tries")) << console.text();
}

// Another program holding the database's write lock past the wait: the pass fails without
// throwing, and the first push after the lock is gone stores the candle.
TEST_F(CandleboxTest, APassBlockedByAnotherProgramIsWrittenByTheNextPush) {
    auto const h = start_hour(475500);
    {
        db_holder writer(journal_environment::db_file(), db_holder::mode::write_lock);
        ASSERT_TRUE(writer.holding());
        console_capture console;
        EXPECT_NO_THROW(candlebox::push("g", 4));
        EXPECT_TRUE(console.contains("while writing the candlebox records to database!")) << console.text();
        EXPECT_TRUE(is_empty(candlebox::fetch("g").at(h)));
        ASSERT_TRUE(writer.release());
    }
    candlebox::push("g", 6);
    expect_candle(candlebox::fetch("g").at(h), 4, 6, 4, 6);
}

// The orderly stop's flush writes what only the memory held, at once.
TEST_F(CandleboxTest, FlushWritesWhatOnlyTheMemoryHolds) {
    auto const h = start_hour(475600);
    candlebox::push("s", 5);
    clock().advance(10s);
    candlebox::push("s", 9);
    candlebox::push("s", 2);
    expect_candle(candlebox::fetch("s").at(h), 5, 5, 5, 5);
    EXPECT_TRUE(candlebox::flush());
    expect_candle(candlebox::fetch("s").at(h), 5, 2, 2, 9);
    EXPECT_TRUE(candlebox::flush());  // nothing left to write
}

}  // namespace
}  // namespace brisq::test

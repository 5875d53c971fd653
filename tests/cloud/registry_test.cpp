/*
 * Tests the registry, a key-value store kept in one table of the shared test database. They cover
 * the text form each setter writes and how getters parse it back, and what a missing key, an empty
 * text or an empty blob does. They also cover refused and failed writes and the all-or-nothing
 * batch. Finally they check that writes are committed at once and that reads leave no lock,
 * including under several threads. Each test runs on the CloudDbTest fixture, whose helpers count
 * rows and make chosen keys fail through triggers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cloud/registry.hpp"
#include "core/enums.hpp"
#include "tests/cloud/test_database.hpp"

namespace {

using brisq::registry;
using Registry = brisq::test::CloudDbTest;

// Returns what() of a thrown std::exception, or a fixed marker when nothing is thrown, so a test
// can compare whole error messages.
template <class F>
std::string thrown_text(F&& f) {
    try {
        f();
    } catch (std::exception const& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

TEST_F(Registry, StoresEachKindInItsFixedTextForm) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Doubles are written with eight decimals, so 0.1 becomes "0.10000000", 0.000000001 rounds to
    // "0.00000000" and 2 becomes "2.00000000".
    registry::setDouble("d1", 0.1);
    registry::setDouble("d2", 0.000000001);
    registry::setDouble("d3", 2);
    registry::setDouble("d4", -inf);
    registry::setDouble("d5", std::nan(""));
    registry::setInt("i", -5);
    registry::setUnsignedLongLong("u", std::numeric_limits<std::uint64_t>::max());
    registry::setBool("t", true);
    registry::setBool("f", false);
    // An enum is stored as its integer, which for SELL is the text "2".
    registry::setEnum("e", brisq::OrderSide::SELL);

    struct row { const char* key; const char* text; };
    for (auto [key, text] : {row{"d1", "0.10000000"}, row{"d2", "0.00000000"}, row{"d3", "2.00000000"},
                             row{"d4", "-inf"}, row{"d5", "nan"}, row{"i", "-5"}, row{"u", "18446744073709551615"},
                             row{"t", "true"}, row{"f", "false"}, row{"e", "2"}}) {
        EXPECT_EQ(registry::getString(key), text) << key;
    }

    EXPECT_DOUBLE_EQ(registry::getDouble("d1"), 0.1);
    // Infinity and NaN survive as the texts "-inf" and "nan" and parse back to the same values.
    EXPECT_EQ(registry::getDouble("d4"), -inf);
    EXPECT_TRUE(std::isnan(registry::getDouble("d5")));
    EXPECT_EQ(registry::getInt("i"), -5);
    EXPECT_EQ(registry::getUnsignedLongLong("u"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(registry::getBool("t"));
    EXPECT_FALSE(registry::getBool("f"));
    EXPECT_EQ(registry::getEnum<brisq::OrderSide>("e"), brisq::OrderSide::SELL);
}

TEST_F(Registry, ReadsTextsWithTheStandardConversions) {
    registry::setString("upper", "TRUE");
    registry::setString("one", "1");
    // getBool is true only for the exact text "true", so "TRUE" and "1" both read as false.
    EXPECT_FALSE(registry::getBool("upper"));
    EXPECT_FALSE(registry::getBool("one"));

    registry::setString("padded", "  42abc");
    // An integer read skips leading blanks and stops at the first non-digit, as std::stoi does, so
    // "  42abc" gives 42.
    EXPECT_EQ(registry::getInt("padded"), 42);

    registry::setString("word", "abc");
    // getDouble gives 0.0 for a text that is not a number, while getInt and getEnum throw.
    EXPECT_EQ(registry::getDouble("word"), 0.0);
    EXPECT_THROW(registry::getInt("word"), std::invalid_argument);
    EXPECT_THROW(registry::getEnum<brisq::OrderSide>("word"), std::invalid_argument);

    registry::setString("huge", "99999999999");
    // 99999999999 is beyond an int, so the read throws out_of_range instead of wrapping.
    EXPECT_THROW(registry::getInt("huge"), std::out_of_range);
}

TEST_F(Registry, MissingKeyThrowsExceptForDoubles) {
    EXPECT_FALSE(registry::contains("nope"));
    // A missing key reads as 0.0 through getDouble, just like a stored zero, so only contains()
    // can tell them apart.
    EXPECT_EQ(registry::getDouble("nope"), 0.0);
    EXPECT_EQ(thrown_text([] { registry::getInt("nope"); }), "Registry key \"nope\" not exists!");
    EXPECT_THROW(registry::getString("nope"), std::invalid_argument);
    EXPECT_THROW(registry::getBool("nope"), std::invalid_argument);
    EXPECT_THROW(registry::getBlob("nope"), std::invalid_argument);
    EXPECT_THROW(registry::getUnsignedLongLong("nope"), std::invalid_argument);
}

TEST_F(Registry, EmptyTextIsAValueAndRewritesKeepOneRow) {
    // An empty text is a stored value, so contains() sees it.
    registry::setString("k", "");
    EXPECT_TRUE(registry::contains("k"));
    EXPECT_EQ(registry::getString("k"), "");

    registry::setString("k", "first");
    registry::setString("k", "second");
    EXPECT_EQ(registry::getString("k"), "second");
    // Rewriting a key replaces its row rather than adding one.
    EXPECT_EQ(row_count("registry"), 1);
}

TEST_F(Registry, BlobsKeepEveryByteAndEmptyRemoves) {
    std::vector<std::uint8_t> bytes{0, 1, 0, 255, 'a', 0};
    registry::setBlob("blob", bytes);
    EXPECT_EQ(registry::getBlob("blob"), bytes);
    // The blob's first byte is zero, so reading it as text gives an empty string.
    EXPECT_EQ(registry::getString("blob"), "");  // a text stops at its first zero byte

    // An empty blob removes the key, and removing a key that was never written does not throw.
    registry::setBlob("blob", {});
    EXPECT_FALSE(registry::contains("blob"));
    EXPECT_THROW(registry::getBlob("blob"), std::invalid_argument);
    EXPECT_NO_THROW(registry::setBlob("never-written", {}));
}

TEST_F(Registry, AValueTooBigToBindIsRefusedAndTheStoredOneStays) {
    registry::setBlob("blob", {1, 2, 3});
    registry::setString("text", "kept");
    // sqlite3_limit returns the previous limit, which is put back below once the 100-byte values
    // have been refused with SQLITE_TOOBIG.
    int const limit = sqlite3_limit(brisq::database::db::ptr(), SQLITE_LIMIT_LENGTH, 64);
    std::vector<std::uint8_t> const big(100, 7);
    EXPECT_EQ(thrown_text([&] { registry::setBlob("blob", big); }),
              "Error #" + std::to_string(SQLITE_TOOBIG) + " while writing the registry record to database!");
    EXPECT_THROW(registry::setString("text", std::string(100, 'x')), std::runtime_error);
    sqlite3_limit(brisq::database::db::ptr(), SQLITE_LIMIT_LENGTH, limit);
    EXPECT_EQ(registry::getBlob("blob"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(registry::getString("text"), "kept");
    // The next write binds its own value, not the refused one's.
    registry::setBlob("other", {9});
    EXPECT_EQ(registry::getBlob("other"), (std::vector<std::uint8_t>{9}));
}

TEST_F(Registry, FailedWritesReportTheSqliteCodeAndKeepTheRow) {
    registry::setString("guarded", "old");
    fail_writes_of("guarded");
    fail_removals_of("guarded");

    // 19 is SQLite's constraint code, which an aborting trigger yields.
    EXPECT_EQ(thrown_text([] { registry::setString("guarded", "new"); }),
              "Error #19 while writing the registry record to database!");
    // Every kind of setter fails the same way on the guarded key, and the removal by empty blob
    // reports its own message.
    EXPECT_THROW(registry::setDouble("guarded", 1.0), std::runtime_error);
    EXPECT_EQ(thrown_text([] { registry::setBlob("guarded", {1, 2}); }),
              "Error #19 while writing the registry record to database!");
    EXPECT_EQ(thrown_text([] { registry::setBlob("guarded", {}); }),
              "Error #19 while removing the registry record from the database!");
    // The stored row is untouched by all four refused writes.
    EXPECT_EQ(registry::getString("guarded"), "old");

    // The statements recover for every other key.
    registry::setString("other", "fine");
    EXPECT_EQ(registry::getString("other"), "fine");
}

// A batch is stored whole or not at all, and a prefix removes only the keys that start with it.
TEST_F(Registry, ABatchIsStoredWholeOrNotAtAll) {
    // "set", "set;" and "sex:1" sit just outside the prefix "set:", while "set:" itself and
    // "set:\xff" fall inside it.
    for (auto const* key : {"set:", "set:1", "set:2", "set:\xff", "set", "set;", "sex:1", "guarded"})
        registry::setString(key, "old");
    registry::batch writes;
    // The batch gathers removals and writes, and registry::write applies them together.
    writes.remove_prefixed("set:");
    writes.set_blob("set:3", {3, 0, 3});
    writes.set_string("text", "new");
    writes.remove("sex:1");
    registry::write(writes);
    // The prefix removal also takes the key equal to the prefix itself.
    for (auto const* key : {"set:", "set:1", "set:2", "set:\xff", "sex:1"}) EXPECT_FALSE(registry::contains(key)) << key;
    for (auto const* key : {"set", "set;", "guarded"}) EXPECT_EQ(registry::getString(key), "old") << key;
    EXPECT_EQ(registry::getBlob("set:3"), (std::vector<std::uint8_t>{3, 0, 3}));
    EXPECT_EQ(registry::getString("text"), "new");

    // The last write refused: none of those before it stays.
    fail_writes_of("guarded");
    registry::batch refused;
    // Without the colon, this prefix also covers "set", "set;" and "set:3", which must all survive
    // once the guarded write is refused.
    refused.remove_prefixed("set");
    refused.set_string("text", "newer");
    refused.set_string("guarded", "new");
    EXPECT_EQ(thrown_text([&] { registry::write(refused); }),
              "Error #19 (constraint failed) while writing 3 registry records together to database!");
    EXPECT_EQ(registry::getString("text"), "new");
    EXPECT_EQ(registry::getString("set"), "old");
    EXPECT_TRUE(registry::contains("set:3"));
    EXPECT_EQ(registry::getString("guarded"), "old");
    // An empty prefix would match every key and is refused.
    EXPECT_THROW(writes.remove_prefixed(""), std::invalid_argument);
}

// Every write is committed at once, and a read leaves no statement on its row: a pending
// select would keep a shared lock on the file, and another program (a backup, the operator's
// sqlite3 shell) could not write to it.
TEST_F(Registry, WritesAreCommittedAndReadsLeaveTheFileUnlocked) {
    registry::setString("a", "1");
    ASSERT_TRUE(registry::contains("a"));
    ASSERT_EQ(registry::getString("a"), "1");
    registry::setString("b", "2");
    EXPECT_EQ(committed("b"), "2");
    ASSERT_EQ(registry::getString("b"), "2");
    ASSERT_TRUE(registry::contains("b"));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((brisq::test::cloud_db_folder() + "brisq.db").c_str(), &other), SQLITE_OK);
    // This connection has no busy time-out, so any lock left by the registry's reads makes this
    // write fail at once instead of waiting.
    EXPECT_EQ(sqlite3_exec(other, "CREATE TABLE IF NOT EXISTS outside (x); INSERT INTO outside VALUES (1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
}

TEST_F(Registry, ConcurrentWritersAndReadersKeepEveryValue) {
    constexpr int threads = 4, rounds = 200;
    std::atomic<int> lost{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // Each thread checks that its own key reads back what it just wrote, while all threads
        // overwrite the one shared key.
        pool.emplace_back([t, &lost] {
            std::string own = "own:" + std::to_string(t);
            for (int i = 0; i < rounds; ++i) {
                registry::setInt(own, i);
                if (registry::getInt(own) != i) ++lost;
                registry::setDouble("shared", t * 1000 + i);
                (void)registry::getDouble("shared");
                (void)registry::contains("shared");
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(lost.load(), 0);
    for (int t = 0; t < threads; ++t) EXPECT_EQ(registry::getInt("own:" + std::to_string(t)), rounds - 1);
    double last = registry::getDouble("shared");
    // The last write to the shared key is some thread's round 199, and t * 1000 + 199 leaves 199
    // after fmod for any t.
    EXPECT_EQ(std::fmod(last, 1000.0), rounds - 1);
    // There are four own keys plus the shared one, so five rows.
    EXPECT_EQ(row_count("registry"), threads + 1);
}

}  // namespace

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <iostream>
#include <vector>

#include "algo/universal/data_retention.hpp"
#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "core/commons.hpp"
#include "core/currency.hpp"
#include "ipn/server.hpp"
#include "messaging/events.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/local_server.hpp"
#include "tests/support/ipn/tls_client.hpp"
#include "tests/algo/universal/retention_sources.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::DataRetention;
using Record = DataRetention::Record;
using std::chrono::milliseconds;
using std::chrono::seconds;
using strings = std::vector<std::string>;

double const inf = std::numeric_limits<double>::infinity();

std::int64_t ns(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::vector<double> values_of(Record const& r) { return {r.values.begin(), r.values.end()}; }

// A record with these times and values (the rest 0).
Record record_at(std::int64_t taken, std::vector<double> const& values = {}) {
    Record r;
    for (std::size_t i = 0; i < r.times.size(); ++i) r.times[i] = taken + static_cast<std::int64_t>(i) * 1'000'000;
    for (std::size_t i = 0; i < values.size(); ++i) r.values[i] = values[i];
    return r;
}

struct DataRetentionModule : ::testing::Test {
    module_harness h;
    std::unique_ptr<source_fields> src = std::make_unique<source_fields>(*h.cloud);
    std::shared_ptr<DataRetention> m;

    void TearDown() override {
        database::db::exec(
            "DROP TRIGGER IF EXISTS refuse_blob_insert; DROP TRIGGER IF EXISTS refuse_blob_delete; "
            "DROP TRIGGER IF EXISTS refuse_index; DROP TRIGGER IF EXISTS log_insert; DROP TRIGGER IF EXISTS log_update; "
            "DROP TABLE IF EXISTS written_log;");
    }

    // The samples as stored: the blocks the index names, without the first block's samples that
    // are no longer in the list. Read from the rows, as another program would.
    static std::vector<Record> stored() {
        if (!registry::contains(DataRetention::DATASET_INDEX)) return {};
        std::istringstream index(registry::getString(DataRetention::DATASET_INDEX));
        std::uint64_t first = 0, blocks = 0, head = 0, samples = 0;
        index >> first >> blocks >> head >> samples;
        std::vector<std::uint8_t> bytes;
        for (std::uint64_t i = 0; i < blocks; ++i) {
            auto const b = registry::getBlob(DataRetention::DATASET_CHUNK + std::to_string(first + i));
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        auto all = DataRetention::decode(bytes);
        EXPECT_EQ(all.size(), head + samples);
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(head, all.size())));
        return all;
    }
    static std::int64_t query(std::string const& sql) {
        sqlite3_stmt* s = nullptr;
        std::int64_t n = -1;
        if (sqlite3_prepare_v2(database::db::ptr(), sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return n;
    }
    // The blocks the stored index names.
    static std::int64_t index_blocks() {
        std::istringstream index(registry::getString(DataRetention::DATASET_INDEX));
        std::int64_t first = 0, n = 0;
        index >> first >> n;
        return n;
    }
    // Rows of the list in the registry: the index, its blocks and an earlier version's blob.
    static std::int64_t stored_rows() {
        return query("SELECT COUNT(*) FROM registry WHERE key LIKE 'data_retention:dataset:%'");
    }
    // From now on, the blocks written (inserted or replaced) are logged in "written_log".
    static void log_block_writes() {
        database::db::exec(
            "CREATE TABLE written_log (key TEXT); "
            "CREATE TRIGGER log_insert AFTER INSERT ON registry WHEN NEW.key LIKE 'data_retention:dataset:v4:%' "
            "BEGIN INSERT INTO written_log VALUES (NEW.key); END; "
            "CREATE TRIGGER log_update AFTER UPDATE ON registry WHEN NEW.key LIKE 'data_retention:dataset:v4:%' "
            "BEGIN INSERT INTO written_log VALUES (NEW.key); END;");
    }
    static std::int64_t blocks_written() { return query("SELECT COUNT(*) FROM written_log"); }
    // Every write of the stored list refused, or only its index's (the last of a save's writes).
    static void refuse_writes(bool index_only = false) {
        database::db::exec(std::string("CREATE TRIGGER ") + (index_only ? "refuse_index" : "refuse_blob_insert") +
                           " BEFORE INSERT ON registry WHEN NEW.key " +
                           (index_only ? "= '" + DataRetention::DATASET_INDEX + "'" : "LIKE 'data_retention:dataset:v4%'") +
                           " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    static void allow_writes() {
        database::db::exec("DROP TRIGGER IF EXISTS refuse_blob_insert; DROP TRIGGER IF EXISTS refuse_index;");
    }
    static bool same(std::vector<Record> const& a, std::vector<Record> const& b) {
        return DataRetention::encode(a) == DataRetention::encode(b);  // NaN bits too
    }

    void start() {
        m = h.make<DataRetention>();
        h.start(m);
    }
    // The dashboard's commands.
    void enable(bool on = true) { h.send(messaging::ev_set_data_retention_enabled::MT, on ? "1" : "0"); }
    void set_interval(int s) { h.send(messaging::ev_set_data_retention_interval::MT, std::to_string(s)); }
    void set_period(int s) { h.send(messaging::ev_set_data_retention_period::MT, std::to_string(s)); }
    void set_switch(std::string const& name, bool on) {
        h.send(messaging::ev_set_data_retention_switch::MT,
               messaging::ev_broadcast_data_retention_switch(name, on).payload());
    }
    // Started and enabled with this sampling interval and retention period.
    void sampling(int interval, int period) {
        start();
        set_interval(interval);
        set_period(period);
        enable();
    }
    std::size_t count() const { return m->records().size(); }
    // n cycles a second apart, with LD aps A at 0, 1, ... n - 1.
    void take(int n) {
        for (int i = 0; i < n; ++i) {
            h.clock.advance(seconds(1));
            src->aps_a->set(i);
            h.cycle(m);
        }
    }
    // The module gone and a new Cloud: what a restart finds.
    void restart() {
        m.reset();
        src.reset();
        h.restart();
        src = std::make_unique<source_fields>(*h.cloud);
        start();
    }
};

TEST_F(DataRetentionModule, FieldsAnnounceInTableOrderAndEachSwitchTakesOnlyItsName) {
    start();
    EXPECT_FALSE(m->enabled_field->get());
    EXPECT_EQ(m->period_field->get(), seconds(60));
    EXPECT_EQ(m->interval_field->get(), seconds(60));

    set_switch("ldmu", true);
    set_switch("LDMU", true);
    set_switch("nothing", true);
    set_period(3600);
    set_interval(5);
    for (std::size_t i = 0; i < DataRetention::SWITCHES; ++i)
        EXPECT_EQ(m->switch_fields[i]->get(), DataRetention::SWITCH_NAMES[i] == "ldmu") << i;
    EXPECT_EQ(h.payloads(761), strings{messaging::ev_broadcast_data_retention_switch("ldmu", true).payload()});

    h.clear_bus();
    h.dashboard_connects();
    std::vector<int> expected{669, 665, 667};
    expected.insert(expected.end(), DataRetention::SWITCHES, 761);
    EXPECT_EQ(h.types({669, 665, 667, 761}), expected);
    strings switches;
    for (std::size_t i = 0; i < DataRetention::SWITCHES; ++i)
        switches.push_back(
            messaging::ev_broadcast_data_retention_switch(DataRetention::SWITCH_NAMES[i], DataRetention::SWITCH_NAMES[i] == "ldmu")
                .payload());
    EXPECT_EQ(h.payloads(761), switches);
    EXPECT_EQ(h.payloads(665), strings{"3600"});
    EXPECT_EQ(h.payloads(667), strings{"5"});

    // Stored: a restart keeps them.
    restart();
    EXPECT_EQ(m->period_field->get(), seconds(3600));
    EXPECT_EQ(m->interval_field->get(), seconds(5));
    EXPECT_TRUE(m->switch_fields[7]->get());
}

TEST_F(DataRetentionModule, SamplesEveryIntervalWithTheSourcesValuesAndUpdateTimes) {
    start();
    enable();
    src->mark_a->set(100.5);
    h.clock.advance(milliseconds(250));
    src->mam_free->set(-7.25);
    auto const mam_free_set = h.clock.system_now();
    src->rps_b->set(0.015);

    h.cycle(m);  // due one interval after run()
    EXPECT_EQ(count(), 0u);
    h.clock.advance(seconds(60));
    auto const taken = h.clock.system_now();
    src->mam_free->set(-7.25);  // unchanged, yet stamped
    h.cycle(m, 3);
    ASSERT_EQ(count(), 1u);
    auto const r = m->records()[0];
    EXPECT_EQ(r.times[Record::TAKEN], ns(taken));
    EXPECT_EQ(r.times[Record::MAM_FREE_TS], ns(taken));
    EXPECT_EQ(r.times[Record::MARK_PRICE_A_TS], ns(mam_free_set - milliseconds(250)));
    EXPECT_EQ(values_of(r), src->values());

    // 60 s -> 10 s: the next sample is due 50 s earlier.
    set_interval(10);
    h.clock.advance(seconds(9));
    h.cycle(m);
    EXPECT_EQ(count(), 1u);
    h.clock.advance(seconds(1));
    h.cycle(m);
    EXPECT_EQ(count(), 2u);

    // A negative interval samples nothing.
    set_interval(-1);
    h.clock.advance(seconds(30));
    h.cycle(m);
    EXPECT_EQ(count(), 2u);
}

TEST_F(DataRetentionModule, OnChangeSamplingTakesOnlyNormalNumberChanges) {
    sampling(0, 100);
    h.cycle(m, 5);
    EXPECT_EQ(count(), 1u);  // constant sources: one record

    struct step {
        double value;
        bool adds;
    } const steps[] = {{nan, false}, {inf, false}, {0.0, false}, {1.5, true}, {1.5, false}, {1.6, true}, {nan, true}};
    std::size_t expected = 1;
    for (auto const& s : steps) {
        src->pos_b->set(s.value);
        h.clock.advance(milliseconds(10));
        h.cycle(m);
        expected += s.adds;
        EXPECT_EQ(count(), expected) << s.value;
    }

    // Aged out: empty for one cycle, then a fresh record.
    h.clock.advance(seconds(100));
    h.cycle(m);
    EXPECT_EQ(count(), 0u);
    h.cycle(m);
    EXPECT_EQ(count(), 1u);
}

TEST_F(DataRetentionModule, AgeingDropsWhatPassedTheRetentionPeriod) {
    sampling(10, 30);
    std::vector<std::int64_t> taken;
    for (int i = 0; i < 6; ++i) {
        h.clock.advance(seconds(10));
        taken.push_back(ns(h.clock.system_now()));
        h.cycle(m);
    }
    // At t, records at or before t - 30 s are gone: the last three remain.
    auto const kept = m->records();
    ASSERT_EQ(kept.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(kept[i].times[Record::TAKEN], taken[3 + i]);

    // Period 0 while enabled: every record goes in the cycle that takes it.
    set_period(0);
    h.clock.advance(seconds(10));
    h.cycle(m);
    EXPECT_EQ(count(), 0u);
}

TEST_F(DataRetentionModule, EnablingNeedsAPeriodAndDisablingForgetsTheList) {
    start();
    set_period(0);
    enable();
    EXPECT_FALSE(m->enabled_field->get());

    set_period(60);
    set_interval(0);
    enable();
    EXPECT_TRUE(m->enabled_field->get());
    h.cycle(m);
    h.clock.advance(DataRetention::DATA_SAVE_INTERVAL);
    src->lqp_a->set(2.0);
    h.cycle(m);
    ASSERT_EQ(count(), 2u);
    m->wait_for_save();
    EXPECT_TRUE(same(stored(), m->records()));

    enable(false);
    EXPECT_EQ(count(), 0u);
    m->wait_for_save();
    EXPECT_EQ(stored_rows(), 0);
    src->lqp_a->set(3.0);
    h.clock.advance(seconds(60));
    h.cycle(m);
    EXPECT_EQ(count(), 0u);  // disabled: nothing sampled

    restart();
    EXPECT_EQ(count(), 0u);
}

TEST_F(DataRetentionModule, TheSamplesRoundTripThroughTheRegistry) {
    sampling(1, 3600);
    for (int i = 0; i < 12; ++i) {
        h.clock.advance(seconds(1));
        src->aps_a->set(0.5 * i);
        src->margin_health->set(i == 3 ? nan : -1.25 * i);
        h.cycle(m);
    }
    auto const taken = m->records();
    ASSERT_EQ(taken.size(), 12u);
    // Saved at the tenth second after run(), with what was taken by then.
    m->wait_for_save();
    // One block, numbered 0, of ten samples.
    EXPECT_EQ(registry::getString(DataRetention::DATASET_INDEX), "0 1 0 10");
    auto const blob = registry::getBlob(DataRetention::DATASET_CHUNK + "0");
    ASSERT_EQ(blob.size(), 10 * DataRetention::RECORD_SIZE);

    // Little-endian, twenty 8-byte fields: the time first, the aps A value at offset 128.
    auto const le = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | blob[at + static_cast<std::size_t>(i)];
        return v;
    };
    EXPECT_EQ(static_cast<std::int64_t>(le(0)), taken[0].times[Record::TAKEN]);
    EXPECT_EQ(std::bit_cast<double>(le(DataRetention::RECORD_SIZE + 128)), 0.5);
    EXPECT_EQ(std::bit_cast<double>(le(2 * DataRetention::RECORD_SIZE + 104)), -2.5);

    restart();
    auto const loaded = m->records();
    ASSERT_EQ(loaded.size(), 10u);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_EQ(loaded[i].times, taken[i].times);
        EXPECT_EQ(DataRetention::encode({loaded[i]}), DataRetention::encode({taken[i]})) << i;  // NaN bits too
    }
}

// Thousands of samples, aged through many of the list's blocks while sampling goes on: what a
// save stores is the list at the cycle that asked for it, in order, and the export has its lines.
TEST_F(DataRetentionModule, ALongListIsSavedAsItWasWhenTheSaveWasAsked) {
    sampling(0, 20);
    std::vector<Record> asked;
    for (int i = 0; i < 5500; ++i) {
        h.clock.advance(milliseconds(10));
        src->aps_a->set(i);
        h.cycle(m);
        if ((i + 1) % 1000 == 0) asked = m->records();  // a save fell due in this cycle, every 10 s
    }
    auto const now = m->records();
    ASSERT_EQ(now.size(), 2000u);
    EXPECT_EQ(now.front().values[Record::LD_APS_A], 3500);
    EXPECT_EQ(now.back().values[Record::LD_APS_A], 5499);
    for (std::size_t i = 1; i < now.size(); ++i) ASSERT_LT(now[i - 1].times[Record::TAKEN], now[i].times[Record::TAKEN]);

    m->wait_for_save();
    ASSERT_EQ(asked.size(), 2000u);
    EXPECT_TRUE(same(stored(), asked));
    EXPECT_EQ(stored_rows(), 1 + 3);  // the index and the blocks that hold the 2000
    auto const csv = m->csv();
    EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')), 2 + now.size());
}

// A refused save leaves the stored list as it was. The orderly stop stores the save asked for
// last and tries a refused one once more; a save asked for after it is stored at once.
TEST_F(DataRetentionModule, StopFinishesTheSavesAndARefusedSaveLeavesTheStoredListWhole) {
    sampling(1, 3600);
    take(10);
    m->wait_for_save();
    auto const first = stored();
    ASSERT_EQ(first.size(), 10u);

    refuse_writes();
    take(10);
    m->wait_for_save();
    EXPECT_TRUE(same(stored(), first));
    allow_writes();

    take(3);
    m->stop();
    EXPECT_TRUE(same(stored(), m->records()));
    m->stop();  // once is enough

    enable(false);
    EXPECT_EQ(stored_rows(), 0);
}

TEST_F(DataRetentionModule, ABlobLoadsItsWholeRecordsOnly) {
    std::vector<Record> const three{record_at(1, {1}), record_at(2, {2}), record_at(3, {3})};
    for (std::size_t extra : {0, 20, 159}) {
        auto bytes = DataRetention::encode(three);
        bytes.resize(bytes.size() + extra, 0xAB);
        registry::setBlob(DataRetention::FIELD_DATASET, bytes);
        restart();
        auto const loaded = m->records();
        ASSERT_EQ(loaded.size(), 3u) << extra;
        EXPECT_EQ(loaded[2].times, three[2].times);
        EXPECT_EQ(loaded[2].values, three[2].values);
    }
}

// A sample every 10 ms, a thousand between two saves: each save writes the block that grew and
// at most one new one, and the blocks aged out go with it.
TEST_F(DataRetentionModule, ASaveWritesWhatChangedAndRemovesWhatAged) {
    sampling(0, 45);
    log_block_writes();
    double v = 0;
    for (int save = 1; save <= 12; ++save) {
        auto const before = blocks_written();
        for (int i = 0; i < 1000; ++i) {
            h.clock.advance(milliseconds(10));
            src->aps_a->set(v += 1);
            h.cycle(m);
        }
        auto const asked = m->records();  // the last cycle asked for the save
        m->wait_for_save();
        ASSERT_TRUE(same(stored(), asked)) << save;
        EXPECT_LE(blocks_written() - before, 2) << save;
        // The index and its blocks, nothing left of those that aged: 4500 samples span six
        // blocks at most.
        EXPECT_LE(index_blocks(), 6);
        EXPECT_EQ(stored_rows(), 1 + index_blocks()) << save;
    }
    EXPECT_EQ(count(), 4500u);
}

// An earlier version's blob is loaded, and the first save stores it as blocks, in several
// transactions, and removes it; later saves write only what changed.
TEST_F(DataRetentionModule, AnEarlierVersionsBlobIsStoredAsBlocksOnce) {
    std::vector<Record> old;
    auto const now = ns(h.clock.system_now());
    for (int i = 0; i < 12'000; ++i) old.push_back(record_at(now - std::int64_t{12'000 - i} * 1'000'000, {double(i)}));
    registry::setBlob(DataRetention::FIELD_DATASET, DataRetention::encode(old));
    start();
    EXPECT_TRUE(same(m->records(), old));
    log_block_writes();
    set_interval(0);
    set_period(3600);
    enable();  // stores at once
    m->wait_for_save();
    EXPECT_FALSE(registry::contains(DataRetention::FIELD_DATASET));
    EXPECT_TRUE(same(stored(), old));
    EXPECT_EQ(blocks_written(), 12);

    h.clock.advance(DataRetention::DATA_SAVE_INTERVAL);
    src->aps_a->set(0.5);
    h.cycle(m);
    m->wait_for_save();
    EXPECT_EQ(blocks_written(), 13);  // the last block, grown by one sample
    restart();
    EXPECT_EQ(count(), 12'001u);
    EXPECT_TRUE(same(m->records(), stored()));
}

// Saves, saves refused (all of a save's writes, or only its last, after the blocks before it
// were written), ageing, switching off and on, and restarts, in random orders: a restart always
// finds the list of the last save that succeeded, sample for sample.
TEST_F(DataRetentionModule, ARestartFindsTheLastCompleteSaveWhateverCameBefore) {
    for (std::uint64_t seed : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(seed);
        std::mt19937_64 random(seed);
        m.reset();
        src.reset();
        database::db::exec("DELETE FROM registry WHERE key LIKE 'data_retention:%';");
        h.restart();
        src = std::make_unique<source_fields>(*h.cloud);
        std::vector<Record> saved;
        if (seed % 3 == 0) {  // an earlier version's store of 11,000 samples to begin with
            auto const now = ns(h.clock.system_now());
            for (int i = 0; i < 11'000; ++i) saved.push_back(record_at(now - std::int64_t{11'000 - i} * 1'000'000, {double(i)}));
            registry::setBlob(DataRetention::FIELD_DATASET, DataRetention::encode(saved));
        }
        sampling(0, 60);
        ASSERT_TRUE(same(m->records(), saved));
        auto next_save = h.clock.system_now() + DataRetention::DATA_SAVE_INTERVAL;
        int refused = 0;  // 0: writes allowed; 1: every write refused; 2: the index's only
        bool owed = false;  // a save failed and none succeeded since
        double v = 0;
        for (int step = 0; step < 24; ++step) {
            switch (random() % 6) {
                case 0:
                case 1:
                case 2: {  // sampling for up to 25 s, one sample every 10 ms
                    auto const cycles = 1 + random() % 2500;
                    for (std::uint64_t i = 0; i < cycles; ++i) {
                        h.clock.advance(milliseconds(10));
                        src->aps_a->set(v += 1);
                        h.cycle(m);
                        if (h.clock.system_now() < next_save) continue;
                        next_save = h.clock.system_now() + DataRetention::DATA_SAVE_INTERVAL;
                        owed = refused != 0;
                        if (!owed) saved = m->records();
                        m->wait_for_save();
                    }
                    break;
                }
                case 3:  // refusing or allowing writes
                    allow_writes();
                    refused = static_cast<int>(random() % 3);
                    if (refused) refuse_writes(refused == 2);
                    break;
                case 4:  // off and on again: the list is forgotten and its store removed
                    enable(false);
                    enable(true);
                    m->wait_for_save();
                    saved.clear();
                    owed = false;
                    break;
                case 5:  // a restart; the stop tries a failed save once more
                    if (owed && !refused) saved = m->records();
                    restart();
                    ASSERT_TRUE(same(m->records(), saved)) << "step " << step;
                    next_save = h.clock.system_now() + DataRetention::DATA_SAVE_INTERVAL;
                    owed = false;
                    break;
            }
        }
        allow_writes();
        if (owed) saved = m->records();
        restart();
        ASSERT_TRUE(same(m->records(), saved));
        // Nothing but the index and its blocks is left behind.
        EXPECT_EQ(stored_rows(), registry::contains(DataRetention::DATASET_INDEX) ? 1 + index_blocks() : 0);
    }
}

// The database held by another program's write for longer than a save waits: the save fails, is
// reported and leaves the stored list whole; once the database is free, the next save stores
// the list.
TEST_F(DataRetentionModule, ASaveThatFindsTheDatabaseLockedFailsWholeAndIsTriedAgain) {
    sampling(1, 3600);
    take(10);
    m->wait_for_save();
    auto const first = stored();
    ASSERT_EQ(first.size(), 10u);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database::db::instance().file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    take(10);
    m->wait_for_save();
    EXPECT_EQ(count(), 20u);
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(same(stored(), first));

    take(10);
    m->wait_for_save();
    EXPECT_TRUE(same(stored(), m->records()));
    restart();
    EXPECT_EQ(count(), 30u);
}

// A stored index that does not match what is stored: reported, nothing is loaded, and the next
// save stores the list anew with nothing of the old rows left.
TEST_F(DataRetentionModule, AnIndexThatDoesNotMatchItsBlocksIsReportedAndReplaced) {
    auto const three = DataRetention::encode({record_at(1), record_at(2), record_at(3)});
    struct stored_form {
        char const* index;
        std::vector<std::uint8_t> block0;
    } const cases[] = {
        {"x", three},            {"0 1 0", three},       {"0 2 0 3", three},  // a block not stored
        {"0 1 0 4", three},      {"0 1 3 0", three},     {"0 1 0 3", {1, 2, 3}},
        {"5 1 0 3", three},      {"0 99999999 0 3", three},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.index);
        database::db::exec("DELETE FROM registry WHERE key LIKE 'data_retention:%';");
        registry::setString(DataRetention::DATASET_INDEX, c.index);
        registry::setBlob(DataRetention::DATASET_CHUNK + "0", c.block0);
        restart();
        EXPECT_EQ(count(), 0u);
        set_interval(1);
        set_period(3600);
        enable();
        m->wait_for_save();
        h.clock.advance(seconds(1));
        h.cycle(m);
        m->save_dataset();
        m->wait_for_save();
        EXPECT_TRUE(same(stored(), m->records()));
        EXPECT_EQ(stored_rows(), 2);
    }
}

TEST_F(DataRetentionModule, AFailedStoreIsReportedKeepsTheListAndIsTriedAgain) {
    start();
    set_interval(1);
    enable();
    refuse_writes();
    for (int i = 0; i < 10; ++i) {
        h.clock.advance(seconds(1));
        EXPECT_NO_THROW(h.cycle(m));
    }
    EXPECT_EQ(count(), 10u);
    m->wait_for_save();
    EXPECT_EQ(stored_rows(), 0);
    allow_writes();
    h.clock.advance(DataRetention::DATA_SAVE_INTERVAL);
    h.cycle(m);
    m->wait_for_save();
    EXPECT_EQ(stored().size(), 11u);

    // A removal refused on disabling is owed until it succeeds, though nothing is sampled.
    database::db::exec("CREATE TRIGGER refuse_blob_delete BEFORE DELETE ON registry WHEN OLD.key LIKE "
                       "'data_retention:dataset:v4%' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    enable(false);
    EXPECT_FALSE(m->enabled_field->get());
    m->wait_for_save();
    EXPECT_EQ(stored().size(), 11u);
    database::db::exec("DROP TRIGGER refuse_blob_delete;");
    h.clock.advance(DataRetention::DATA_SAVE_INTERVAL);
    h.cycle(m);
    m->wait_for_save();
    EXPECT_EQ(stored_rows(), 0);

    journal::flush_queue();
    std::size_t reports = 0;
    for (auto const& text : h.journal_texts()) reports += text.find(DataRetention::DATASET_INDEX) != std::string::npos;
    EXPECT_GE(reports, 2u);
}

// Value cells are what "%f" writes: special values, halves exactly between two sixth decimals,
// decimal halves that are not exact in binary, and many magnitudes.
TEST_F(DataRetentionModule, ValueCellsAreFixedWithSixDecimals) {
    std::vector<double> values{12.5, -0.0, 0.0078125, 2.5e-7, 5e-7, -1e300, nan, -nan, inf, -inf, 1.0 / 3,
                               123456789.0000005, 999999999.9999995, 1e9, -1e9 + 1e-6, 4.9e-324, 1.2345675};
    std::mt19937_64 random(37);
    for (int i = 0; i < 20000; ++i) {
        auto const sign = (random() & 1) ? -1.0 : 1.0;
        switch (i % 3) {
            case 0:  // any magnitude
                values.push_back(sign * std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 120) - 100));
                break;
            case 1:  // binary fractions, ties among them
                values.push_back(sign * std::ldexp(static_cast<double>(random() % 2'000'000'000), -static_cast<int>(random() % 24)));
                break;
            default:  // decimal halves at the seventh decimal
                values.push_back(sign * (static_cast<double>(random() % 100'000'000'000) * 1e-7 + 5e-7));
        }
    }
    std::vector<Record> records;
    for (double v : values) {
        Record r = record_at(0);
        r.values[Record::LD_APS_A] = v;
        records.push_back(r);
    }
    registry::setBlob(DataRetention::FIELD_DATASET, DataRetention::encode(records));
    start();
    set_switch("ldlp_a_aps", true);
    std::string expected = "sep=;\r\nTimestamp;LDLP A, aps;\r\n";
    for (double v : values) {
        char cell[400];
        std::snprintf(cell, sizeof cell, "%f", v);
        expected += "1970-01-01T00:00:00.000Z;" + std::string(cell) + ";\r\n";
    }
    EXPECT_EQ(m->csv(), expected);
}

// The export over the core's web server, behind a first handler that declines (as the
// dashboard's file handler does for a path without a file).
struct DataRetentionExport : DataRetentionModule {
    certificate cert;
    std::unique_ptr<local_server> web;
    std::uint16_t port = 0;

    void SetUp() override {
        web = std::make_unique<local_server>(cert);
        (*web)->add_http_get_request_handler([](ipn::HttpRequest&, ipn::HttpResponse&) { return false; });
        port = (*web)->bound_port();
        h.cloud->server = web->server.get();
    }
    void TearDown() override {
        web.reset();
        DataRetentionModule::TearDown();
    }

    struct reply {
        std::string head;
        std::string body;
    };
    reply get(std::string const& target) {
        auto const r = tls_exchange(
            port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", TLS1_3_VERSION);
        EXPECT_TRUE(r.connected) << r.handshake_error;
        auto const split = r.received.find("\r\n\r\n");
        if (split == std::string::npos) return {r.received, ""};
        return {r.received.substr(0, split + 2), r.received.substr(split + 4)};
    }
};

TEST_F(DataRetentionExport, OneSwitchGivesTheTimeItsStampAndItsValue) {
    start();
    set_interval(30);
    enable();
    set_switch("ldmu", true);
    src->mam_free->set(1500.25);  // stamped at 2024-05-10 00:00:00.000
    h.clock.advance(seconds(30) + milliseconds(45));
    h.cycle(m);
    h.clock.advance(seconds(30));
    src->mam_free->set(-3.5);
    src->mark_a->set(99.0);  // not chosen
    h.cycle(m);

    auto const r = get(DataRetention::CSV_PATH);
    EXPECT_EQ(r.head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_NE(r.head.find("Content-Type: text/csv\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << r.head;
    EXPECT_EQ(r.body,
              "sep=;\r\n"
              "Timestamp;LDMU TS;LDMU;\r\n"
              "2024-05-10T00:00:30.045Z;2024-05-10T00:00:00.000Z;1500.250000;\r\n"
              "2024-05-10T00:01:00.045Z;2024-05-10T00:01:00.045Z;-3.500000;\r\n");

    // A query is no part of the path; a switch turned on shows for the records taken before.
    set_switch("ldmu", false);
    set_switch("mark_price_a", true);
    EXPECT_EQ(get(DataRetention::CSV_PATH + "?x=1&y").body,
              "sep=;\r\n"
              "Timestamp;Mark Price A TS;Mark Price A;\r\n"
              "2024-05-10T00:00:30.045Z;2024-05-10T00:00:00.000Z;0.000000;\r\n"
              "2024-05-10T00:01:00.045Z;2024-05-10T00:01:00.045Z;99.000000;\r\n");
}

// Until the stored list is taken after a start, an export would be an empty file that looks whole:
// it is refused as a busy one is, and served once the list is there.
TEST_F(DataRetentionExport, AnExportBeforeTheStoredListIsLoadedIsRefusedWith503AndRetryAfter) {
    m = h.make<DataRetention>();  // its handler is on the server; run() has not taken the list yet
    auto const early = get(DataRetention::CSV_PATH);
    EXPECT_EQ(early.head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << early.head;
    EXPECT_NE(early.head.find("Retry-After: 5\r\n"), std::string::npos) << early.head;
    EXPECT_EQ(early.body, "The stored samples are still being loaded, retry in 5 s");

    h.start(m);
    auto const r = get(DataRetention::CSV_PATH);
    EXPECT_EQ(r.head.substr(0, 17), "HTTP/1.1 200 OK\r\n") << r.head;
    EXPECT_EQ(r.body, "sep=;\r\nTimestamp;\r\n");
}

TEST_F(DataRetentionExport, OtherPathsAreNotItsOwn) {
    start();
    for (std::string const target : {"/widgets/retention/dump.CSV", "/widgets/retention/dump.csv/", "/widgets/retention",
                                     "/widgets/retention/dump.csvx", "/other.csv"}) {
        EXPECT_EQ(get(target).head.substr(0, 22), "HTTP/1.1 404 Not Found") << target;
    }
    // Percent-encoded, it is the same path; an empty list gives the two header lines.
    EXPECT_EQ(get("/widgets/retention/dump%2Ecsv").body, "sep=;\r\nTimestamp;\r\n");

    // Once the module is gone, the server no longer finds it.
    m.reset();
    EXPECT_EQ(get(DataRetention::CSV_PATH).head.substr(0, 22), "HTTP/1.1 404 Not Found");
}

// Exports while the main thread samples and a switch keeps turning over: each file is whole,
// every line has the header's columns, in order of time.
TEST_F(DataRetentionExport, ExportsDuringSamplingAndSwitchChangesKeepTheirShape) {
    sampling(0, 3600);
    set_switch("ldlp_b_aps", true);
    std::atomic<bool> done{false};
    // Cycles the sampler may still run: the list grows by as many as the exports read, not by
    // what an unpaced loop manages meanwhile.
    std::atomic<int> cycles_left{0};
    std::thread sampler([&] {
        double v = 0;
        while (!done) {
            if (cycles_left <= 0) {
                std::this_thread::yield();
                continue;
            }
            --cycles_left;
            h.clock.advance(milliseconds(10));
            src->aps_b->set(v += 1);
            m->routine();
        }
    });
    std::thread toggler([&] {
        while (!done) m->switch_fields[7]->set(!m->switch_fields[7]->get());
    });
    std::size_t last_lines = 0;
    for (int i = 0; i < 8; ++i) {
        cycles_left += 2000;
        ASSERT_TRUE(wait_until([&] { return m->records().size() > last_lines + 200; }));
        auto const body = get(DataRetention::CSV_PATH).body;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < body.size();) {
            auto const end = body.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << "a line without its end";
            lines.push_back(body.substr(at, end - at));
            at = end + 2;
        }
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "sep=;");
        EXPECT_TRUE(lines[1] == "Timestamp;LDMU TS;LDMU;LDLP B, aps;" || lines[1] == "Timestamp;LDLP B, aps;") << lines[1];
        auto const cells = std::count(lines[1].begin(), lines[1].end(), ';');
        for (std::size_t l = 2; l < lines.size(); ++l) {
            ASSERT_EQ(std::count(lines[l].begin(), lines[l].end(), ';'), cells) << lines[l];
            if (l > 2) {
                ASSERT_LT(lines[l - 1].substr(0, 24), lines[l].substr(0, 24));
            }
        }
        last_lines = lines.size() - 2;
    }
    done = true;
    sampler.join();
    toggler.join();
}

// The resident memory of the process, in bytes.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::string const export_request = "GET " + DataRetention::CSV_PATH + " HTTP/1.1\r\nHost: localhost\r\n\r\n";

// A million samples, each line of the file about 40 bytes (fewer digits with fewer samples).
struct DataRetentionLargeExport : DataRetentionExport {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitized, the text is made several times slower, and a connection's answers must be written
    // within the 30 s deadline of the read that waits behind them: a fifth of the samples still
    // makes each answer (8 MB) far more than the socket buffers hold.
    static constexpr int samples = 200'000;
#else
    static constexpr int samples = 1'000'000;
#endif
    std::string whole;

    // Sampled in every cycle (interval 0, a source moving), a microsecond apart: no save falls due.
    void fill() {
        sampling(0, 100'000'000);
        set_switch("ldlp_a_aps", true);
        for (int i = 0; i < samples; ++i) {
            h.clock.advance(std::chrono::microseconds(1));
            src->aps_a->set(i * 0.25);
            m->routine();
        }
        whole = m->csv();
        ASSERT_EQ(std::count(whole.begin(), whole.end(), '\n'), samples + 2);
    }

    // Reads one answer's head and checks its body against the whole text as it comes, without
    // keeping it; calls `watch` after every piece.
    template <class Watch>
    ::testing::AssertionResult read_export(tls_client& client, Watch&& watch) {
        auto const head = client.read_head();
        if (head.substr(0, 17) != "HTTP/1.1 200 OK\r\n") return ::testing::AssertionFailure() << head;
        auto const length = "Content-Length: " + std::to_string(whole.size()) + "\r\n";
        if (head.find(length) == std::string::npos) return ::testing::AssertionFailure() << "not " << length << head;
        std::size_t at = 0;
        while (at < whole.size()) {
            auto const piece = client.read_view(std::min<std::size_t>(whole.size() - at, 1024 * 1024));
            if (piece.empty()) return ::testing::AssertionFailure() << "ended at " << at << ": " << client.end_reason();
            if (std::string_view(whole).substr(at, piece.size()) != piece)
                return ::testing::AssertionFailure() << "differs within bytes " << at << "-" << at + piece.size();
            at += piece.size();
            watch();
        }
        return ::testing::AssertionSuccess();
    }
};

// Forty exports pipelined on one connection are made one after the other as each is written,
// piece by piece: the process holds about one piece of each at a time, never the forty files
// (1.6 GB), and every answer is the whole text, byte for byte.
TEST_F(DataRetentionLargeExport, PipelinedExportsAreStreamedOneAtATimeInBoundedMemory) {
    fill();
    ASSERT_GT(whole.size(), std::size_t{samples} * 35);
    auto const before = resident_bytes();
    tls_client client(port, 1024 * 1024, std::chrono::seconds(60));
    std::string requests;
    for (int i = 0; i < 40; ++i) requests += export_request;
    ASSERT_TRUE(client.write(requests));
    std::size_t peak = before;
    std::size_t exports_seen = 0;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(read_export(client, [&] {
            peak = std::max(peak, resident_bytes());
            exports_seen = std::max(exports_seen, DataRetention::exports_in_progress());
        })) << "answer " << i;
    }
    EXPECT_EQ(exports_seen, 1u);
    // The old way held up to 32 whole files at once; a bound of three whole files leaves room
    // for the allocators' own reserves and still catches one whole file held per queued answer.
#if !defined(__SANITIZE_ADDRESS__)
    // (The address sanitizer holds freed memory in quarantine, so there the resident size says
    // nothing of what the exports keep.)
    EXPECT_LT(peak - before, 3 * whole.size()) << "grew by " << (peak - before) / 1'000'000 << " MB";
#endif
    std::cout << "resident growth during 40 exports of " << whole.size() / 1'000'000
              << " MB: " << (peak - before) / 1'000'000 << " MB\n";
}

// Two exports being written hold the process's two places: a third is refused with 503 and a
// Retry-After until one of them is done.
TEST_F(DataRetentionLargeExport, AThirdExportAtOnceIsRefusedWith503AndRetryAfter) {
    fill();
    tls_client first(port, 64 * 1024);
    tls_client second(port, 64 * 1024);
    ASSERT_TRUE(first.write(export_request));
    ASSERT_TRUE(second.write(export_request));
    // Neither reads on: their exports wait, each on its peer.
    ASSERT_TRUE(wait_until([] { return DataRetention::exports_in_progress() == 2; }));

    tls_client third(port, 1024 * 1024);
    ASSERT_TRUE(third.write(export_request));
    auto const refused = third.read_head();
    EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\nServer: ", 0), 0u) << refused;
    EXPECT_NE(refused.find("Retry-After: 5\r\n"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Content-Type: text/html\r\n"), std::string::npos) << refused;
    auto const length = std::stoul(refused.substr(refused.find("Content-Length: ") + 16));
    EXPECT_EQ(third.read_exactly(length), "Too many exports at once, retry in 5 s");

    EXPECT_TRUE(read_export(first, [] {}));
    EXPECT_TRUE(read_export(second, [] {}));
    ASSERT_TRUE(wait_until([] { return DataRetention::exports_in_progress() == 0; }));
    // The refused peer's connection goes on, and its next request is served.
    ASSERT_TRUE(third.write(export_request));
    EXPECT_TRUE(read_export(third, [] {}));
}

}  // namespace
}  // namespace brisq::test

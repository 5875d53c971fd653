#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_field.hpp"
#include "core/enums.hpp"
#include "tests/cloud/db_holder.hpp"
#include "tests/cloud/test_database.hpp"

// What another program on the database file (a backup, the operator's shell, a dashboard tool)
// does to the settings: reads hold up nothing, and another program's write lock delays or, past
// the busy time-out, refuses a store without the field and the file ever disagreeing.

namespace {

using brisq::algo::CloudField;
using brisq::test::db_file;
using brisq::test::db_holder;
using brisq::test::failure_reports;

struct settings {
    int changes = 0;
    CloudField<brisq::OperatingMode> mode{brisq::OperatingMode::MANUAL, "operating_mode", [this](auto*) { ++changes; },
                                          {}};
    CloudField<bool> emergency{false, "emergency_mode", [this](auto*) { ++changes; }, {}};
    CloudField<double> threshold{0.0, "threshold", [this](auto*) { ++changes; }, {}};

    // A dashboard switching back and forth, as in the eleven mode changes of an operator.
    void switch_round(int i) {
        mode.set(i % 2 ? brisq::OperatingMode::AUTOMATIC : brisq::OperatingMode::MANUAL);
        emergency.set(i % 2 == 1);
        threshold.set(0.25 * i);
    }
};

class Contention : public brisq::test::CloudDbTest {
protected:
    static void expect_memory_equals_file(settings const& s) {
        EXPECT_EQ(committed("operating_mode"), std::to_string(static_cast<int>(s.mode.get())));
        EXPECT_EQ(committed("emergency_mode"), s.emergency.get() ? "true" : "false");
        auto const threshold = committed("threshold");
        ASSERT_TRUE(threshold.has_value());
        EXPECT_DOUBLE_EQ(std::stod(*threshold), s.threshold.get());
    }
};

TEST_F(Contention, ALongReadInAnotherProgramHoldsUpNoSetting) {
    failure_reports reports;
    settings s;
    db_holder reader(db_file(), db_holder::mode::long_read);
    ASSERT_TRUE(reader.holding()) << reader.output();
    for (int i = 1; i <= 11; ++i) s.switch_round(i);
    EXPECT_EQ(s.changes, 33);
    expect_memory_equals_file(s);
    // All of it was stored while the other program still held its snapshot.
    EXPECT_EQ(reader.output().find("released"), std::string::npos);
    EXPECT_TRUE(reader.release()) << reader.output();
    EXPECT_TRUE(reports.all().empty()) << ::testing::PrintToString(reports.all());
    expect_memory_equals_file(s);
}

TEST_F(Contention, ShortRepeatedReadsInAnotherProgramHoldUpNoSetting) {
    failure_reports reports;
    settings s;
    db_holder reader(db_file(), db_holder::mode::short_reads);
    ASSERT_TRUE(reader.holding()) << reader.output();
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(reader.more_reads(1)) << reader.output();
        for (int i = 0; i < 20; ++i) s.switch_round(round * 20 + i + 1);
    }
    EXPECT_EQ(s.changes, 3 * 400);
    EXPECT_TRUE(reader.release()) << reader.output();
    EXPECT_TRUE(reports.all().empty()) << ::testing::PrintToString(reports.all());
    expect_memory_equals_file(s);
}

// The write lock held past the busy time-out: the store is refused, the field keeps what is
// stored and says nothing, and the same value is stored on the next try once the file is free.
TEST_F(Contention, AWriteLockPastTheTimeOutRefusesTheStoreAndTheNextTryStoresIt) {
    failure_reports reports;
    settings s;
    s.switch_round(1);  // automatic, stored
    {
        db_holder writer(db_file(), db_holder::mode::write_lock);
        ASSERT_TRUE(writer.holding()) << writer.output();
        EXPECT_NO_THROW(s.mode.set(brisq::OperatingMode::MANUAL));
        EXPECT_EQ(s.mode.get(), brisq::OperatingMode::AUTOMATIC);
        EXPECT_EQ(s.changes, 3);
        EXPECT_EQ(reports.all(), (std::vector<std::string>{
                                     "operating_mode: Error #5 while writing the registry record to database!"}));
        EXPECT_TRUE(writer.release()) << writer.output();
    }
    expect_memory_equals_file(s);
    s.mode.set(brisq::OperatingMode::MANUAL);
    EXPECT_EQ(s.mode.get(), brisq::OperatingMode::MANUAL);
    EXPECT_EQ(s.changes, 4);
    expect_memory_equals_file(s);
    EXPECT_EQ(reports.all().size(), 1u);
}

// A write lock shorter than the busy time-out only delays the store.
TEST_F(Contention, AShortWriteLockOnlyDelaysTheStore) {
    failure_reports reports;
    settings s;
    db_holder writer(db_file(), db_holder::mode::write_lock);
    ASSERT_TRUE(writer.holding()) << writer.output();
    std::thread release([&] { writer.release(); });
    s.switch_round(1);
    release.join();
    EXPECT_TRUE(writer.release()) << writer.output();
    EXPECT_EQ(s.changes, 3);
    EXPECT_TRUE(reports.all().empty()) << ::testing::PrintToString(reports.all());
    expect_memory_equals_file(s);
}

}  // namespace

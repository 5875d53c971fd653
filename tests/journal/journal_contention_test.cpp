#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/cloud_field.hpp"
#include "cloud/registry.hpp"
#include "core/enums.hpp"
#include "tests/cloud/db_holder.hpp"
#include "tests/journal/journal_fixture.hpp"

// The journal while another program holds the database file: every record is stored, in the
// order it was written, and a setting the registry could not store is journaled with its key.

namespace brisq::test {
namespace {

class JournalContention : public JournalTest {
protected:
    static void write(std::string const& prefix, int from, int count) {
        for (int i = from; i < from + count; ++i) journal::message(prefix + std::to_string(i), 0, uid(std::uint64_t{0}), "");
    }

    // The stored messages, oldest first, once everything queued is stored.
    static std::vector<std::string> stored() {
        journal::flush_queue();
        std::vector<std::string> out;
        for (auto const& r : rows()) out.push_back(r.message);
        return out;
    }

    static std::vector<std::string> numbered(std::string const& prefix, int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
        return out;
    }
};

TEST_F(JournalContention, ALongReadInAnotherProgramDelaysNoRecord) {
    ConsoleText console;
    db_holder reader(journal_environment::db_file(), db_holder::mode::long_read);
    ASSERT_TRUE(reader.holding()) << reader.output();
    write("row ", 0, 6);
    EXPECT_EQ(stored(), numbered("row ", 6));
    EXPECT_EQ(reader.output().find("released"), std::string::npos);  // stored while it still read
    EXPECT_TRUE(reader.release()) << reader.output();
    EXPECT_FALSE(console.contains("Error #"));
}

TEST_F(JournalContention, ShortRepeatedReadsInAnotherProgramLoseNoRecord) {
    ConsoleText console;
    db_holder reader(journal_environment::db_file(), db_holder::mode::short_reads);
    ASSERT_TRUE(reader.holding()) << reader.output();
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(reader.more_reads(1)) << reader.output();
        write("row ", round * 20, 20);
    }
    EXPECT_EQ(stored(), numbered("row ", 400));
    EXPECT_TRUE(reader.release()) << reader.output();
    EXPECT_FALSE(console.contains("Error #"));
}

// Another program's write lock past the busy time-out: the records wait and are stored in order
// once it is gone, and the operating mode that could not be stored stays what the file holds,
// with a journal error naming its key; the same mode sent again is then stored.
TEST_F(JournalContention, AWriteLockDelaysRecordsAndARefusedSettingIsJournaledWithItsKey) {
    ConsoleText console;
    registry::setBlob("operating_mode", {});  // an earlier run's value would be loaded
    int announced = 0;
    algo::CloudField<OperatingMode> mode(OperatingMode::MANUAL, "operating_mode", [&](auto*) { ++announced; }, {});
    mode.set(OperatingMode::AUTOMATIC);
    write("before ", 0, 2);
    journal::flush_queue();
    {
        db_holder writer(journal_environment::db_file(), db_holder::mode::write_lock);
        ASSERT_TRUE(writer.holding()) << writer.output();
        write("during ", 0, 3);
        EXPECT_NO_THROW(mode.set(OperatingMode::MANUAL));
        EXPECT_EQ(mode.get(), OperatingMode::AUTOMATIC);
        EXPECT_EQ(announced, 1);
        write("during ", 3, 3);
        ASSERT_TRUE(wait_until([&] { return console.contains("they are kept and tried again"); }));
        EXPECT_TRUE(writer.release()) << writer.output();
    }
    auto const texts = stored();
    ASSERT_EQ(texts.size(), 9u) << ::testing::PrintToString(texts);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5),
              (std::vector<std::string>{"before 0", "before 1", "during 0", "during 1", "during 2"}));
    EXPECT_EQ(texts[5], "Setting " + journal::decorate_value("operating_mode") +
                            " was not stored and keeps its previous value: Error #5 while writing the registry record "
                            "to database!");
    EXPECT_EQ(rows()[5].type, static_cast<int>(JournalRecordType::ERROR));
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 6, texts.end()),
              (std::vector<std::string>{"during 3", "during 4", "during 5"}));
    EXPECT_EQ(registry::getString("operating_mode"), "1");

    mode.set(OperatingMode::MANUAL);
    EXPECT_EQ(mode.get(), OperatingMode::MANUAL);
    EXPECT_EQ(registry::getString("operating_mode"), "2");
    EXPECT_EQ(announced, 2);
    EXPECT_FALSE(console.contains("while writing the journal record"));  // nothing was given up
}

// A record SQLite refuses for good is named on the console and still echoed; the records
// around it, in the same transaction, are stored in order.
TEST_F(JournalContention, ARecordRefusedForGoodIsReportedAndTheOthersAreStored) {
    ConsoleText console;
    ASSERT_EQ(database::db::exec("CREATE TRIGGER refuse_poison BEFORE INSERT ON " + journal::DB_TABLE_NAME +
                                 " WHEN NEW.message = 'poison' BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              SQLITE_OK);
    write("row ", 0, 3);
    journal::message("poison", 0, uid(std::uint64_t{0}), "");
    write("row ", 3, 3);
    auto const texts = stored();
    ASSERT_EQ(database::db::exec("DROP TRIGGER refuse_poison;"), SQLITE_OK);
    EXPECT_EQ(texts, numbered("row ", 6));
    EXPECT_TRUE(wait_until([&] { return console.contains("row 5"); }));
    EXPECT_EQ(console.count("Error #19 (constraint failed) while writing the journal record to database poison"), 1u)
        << console.text();
    EXPECT_FALSE(console.contains("tried again"));
}

}  // namespace
}  // namespace brisq::test

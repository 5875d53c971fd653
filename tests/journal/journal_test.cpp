/*
 * Tests the journal in two ways: the markup helpers and a JournalRecord's ten-text and JSON forms
 * on their own, then, through the JournalTest fixture, the path of each record written by
 * journal::message, warning, alarm, error or verbose. Each record is queued, stored as a row, sent
 * live to a connected dashboard and echoed to the console. flush_queue is called before rows() so
 * every queued record is stored first. The fixture's clock is moved by hand so timestamps and the
 * log pruning check are exact. Further cases cover muting alarms, concurrent producers, releasing
 * and re-attaching the server, and pruning old log files by the date in their names.
 */
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/journal/journal_fixture.hpp"

namespace brisq::test {
namespace {

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new journal_environment);

using namespace std::chrono_literals;

TEST(JournalMarkup, WrapsTextsForTheDashboard) {
    // Each helper wraps its argument between a fixed opening and closing mark; decorate_entity
    // puts a bar between the label and the value inside its marks.
    EXPECT_EQ(journal::decorate_entity("Int. ID", "x1"), "[=Int. ID|x1=]");
    EXPECT_EQ(journal::decorate_symbol("BTC"), "[%BTC%]");
    EXPECT_EQ(journal::decorate_title("T"), "<%T%>");
    EXPECT_EQ(journal::decorate_value("1.5"), "{%1.5%}");
    EXPECT_EQ(journal::decorate_positive("+2"), "{++2+}");
    EXPECT_EQ(journal::decorate_negative("-2"), "{--2-}");
    EXPECT_EQ(journal::decorate_start(), "{>}");
    EXPECT_EQ(journal::decorate_finish(), "{<}");
    std::set<JournalRecordType> const none;
    // Joining an empty set of record types gives an empty string, not a lone separator.
    EXPECT_EQ(journal::join_enum(none.begin(), none.end(), ','), "");
}

TEST(JournalRecordTexts, TenTextsInFixedPositions) {
    JournalRecord r;
    // A default record dumps as ten texts in fixed order: the index passed in, id, type, topic,
    // routine id, timestamp, instance id, context, message and alarm, with 0 for numbers and empty
    // texts.
    EXPECT_EQ(r.dump(0), (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "", "", "", "0"}));

    r.id = 77;
    r.type = JournalRecordType::ERROR;
    r.topic = 15;
    r.routine_id = uid(std::string("Ab9"));
    // Given in nanoseconds but dumped in whole milliseconds: 1715342400123456789 ns becomes
    // 1715342400123.
    r.timestamp = std::chrono::system_clock::time_point(1715342400123456789ns);
    r.instance_id = "B";
    r.context = "ctx";
    r.message = "Ümlaut \"quoted\" €";
    r.alarm = 12;
    // ERROR dumps as type 2, and the uid built from the text Ab9 dumps back as that same text.
    EXPECT_EQ(r.dump(3), (std::vector<std::string>{"3", "77", "2", "15", "Ab9", "1715342400123", "B", "ctx",
                                                   "Ümlaut \"quoted\" €", "12"}));
    // Compact, with UTF-8 unchanged.
    EXPECT_EQ(r.dumpJson(-1),
              R"(["-1","77","2","15","Ab9","1715342400123","B","ctx","Ümlaut \"quoted\" €","12"])");

    // A damaged text still gives valid JSON.
    r.message = std::string("bad \xC3\x28 byte");
    auto const parsed = nlohmann::json::parse(r.dumpJson(0));
    // The broken byte is replaced and the byte after it is kept, so parsing succeeds instead of
    // throwing.
    EXPECT_EQ(parsed[8], "bad \xEF\xBF\xBD( byte");
}

TEST_F(JournalTest, EachRecordIsStoredSentLiveAndEchoed) {
    console_capture console;
    auto dashboard = connect();
    // Read from the fixture's hand-driven clock, so the stored timestamps can be compared exactly.
    auto const t0 = clock::now();
    uid const run;

    journal::message("core " + journal::decorate_value("1"), 4, run, "");
    clock().advance(5ms);
    journal::warning("from adapter", 0, uid(std::uint64_t{0}), "B");
    clock().advance(5ms);
    // An alarm is stored with type 0, like a plain message; its code is not stored.
    journal::alarm(12, "alarm text", 0, uid(std::uint64_t{0}), "");
    journal::error("error text", 13, run, "");
    journal::verbose("verbose text", 1, run, "");
    // Drains the queue so all five records are stored before rows() reads them.
    journal::flush_queue();

    auto const stored = rows();
    ASSERT_EQ(stored.size(), 5u);
    auto const ms0 = std::chrono::duration_cast<std::chrono::milliseconds>(t0.time_since_epoch()).count();
    EXPECT_EQ(stored[0].timestamp, ms0);
    EXPECT_EQ(stored[0].type, 0);
    EXPECT_EQ(stored[0].topic, 4);
    EXPECT_EQ(stored[0].routine_id, run.as_string());
    EXPECT_EQ(stored[0].instance_id, "");
    EXPECT_EQ(stored[0].context, "");
    EXPECT_EQ(stored[0].message, "core {%1%}");
    // Stored timestamps are milliseconds since the epoch; the record written after the 5 ms
    // advance has ms0 + 5.
    EXPECT_EQ(stored[1].timestamp, ms0 + 5);
    EXPECT_EQ(stored[1].type, 1);
    // A zero uid is stored as the text 0.
    EXPECT_EQ(stored[1].routine_id, "0");
    EXPECT_EQ(stored[1].instance_id, "B");
    EXPECT_EQ(stored[2].type, 0);
    EXPECT_EQ(stored[3].type, 2);
    EXPECT_EQ(stored[4].type, 3);
    // Ids rise in the order the records were written.
    EXPECT_LT(stored[0].id, stored[1].id);

    ASSERT_TRUE(wait_for_payloads(*dashboard, journal::IPN_BroadcastJournalEvent::topic, 5));
    auto const live = payloads(*dashboard, journal::IPN_BroadcastJournalEvent::topic);
    // The live payload is the dumpJson form with -1 in the first place and alarm 0 for a record
    // that is not an alarm.
    EXPECT_EQ(live[0], "[\"-1\",\"0\",\"0\",\"4\",\"" + run.as_string() + "\",\"" + std::to_string(ms0) +
                           "\",\"\",\"\",\"core {%1%}\",\"0\"]");
    EXPECT_EQ(nlohmann::json::parse(live[1])[6], "B");
    EXPECT_EQ(nlohmann::json::parse(live[2])[9], "12");  // the alarm code travels only live

    // Waits for the last record written, so the earlier echoes are already there when the text is
    // read.
    ASSERT_TRUE(console.wait_for("verbose text"));
    auto const echoed = console.text();
    // An instance id is echoed in double brackets before the message; the last check shows that an
    // empty one adds no empty brackets.
    EXPECT_NE(echoed.find("[[B]] from adapter"), std::string::npos);
    EXPECT_NE(echoed.find("core {%1%}"), std::string::npos);
    EXPECT_EQ(echoed.find("[[]]"), std::string::npos);
}

TEST_F(JournalTest, AlarmsSwitchedOffLeaveNoTrace) {
    console_capture console;
    auto dashboard = connect();
    // While alarms are off, an alarm is not stored, not sent and not echoed; other record types
    // pass as usual.
    journal::no_alarms(true);
    journal::alarm(2, "muted alarm", 0, uid(std::uint64_t{0}), "");
    journal::message("marker one", 0, uid(std::uint64_t{0}), "");
    journal::no_alarms(false);
    // Once alarms are on again they flow everywhere, and the live record carries the code 13.
    journal::alarm(13, "loud alarm", 0, uid(std::uint64_t{0}), "");
    journal::flush_queue();

    auto const stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].message, "marker one");
    EXPECT_EQ(stored[1].message, "loud alarm");
    ASSERT_TRUE(wait_for_payloads(*dashboard, journal::IPN_BroadcastJournalEvent::topic, 2));
    auto const live = payloads(*dashboard, journal::IPN_BroadcastJournalEvent::topic);
    EXPECT_EQ(nlohmann::json::parse(live[0])[8], "marker one");
    EXPECT_EQ(nlohmann::json::parse(live[1])[9], "13");
    ASSERT_TRUE(console.wait_for("loud alarm"));
    EXPECT_FALSE(console.contains("muted alarm"));
}

TEST_F(JournalTest, ManyProducersLoseNothing) {
    // Four threads of 250 records must give exactly 1000 rows; each producer uses its thread
    // number as the topic so its records can be told apart.
    constexpr int threads = 4, each = 250;
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([t] {
            for (int i = 0; i < each; ++i)
                journal::message("p" + std::to_string(t) + "-" + std::to_string(i), t, uid(std::uint64_t{0}), "");
        });
    }
    for (auto& p : producers) p.join();
    journal::flush_queue();
    auto const stored = rows();
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(threads * each));
    // Each producer's records keep their order.
    std::vector<int> next(threads, 0);
    for (auto const& r : stored) {
        // next[t] counts the rows seen so far from producer t, so the message must carry exactly
        // that sequence number.
        EXPECT_EQ(r.message, "p" + std::to_string(r.topic) + "-" + std::to_string(next[r.topic]));
        ++next[r.topic];
    }
}

TEST_F(JournalTest, ReleasedServerGetsNothingMoreWhileRecordsAreStillStored) {
    console_capture console;
    auto dashboard = connect();
    journal::message("before release", 0, uid(std::uint64_t{0}), "");
    // The record written before the release is still sent to the dashboard.
    journal::release_server();
    // Everything written before the release has gone out.
    EXPECT_TRUE(wait_for_payloads(*dashboard, journal::IPN_BroadcastJournalEvent::topic, 1));
    journal::message("after release", 0, uid(std::uint64_t{0}), "");
    journal::flush_queue();
    // Both records are stored, even the one written after the release.
    EXPECT_EQ(rows().size(), 2u);
    // Echoed last: the writer is done with it.
    ASSERT_TRUE(console.wait_for("after release"));

    // Attached again, the next record is sent; the one written meanwhile never was.
    journal::init(application::CORE, &journal_environment::server(), journal_environment::instance_id,
                  journal_environment::retention);
    // Calling init again with the same server re-attaches it; only records written from here on
    // are sent, so the dashboard sees two payloads, not three.
    journal::message("attached again", 0, uid(std::uint64_t{0}), "");
    ASSERT_TRUE(wait_for_payloads(*dashboard, journal::IPN_BroadcastJournalEvent::topic, 2));
    auto const live = payloads(*dashboard, journal::IPN_BroadcastJournalEvent::topic);
    // The exact size check would catch the record written while released arriving late.
    ASSERT_EQ(live.size(), 2u) << ::testing::PrintToString(live);
    EXPECT_EQ(nlohmann::json::parse(live[0])[8], "before release");
    EXPECT_EQ(nlohmann::json::parse(live[1])[8], "attached again");
}

TEST_F(JournalTest, OldLogFilesOfThisInstanceArePrunedByTheDateInTheirNames) {
    auto const folder = journal_environment::log_folder();
    auto touch = [&](std::string const& name) { std::ofstream(folder / name) << "x"; };
    auto exists = [&](std::string const& name) { return std::filesystem::exists(folder / name); };
    // Listed in no particular order: names without a date must not stop the pruning.
    std::vector<std::string> const kept = {"notes.txt",
                                           "x",
                                           "2024-05-08_bq-cor_core01.log",
                                           "2024-05-10_bq-cor_core01.log",
                                           "2024-05-01_bq-ada_core01.log",
                                           "2024-05-01_bq-cor_core012.log",
                                           "2024-05-01_bq-cor_other.log",
                                           "2024-ab-01_bq-cor_core01.log"};
    // Pruned files share this application tag and instance and are older than the threshold, even
    // with a further dot part or no extension. Kept files have a date on or after the threshold,
    // another tag, another or longer instance name, no date at all, or a date that cannot be read.
    std::vector<std::string> const pruned = {"2024-05-07_bq-cor_core01.log", "2024-05-01_bq-cor_core01.1.log",
                                             "2023-12-31_bq-cor_core01"};
    std::filesystem::create_directories(folder);
    for (auto const& n : kept) touch(n);
    for (auto const& n : pruned) touch(n);

    // Retention 2 days on 10 May: the threshold is local midnight of 8 May.
    clock().set_system(local_noon(2024, 5, 10));
    // Pointing the journal at the folder and writing one record makes the writer run the pruning
    // check against the clock just set.
    journal::set_log_folder(folder);
    journal::message("prune", 0, uid(std::uint64_t{0}), "");
    EXPECT_TRUE(wait_until([&] {
        for (auto const& n : pruned)
            if (exists(n)) return false;
        return true;
    }));
    // Flushed so the kept files are checked only after the writer has handled the record that
    // started the pruning.
    journal::flush_queue();
    for (auto const& n : kept) EXPECT_TRUE(exists(n)) << n;

    // The next check comes ten minutes later, after a record woke the writer.
    touch("2024-05-06_bq-cor_core01.log");
    // Moves the clock past the ten-minute interval, so the record written next lets the writer
    // check the folder again.
    clock().advance(10min);
    journal::message("later", 0, uid(std::uint64_t{0}), "");
    EXPECT_TRUE(wait_until([&] { return !exists("2024-05-06_bq-cor_core01.log"); }));
}

}  // namespace
}  // namespace brisq::test

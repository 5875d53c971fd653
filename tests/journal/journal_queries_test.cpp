/*
 * Tests the journal's query functions (filter clause, count, page, remove, text search, retag)
 * against a fixed set of 45 stored records, then the Journal module answering dashboards over the
 * test server, and the module's reading of JSON sets. JournalQueryTest clears the table through
 * its base, writes the records and flushes the queue before every test. JournalModuleTest starts
 * one module per suite on the shared server. Its ask helper sends one request frame and takes the
 * first answer on the answer topic that arrived after the send.
 */
#include <nlohmann/json.hpp>

#include "cloud/cloud.hpp"
#include "journal/journal_module.hpp"
#include "tests/journal/journal_fixture.hpp"

namespace brisq::test {
namespace {

using namespace std::chrono_literals;
using time_point = std::chrono::system_clock::time_point;
using Journal = algo::universal::Journal;

// Every record type, so that a filter with these lets all types through.
std::set<JournalRecordType> const all_types = {JournalRecordType::MESSAGE, JournalRecordType::WARNING,
                                               JournalRecordType::ERROR, JournalRecordType::VERBOSE};

// Milliseconds since the epoch, the unit the filter clause and the dashboards' "from" and "till"
// fields use.
std::int64_t ms(time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// 45 stored records, one second apart from t0: record i has type i % 4, topic i % 3 and the
// text "record i"; records 10 and 11 belong to one run.
class JournalQueryTest : public JournalTest {
protected:
    time_point t0;
    // The routine id of records 10 and 11; its string form also works as a search text that
    // matches only those two.
    uid const run{std::string("Run1")};

    void SetUp() override {
        JournalTest::SetUp();
        // Moves the fake clock on an hour per test, so each test's t0 differs from the previous
        // one's.
        clock().advance(1h);
        // The clock stays at t0 for the whole test, so records written later with journal::message
        // are stamped t0.
        t0 = clock::now();
        for (int i = 0; i < 45; ++i) {
            JournalRecord r;
            // Worked example: record 40 is type 0 (MESSAGE) and topic 1; the ERROR records (type
            // 2) of topic 1 are those with i % 12 == 10, which are 10, 22 and 34.
            r.type = static_cast<JournalRecordType>(i % 4);
            r.topic = i % 3;
            r.timestamp = t0 + std::chrono::seconds(i);
            r.message = "record " + std::to_string(i);
            if (i == 10 || i == 11) r.routine_id = run;
            // Record 20 no longer holds "record 20", which the search cases count on.
            if (i == 20) r.message = "don't panic";
            if (i == 21) r.context = "Context With Caps";
            journal::write(r);
        }
        // Stores everything queued above, so the queries see all 45 rows.
        journal::flush_queue();
    }

    time_point at(int i) const { return t0 + std::chrono::seconds(i); }
    // One second past record 44, because the till time is excluded by the queries.
    time_point end() const { return at(45); }
    static std::set<JournalRecordTopic> all_topics() { return {0, 1, 2}; }

    static std::vector<std::string> messages(std::vector<JournalRecord> const& page) {
        std::vector<std::string> out;
        for (auto const& r : page) out.push_back(r.message);
        return out;
    }
};

// Times become millisecond bounds and the type and topic sets become IN lists of their numbers;
// the search text never shows up in the clause, which still ends in a closing parenthesis.
TEST_F(JournalQueryTest, FilterClauseNamesTimesSetsAndABoundSearch) {
    EXPECT_EQ(journal::construct_retriever_query(time_point(1000ms), time_point(2000ms),
                                                 {JournalRecordType::ERROR, JournalRecordType::MESSAGE}, {4}, ""),
              "timestamp >= 1000 AND timestamp < 2000 AND type IN (0,2) AND topic IN (4)");
    auto const with_search = journal::construct_retriever_query(time_point(0ms), time_point(1ms), {}, {}, "x' --");
    EXPECT_EQ(with_search.find("x'"), std::string::npos);  // the text itself is bound, never spliced
    EXPECT_EQ(with_search.back(), ')');
}

TEST_F(JournalQueryTest, CountAndPageFollowTheFilter) {
    EXPECT_EQ(journal::get_record_count(t0, end(), all_types, all_topics(), ""), 45);
    EXPECT_EQ(journal::get_record_count(t0, end(), {JournalRecordType::ERROR}, {1}, ""), 3);  // 10, 22 and 34
    // An empty type set or topic set matches nothing, not everything.
    EXPECT_EQ(journal::get_record_count(t0, end(), {}, all_topics(), ""), 0);
    EXPECT_EQ(journal::get_record_count(t0, end(), all_types, {}, ""), 0);
    EXPECT_TRUE(journal::get_journal_page(0, 10, t0, end(), all_types, {}, "").empty());

    // A page asked past the end is cut short: begin 40 with count 20 gives only records 40 to 44.
    auto const page = journal::get_journal_page(40, 20, t0, end(), all_types, all_topics(), "");
    EXPECT_EQ(messages(page),
              (std::vector<std::string>{"record 40", "record 41", "record 42", "record 43", "record 44"}));
    EXPECT_EQ(page[0].timestamp, at(40));
    EXPECT_EQ(page[0].type, JournalRecordType::MESSAGE);
    EXPECT_EQ(page[0].topic, 1);
    EXPECT_GT(page[0].id, 0u);
    EXPECT_EQ(page[0].alarm, 0);

    EXPECT_TRUE(journal::get_journal_page(45, 20, t0, end(), all_types, all_topics(), "").empty());
    // A count of -1 takes the rest of the list: records 30 to 44, which makes 15.
    EXPECT_EQ(journal::get_journal_page(30, -1, t0, end(), all_types, all_topics(), "").size(), 15u);
    // The search text is matched against the routine id too, so "Run1" finds just the run's two
    // records.
    auto const run_page = journal::get_journal_page(0, 10, t0, end(), all_types, all_topics(), run.as_string());
    EXPECT_EQ(messages(run_page), (std::vector<std::string>{"record 10", "record 11"}));
    EXPECT_EQ(run_page[0].routine_id, run);
}

// Records 0 to 4 fall before at(5), so the count is 5; remove(at(3), at(5)) also takes record 5,
// which leaves 42.
TEST_F(JournalQueryTest, TillIsExcludedByQueriesAndIncludedByRemove) {
    EXPECT_EQ(journal::get_record_count(t0, at(5), all_types, all_topics(), ""), 5);
    EXPECT_EQ(messages(journal::get_journal_page(0, 1, at(5), end(), all_types, all_topics(), "")),
              std::vector<std::string>{"record 5"});

    journal::remove(at(3), at(5));
    EXPECT_EQ(journal::get_record_count(t0, end(), all_types, all_topics(), ""), 42);
    EXPECT_EQ(messages(journal::get_journal_page(0, 4, t0, end(), all_types, all_topics(), "")),
              (std::vector<std::string>{"record 0", "record 1", "record 2", "record 6"}));
}

TEST_F(JournalQueryTest, SearchTextIsMatchedLiterally) {
    struct {
        std::string search;
        int count;
    } const cases[] = {
        {"don't", 1},                 // an apostrophe is just a character
        {"' OR '1'='1", 0},           // no way into the statement
        {"context with", 1},          // ASCII letters regardless of case, in the context too
        {"record 4", 6},              // 4 and 40-44
        {"0", 44},                    // every record of no run has routine id "0"; "record 11" is of run "Run1"
        {"%", 45},                    // LIKE's own wildcard keeps its meaning
    };
    // The expected counts trace the fixture: "record 4" matches record 4 and records 40 to 44, six
    // in all.
    for (auto const& c : cases)
        EXPECT_EQ(journal::get_record_count(t0, end(), all_types, all_topics(), c.search), c.count) << c.search;
}

// The retag reaches a record that is still queued when it is called, so the run's three records
// end up in topic 15.
TEST_F(JournalQueryTest, RetagMovesTheRunIncludingItsLastQueuedRecord) {
    journal::message("late record of the run", 2, run, "");
    journal::retag_records(15, run);
    auto const moved = journal::get_journal_page(0, -1, t0, end(), all_types, {15}, "");
    // The late record is stamped t0, so it comes first.
    EXPECT_EQ(messages(moved), (std::vector<std::string>{"late record of the run", "record 10", "record 11"}));
}

// The queued retag runs in queue order: the record written after it keeps topic 2.
TEST_F(JournalQueryTest, AQueuedRetagReturnsAtOnceAndMovesWhatWasQueuedBeforeIt) {
    journal::message("late record of the run", 2, run, "");
    journal::queue_retag(15, run);
    journal::message("after the retag", 2, run, "");
    journal::flush_queue();  // waits for the retag too
    auto const moved = journal::get_journal_page(0, -1, t0, end(), all_types, {15}, "");
    EXPECT_EQ(messages(moved), (std::vector<std::string>{"late record of the run", "record 10", "record 11"}));
    auto const kept = journal::get_journal_page(0, -1, t0, end(), all_types, {2}, "after the retag");
    EXPECT_EQ(messages(kept), std::vector<std::string>{"after the retag"});
}

// A null gives an empty set and a number gives a one-element set; an array is de-duplicated and an
// object gives its values. A string or a boolean element throws nlohmann's type_error.
TEST(JournalModuleSets, ReadNullNumberArrayAndObject) {
    using T = JournalRecordTopic;
    EXPECT_TRUE(Journal::make_set_from_json_array<T>(nlohmann::json()).empty());
    EXPECT_EQ(Journal::make_set_from_json_array<T>(nlohmann::json(2)), std::set<T>{2});
    EXPECT_EQ(Journal::make_set_from_json_array<T>(nlohmann::json::parse("[3,1,3]")), (std::set<T>{1, 3}));
    EXPECT_EQ(Journal::make_set_from_json_array<T>(nlohmann::json::parse(R"({"a":5,"b":4})")), (std::set<T>{4, 5}));
    EXPECT_THROW(Journal::make_set_from_json_array<T>(nlohmann::json::parse(R"([1,"2"])")),
                 nlohmann::json::type_error);
    EXPECT_THROW(Journal::make_set_from_json_array<T>(nlohmann::json::parse("[true]")), nlohmann::json::type_error);
}

// The module on the test server, driven by dashboards over TLS WebSocket.
class JournalModuleTest : public JournalQueryTest {
protected:
    // Builds a single module on the shared server for the whole suite. The function-local static
    // keeps it alive past the suite's tests.
    static void SetUpTestSuite() {
        auto cloud = std::make_shared<algo::universal::Cloud>();
        cloud->server = &journal_environment::server();
        module().emplace(cloud);
        module()->run();
    }
    static std::optional<Journal>& module() {
        static std::optional<Journal> m;
        return m;
    }

    // The same "@topic", separator, payload layout that payloads() takes apart.
    static std::string frame(std::uint16_t topic, std::string const& payload) {
        return "@" + std::to_string(topic) + FS + payload;
    }

    // A dashboard filter that covers all 45 records; the token is the search text, as
    // filter("don't") counting 1 shows.
    nlohmann::json filter(std::string const& token = "") const {
        return {{"from", ms(t0)}, {"till", ms(end())}, {"types", {0, 1, 2, 3}}, {"topics", {0, 1, 2}},
                {"token", token}};
    }

    // Counts the answers already received before sending, so the reply is picked by index even
    // when earlier answers sit on the same topic. A time-out gives "<no answer>".
    std::string ask(dashboard_client& client, std::uint16_t ask_topic, nlohmann::json const& request,
                    std::uint16_t answer_topic) {
        auto const before = payloads(client, answer_topic).size();
        client.send(frame(ask_topic, request.dump()));
        if (!wait_for_payloads(client, answer_topic, before + 1)) return "<no answer>";
        return payloads(client, answer_topic)[before];
    }
};

TEST_F(JournalModuleTest, SizeAndPageRequestsAreAnswered) {
    auto dashboard = connect();
    EXPECT_EQ(ask(*dashboard, Journal::IPN_RetrieveJournalSize::topic, filter(), Journal::IPN_BroadcastJournalSize::topic),
              "45");

    auto request = filter();
    request["begin"] = 40;
    request["count"] = 20;
    auto const page = nlohmann::json::parse(ask(*dashboard, Journal::IPN_RetrieveJournalPage::topic, request,
                                                Journal::IPN_BroadcastJournalPage::topic));
    ASSERT_EQ(page.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // The first column equals begin plus the row's place in the page, and column 8 is the
        // message.
        EXPECT_EQ(page[i][0], std::to_string(40 + i));
        EXPECT_NE(page[i][1], "0");  // the row id
        EXPECT_EQ(page[i][8], "record " + std::to_string(40 + i));
        EXPECT_EQ(page[i][9], "0");
    }

    request["begin"] = 45;
    EXPECT_EQ(ask(*dashboard, Journal::IPN_RetrieveJournalPage::topic, request, Journal::IPN_BroadcastJournalPage::topic),
              "[]");

    // A request without "types" counts nothing. A single number stands for a one-type set, so type
    // 2 counts records 2, 6, up to 42, which makes 11.
    auto no_types = filter();
    no_types.erase("types");
    EXPECT_EQ(ask(*dashboard, Journal::IPN_RetrieveJournalSize::topic, no_types, Journal::IPN_BroadcastJournalSize::topic),
              "0");
    auto errors_only = filter();
    errors_only["types"] = 2;
    EXPECT_EQ(ask(*dashboard, Journal::IPN_RetrieveJournalSize::topic, errors_only,
                  Journal::IPN_BroadcastJournalSize::topic),
              "11");
    EXPECT_EQ(ask(*dashboard, Journal::IPN_RetrieveJournalSize::topic, filter("don't"),
                  Journal::IPN_BroadcastJournalSize::topic),
              "1");
}

// The remove's empty answer goes only to the dashboard that asked. Its till is included, so
// records 0 to 9 go and 35 remain.
TEST_F(JournalModuleTest, OnlyTheRemovingDashboardIsTold) {
    auto remover = connect();
    auto other = connect();
    EXPECT_EQ(ask(*remover, Journal::IPN_RemoveJournalPage::topic, {{"from", ms(at(0))}, {"till", ms(at(9))}},
                  Journal::IPN_BroadcastJournalUpdated::topic),
              "");
    EXPECT_EQ(journal::get_record_count(t0, end(), all_types, all_topics(), ""), 35);
    // The other dashboard's next answer is the first thing it gets from the module.
    EXPECT_EQ(ask(*other, Journal::IPN_RetrieveJournalSize::topic, filter(), Journal::IPN_BroadcastJournalSize::topic),
              "35");
    EXPECT_TRUE(payloads(*other, Journal::IPN_BroadcastJournalUpdated::topic).empty());
}

// Each case is a request the module cannot read: a size request without a token, a page request
// that is not JSON, and a remove whose "from" is a string.
TEST_F(JournalModuleTest, UnreadableRequestsGetNoAnswerAndChangeNothing) {
    struct {
        std::uint16_t topic;
        std::string payload;
        std::string frame_name;
    } const cases[] = {
        {Journal::IPN_RetrieveJournalSize::topic, R"({"from":0,"till":1,"types":[0],"topics":[0]})",
         "IPN_RetrieveJournalSize"},
        {Journal::IPN_RetrieveJournalPage::topic, "not json", "IPN_RetrieveJournalPage"},
        {Journal::IPN_RemoveJournalPage::topic, R"({"from":"0","till":99999999999999})", "IPN_RemoveJournalPage"},
    };
    // Sessions that stopped reading cannot close cleanly; they end with the server.
    static std::vector<std::unique_ptr<dashboard_client>> stalled;
    // After a bad frame, the module logs the handler and frame name with the payload, and it stops
    // reading that session.
    for (auto const& c : cases) {
        console_capture console;
        auto dashboard = connect();
        dashboard->send(frame(c.topic, c.payload));
        // Waiting on the console is the only sign that the bad frame was handled, since no answer
        // comes.
        ASSERT_TRUE(console.wait_for("brisq::algo::universal::Journal::run()::" + c.frame_name)) << c.payload;
        EXPECT_TRUE(console.contains(c.payload));
        // The session reads nothing more: a good request now goes unanswered, while another
        // dashboard is still served.
        dashboard->send(frame(Journal::IPN_RetrieveJournalSize::topic, filter().dump()));
        // A fresh dashboard is still served while the stalled session gets nothing.
        auto witness = connect();
        EXPECT_EQ(ask(*witness, Journal::IPN_RetrieveJournalSize::topic, filter(),
                      Journal::IPN_BroadcastJournalSize::topic),
                  "45");
        EXPECT_TRUE(payloads(*dashboard, Journal::IPN_BroadcastJournalSize::topic).empty());
        EXPECT_TRUE(payloads(*dashboard, Journal::IPN_BroadcastJournalPage::topic).empty());
        EXPECT_TRUE(payloads(*dashboard, Journal::IPN_BroadcastJournalUpdated::topic).empty());
        // Kept in the static vector because stalled sessions cannot close cleanly; they end along
        // with the server.
        stalled.push_back(std::move(dashboard));
    }
}

}  // namespace
}  // namespace brisq::test

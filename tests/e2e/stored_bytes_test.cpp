// A database written before texts were checked may hold bytes that are not UTF-8 (an external
// order id, a journal line). Whatever the real bq-core sends a dashboard from it must still be
// valid UTF-8: a browser closes a WebSocket whose text frame is not, at every connect.

#include <sqlite3.h>

#include <csignal>

#include "core/utf8.hpp"
#include "journal/journal_module.hpp"
#include "tests/e2e/e2e_fixture.hpp"

namespace brisq::test {
namespace {

constexpr int HAND_MARKET_ORDER = 141;
constexpr int ORDERS_LIST = 245;

class StoredBytes : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        open_pair(51, a, b);
    }

    // Writes as an older version of the program could have: the bytes go in as they are.
    bool seed(std::string const& sql) const {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(database_file().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK && sqlite3_changes(db) == 1;
        sqlite3_close(db);
        return ok;
    }

    std::unique_ptr<SimulatedVenue> a, b;
};

TEST_F(StoredBytes, WhatADashboardGetsFromAnOlderDatabaseIsValidUtf8) {
    std::string hand;
    {
        auto core = start_core();
        auto first = dashboard();
        command(*first, HAND_MARKET_ORDER, "1|A|5|1");
        ASSERT_TRUE(wait_until([&] { return a->order_ids().size() == 1; }, long_wait)) << core->output();
        hand = a->order_ids()[0];
        ASSERT_TRUE(wait_until([&] { return count("SELECT COUNT(*) FROM stats_orders_v8").value_or(0) == 1; },
                               long_wait))
            << core->output();
        core->send_signal(SIGTERM);
        ASSERT_TRUE(exits_with(*core, 0));
    }
    // The issue's own bytes: a lone high byte, a bad pair, a stray continuation, an overlong slash.
    std::string const bad = "CAST(X'3CFFFE7CC3287C807CC0AF3E' AS TEXT)";
    ASSERT_TRUE(seed("UPDATE stats_orders_v8 SET ord_id = 'EXT' || " + bad + ";"));
    ASSERT_TRUE(seed("UPDATE journal_v5 SET type = 0, topic = 0, message = 'seeded ' || " + bad +
                     " WHERE id = (SELECT MAX(id) FROM journal_v5);"));

    auto core = start_core();
    auto second = dashboard();
    ASSERT_TRUE(wait_until(
        [&] {
            for (auto const& v : values_seen(*second, ORDERS_LIST, ""))
                if (v.find("EXT<") != std::string::npos) return true;
            return false;
        },
        long_wait))
        << core->output();
    nlohmann::json const request{{"from", 0},         {"till", 4102444800000LL}, {"types", {0, 1, 2, 3}},
                                 {"topics", {0}}, {"token", "seeded"}, {"begin", 0},
                                 {"count", 10}};
    second->send("@" + std::to_string(algo::universal::Journal::IPN_RetrieveJournalPage::topic) + "\x1c" +
                 request.dump());
    std::string const page_prefix =
        "@" + std::to_string(algo::universal::Journal::IPN_BroadcastJournalPage::topic) + "\x1c";
    ASSERT_TRUE(wait_until(
        [&] {
            for (auto const& m : second->messages())
                if (m.rfind(page_prefix, 0) == 0) return true;
            return false;
        },
        long_wait));

    std::size_t seen_repaired = 0;
    for (auto const& m : second->messages()) {
        EXPECT_TRUE(utf8::valid(m)) << m.substr(0, 200);
        if (m.find("\xEF\xBF\xBD") != std::string::npos) ++seen_repaired;
    }
    EXPECT_GE(seen_repaired, 1u);
    core->send_signal(SIGTERM);
    EXPECT_TRUE(exits_with(*core, 0));
}

}  // namespace
}  // namespace brisq::test

// The 2+X algorithm trading on its own in the real bq-core: the dashboard sets the barriers and
// the trade settings, the spread between two simulated venues crosses a level, and a vertical
// opens (one order on A, one on B), fills, and closes again when the spread comes back.

#include <csignal>
#include <cstdlib>
#include <string>

#include "tests/e2e/e2e_fixture.hpp"

namespace brisq::test {
namespace {

// Bus types of the dashboard's commands and of the broadcasts watched here.
constexpr int SET_OPERATING_MODE = 36, SET_FLAT_BLOCK_SIZE = 103, SET_BARRIERS = 220;
constexpr int OPERATING_MODE = 37, BARRIERS = 219, POSITION = 73, TRADE_SIGNAL = 282;

std::string const VERTICALS = "stats_verticals_v9";
std::string const TRADES = "stats_trades_v4";
std::string const JOURNAL = "journal_v5";

// Flat at level 0 of both lists; level 1 is 100 USD of B either way, opened when the delta of
// its direction reaches 0.5 NPTS; the way back to level 0 closes at -0.3.
std::string const TABLE = R"({"ab":[{"enabled":true,"limit":0,"open":0,"close":-0.3},)"
                          R"({"enabled":true,"limit":-100,"open":0.5,"close":-0.3}],)"
                          R"("ba":[{"enabled":true,"limit":0,"open":0,"close":-0.3},)"
                          R"({"enabled":true,"limit":100,"open":0.5,"close":-0.3}]})";

class Verticals : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        // Both books at 50000, one tick of spread: a delta near zero, below every level.
        a = std::make_unique<SimulatedVenue>(exchange("SimVenueA", 41));
        b = std::make_unique<SimulatedVenue>(exchange("SimVenueB", 42));
        write_instance(8, a->port(), b->port());
    }

    // The settings a trader enters before the robot trades: the barrier table, a block of 100
    // USD (two contracts of 50 USD at 50000) and the automatic mode.
    static void trade_settings(dashboard_client& client) {
        command(client, SET_BARRIERS, TABLE);
        command(client, SET_FLAT_BLOCK_SIZE, "100");
        command(client, SET_OPERATING_MODE, "1");
    }

    bool positions_are(double on_a, double on_b) const {
        return wait_until([&] { return a->account().position == on_a && b->account().position == on_b; },
                          long_wait);
    }

    // The latest position of a letter the dashboard was sent is this one.
    static bool position_seen(dashboard_client const& client, std::string const& letter, double contracts) {
        return wait_until(
            [&] {
                auto const v = values_seen(client, POSITION, letter);
                return !v.empty() && std::strtod(v.back().c_str(), nullptr) == contracts;
            },
            long_wait);
    }

    static std::string signals(dashboard_client const& client) {
        std::string out;
        for (auto const& f : bus_frames(client, TRADE_SIGNAL)) out += "\n" + f.symbol + " " + f.value;
        return out;
    }

    std::unique_ptr<SimulatedVenue> a, b;
};

TEST_F(Verticals, ASpreadThatCrossesALevelOpensAVerticalAndItsReturnClosesIt) {
    auto core = start_core();
    auto client = dashboard();
    trade_settings(*client);
    ASSERT_TRUE(seen(*client, OPERATING_MODE, "", "1")) << core->output();
    // Nothing is traded while the spread stays inside the levels.
    ASSERT_TRUE(wait_until([&] { return !bus_frames(*client, TRADE_SIGNAL).empty(); }, long_wait)) << core->output();
    EXPECT_TRUE(a->order_ids().empty());
    EXPECT_TRUE(b->order_ids().empty());

    // B's bid 40 over A's ask: about 0.8 NPTS on the AB side, past level 1's 0.5. The vertical
    // buys A and sells B, two contracts each, and the core learns both positions.
    b->move_to(50040);
    ASSERT_TRUE(core->wait_for_output("New vertical conditions met", long_wait)) << core->output() << signals(*client);
    ASSERT_TRUE(positions_are(2, -2)) << core->output();
    ASSERT_EQ(a->order_ids().size(), 1u);
    ASSERT_EQ(b->order_ids().size(), 1u);
    auto const open_a = a->order(a->order_ids()[0]);
    auto const open_b = b->order(b->order_ids()[0]);
    ASSERT_TRUE(open_a && open_b);
    EXPECT_EQ(open_a->side, OrderSide::BUY);
    EXPECT_EQ(open_b->side, OrderSide::SELL);
    EXPECT_TRUE(position_seen(*client, "A", 2)) << core->output();
    EXPECT_TRUE(position_seen(*client, "B", -2)) << core->output();
    // The fills of both legs and the vertical itself are in the statistics.
    EXPECT_TRUE(count_reaches("SELECT COUNT(*) FROM " + TRADES, 2)) << core->output();
    EXPECT_TRUE(count_reaches("SELECT COUNT(*) FROM " + VERTICALS, 1)) << core->output();

    // The spread comes back: the way down to level 0 closes the pair, one order on each side.
    b->move_to(50000);
    ASSERT_TRUE(positions_are(0, 0)) << core->output();
    EXPECT_EQ(a->order_ids().size(), 2u);
    EXPECT_EQ(b->order_ids().size(), 2u);
    EXPECT_TRUE(position_seen(*client, "A", 0)) << core->output();
    EXPECT_TRUE(position_seen(*client, "B", 0)) << core->output();
    EXPECT_TRUE(count_reaches("SELECT COUNT(*) FROM " + TRADES, 4)) << core->output();
    EXPECT_TRUE(count_reaches("SELECT COUNT(*) FROM " + VERTICALS, 2)) << core->output();
    core->send_signal(SIGTERM);
    EXPECT_TRUE(exits_with(*core, 0));
}

TEST_F(Verticals, RestartsKeepTheSettingsTheVerticalsAndTheJournalAndTradingGoesOn) {
    std::string const verticals = "SELECT COUNT(*) FROM " + VERTICALS;
    std::string const notes = "SELECT COUNT(*) FROM " + JOURNAL + " WHERE message LIKE '%New vertical conditions met%'";
    {
        auto core = start_core();
        auto client = dashboard();
        trade_settings(*client);
        b->move_to(50040);
        ASSERT_TRUE(positions_are(2, -2)) << core->output();
        ASSERT_TRUE(count_reaches(verticals, 1)) << core->output();
        client->close();
        core->send_signal(SIGTERM);
        ASSERT_TRUE(exits_with(*core, 0));
    }
    auto const opened = count(verticals).value_or(0);
    EXPECT_GE(opened, 1);
    EXPECT_GE(count(notes).value_or(0), 1);
    {
        auto core = start_core();
        auto client = dashboard();
        // The table and the mode come back from the registry, untouched by the dashboard.
        EXPECT_TRUE(seen(*client, OPERATING_MODE, "", "1")) << core->output();
        EXPECT_TRUE(wait_until(
            [&] {
                for (auto const& f : bus_frames(*client, BARRIERS))
                    if ((f.symbol + f.value).find("-100") != std::string::npos) return true;
                return false;
            },
            long_wait));
        // At level 1 already: the same vertical is not opened again; the spread's return
        // closes it, as it would have without the restart.
        b->move_to(50000);
        ASSERT_TRUE(positions_are(0, 0)) << core->output();
        ASSERT_TRUE(count_reaches(verticals, opened + 1)) << core->output();
        EXPECT_EQ(a->order_ids().size(), 2u) << core->output();
        EXPECT_EQ(b->order_ids().size(), 2u) << core->output();
        // The kill keeps what is committed: the journal writer commits apart from the statistics.
        ASSERT_TRUE(count_reaches(notes, 2)) << core->output();
        core->send_signal(SIGKILL);
        ASSERT_TRUE(exits_with(*core, 128 + SIGKILL));
    }
    auto const closed = count(verticals).value_or(0);
    auto const noted = count(notes).value_or(0);
    EXPECT_GE(noted, 2);
    auto core = start_core();
    EXPECT_TRUE(core->wait_for_output("The previous bq-core launch was unexpectedly interrupted", long_wait));
    auto client = dashboard();
    EXPECT_TRUE(seen(*client, OPERATING_MODE, "", "1")) << core->output();
    // Every vertical and journal record of both runs is still there, and the robot trades on.
    EXPECT_GE(count(verticals).value_or(0), closed);
    EXPECT_GE(count(notes).value_or(0), noted);
    b->move_to(50040);
    ASSERT_TRUE(positions_are(2, -2)) << core->output();
    EXPECT_TRUE(count_reaches(verticals, closed + 1)) << core->output();
    EXPECT_EQ(a->order_ids().size(), 3u) << core->output();
    EXPECT_EQ(b->order_ids().size(), 3u) << core->output();
    core->send_signal(SIGTERM);
    EXPECT_TRUE(exits_with(*core, 0));
}

TEST_F(Verticals, AVenueThatDropsWithALegInFlightFillsItOnceAndTheVerticalEnds) {
    auto core = start_core();
    auto client = dashboard();
    trade_settings(*client);
    ASSERT_TRUE(seen(*client, OPERATING_MODE, "", "1")) << core->output();
    // A fills its leg, but the line is cut before any answer leaves: the core reconnects and
    // learns the outcome from the venue's report, without placing the leg again.
    a->cut_after_next_order();
    b->move_to(50040);
    ASSERT_TRUE(core->wait_for_output("Adapter [%A%] is {-inoperative-}", long_wait)) << core->output();
    ASSERT_TRUE(core->wait_for_output("Adapter [%A%] is {+operative+}", long_wait, 2)) << core->output();
    ASSERT_TRUE(positions_are(2, -2)) << core->output();
    EXPECT_TRUE(position_seen(*client, "A", 2)) << core->output();
    ASSERT_TRUE(count_reaches("SELECT COUNT(*) FROM " + VERTICALS, 1)) << core->output();
    ASSERT_EQ(a->order_ids().size(), 1u);
    EXPECT_EQ(b->order_ids().size(), 1u);
    auto const leg_a = a->order_ids()[0];
    EXPECT_TRUE(count_reaches("SELECT COUNT(*) FROM " + TRADES + " WHERE int_ord_id = '" + leg_a + "'", 1))
        << core->output();
    // The pair is whole and trading goes on: the spread's return closes it on both venues.
    b->move_to(50000);
    ASSERT_TRUE(positions_are(0, 0)) << core->output();
    EXPECT_EQ(a->order_ids().size(), 2u);
    EXPECT_EQ(b->order_ids().size(), 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + TRADES + " WHERE int_ord_id = '" + leg_a + "'"), 1);
    core->send_signal(SIGTERM);
    EXPECT_TRUE(exits_with(*core, 0));
}

}  // namespace
}  // namespace brisq::test

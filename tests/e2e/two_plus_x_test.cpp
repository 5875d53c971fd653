// The 2+X algorithm in the real bq-core against two simulated venues on one exchange account.

#include <algorithm>
#include <cmath>
#include <csignal>

#include "tests/e2e/e2e_fixture.hpp"

namespace brisq::test {
namespace {

// Bus types of the dashboard's commands and of the broadcasts watched here.
constexpr int PLACE_MARKET_ORDER = 141;
constexpr int SET_CLOSE_ONLY = 274, SET_FORCED_VERTICAL = 270, SET_REDUCE_POSITION = 264, SET_KILL_POSITION = 262;
constexpr int CLOSE_ONLY = 273, KILL_POSITION = 261;
constexpr int LD_STATE = 268;
constexpr int TRADES_LIST = 244;
constexpr int ORDER_BOOK = 47;

std::string const TRADES = "stats_trades_v4";
std::string const ORDERS = "stats_orders_v8";
std::string const JOURNAL = "journal_v5";

class TwoPlusX : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        // A long on A hedged by a short on B, both in the account the balancing module watches.
        open_pair(11, a, b);
    }

    std::string trades_of(std::string const& order_id) const {
        return "SELECT COUNT(*) FROM " + TRADES + " WHERE int_ord_id = '" + order_id + "'";
    }

    std::unique_ptr<SimulatedVenue> a, b;
};

TEST_F(TwoPlusX, ARestartKeepsTheRegistryTheStatisticsAndTheJournal) {
    std::string const hand_trades = "SELECT COUNT(*) FROM " + JOURNAL + " WHERE message LIKE '%Hand trade request%'";
    std::string const threshold = "SELECT value FROM registry WHERE key = 'ld:threshold:close_only'";
    {
        auto core = start_core();
        auto client = dashboard();
        command(*client, SET_CLOSE_ONLY, "40");
        ASSERT_TRUE(seen(*client, CLOSE_ONLY, "", "40.00000000")) << core->output();
        command(*client, PLACE_MARKET_ORDER, "1|A|5|1");
        ASSERT_TRUE(wait_until([&] { return a->order_ids().size() == 1; }, long_wait)) << core->output();
        ASSERT_TRUE(count_reaches(trades_of(a->order_ids()[0]), 1)) << core->output();
        ASSERT_TRUE(count_reaches(hand_trades, 2));  // the request and its outcome
        client->close();
        core->send_signal(SIGTERM);
        ASSERT_TRUE(exits_with(*core, 0));
    }
    auto const orders_before = count("SELECT COUNT(*) FROM " + ORDERS).value_or(0);
    EXPECT_GE(orders_before, 1);
    EXPECT_NE(text(threshold).value_or("").find("40"), std::string::npos);
    {
        auto core = start_core();
        auto client = dashboard();
        // Restored and re-sent to a dashboard that connects.
        EXPECT_TRUE(seen(*client, CLOSE_ONLY, "", "40.00000000")) << core->output();
        command(*client, PLACE_MARKET_ORDER, "2|A|3|1");
        ASSERT_TRUE(wait_until([&] { return a->order_ids().size() == 2; }, long_wait)) << core->output();
        ASSERT_TRUE(count_reaches(trades_of(a->order_ids()[1]), 1)) << core->output();
        ASSERT_TRUE(count_reaches(hand_trades, 4));
        core->send_signal(SIGKILL);
        EXPECT_TRUE(exits_with(*core, 128 + SIGKILL));
    }
    auto core = start_core();
    EXPECT_TRUE(core->wait_for_output("The previous bq-core launch was unexpectedly interrupted", long_wait));
    auto client = dashboard();
    EXPECT_TRUE(seen(*client, CLOSE_ONLY, "", "40.00000000")) << core->output();
    // The statistics are read back: the trades list a connecting dashboard gets holds both.
    auto listed = [&](std::string const& id) {
        for (auto const& m : client->messages())
            if (m.rfind("#" + std::to_string(TRADES_LIST) + "\x1c", 0) == 0 && m.find(id) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(wait_until([&] { return listed(a->order_ids()[0]) && listed(a->order_ids()[1]); }, long_wait));
    // Both trades, every order row and every journal record of both runs are still there.
    EXPECT_EQ(count(trades_of(a->order_ids()[0])), 1);
    EXPECT_EQ(count(trades_of(a->order_ids()[1])), 1);
    EXPECT_GE(count("SELECT COUNT(*) FROM " + ORDERS).value_or(0), orders_before + 1);
    EXPECT_GE(count(hand_trades).value_or(0), 4);
    EXPECT_EQ(a->account().position, 1000 + 5 - 3);
    core->send_signal(SIGTERM);
    EXPECT_TRUE(exits_with(*core, 0));
}

// Books that move on their own, as on the main job's venues.
class MovingMarket : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        auto o = exchange("SimVenueA", 31);
        o.tick_interval = std::chrono::milliseconds(20);
        a = std::make_unique<SimulatedVenue>(o);
        o = exchange("SimVenueB", 32);
        o.tick_interval = std::chrono::milliseconds(20);
        b = std::make_unique<SimulatedVenue>(o);
        write_instance(8, a->port(), b->port());
    }

    std::unique_ptr<SimulatedVenue> a, b;
};

TEST_F(MovingMarket, TheBooksOfBothVenuesReachTheDashboardAsTheyMove) {
    auto core = start_core();
    auto client = dashboard();
    auto distinct = [&](std::string const& letter) {
        auto v = values_seen(*client, ORDER_BOOK, letter);
        std::sort(v.begin(), v.end());
        return static_cast<std::size_t>(std::unique(v.begin(), v.end()) - v.begin());
    };
    EXPECT_TRUE(wait_until([&] { return distinct("A") >= 5 && distinct("B") >= 5; }, long_wait))
        << distinct("A") << " " << distinct("B");
    core->send_signal(SIGTERM);
    EXPECT_TRUE(exits_with(*core, 0));
}

// A's position moves its equity with every tick of its book, and with it the summed equity that
// the hourly candles keep.
class MovingAccount : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        auto o = exchange("SimVenueA", 41, 1000);
        o.tick_interval = std::chrono::milliseconds(20);
        a = std::make_unique<SimulatedVenue>(o);
        b = std::make_unique<SimulatedVenue>(exchange("SimVenueB", 42));
        write_instance(8, a->port(), b->port());
    }

    std::unique_ptr<SimulatedVenue> a, b;
};

// A candle's first value of the hour is written at once and later ones a minute apart at most:
// those of the last minute are written by the orderly stop that SIGTERM starts.
TEST_F(MovingAccount, SigtermWritesTheCandleValuesSinceTheLastPass) {
    constexpr int EQ_MARK_SUM = 451;
    std::string const rows = " FROM candlebox WHERE tag = 'eq_mark_sum_usd'";  // whichever hours the run spans
    auto stored = [&](std::string const& what) { return std::stod(text("SELECT " + what + rows).value_or("nan")); };
    auto core = start_core();
    auto client = dashboard();
    ASSERT_TRUE(count_reaches("SELECT COUNT(*)" + rows, 1)) << core->output();
    double const low = stored("MIN(min)"), high = stored("MAX(max)");
    // A value the dashboard saw that the table does not hold yet; its texts have 2 decimals.
    double beyond = std::nan("");
    ASSERT_TRUE(wait_until(
        [&] {
            for (auto const& v : values_seen(*client, EQ_MARK_SUM)) {
                beyond = std::stod(v);
                if (beyond < low - 0.01 || beyond > high + 0.01) return true;
            }
            return false;
        },
        long_wait))
        << core->output();
    core->send_signal(SIGTERM);
    ASSERT_TRUE(exits_with(*core, 0));
    EXPECT_LE(stored("MIN(min)"), beyond + 0.005);
    EXPECT_GE(stored("MAX(max)"), beyond - 0.005);
}

TEST_F(TwoPlusX, MarginFiguresOfTheVenueDriveTheUnitLadderThroughItsActionRungs) {
    auto core = start_core();
    auto client = dashboard();
    // Ordered from the top, each one checked against its neighbours as it stands.
    command(*client, SET_CLOSE_ONLY, "40");
    command(*client, SET_FORCED_VERTICAL, "30");
    command(*client, SET_REDUCE_POSITION, "20");
    command(*client, SET_KILL_POSITION, "10");
    ASSERT_TRUE(seen(*client, KILL_POSITION, "", "10.00000000")) << core->output();
    ASSERT_TRUE(seen(*client, LD_STATE, "", "1")) << core->output();  // open allow

    // A long of 1000 x 0.001 from 50000 on 10000 of margin at leverage 10: the equity P - 40000
    // falls below the locked margin P / 10 grossed up by each threshold in turn.
    struct rung {
        double price;
        char const* state;
    };
    for (auto const& r : {rung{47000, "2"}, rung{46000, "3"}, rung{45500, "4"}, rung{44500, "5"}}) {
        a->move_to(r.price);
        EXPECT_TRUE(settles_on(*client, *a, r.state)) << r.price << "\n" << core->output();
    }
    core->send_signal(SIGTERM);
    EXPECT_TRUE(exits_with(*core, 0));
}

TEST_F(TwoPlusX, AVenueThatDropsWithAnOrderInFlightLosesNothingAndGetsItOnce) {
    auto core = start_core();
    auto client = dashboard();
    a->cut_after_next_order();
    command(*client, PLACE_MARKET_ORDER, "1|A|7|1");
    // The venue fills the order; its answers are lost with the line. The core reconnects and
    // learns the outcome from the venue's report.
    ASSERT_TRUE(wait_until([&] { return a->order_ids().size() == 1; }, long_wait)) << core->output();
    auto const id = a->order_ids()[0];
    EXPECT_TRUE(core->wait_for_output("Adapter [%A%] is {-inoperative-}", long_wait)) << core->output();
    EXPECT_TRUE(core->wait_for_output("Adapter [%A%] is {+operative+}", long_wait, 2)) << core->output();
    EXPECT_TRUE(core->wait_for_output("is {+DONE+}", long_wait)) << core->output();
    EXPECT_TRUE(count_reaches(trades_of(id), 1)) << core->output();
    EXPECT_EQ(a->order_ids(), std::vector<std::string>{id});
    EXPECT_EQ(a->account().position, 1000 + 7);
    EXPECT_EQ(count(trades_of(id)), 1);
    core->send_signal(SIGTERM);
    EXPECT_TRUE(exits_with(*core, 0));
}

}  // namespace
}  // namespace brisq::test

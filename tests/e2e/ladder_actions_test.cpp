// The actions of the liquidation-distance ladder in the real bq-core: as a venue's margin
// figures take the unit to "forced vertical", "reduce position" and "kill position", the core
// places the orders each rung asks for on the simulated venues.

#include <csignal>
#include <cstdint>
#include <string>
#include <utility>

#include "tests/e2e/e2e_fixture.hpp"

namespace brisq::test {
namespace {

constexpr int SET_OPERATING_MODE = 36, SET_CLOSE_ONLY = 274, SET_FORCED_VERTICAL = 270, SET_REDUCE_POSITION = 264,
              SET_KILL_POSITION = 262, SET_FV_MAX_BLOCK = 378, SET_REPOS_BLOCK = 295, SET_REPOS_ATTEMPTS_MAX = 297,
              SET_REPOS_TOTAL_MAX = 299, SET_KILLPOS_DELAY = 381, SET_KILLPOS_ATTEMPTS_MAX = 386,
              SET_KILLPOS_TOTAL_MAX = 388;
constexpr int OPERATING_MODE = 37, KILL_POSITION = 261, LD_STATE = 268;

class LadderActions : public EndToEnd {
protected:
    // Two venues of one account holding these positions (50 USD a contract), and the instance
    // that trades them.
    void venues(std::uint64_t seed, double on_a, double on_b) {
        a = std::make_unique<SimulatedVenue>(exchange("SimVenueA", seed, on_a));
        b = std::make_unique<SimulatedVenue>(exchange("SimVenueB", seed + 1, on_b));
        write_instance(8, a->port(), b->port());
    }

    // The orders a venue received from the n-th on.
    static std::vector<Order> orders_from(SimulatedVenue const& v, std::size_t n) {
        std::vector<Order> out;
        auto const ids = v.order_ids();
        for (std::size_t i = n; i < ids.size(); ++i)
            if (auto o = v.order(ids[i])) out.push_back(*o);
        return out;
    }

    // Some order from the n-th on has this side and size, reduce-only.
    static bool placed(SimulatedVenue const& v, std::size_t n, OrderSide side, double size) {
        return wait_until(
            [&] {
                for (auto const& o : orders_from(v, n))
                    if (o.side == side && o.size.value() == size && o.reduce_only) return true;
                return false;
            },
            long_wait);
    }

    std::unique_ptr<SimulatedVenue> a, b;
};

TEST_F(LadderActions, EachActionRungPlacesItsOrdersOnTheVenues) {
    // A long of 1000 contracts on A hedged by a short of 1000 on B.
    venues(51, 1000, -1000);
    auto core = start_core();
    auto client = dashboard();
    // The rungs, ordered from the top; a forced vertical of 100 USD (two contracts a leg), a
    // reduction of 150 USD (three), and a kill that waits 5 s and is judged by whether the unit
    // leaves the rung within 5 s more; the caps high enough for every run of the test.
    std::pair<int, char const*> const settings[]{
        {SET_CLOSE_ONLY, "40"},           {SET_FORCED_VERTICAL, "30"},     {SET_REDUCE_POSITION, "20"},
        {SET_KILL_POSITION, "10"},        {SET_FV_MAX_BLOCK, "100"},       {SET_REPOS_BLOCK, "150"},
        {SET_REPOS_ATTEMPTS_MAX, "1000"}, {SET_REPOS_TOTAL_MAX, "1000"},   {SET_KILLPOS_DELAY, "5"},
        {SET_KILLPOS_ATTEMPTS_MAX, "10"}, {SET_KILLPOS_TOTAL_MAX, "10"},   {SET_OPERATING_MODE, "1"},
    };
    for (auto const& [mt, value] : settings) command(*client, mt, value);
    ASSERT_TRUE(seen(*client, KILL_POSITION, "", "10.00000000")) << core->output();
    ASSERT_TRUE(seen(*client, OPERATING_MODE, "", "1")) << core->output();
    ASSERT_TRUE(seen(*client, LD_STATE, "", "1")) << core->output();
    EXPECT_TRUE(a->order_ids().empty());
    EXPECT_TRUE(b->order_ids().empty());

    // The venue reports the equity before the locked margin, so for a moment the core holds the
    // new equity with the old margin: from 50000 that reads "forced vertical" at 47000 and
    // "reduce position" at 46000. Each step is short enough for that moment to read no rung
    // beyond the one the step aims at.
    a->move_to(47500);
    ASSERT_TRUE(settles_on(*client, *a, "2")) << core->output();  // close only: nothing to trade
    EXPECT_TRUE(a->order_ids().empty());

    // Forced vertical: a reduce-only sell of the long A and a reduce-only buy of the short B,
    // two contracts each; nothing else is traded meanwhile.
    a->move_to(46000);
    ASSERT_TRUE(seen(*client, LD_STATE, "", "3")) << core->output();
    ASSERT_TRUE(placed(*a, 0, OrderSide::SELL, 2)) << core->output();
    ASSERT_TRUE(placed(*b, 0, OrderSide::BUY, 2)) << core->output();
    for (auto const* v : {a.get(), b.get()})
        for (auto const& o : orders_from(*v, 0)) {
            EXPECT_TRUE(o.reduce_only);
            EXPECT_EQ(o.size.value(), 2);
            EXPECT_EQ(o.type, OrderType::MARKET);
        }
    EXPECT_LT(a->account().position, 1000);
    EXPECT_GT(b->account().position, -1000);

    // Reduce position: one reduce-only market order on each, three contracts.
    auto const before_a = a->order_ids().size(), before_b = b->order_ids().size();
    a->move_to(45500);
    ASSERT_TRUE(seen(*client, LD_STATE, "", "4")) << core->output();
    ASSERT_TRUE(placed(*a, before_a, OrderSide::SELL, 3)) << core->output();
    ASSERT_TRUE(placed(*b, before_b, OrderSide::BUY, 3)) << core->output();
    for (auto const* v : {a.get(), b.get()})
        for (auto const& o : orders_from(*v, 0)) {
            EXPECT_TRUE(o.reduce_only);
            EXPECT_EQ(o.type, OrderType::MARKET);
        }
    EXPECT_EQ(a->close_all_requests(), 0u);

    // Kill position: both venues are asked to close everything, and the unit is flat after.
    a->move_to(44500);
    ASSERT_TRUE(seen(*client, LD_STATE, "", "5")) << core->output();
    ASSERT_TRUE(wait_until([&] { return a->close_all_requests() >= 1 && b->close_all_requests() >= 1; }, long_wait))
        << core->output();
    EXPECT_TRUE(wait_until([&] { return a->account().position == 0 && b->account().position == 0; }, long_wait));
    EXPECT_TRUE(core->wait_for_output("Kill Position is {+SUCCEED+}", long_wait)) << core->output();
    core->send_signal(SIGTERM);
    EXPECT_TRUE(exits_with(*core, 0));
}

// A pair that is not hedged: the correction works the necessary transaction off with market
// orders on the venues until A and B cancel out.
using UnhedgedPair = LadderActions;

TEST_F(UnhedgedPair, TheCorrectionBalancesAAndBWithMarketOrders) {
    constexpr int SET_CORRECTION_BLOCK = 227, SET_CORRECTION_ATTEMPTS_MAX = 229, SET_CORRECTION_TOTAL_MAX = 231;
    // 1000 long on A, 996 short on B: 200 USD of necessary transaction.
    venues(61, 1000, -996);
    auto core = start_core();
    auto client = dashboard();
    // Blocks of 100 USD (two contracts), enough runs for the whole gap.
    command(*client, SET_CORRECTION_BLOCK, "AB|100");
    command(*client, SET_CORRECTION_ATTEMPTS_MAX, "AB|10");
    command(*client, SET_CORRECTION_TOTAL_MAX, "AB|10");
    command(*client, SET_OPERATING_MODE, "1");
    ASSERT_TRUE(wait_until([&] { return a->account().position + b->account().position == 0; }, long_wait))
        << core->output();
    for (auto const* v : {a.get(), b.get()})
        for (auto const& id : v->order_ids()) {
            auto const o = v->order(id);
            ASSERT_TRUE(o);
            EXPECT_EQ(o->type, OrderType::MARKET);
            EXPECT_EQ(o->size.value(), 2);
        }
    EXPECT_EQ(a->order_ids().size() + b->order_ids().size(), 2u);
    EXPECT_TRUE(core->wait_for_output("Operation {%SUCCEED%}", long_wait)) << core->output();
    core->send_signal(SIGTERM);
    EXPECT_TRUE(exits_with(*core, 0));
}

}  // namespace
}  // namespace brisq::test

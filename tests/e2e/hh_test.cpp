// The HH algorithm in the real bq-core: liquidity rounds on a simulated DEX (B), hedged on a
// simulated exchange (A).

#include <csignal>
#include <algorithm>
#include <cmath>

#include "tests/e2e/e2e_fixture.hpp"

namespace brisq::test {
namespace {

// Bus types of the dashboard's commands and of the broadcasts watched here.
constexpr int SET_HEDGER_SWITCH = 695, SET_HEDGER_BLOCK = 697;
constexpr int SET_SWITCH = 714, SET_SWITCH_OFF_ASAP = 729, SET_BANDWIDTH = 720;
constexpr int BANDWIDTH = 719, HEDGER_BLOCK = 696, STATUS = 715, ROUND_HISTORY = 733, SWITCH = 713;

class HH : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        SimulatedVenue::Options o;
        o.adapter = link("SimVenueA");
        o.ticker = "ETHUSDT";
        o.start_price = 2500;
        o.tick_size = 0.05;
        o.lot_size = 0.01;
        o.multiplier = 1;
        o.level_amount = 5;
        o.seed = 21;
        exchange_a = std::make_unique<SimulatedVenue>(o);
        SimulatedDex::Options d;
        d.adapter = link("SimDexB");
        d.price = 2500;
        d.wallet = {{"WETH", 0.2}, {"USDC", 1000.0}};
        dex = std::make_unique<SimulatedDex>(d);
        write_instance(1, exchange_a->port(), dex->port());
    }

    // The hedger's order on A once it rests at the top of the book; filled by moving the
    // market two ticks through it.
    Order hedge(std::size_t n, OrderSide side) {
        Order placed;
        EXPECT_TRUE(wait_until([&] { return exchange_a->order_ids().size() >= n; }, long_wait));
        if (exchange_a->order_ids().size() < n) return placed;
        auto const id = exchange_a->order_ids()[n - 1];
        placed = exchange_a->order(id).value_or(Order{});
        EXPECT_EQ(placed.side, side);
        EXPECT_EQ(placed.type, OrderType::POST_ONLY);
        double const ticks = side == OrderSide::SELL ? 2 : -2;
        exchange_a->move_to(exchange_a->mid() + ticks * 0.05);
        EXPECT_TRUE(wait_until(
            [&] {
                auto const o = exchange_a->order(id);
                return o && o->result == OrderResult::FILLED;
            },
            long_wait));
        return exchange_a->order(id).value_or(Order{});
    }

    std::unique_ptr<SimulatedVenue> exchange_a;
    std::unique_ptr<SimulatedDex> dex;
};

TEST_F(HH, OneFullLiquidityRoundIsHedgedOnTheExchangeAndUnwoundAfterIt) {
    auto core = start_core();
    auto client = dashboard();
    command(*client, SET_BANDWIDTH, "100");
    command(*client, SET_HEDGER_BLOCK, "0.1");
    ASSERT_TRUE(seen(*client, BANDWIDTH, "", "100")) << core->output();
    ASSERT_TRUE(seen(*client, HEDGER_BLOCK, "", "0.10000000")) << core->output();
    command(*client, SET_HEDGER_SWITCH, "1");
    command(*client, SET_SWITCH, "1");

    // 1000 USDC against 0.2 WETH at 2500: half the difference, 250 USDC, is swapped, then
    // nearly the whole wallet is minted into a position.
    ASSERT_TRUE(wait_until([&] { return dex->mints() == 1; }, long_wait)) << core->output();
    EXPECT_EQ(dex->swaps(), 1u);
    auto const position = dex->position();
    EXPECT_NEAR(position.amount0 * 2500, position.amount1, 2.0);
    EXPECT_NEAR(position.amount1, 750, 1.0);
    EXPECT_TRUE(seen(*client, STATUS, "", "Monitoring position")) << core->output();

    // The hedger sells the position's WETH rounded up to whole blocks of 0.1: 0.3.
    auto const sell = hedge(1, OrderSide::SELL);
    EXPECT_EQ(sell.size, currency::Currency<currency::CONT>(0.3));
    EXPECT_TRUE(wait_until([&] { return std::abs(exchange_a->account().position + 0.3) < 1e-9; }, long_wait));

    // The round ends after this one: the price leaves the range upward, the position turns
    // into USDC only and is removed at once (no exit delay), and the round is recorded.
    command(*client, SET_SWITCH_OFF_ASAP, "1");
    dex->move_to(position.upper * 1.01);
    ASSERT_TRUE(wait_until([&] { return dex->removes() == 1; }, long_wait)) << core->output();
    ASSERT_TRUE(wait_until([&] { return !values_seen(*client, ROUND_HISTORY).empty() &&
                                        values_seen(*client, ROUND_HISTORY).back() != "[]"; },
                           long_wait))
        << core->output();
    auto const history = nlohmann::json::parse(values_seen(*client, ROUND_HISTORY).back());
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0][0], position.id);
    // Switched off by itself after the round: the switch, on since the start, turns off.
    EXPECT_TRUE(wait_until(
        [&] {
            auto const v = values_seen(*client, SWITCH);
            auto const on = std::find(v.begin(), v.end(), "1");
            return on != v.end() && std::find(on, v.end(), "0") != v.end();
        },
        long_wait))
        << core->output();

    // With no WETH left in a position the hedge is bought back.
    auto const buy = hedge(2, OrderSide::BUY);
    EXPECT_EQ(buy.size, currency::Currency<currency::CONT>(0.3));
    EXPECT_TRUE(wait_until([&] { return std::abs(exchange_a->account().position) < 1e-9; }, long_wait));
    EXPECT_EQ(dex->mints(), 1u);
    EXPECT_EQ(exchange_a->order_ids().size(), 2u);
    core->send_signal(SIGTERM);
    EXPECT_TRUE(exits_with(*core, 0));
}

}  // namespace
}  // namespace brisq::test

/*
 * Tests the RuveruduBalance module, which values the DEX wallet and position of B in USD and adds
 * A's equity to form a balance. It also keeps a minimum and a maximum of that balance, stored
 * until message 706 clears them. Each case sends wallet and position broadcasts through the
 * simulated link, cycles the module, and checks fields, payloads and the registry. Tokens it
 * cannot price make the totals NaN.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/client.hpp"
#include "algo/universal/ruverudu_balance.hpp"
#include "cloud/registry.hpp"
#include "tests/algo/universal/hh_modules.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::RuveruduBalance;
using ipn::adapters::Broadcast_PositionTokens;
using ipn::adapters::Broadcast_Wallets;

// m refers to the harness's balance module.
struct Balance : hh_modules {
    std::shared_ptr<RuveruduBalance>& m = balance;

    void wallet_b(script::AssetMap const& wallets) {
        // sync makes the broadcast reach the module before the next cycle.
        link->script().send<Broadcast_Wallets>(wallets);
        link->sync();
    }
    void position_b(double a0, double a1, double f0, double f1) {
        link->script().send<Broadcast_PositionTokens>({7, a0, a1, f0, f1});
        link->sync();
    }
};

TEST(RuveruduBalance, ValuesTheDexWalletAndPositionInUsd) {
    Balance t;
    t.wallet_b({{"USDC", 1000.0}, {"WETH", 0.5}});
    t.position_b(0.2, 300, 0.01, 5);
    t.a->equity_mark.set(1000.0);
    t.h.cycle(t.m);

    EXPECT_EQ(t.m->wallet_set_b->get(), R"([["USDC",1000.0,"1000.00"],["WETH",0.5,"1250.00"]])");
    EXPECT_EQ(t.m->wallet_usdc_usd->get().as_string(), "1000.00");
    EXPECT_EQ(t.m->wallet_weth_usd->get().as_string(), "1250.00");
    EXPECT_EQ(t.m->wallet_weth_ast->get().value(), 0.5);
    // Wallet 1000 + 1250 (0.5 WETH at 2500). Position 0.2 ETH (500) + 300, plus fees 0.01 ETH (25)
    // + 5, gives 830. Total: 3080.
    EXPECT_EQ(t.m->total_b->get().as_string(), "3080.00");
    EXPECT_EQ(t.m->total_a->get().as_string(), "1000.00");
    // A's equity mark of 1000 plus B's 3080.
    EXPECT_EQ(t.m->balance->get().as_string(), "4080.00");
    // A has no wallet, so its text is null.
    EXPECT_EQ(t.h.payloads(532), (std::vector<std::string>{"A" + US + "null", "B" + US + t.m->wallet_set_b->get()}));
    EXPECT_EQ(t.h.payloads(703), (std::vector<std::string>{"A" + US + "1000.00", "B" + US + "3080.00"}));

    // Not operative: no total B and no balance, whatever A holds.
    t.link->set_operative(false);
    t.h.cycle(t.m);
    EXPECT_TRUE(t.m->total_b->get().isNaN());
    EXPECT_TRUE(t.m->balance->get().isNaN());
}

TEST(RuveruduBalance, AnUnknownTokenOrAMissingOneGivesNaN) {
    Balance t;
    t.wallet_b({{"DAI", 3.0}, {"USDC", 10.0}});
    t.position_b(0, 0, 0, 0);
    t.h.cycle(t.m);
    // DAI has no price, so its USD text is nan and B's total is NaN. WETH is missing, so both of
    // its fields are NaN.
    EXPECT_EQ(t.m->wallet_set_b->get(), R"([["DAI",3.0,"nan"],["USDC",10.0,"10.00"]])");
    EXPECT_TRUE(t.m->total_b->get().isNaN());
    EXPECT_TRUE(t.m->wallet_weth_ast->get().isNaN());
    EXPECT_TRUE(t.m->wallet_weth_usd->get().isNaN());
    EXPECT_EQ(t.m->wallet_usdc_ast->get().value(), 10.0);

    // A name that is not UTF-8 does not stop the step.
    EXPECT_EQ(t.m->wallet_text({{std::string("W\xff"), 1.0}}), "[[\"W\xef\xbf\xbd\",1.0,\"nan\"]]");
    EXPECT_EQ(t.m->wallet_text({}), "null");
}

TEST(RuveruduBalance, LimitsMoveOneAtATimeAtCentPrecisionAndAreStoredUntilCleared) {
    Balance t;
    t.wallet_b({{"USDC", 4000.0}});
    t.position_b(0, 0, 0, 0);
    t.a->equity_mark.set(1000.0);
    t.h.cycle(t.m);
    // The first cycle sets only the maximum; the minimum follows in the second.
    EXPECT_EQ(t.m->balance_max->get().as_string(), "5000.00");
    EXPECT_TRUE(t.m->balance_min->get().isNaN());
    t.h.cycle(t.m);
    EXPECT_EQ(t.m->balance_min->get().as_string(), "5000.00");

    // 5000.004 is no new maximum; 4999.99 a new minimum.
    t.wallet_b({{"USDC", 4000.004}});
    t.h.cycle(t.m);
    t.wallet_b({{"USDC", 3999.99}});
    t.h.cycle(t.m);
    // 5000.004 is the same as 5000.00 in cents, so the maximum stays.
    EXPECT_EQ(t.m->balance_max->get().value(), 5000.0);
    EXPECT_EQ(t.m->balance_min->get().as_string(), "4999.99");
    EXPECT_EQ(registry::getDouble(RuveruduBalance::FIELD_BALANCE_MIN), 4999.99);

    t.h.clear_bus();
    t.h.send(706, "");
    EXPECT_TRUE(t.m->balance_max->get().isNaN());
    EXPECT_TRUE(t.m->balance_min->get().isNaN());
    // The clear announces MIN and then MAX, both nan.
    EXPECT_EQ(t.h.payloads(705), (std::vector<std::string>{"MIN" + US + "nan", "MAX" + US + "nan"}));
    t.h.cycle(t.m);
    // After a clear, the next cycle again fills only the maximum.
    EXPECT_EQ(t.m->balance_max->get().as_string(), "4999.99");
    EXPECT_TRUE(t.m->balance_min->get().isNaN());

    // On connect: balance, limits, totals and wallet texts; the token fields are never published.
    t.h.clear_bus();
    t.h.dashboard_connects();
    auto const types = t.h.types({702, 703, 705, 532});
    // 702 goes out once, 705 and 703 twice each, and 532 once per letter.
    EXPECT_EQ(types, (std::vector<int>{702, 705, 705, 703, 703, 532, 532}));
}

}  // namespace
}  // namespace brisq::test

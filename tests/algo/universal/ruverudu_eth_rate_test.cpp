#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/universal/ruverudu_eth_rate.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::RuveruduETHRate;

TEST(RuveruduETHRate, FollowsTheClientsAndPublishesOnlyChanges) {
    module_harness h;
    auto* a = h.offline_client(Letter::A);
    auto* b = h.offline_client(Letter::B);
    auto m = h.make<RuveruduETHRate>(a, b);
    h.start(m);

    // Nothing reported yet: the rates follow the clients' NaN defaults; the stable coin counts at par.
    h.cycle(m);
    EXPECT_TRUE(std::isnan(m->eth_rate->get()));
    EXPECT_TRUE(std::isnan(m->lot_size_a->get()));
    EXPECT_TRUE(m->base_fee_per_gas->get().isNaN());
    EXPECT_EQ(m->stable_coin_rate->get(), 1.0);

    a->index_price.set(2500.0);
    a->lot_size.set(0.01);
    b->base_fee_per_gas.set(0.000000012);
    b->index_price.set(9999.0);  // only client A's index price counts
    h.cycle(m, 3);
    EXPECT_EQ(m->eth_rate->get(), 2500.0);
    EXPECT_EQ(m->stable_coin_rate->get(), 1.0);
    EXPECT_EQ(h.payloads(704), std::vector<std::string>{"2500.00000000"});
    EXPECT_EQ(h.payloads(461), std::vector<std::string>{"A" + US + "0.01000000"});
    EXPECT_EQ(h.payloads(735), std::vector<std::string>{"0.00000001"});

    // A dashboard that connects gets the three published values at once, the stable rate never.
    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.types({704, 461, 735}), (std::vector<int>{704, 461, 735}));

    // A disconnected adapter's NaN is followed.
    a->index_price.reset();
    h.cycle(m);
    EXPECT_TRUE(std::isnan(m->eth_rate->get()));
}

}  // namespace
}  // namespace brisq::test

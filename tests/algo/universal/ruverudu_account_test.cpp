/*
 * Tests the RuveruduAccount module, which mirrors an adapter client's reported values into fields
 * named by the client's letter. Each case sets values on offline clients, then reads the module's
 * fields, the bus payloads, the orders placed or the journal. The Accounts helper makes one
 * started module per letter, A and B.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/client.hpp"
#include "algo/universal/ruverudu_account.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::RuveruduAccount;

// Two modules, each on its own offline client, started in the constructor.
struct Accounts {
    module_harness h;
    adapters::Client* a = h.offline_client(Letter::A);
    adapters::Client* b = h.offline_client(Letter::B);
    std::shared_ptr<RuveruduAccount> account_a = h.make<RuveruduAccount>(a);
    std::shared_ptr<RuveruduAccount> account_b = h.make<RuveruduAccount>(b);
    Accounts() {
        h.start(account_a);
        h.start(account_b);
    }
    // Number of orders the client holds.
    std::size_t orders(adapters::Client* c) { return c->orders()->size(); }
};

TEST(RuveruduAccount, MirrorsTheClientIntoLetteredFields) {
    Accounts t;
    EXPECT_TRUE(t.h.cloud->has_field("hh:cv:B"));
    EXPECT_TRUE(t.account_a->position->get().isNaN());

    t.a->position.set(-3.0);
    EXPECT_EQ(t.account_a->position->get().value(), -3.0);
    // The payload is the letter, the separator and the value with eight decimals.
    EXPECT_EQ(t.h.payloads(73), std::vector<std::string>{"A" + US + "-3.00000000"});

    // A wallet amount is taken by its number as USD: a change below a cent is none.
    t.b->wallet.set(2500.123456);
    EXPECT_EQ(t.account_b->wallet->get().value(), 2500.123456);
    t.b->wallet.set(2500.125);
    // 2500.123456 and 2500.125 both cut to 2500.12, so only the first set is published.
    EXPECT_EQ(t.h.payloads(519), std::vector<std::string>{"B" + US + "2500.12"});

    t.a->equity_mark.set(1234.5);
    t.a->lot_size.set(0.1);
    t.a->cv.set(10.0);
    EXPECT_EQ(t.account_a->eq_mark->get().value(), 1234.5);
    EXPECT_EQ(t.account_a->lot_size->get(), 0.1);
    EXPECT_EQ(t.account_a->cv->get().value(), 10.0);
    EXPECT_TRUE(t.account_b->eq_mark->get().isNaN());

    // A reset mirror (a disconnection) takes the field back to NaN.
    t.a->position.reset();
    EXPECT_TRUE(t.account_a->position->get().isNaN());

    // On connect: wallet, equity, position, lot size, contract value, per instance.
    t.h.clear_bus();
    t.h.dashboard_connects();
    // Two identical runs of five payloads, one run for each module.
    EXPECT_EQ(t.h.types({73, 519, 453, 461, 335}), (std::vector<int>{519, 453, 73, 461, 335, 519, 453, 73, 461, 335}));
}

TEST(RuveruduAccount, AReportBeforeRunIsTakenWhenTheModuleStarts) {
    module_harness h;
    auto* a = h.offline_client(Letter::A);
    a->equity_mark.set(77.0);
    auto m = h.make<RuveruduAccount>(a);
    h.start(m);
    // The module reads the value the client held before it started.
    EXPECT_EQ(m->eq_mark->get().value(), 77.0);
}

TEST(RuveruduAccount, AManualMarketOrderGoesOutOnceOnTheLetteredClient) {
    Accounts t;
    t.h.send(141, "2" + US + "B" + US + "0.5" + US + "3");
    // The order goes to the client named by the second item, B, and to no other.
    ASSERT_EQ(t.orders(t.b), 1u);
    EXPECT_EQ(t.orders(t.a), 0u);
    auto const order = t.b->orders()->front();
    EXPECT_EQ(order->side, OrderSide::SELL);
    EXPECT_EQ(order->type, OrderType::MARKET);
    EXPECT_EQ(order->size.value(), 0.5);
    EXPECT_FALSE(order->reduce_only);

    // Letters C and D name no HH adapter; a payload that does not read places nothing.
    t.h.send(141, "1" + US + "C" + US + "1" + US + "1");
    t.h.send(141, "1" + US + "A" + US + "lots" + US + "1");
    t.h.send(141, "1" + US + "A");
    t.h.send(141, "1");
    EXPECT_EQ(t.orders(t.a) + t.orders(t.b), 1u);
    // Of the four rejected sends, only two leave journal records.
    ASSERT_EQ(t.h.journal().size(), 2u);
    EXPECT_NE(t.h.journal()[1].message.find("Payload holds 2 items"), std::string::npos);
    EXPECT_EQ(t.h.journal()[0].type, JournalRecordType::ERROR);
}

}  // namespace
}  // namespace brisq::test

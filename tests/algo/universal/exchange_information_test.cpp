/*
 * Checks that ExchangeInformation mirrors a linked client's exchange code and account into its own
 * fields and broadcasts each with the client's letter. A code reported before start is taken at
 * start, and one reported after start is taken as it arrives. Both are resent when a dashboard
 * connects. Both fields are reset once the link stops being operative, which the test polls for
 * rather than checking at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/universal/exchange_information.hpp"
#include "tests/algo/universal/adapter_mirror_support.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::universal::ExchangeInformation;
using namespace ipn::adapters;
using strings = std::vector<std::string>;

TEST(ExchangeInformationModule, MirrorsExchangeAndAccountAndResendsThemInOrder) {
    module_harness h;
    auto& link = h.linked_client(Letter::D);
    auto m = h.make<ExchangeInformation>(link.client.get());
    link.set_operative(true);
    // Reported before the module starts: taken when it starts.
    link.script().send<Broadcast_ExchangeCode>(3);
    link.sync();
    h.start(m);
    link.script().send<Broadcast_ExchangeAccount>("main-01");
    link.sync();
    EXPECT_EQ(m->exchange_field->get(), Exchange::BYBIT);
    EXPECT_EQ(m->account_field->get(), "main-01");
    EXPECT_EQ(h.payloads(50), strings{lv("D", "3")});
    EXPECT_EQ(h.payloads(49), strings{lv("D", "main-01")});

    h.clear_bus();
    h.dashboard_connects();
    // The exchange code (type 50) must come before the account (type 49) on reconnect, even though
    // the account was received last.
    EXPECT_EQ(h.types({49, 50}), (std::vector<int>{50, 49}));

    link.set_operative(false);
    EXPECT_TRUE(wait_until([&] { return m->exchange_field->get() == Exchange::UNDEFINED; }));
    EXPECT_TRUE(wait_until([&] { return m->account_field->get().empty(); }));
}

}  // namespace
}  // namespace brisq::test

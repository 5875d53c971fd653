/*
 * Tests the Leverage and MarginRatio modules through the module harness. A linked adapter client's
 * scripted broadcasts land in the module's fields and are announced on the bus with the adapter
 * letter. Bus commands become Set_Leverage requests to the one adapter whose letter they name.
 * Each test makes the module on a linked client and starts it before driving it, and
 * dashboard_connects checks what the module resends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/universal/leverage.hpp"
#include "algo/universal/margin_ratio.hpp"
#include "cloud/registry.hpp"
#include "tests/algo/universal/adapter_mirror_support.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::universal::Leverage;
using algo::universal::MarginRatio;
using namespace ipn::adapters;
using strings = std::vector<std::string>;

TEST(LeverageModule, ReportsAreMirroredAndAnnouncedCutToWholeNumbers) {
    module_harness h;
    auto& link = h.linked_client(Letter::B);
    auto m = h.make<Leverage>(link.client.get());
    h.start(m);

    // Fields keep the exact reported values, but announcements drop the fraction toward zero: 12.5
    // becomes 12 and -2.9 becomes -2, where rounding would give -3.
    link.script().send<Broadcast_Leverage>(12.5);
    link.script().send<Broadcast_MaxLeverage>(-2.9);
    link.sync();
    EXPECT_EQ(m->leverage_field->get(), 12.5);
    EXPECT_EQ(m->max_leverage_field->get(), -2.9);
    EXPECT_EQ(h.payloads(119), strings{lv("B", "12")});
    EXPECT_EQ(h.payloads(281), strings{lv("B", "-2")});

    // No report (NaN) shows as 0.
    link.client->leverage.set(std::numeric_limits<double>::quiet_NaN());
    // A NaN set straight on the client mirror reaches the field unchanged, while the announcement
    // under 119 carries 0.
    EXPECT_TRUE(std::isnan(m->leverage_field->get()));
    EXPECT_EQ(h.payloads(119).back(), lv("B", "0"));

    h.clear_bus();
    h.dashboard_connects();
    // On connect, the module resends each of its three values once, in the order 119, 281, 359.
    EXPECT_EQ(h.types({119, 281, 359}), (std::vector<int>{119, 281, 359}));
}

TEST(LeverageModule, RequestsGoOnlyToTheAddressedAdapterAndChangeNothingUntilItReports) {
    module_harness h;
    // start_linked returns the adapter link first and the started module second, so a and b drive
    // scripts while la and lb are the modules.
    auto [a, la] = start_linked<Leverage>(h, Letter::A);
    auto [b, lb] = start_linked<Leverage>(h, Letter::B);

    h.send(120, lv("B", "5"));
    h.send(120, lv("D", "9"));  // no instance
    h.send(120, lv("A", "7"));
    EXPECT_EQ(b.script().expect<Set_Leverage>(), 5.0);
    EXPECT_EQ(a.script().expect<Set_Leverage>(), 7.0);
    EXPECT_EQ(b.script().sent<Set_Leverage>().size(), 1u);
    // The request alone changes nothing, because only a Broadcast_Leverage report updates the
    // field.
    EXPECT_EQ(lb->leverage_field->get(), 0.0);

    // Automatic leverage: stored, announced once, and a request on every command.
    h.send(360, lv("A", "1"));
    h.send(360, lv("A", "1"));
    h.send(360, lv("A", "0"));
    EXPECT_EQ(a.script().expect<Set_Leverage>(4), 1.0);
    auto const sent = a.script().sent<Set_Leverage>();
    // Each "1" sends 0.0 and the "0" sends 1.0, after the earlier 7.0, so every command produces a
    // request.
    EXPECT_EQ(sent, (std::vector<double>{7.0, 0.0, 0.0, 1.0}));
    // The repeated "1" adds no announcement: only changes are announced.
    EXPECT_EQ(h.payloads(359), (strings{lv("A", "1"), lv("A", "0")}));
    EXPECT_FALSE(la->auto_leverage_field->get());
    EXPECT_FALSE(lb->auto_leverage_field->get());

    h.send(360, lv("A", "1"));
    // The flag is persisted in the registry under the field name plus the adapter letter.
    EXPECT_TRUE(registry::getBool(Leverage::FIELD_AUTO_LEVERAGE + "A"));
    EXPECT_TRUE(b.script().sent<Set_Leverage>().size() == 1u);
}

TEST(MarginRatioModule, ReportOfItsAdapterIsStoredAndAnnouncedWithItsLetter) {
    module_harness h;
    auto& link = h.linked_client(Letter::C);
    auto m = h.make<MarginRatio>(link.client.get());
    // The mr:C field exists once the module is made, before it is started.
    EXPECT_TRUE(h.cloud->has_field("mr:C"));
    h.start(m);
    link.script().send<Broadcast_MarginRatio>(0.25);
    link.sync();
    EXPECT_EQ(m->margin_ratio_field->get(), 0.25);
    // Margin ratio is announced with eight decimals, unlike leverage's whole numbers.
    EXPECT_EQ(h.payloads(63), strings{lv("C", "0.25000000")});
    h.dashboard_connects();
    // The connect resends the stored value, making a second payload.
    EXPECT_EQ(h.payloads(63).size(), 2u);
}

}  // namespace
}  // namespace brisq::test

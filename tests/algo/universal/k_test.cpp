/*
 * Tests module K. Commands 85 and 764 set k and the maximum position, and each real change is
 * stored in the registry and announced on 84 or 763. A dashboard connection resends both values,
 * and a restart reloads them without announcing anything.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/universal/k.hpp"
#include "cloud/registry.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::universal::K;
using strings = std::vector<std::string>;

TEST(KModule, CommandsSetStoreAndAnnounceOnlyRealChanges) {
    module_harness h;
    auto k = h.make<K>();
    h.start(k);
    // Defaults before any command: k is 1000 and the maximum position is 0.
    EXPECT_EQ(k->k_field->get(), 1000);
    EXPECT_EQ(static_cast<double>(k->max_position_field->get()), 0.0);

    h.send(85, "2000");
    // A repeat of the current value is no change, so 2000 is announced once.
    h.send(85, "2000");
    h.send(85, "0");   // unchecked: 0 and negative values are taken like any other
    h.send(85, "-5");
    EXPECT_EQ(h.payloads(84), (strings{"2000", "0", "-5"}));
    EXPECT_EQ(registry::getInt(K::FIELD_K), -5);

    h.send(764, "1500.25");
    h.send(764, "1500.259");  // the same amount at the cent
    h.send(764, "1500.26");
    // Three sends give two announcements, because the middle value counts as no change; the stored
    // value ends at 1500.26.
    EXPECT_EQ(h.payloads(763), (strings{"1500.25", "1500.26"}));
    EXPECT_DOUBLE_EQ(registry::getDouble(K::FIELD_MAX_POSITION), 1500.26);

    // A payload that is no number changes nothing.
    h.send(85, "many");
    h.send(764, "");
    EXPECT_EQ(k->k_field->get(), -5);
    EXPECT_DOUBLE_EQ(static_cast<double>(k->max_position_field->get()), 1500.26);
}

TEST(KModule, DashboardConnectResendsBothAndARestartKeepsThem) {
    module_harness h;
    auto k = h.make<K>();
    h.start(k);
    h.send(85, "250");
    h.send(764, "99.5");
    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.types({84, 763}), (std::vector<int>{84, 763}));
    EXPECT_EQ(h.payloads(84), strings{"250"});
    // The maximum position is announced with two decimals, so 99.5 reads "99.50".
    EXPECT_EQ(h.payloads(763), strings{"99.50"});

    // The old module is dropped before the restart; the new one loads 250 and 99.5 from what was
    // stored.
    k.reset();
    h.restart();
    h.clear_bus();
    auto again = h.make<K>();
    EXPECT_EQ(again->k_field->get(), 250);
    EXPECT_DOUBLE_EQ(static_cast<double>(again->max_position_field->get()), 99.5);
    EXPECT_TRUE(h.bus().empty());  // loading announces nothing
}

}  // namespace
}  // namespace brisq::test

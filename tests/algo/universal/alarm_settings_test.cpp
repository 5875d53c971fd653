/*
 * Drives the alarm settings module through the harness. Each of four set commands must broadcast
 * its payload on its paired type, store it in the registry and update its typed field. A command
 * carrying the current value only restamps the field. A dashboard connection resends the four
 * broadcasts in order, and a module built after a restart reads the stored values back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "algo/universal/alarm_settings.hpp"
#include "cloud/registry.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::universal::AlarmSettings;
using std::chrono::seconds;
using strings = std::vector<std::string>;

TEST(AlarmSettingsModule, EachCommandSetsItsFieldAsItComes) {
    module_harness h;
    auto m = h.make<AlarmSettings>();
    h.start(m);

    struct row {
        int set_mt, broadcast_mt;
        std::string key;
        std::string payload;
    };
    // Negative values are taken unchecked, like any other.
    for (auto const& r : std::vector<row>{{629, 628, AlarmSettings::FIELD_FLAG_HYSTERESIS, "-15"},
                                          {737, 736, AlarmSettings::FIELD_REPEAT_INTERVAL, "300"},
                                          {739, 738, AlarmSettings::FIELD_OTD_THRESHOLD, "-1"},
                                          {750, 749, AlarmSettings::FIELD_OTD_DELAY, "45"}}) {
        SCOPED_TRACE(r.key);
        h.send(r.set_mt, r.payload);
        EXPECT_EQ(h.payloads(r.broadcast_mt), strings{r.payload});
        // Flag hysteresis is stored as an int and the three durations as unsigned long long. Going
        // through int64 recovers a negative, so -1 stored as 2^64 - 1 compares back as -1.
        EXPECT_EQ(r.key == AlarmSettings::FIELD_FLAG_HYSTERESIS
                      ? registry::getInt(r.key)
                      : static_cast<int>(static_cast<std::int64_t>(registry::getUnsignedLongLong(r.key))),
                  std::stoi(r.payload));
    }
    EXPECT_EQ(m->flag_hysteresis_field->get(), -15);
    EXPECT_EQ(m->repeat_interval_field->get(), seconds{300});
    EXPECT_EQ(m->otd_threshold_field->get(), seconds{-1});
    EXPECT_EQ(m->otd_delay_field->get(), seconds{45});
}

TEST(AlarmSettingsModule, TheCurrentValueOnlyStampsTheField) {
    module_harness h;
    auto m = h.make<AlarmSettings>();
    h.start(m);
    auto const before = m->repeat_interval_field->update_tp();
    h.clock.advance(seconds{7});
    // Repeat interval still holds its starting 0, so this command changes nothing but the update
    // time, seven seconds later.
    h.send(737, "0");
    EXPECT_EQ(m->repeat_interval_field->update_tp(), before + seconds{7});
    EXPECT_TRUE(h.payloads(736).empty());
    EXPECT_FALSE(registry::contains(AlarmSettings::FIELD_REPEAT_INTERVAL));
}

TEST(AlarmSettingsModule, DashboardConnectSendsTheFourInOrderAndARestartKeepsThem) {
    module_harness h;
    auto m = h.make<AlarmSettings>();
    h.start(m);
    h.send(629, "5");
    h.send(750, "30");
    h.clear_bus();
    h.dashboard_connects();
    // Of all the types sent on connect, the four broadcasts must appear in exactly this order.
    EXPECT_EQ(h.types({628, 736, 738, 749}), (std::vector<int>{628, 736, 738, 749}));
    EXPECT_EQ(h.payloads(628), strings{"5"});
    EXPECT_EQ(h.payloads(749), strings{"30"});

    m.reset();
    h.restart();
    auto again = h.make<AlarmSettings>();
    EXPECT_EQ(again->flag_hysteresis_field->get(), 5);
    EXPECT_EQ(again->otd_delay_field->get(), seconds{30});
    // It was never set before the restart, so it comes back at 0.
    EXPECT_EQ(again->repeat_interval_field->get(), seconds{0});
    // Readers look the fields up by key with these types.
    EXPECT_EQ(h.cloud->get_field<seconds>(AlarmSettings::FIELD_OTD_DELAY), again->otd_delay_field);
    EXPECT_EQ(h.cloud->get_field<int>(AlarmSettings::FIELD_FLAG_HYSTERESIS), again->flag_hysteresis_field);
}

}  // namespace
}  // namespace brisq::test

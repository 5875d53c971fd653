/*
 * Checks that the moving-settings module mirrors one adapter's moving flag and method into fields,
 * resends them on a dashboard connection and clears them when the link stops being operative. It
 * also checks that set requests of types 118 and 116 go only to the adapter whose letter they
 * name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/universal/moving_settings.hpp"
#include "tests/algo/universal/adapter_mirror_support.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::universal::MovingSettings;
using namespace ipn::adapters;
using strings = std::vector<std::string>;

TEST(MovingSettingsModule, FollowsTheAdapterAndFallsToFalseAndZeroOnDisconnect) {
    module_harness h;
    auto& link = h.linked_client(Letter::B);
    auto m = h.make<MovingSettings>(link.client.get());
    h.start(m);
    EXPECT_FALSE(m->moving_enabled_field->get());
    EXPECT_EQ(m->moving_method_field->get(), MovingMethod::MAKER);

    link.set_operative(true);
    link.script().send<Broadcast_MovingEnabled>(true);
    link.script().send<Broadcast_MovingMethod>(2);
    link.sync();
    EXPECT_TRUE(m->moving_enabled_field->get());
    EXPECT_EQ(h.payloads(117), strings{lv("B", "1")});
    EXPECT_EQ(h.payloads(115), strings{lv("B", "2")});

    h.clear_bus();
    h.dashboard_connects();
    // The connection resends 117 before 115.
    EXPECT_EQ(h.types({115, 117}), (std::vector<int>{117, 115}));

    link.set_operative(false);
    // The fields are cleared off the test thread, so the test polls until the change shows.
    EXPECT_TRUE(wait_until([&] { return m->moving_method_field->get() == MovingMethod::UNDEFINED; }));
    EXPECT_FALSE(m->moving_enabled_field->get());
}

TEST(MovingSettingsModule, RequestsReachOnlyTheAddressedAdapterUncheckedAndLeaveTheFields) {
    module_harness h;
    auto [a, ma] = start_linked<MovingSettings>(h, Letter::A);
    auto [b, mb] = start_linked<MovingSettings>(h, Letter::B);

    h.send(118, lv("B", "1"));
    h.send(116, lv("B", "x"));  // refused: nothing is sent, the pipe goes on
    h.send(116, lv("B", "7"));
    h.send(116, lv("A", "2"));
    EXPECT_TRUE(b.script().expect<Set_MovingEnabled>());
    EXPECT_EQ(b.script().expect<Set_MovingMethod>(), 7);
    EXPECT_EQ(a.script().expect<Set_MovingMethod>(), 2);
    EXPECT_TRUE(a.script().sent<Set_MovingEnabled>().empty());
    EXPECT_EQ(b.script().sent<Set_MovingMethod>().size(), 1u);
    // Requests are only forwarded: the field still reads false, and nothing goes out on 117 until
    // the adapter itself broadcasts.
    EXPECT_FALSE(mb->moving_enabled_field->get());
    EXPECT_TRUE(h.payloads(117).empty());
}

}  // namespace
}  // namespace brisq::test

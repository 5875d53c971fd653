#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "algo/universal/forced_vertical.hpp"
#include "cloud/registry.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::universal::ForcedVertical;
using USD = currency::Currency<currency::USD>;
using std::chrono::seconds;
using strings = std::vector<std::string>;

std::shared_ptr<ForcedVertical> make_fv(module_harness& h) {
    return h.make<ForcedVertical>(nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(ForcedVertical, TheMaxBlockTravelsAsWholeDollars) {
    module_harness h;
    auto m = make_fv(h);
    h.start(m);
    h.send(378, "2500");
    EXPECT_EQ(m->max_block_field->get(), USD(2500.0));
    EXPECT_EQ(h.payloads(377), strings{"2500"});
    m->max_block_field->set(USD(1500.75));
    m->max_block_field->set(USD(-1500.75));
    EXPECT_EQ(h.payloads(377), (strings{"2500", "1500", "-1500"}));

    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.types({278, 280, 377}), (std::vector<int>{278, 280, 377}));
    EXPECT_EQ(h.payloads(280), strings{"-1"});

    m.reset();
    h.restart();
    auto again = make_fv(h);
    EXPECT_EQ(again->max_block_field->get(), USD(-1500.75));
    EXPECT_EQ(again->state.load(), ForcedVertical::STATE_WAITING);
    EXPECT_EQ(again->timer_field->get(), seconds(-1));
}

TEST(ForcedVertical, ANewDelayMovesTheDeadlineOnlyWhileTheDelayRuns) {
    module_harness h;
    auto m = make_fv(h);
    h.start(m);
    auto const built = m->deadline.load();
    EXPECT_EQ(built, clock::now());

    h.clock.advance(seconds(10));
    h.send(279, "20");  // waiting: the deadline stays
    EXPECT_EQ(m->deadline.load(), built);
    EXPECT_EQ(h.payloads(278), strings{"20"});
    EXPECT_EQ(registry::getUnsignedLongLong(ForcedVertical::FIELD_FV_DELAY), 20u);

    m->state = ForcedVertical::STATE_DELAY;
    h.send(279, "5");
    EXPECT_EQ(m->deadline.load(), clock::now() + seconds(5));
    // The same value again restarts the delay, and announces nothing.
    h.clock.advance(seconds(3));
    h.send(279, "5");
    EXPECT_EQ(m->deadline.load(), clock::now() + seconds(5));
    EXPECT_EQ(h.payloads(278), (strings{"20", "5"}));
}

}  // namespace
}  // namespace brisq::test

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "algo/universal/reduce_position.hpp"
#include "cloud/registry.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::universal::ReducePosition;
using std::chrono::seconds;
using strings = std::vector<std::string>;

std::shared_ptr<ReducePosition> make_reduce(module_harness& h) {
    return h.make<ReducePosition>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void start_reduce(module_harness& h, std::shared_ptr<ReducePosition> const& m) {
    h.start(m, h.cloud->register_field<double>("ld::value::A", 0.0, false, nullptr, nullptr),
            h.cloud->register_field<currency::Currency<currency::PTS>>("ld::aps::A", 0.0, false, nullptr, nullptr));
}

TEST(ReducePosition, CommandsSetTheSettingsAndARestartKeepsThemWithTheCounters) {
    module_harness h;
    auto m = make_reduce(h);
    start_reduce(h, m);
    EXPECT_EQ(m->timer_field->get(), seconds(-1));
    EXPECT_LT(m->deadline, clock::now());  // in the past until the procedure arms it

    h.send(295, "2500.5");
    h.send(297, "3");
    h.send(299, "-4");  // taken as it comes
    h.send(293, "45");
    EXPECT_EQ(h.payloads(294), strings{"2500.50"});
    EXPECT_EQ(h.payloads(296), strings{"3"});
    EXPECT_EQ(h.payloads(298), strings{"-4"});
    EXPECT_EQ(h.payloads(292), strings{"45"});
    m->attempts_field->set(2);
    m->total_field->set(5);

    m.reset();
    h.restart();
    auto again = make_reduce(h);
    EXPECT_EQ(again->block_field->get(), currency::Currency<currency::USD>(2500.5));
    EXPECT_EQ(again->attempts_max_field->get(), 3);
    EXPECT_EQ(again->total_max_field->get(), -4);
    EXPECT_EQ(again->delay_field->get(), seconds(45));
    EXPECT_EQ(again->attempts_field->get(), 2);
    EXPECT_EQ(again->total_field->get(), 5);
    EXPECT_EQ(again->timer_field->get(), seconds(-1));
}

TEST(ReducePosition, ResetZeroesTheCountersOnlyAndConnectResendsAllInOrder) {
    module_harness h;
    auto m = make_reduce(h);
    start_reduce(h, m);
    h.send(297, "3");
    h.send(299, "4");
    m->total_field->set(5);
    h.clear_bus();
    h.send(302, "");
    EXPECT_EQ(m->attempts_field->get(), 0);
    EXPECT_EQ(m->total_field->get(), 0);
    EXPECT_EQ(m->attempts_max_field->get(), 3);
    EXPECT_EQ(m->total_max_field->get(), 4);
    // Only the counter that changed is announced.
    EXPECT_EQ(h.types({300, 301}), (std::vector<int>{301}));

    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.types({291, 292, 294, 296, 298, 300, 301}), (std::vector<int>{294, 291, 296, 298, 300, 301, 292}));
}

}  // namespace
}  // namespace brisq::test

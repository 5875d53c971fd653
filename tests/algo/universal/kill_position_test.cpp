#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "algo/universal/kill_position.hpp"
#include "cloud/registry.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::universal::KillPosition;
using std::chrono::seconds;
using strings = std::vector<std::string>;

TEST(KillPosition, CountersStartAtZeroAfterARestartWhileTheSettingsStay) {
    module_harness h;
    h.cloud->register_field<OperatingMode>("operating_mode", OperatingMode::AUTOMATIC, false, nullptr, nullptr);
    auto m = h.make<KillPosition>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(m->needed_fields(), strings{"operating_mode"});
    h.start(m, h.cloud->register_field<double>("ld::value::A", 0.0, false, nullptr, nullptr),
            h.cloud->register_field<currency::Currency<currency::PTS>>("ld::aps::A", 0.0, false, nullptr, nullptr),
            h.cloud->register_field<currency::Currency<currency::USD>>("nt:val:AB", 0.0, false, nullptr, nullptr));
    EXPECT_EQ(m->operating_mode, h.cloud->get_field<OperatingMode>("operating_mode"));

    h.send(386, "2");
    h.send(388, "7");
    h.send(381, "30");
    m->attempts_field->set(1);
    m->total_field->set(6);
    h.clear_bus();
    h.send(391, "");
    EXPECT_EQ(h.types({389, 390}), (std::vector<int>{389, 390}));
    EXPECT_EQ(m->attempts_max_field->get(), 2);
    EXPECT_EQ(m->total_max_field->get(), 7);
    m->attempts_field->set(1);
    m->total_field->set(6);
    EXPECT_FALSE(registry::contains(KillPosition::FIELD_ATTEMPTS));

    m.reset();
    h.restart();
    auto again = h.make<KillPosition>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(again->attempts_field->get(), 0);
    EXPECT_EQ(again->total_field->get(), 0);
    EXPECT_EQ(again->attempts_max_field->get(), 2);
    EXPECT_EQ(again->total_max_field->get(), 7);
    EXPECT_EQ(again->delay_field->get(), seconds(30));
    EXPECT_EQ(again->timer_field->get(), seconds(-1));
}

}  // namespace
}  // namespace brisq::test

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "algo/universal/adjust_position_c.hpp"
#include "cloud/registry.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::universal::AdjustPositionC;
using USD = currency::Currency<currency::USD>;
using std::chrono::seconds;
using strings = std::vector<std::string>;

// The module on client C with the siblings' fields its run() looks up.
struct adjust_c_rig {
    module_harness h;
    adapters::Client* client = h.offline_client(Letter::C);
    std::shared_ptr<AdjustPositionC> m;

    adjust_c_rig() {
        h.cloud->register_field<OperatingMode>("operating_mode", OperatingMode::AUTOMATIC, false, nullptr, nullptr);
        h.cloud->register_field<USD>("nt:val:C", 0.0, false, nullptr, nullptr);
        h.cloud->register_field<std::string>("nt:journal_formula:C", "", false, nullptr, nullptr);
        h.cloud->register_field<USD>("positions:cv:C", 1.0, false, nullptr, nullptr);
        m = h.make<AdjustPositionC>(nullptr, client, nullptr);
        h.start(m, h.cloud->register_field<LDState>("ld::state::C", LDState{}, false, nullptr, nullptr));
    }
};

TEST(AdjustPositionC, TakesWhatItLooksUpByKey) {
    adjust_c_rig r;
    EXPECT_EQ(r.m->needed_fields(),
              (strings{"operating_mode", "nt:val:C", "nt:journal_formula:C", "positions:cv:C"}));
    EXPECT_EQ(r.m->contract_value_c, r.h.cloud->get_field<USD>("positions:cv:C"));
    EXPECT_EQ(r.m->nt_formula_c, r.h.cloud->get_field<std::string>("nt:journal_formula:C"));
    EXPECT_EQ(r.m->timer_field->get(), seconds(-1));
    EXPECT_EQ(r.m->order_type_field->get(), OrderType::MARKET);
    EXPECT_EQ(r.m->state, 0);
}

TEST(AdjustPositionC, EachCommandSetsItsFieldAndARestartKeepsThem) {
    adjust_c_rig r;
    auto& h = r.h;
    // The value it already has: no announcement, no write.
    h.send(645, "0");
    EXPECT_TRUE(h.payloads(644).empty());
    EXPECT_FALSE(registry::contains(AdjustPositionC::FIELD_MIN_NT));
    struct row {
        int set_mt, broadcast_mt;
        std::string payload, announced;
    };
    for (auto const& c : std::vector<row>{{645, 644, "10", "10.00"},
                                          {647, 646, "-5.5", "-5.50"},  // taken as it comes
                                          {633, 632, "45", "45"},
                                          {649, 648, "9", "9"},
                                          {638, 637, "2", "2"},
                                          {641, 640, "3", "3"},
                                          {635, 634, "250", "250.00"}}) {
        SCOPED_TRACE(c.set_mt);
        h.send(c.set_mt, c.payload);
        EXPECT_EQ(h.payloads(c.broadcast_mt), strings{c.announced});
    }
    h.send(645, "12");

    r.m->attempts_field->set(1);
    r.m->succeed_field->set(4);
    r.m->verbose_status_field->set("waiting");
    r.m.reset();
    h.restart();
    auto again = h.make<AdjustPositionC>(nullptr, r.client, nullptr);
    EXPECT_EQ(again->min_nt_field->get(), USD(12.0));
    EXPECT_EQ(again->max_nt_field->get(), USD(-5.5));
    EXPECT_EQ(again->delay_field->get(), seconds(45));
    EXPECT_EQ(static_cast<int>(again->order_type_field->get()), 9);
    EXPECT_EQ(again->attempts_limit_field->get(), 2);
    EXPECT_EQ(again->total_limit_field->get(), 3);
    EXPECT_EQ(again->max_block_field->get(), USD(250.0));
    EXPECT_EQ(again->attempts_field->get(), 1);
    EXPECT_EQ(again->succeed_field->get(), 4);
    EXPECT_EQ(again->verbose_status_field->get(), "");
    EXPECT_EQ(again->timer_field->get(), seconds(-1));
}

TEST(AdjustPositionC, ResetZeroesTheCountersAndConnectResendsAllInItsOrder) {
    adjust_c_rig r;
    auto& h = r.h;
    h.send(638, "2");
    h.send(641, "3");
    r.m->attempts_field->set(1);
    r.m->failed_field->set(2);
    h.clear_bus();
    h.send(650, "");
    EXPECT_EQ(h.types({636, 639, 642, 643}), (std::vector<int>{636, 643}));
    EXPECT_EQ(r.m->attempts_limit_field->get(), 2);
    EXPECT_EQ(r.m->total_limit_field->get(), 3);

    h.clear_bus();
    h.dashboard_connects();
    std::vector<int> const order{644, 646, 632, 648, 636, 637, 639, 640, 642, 643, 634, 651, 652};
    EXPECT_EQ(h.types(order), order);
}

}  // namespace
}  // namespace brisq::test

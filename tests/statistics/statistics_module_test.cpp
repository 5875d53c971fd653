// The statistics store as a module: its settings, the dashboard-connect re-send, the
// funding-rate request interval pushed to the adapters.

#include <gtest/gtest.h>

#include "messaging/events.hpp"
#include "tests/statistics/statistics_rig.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {
namespace {

namespace m = messaging;

TEST(StatisticsModule, SettingsAreSetStoredAndAnnounced) {
    stats_rig r;
    r.h.send(m::ev_set_iteration_block::MT, "2500");
    r.h.send(m::ev_set_stats_snapshot_period::MT, "15");
    r.h.send(m::ev_set_affordable_divergence::MT, "0.5");
    r.h.send(m::ev_set_stats_agg_fundings_quantity::MT, m::ev_broadcast_stats_agg_fundings_quantity("B", 3).payload());
    // Only "A", "B" and "C" name a quantity.
    r.h.send(m::ev_set_stats_agg_fundings_quantity::MT, m::ev_broadcast_stats_agg_fundings_quantity("a", 4).payload());
    r.h.send(m::ev_set_stats_agg_fundings_quantity::MT, m::ev_broadcast_stats_agg_fundings_quantity("D", 5).payload());
    EXPECT_EQ(r.s->iteration_block->get().value(), 2500.0);
    EXPECT_EQ(r.s->snapshot_period->get(), std::chrono::seconds(15));
    EXPECT_EQ(r.s->affordable_divergence->get().value(), 0.5);
    EXPECT_EQ(r.s->agg_funding_quantity_a->get(), 0);
    EXPECT_EQ(r.s->agg_funding_quantity_b->get(), 3);
    EXPECT_EQ(r.s->agg_funding_quantity_c->get(), 0);
    EXPECT_EQ(r.h.payloads(538).size(), 1u);

    // A new booking copies the divergence into its leg.
    r.filled("AAAAAAA1", Letter::A, OrderSide::BUY, 1, 100);
    EXPECT_EQ(r.s->horizontals_list()[0]->_affordable_div.value(), 0.5);

    r.restart();
    EXPECT_EQ(r.s->iteration_block->get().value(), 2500.0);
    EXPECT_EQ(r.s->snapshot_period->get(), std::chrono::seconds(15));
    EXPECT_EQ(r.s->agg_funding_quantity_b->get(), 3);
    EXPECT_EQ(r.s->affordable_divergence->get().value(), 0.5);
}

TEST(StatisticsModule, AConnectingDashboardGetsTheSevenSettingsThenTheSixLists) {
    stats_rig r;
    r.h.clear_bus();
    r.h.dashboard_connects();
    EXPECT_EQ(r.h.types({242, 512, 514, 538, 541, 245, 244, 246, 540, 248, 534}),
              (std::vector<int>{242, 512, 514, 538, 538, 538, 541, 245, 244, 246, 540, 248, 534}));
    EXPECT_EQ(r.h.payloads(245), std::vector<std::string>{"[]"});
    EXPECT_EQ(r.h.payloads(540), std::vector<std::string>{""});
    EXPECT_EQ(r.h.payloads(534), std::vector<std::string>{""});
    EXPECT_EQ(r.h.payloads(248), std::vector<std::string>{"[]"});
}

TEST(StatisticsModule, TheFundingRequestIntervalReachesEveryAdapter) {
    stats_rig r(false);
    adapter_link link(Letter::A);
    r.a = link.client.get();
    r.start();
    // Each time a link becomes ready, with the value of that moment.
    r.s->fr_req_interval->set(std::chrono::seconds(120));
    link.start();
    EXPECT_TRUE(wait_until([&] { return r.a->get_fundings_request_interval() == std::chrono::seconds(120); }));

    r.h.send(m::ev_set_stats_fr_req_interval::MT, "90");
    EXPECT_EQ(r.a->get_fundings_request_interval(), std::chrono::seconds(90));
    EXPECT_EQ(r.b->get_fundings_request_interval(), std::chrono::seconds(90));
    // The same value again still reaches them.
    r.b->set_fundings_request_interval(std::chrono::seconds(1));
    r.h.send(m::ev_set_stats_fr_req_interval::MT, "90");
    EXPECT_EQ(r.b->get_fundings_request_interval(), std::chrono::seconds(90));
    r.s.reset();  // its hooks go before the client does
}

}  // namespace
}  // namespace brisq::test

// Fundings and their aggregates on a real SQLite file, reported by clients linked to simulated
// adapters (a funding needs the client's instrument, ticker and exchange).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/commons.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"
#include "statistics/fundings_dataset.hpp"
#include "tests/statistics/statistics_rig.hpp"

namespace brisq::test {
namespace {

namespace m = messaging;
using namespace std::chrono;
using statistics::AggFundingState;
using time_point = system_clock::time_point;

std::string const US = "\x1F";

time_point at(int n) { return settlement(n); }
std::int64_t second_of(time_point t) { return duration_cast<seconds>(t.time_since_epoch()).count(); }

// Positions and rates the store looks up for a funding's second.
void snapshot(time_point t, double cont_a, double cont_b, double rate_ab = 40000.0, double rate_c = 2000.0,
              double cont_c = 0.0) {
    database::db::exec("INSERT INTO " + Statistics::SNAPSHOTS_TABLE_NAME + " VALUES (" +
                       std::to_string(second_of(t)) + ", " + std::to_string(rate_ab) + ", " + std::to_string(rate_c) +
                       ", " + std::to_string(cont_a) + ", 1.0, " + std::to_string(cont_b) + ", 2.0, " +
                       std::to_string(cont_c) + ", 3.0);");
}

// A store whose clients A and B are linked to simulated adapters that have reported their
// instrument (of the contract types given), ticker and exchange.
struct funding_rig {
    explicit funding_rig(ContractType type_a = ContractType::LINEAR, ContractType type_b = ContractType::LINEAR)
        : r(false) {
        la = &r.h.linked_client(Letter::A);
        lb = &r.h.linked_client(Letter::B);
        link_instrument(*la, "XBTUSD", type_a, Exchange::BITMEX);
        link_instrument(*lb, "BTC-USDT-SWAP", type_b, Exchange::OKX);
        r.a = la->client.get();
        r.b = lb->client.get();
        r.start();
    }

    std::shared_ptr<statistics::Funding> fund(adapters::Client* c, int n, double rate, double cost) {
        return r.s->on_funding(c, at(n), PERCENT(rate), ASSET(cost));
    }
    std::vector<std::shared_ptr<statistics::AggFunding>> aggregates() { return r.s->agg_fundings_list(); }
    void quantities(int a, int b, int c) {
        r.s->agg_funding_quantity_a->set(a);
        r.s->agg_funding_quantity_b->set(b);
        r.s->agg_funding_quantity_c->set(c);
    }
    // A dashboard client's fundings dataset, made by its filter request.
    void dataset(std::string const& key) { r.h.send(m::mt{548}, "[]", key); }
    std::vector<std::string> journal_after_flush() {
        journal::flush_queue();
        return r.h.journal_texts();
    }

    stats_rig r;
    adapter_link* la = nullptr;
    adapter_link* lb = nullptr;
};

TEST(StatisticsFundings, OneRecordPerLetterTickerAndTimeUpdatedByALaterReport) {
    funding_rig f;
    f.dataset("dash");
    snapshot(at(0), 2.0, -3.0);
    auto const first = f.fund(f.r.a, 0, 0.01, 0.5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->_no, 1);
    EXPECT_EQ(first->ticker(), "XBTUSD");
    EXPECT_EQ(first->_exchange, Exchange::BITMEX);
    EXPECT_EQ(first->_timestamp, f.r.h.clock.system_now());
    // Saved by the accessor's release, announced to the client's dataset.
    EXPECT_EQ(row_count(Statistics::FUNDINGS_TABLE_NAME), 1);
    f.r.h.settle();
    EXPECT_EQ(f.r.h.payloads(547).back(), "dash" + US + "1");

    auto const again = f.fund(f.r.a, 0, 0.02, 0.7);
    EXPECT_EQ(again, first);
    EXPECT_EQ(f.r.s->fundings_list().size(), 1u);
    EXPECT_EQ(first->_no, 1);
    EXPECT_DOUBLE_EQ(first->funding_rate_src().value(), 0.02);
    EXPECT_DOUBLE_EQ(first->funding_cost_ast().value(), 0.7);
    EXPECT_EQ(column_of("SELECT funding_cost_ast FROM " + Statistics::FUNDINGS_TABLE_NAME + ";"),
              std::vector<std::string>{"0.7"});

    // Same time, other letter: a record of its own with the next number.
    auto const b = f.fund(f.r.b, 0, 0.01, 0.5);
    EXPECT_NE(b, first);
    EXPECT_EQ(b->_no, 2);
    EXPECT_EQ(f.r.s->fundings_list().size(), 2u);
    EXPECT_EQ(f.r.h.payloads(547).back(), "dash" + US + "2");

    // The journal line of each report, with the funding's id as routine id.
    auto const texts = f.journal_after_flush();
    std::string const line = "Adapter " + journal::decorate_symbol("A") + " reporting funding " +
                             journal::decorate_entity("Funding ID", first->id().as_string()) + " with " +
                             journal::decorate_entity("Rate", PERCENT(0.01).as_string(true)) + " and " +
                             journal::decorate_entity("Cost", ASSET(0.5).as_string(true)) + " on " +
                             journal::decorate_entity("Timestamp", commons::time_point_to_str(at(0)));
    EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end());
}

TEST(StatisticsFundings, TheTotalCostFollowsEveryReportAndRemoval) {
    funding_rig f;
    auto total = [&](Letter l, time_point since = time_point{}) {
        return f.r.s->get_total_funding_cost_usd(l, since).value();
    };
    f.fund(f.r.a, 0, 0.01, 0.5);
    f.fund(f.r.b, 0, 0.01, 0.25);
    EXPECT_EQ(total(Letter::A), 0.5);
    EXPECT_EQ(total(Letter::UNDEFINED), 0.75);
    f.fund(f.r.a, 0, 0.01, 0.7);  // the same funding, a new cost
    f.fund(f.r.a, 1, 0.01, 0.1);
    EXPECT_EQ(total(Letter::A), 0.7 + 0.1);
    EXPECT_EQ(total(Letter::A, at(1)), 0.1);
    auto const id = f.r.s->fundings_list().back()->id().as_string();
    f.r.h.send(m::ev_stats_remove_funding::MT, id);
    EXPECT_EQ(total(Letter::A), 0.7);
}

TEST(StatisticsFundings, PositionRateAndUsdCostComeFromTheNearestSnapshot) {
    funding_rig f(ContractType::INVERSE, ContractType::LINEAR);
    snapshot(at(1), 2.0, -3.0, 40000.0);
    snapshot(at(1) + seconds(5), -9.0, 9.0, 1.0);  // later: not used for at(1)
    snapshot(at(2) - hours(1), 0.0, 1.0, 30000.0);
    // at(1): the snapshot of that very second; long A pays, short B earns.
    auto const a1 = f.fund(f.r.a, 1, 0.01, 0.002);
    EXPECT_DOUBLE_EQ(a1->position_cont().value(), 2.0);
    EXPECT_DOUBLE_EQ(a1->usd_rate(), 40000.0);
    EXPECT_DOUBLE_EQ(a1->funding_cost_usd().value(), 80.0);
    EXPECT_DOUBLE_EQ(a1->funding_rate_prf().value(), -0.01);
    auto const b1 = f.fund(f.r.b, 1, 0.01, 3.0);
    EXPECT_DOUBLE_EQ(b1->funding_rate_prf().value(), 0.01);
    EXPECT_DOUBLE_EQ(b1->usd_rate(), 1.0);  // linear
    EXPECT_DOUBLE_EQ(b1->funding_cost_usd().value(), 3.0);
    // at(2): none of that second, so the latest of the 24 hours before (A flat).
    auto const a2 = f.fund(f.r.a, 2, 0.01, 0.001);
    EXPECT_DOUBLE_EQ(a2->usd_rate(), 30000.0);
    EXPECT_DOUBLE_EQ(a2->funding_rate_prf().value(), 0.0);
    // at(5): nothing within a day: unknown position, no inverse rate, so no USD cost.
    auto const a5 = f.fund(f.r.a, 5, 0.01, 0.001);
    EXPECT_TRUE(std::isnan(a5->position_cont().value()));
    EXPECT_TRUE(std::isnan(a5->funding_cost_usd().value()));
    EXPECT_DOUBLE_EQ(a5->funding_rate_prf().value(), 0.0);

    // Totals skip the cost that is not a number; the letter and the time bound select.
    EXPECT_DOUBLE_EQ(f.r.s->get_total_funding_cost_usd(Letter::UNDEFINED, time_point{}).value(), 80.0 + 3.0 + 30.0);
    EXPECT_DOUBLE_EQ(f.r.s->get_total_funding_cost_usd(Letter::A, time_point{}).value(), 110.0);
    EXPECT_DOUBLE_EQ(f.r.s->get_total_funding_cost_usd(Letter::A, at(2)).value(), 30.0);

    // A cost of 0 is recorded but not sent to the dashboard; the others are, with the USD cost
    // and the rate for the position.
    f.r.h.settle();
    auto const sent = f.r.h.payloads(575).size();
    EXPECT_EQ(sent, 4u);
    f.fund(f.r.b, 3, 0.01, 0.0);
    f.r.h.settle();
    EXPECT_EQ(f.r.h.payloads(575).size(), sent);
    EXPECT_EQ(f.r.s->fundings_list().size(), 5u);

    // The dump lists every funding in store order: time, letter, USD cost (null when it is not a
    // number) and the rate for the position.
    f.r.h.send(m::ev_request_stats_fundings_dump::MT, "");
    auto const dump = nlohmann::json::parse(f.r.h.payloads(572).at(0));
    ASSERT_EQ(dump.size(), 5u);
    EXPECT_EQ(dump[0][0], statistics::ms_since_epoch(at(1)));
    EXPECT_EQ(dump[0][1], 1);
    EXPECT_DOUBLE_EQ(dump[0][2].get<double>(), 80.0);
    EXPECT_DOUBLE_EQ(dump[0][3].get<double>(), -0.01);
    EXPECT_EQ(dump[1][1], 2);
    EXPECT_TRUE(dump[3][2].is_null());
}

TEST(StatisticsFundings, AClientWithoutInstrumentRecordsNothing) {
    stats_rig r;  // offline clients: ticker and exchange, but no instrument
    EXPECT_EQ(r.s->on_funding(r.a, at(0), PERCENT(0.01), ASSET(1.0)), nullptr);
    EXPECT_TRUE(r.s->fundings_list().empty());
    EXPECT_EQ(row_count(Statistics::FUNDINGS_TABLE_NAME), 0);
}

TEST(StatisticsFundings, AggregatesCloseAtTheirPlanAndReopenAfterAReset) {
    funding_rig f;
    f.quantities(3, 3, 0);
    auto const a0 = f.fund(f.r.a, 0, 0.01, 1.0);
    auto aggs = f.aggregates();
    ASSERT_EQ(aggs.size(), 1u);
    auto const first = aggs[0];
    EXPECT_EQ(a0->agg_id(), first->id());
    EXPECT_EQ(first->_state, AggFundingState::open);
    EXPECT_EQ(first->_fundings_plan_a, 3.0);
    EXPECT_EQ(first->_fundings_plan_c, 0.0);
    EXPECT_EQ(first->fundings_fact_a(), 1);
    // Later plans apply to new aggregates only.
    f.quantities(1, 1, 0);
    f.fund(f.r.a, 1, 0.01, 1.0);
    f.fund(f.r.a, 2, 0.01, 1.0);
    for (int n = 0; n < 3; ++n) f.fund(f.r.b, n, 0.01, 2.0);
    EXPECT_EQ(first->_state, AggFundingState::complete);
    EXPECT_EQ(first->date_end(), at(2));
    EXPECT_DOUBLE_EQ(first->_profit_usd.value(), 9.0);
    ASSERT_EQ(f.aggregates().size(), 1u);

    // The next funding of A opens a new aggregate with the current plan.
    auto const a3 = f.fund(f.r.a, 3, 0.01, 1.0);
    aggs = f.aggregates();
    ASSERT_EQ(aggs.size(), 2u);
    EXPECT_EQ(aggs[1]->_no, 2);
    EXPECT_EQ(aggs[1]->_fundings_plan_a, 1.0);
    EXPECT_EQ(aggs[1]->_state, AggFundingState::open);  // B's plan is still open
    EXPECT_EQ(a3->agg_id(), aggs[1]->id());

    // A reset closes every open aggregate: the next funding of B opens a third.
    f.r.h.send(m::mt{539}, "");
    EXPECT_EQ(aggs[1]->_state, AggFundingState::reset);
    f.fund(f.r.b, 3, 0.01, 1.0);
    ASSERT_EQ(f.aggregates().size(), 3u);

    // Oldest first, each record followed by "$$"; a limit gives the oldest.
    auto const all = f.r.s->dump_agg_fundings(0);
    EXPECT_EQ(all, first->dump() + "$$" + aggs[1]->dump() + "$$" + f.aggregates()[2]->dump() + "$$");
    EXPECT_EQ(f.r.s->dump_agg_fundings(2), first->dump() + "$$" + aggs[1]->dump() + "$$");

    // A letter whose quantity is 0 and that finds no room stays without aggregate.
    f.quantities(0, 0, 0);
    f.r.h.send(m::mt{539}, "");
    EXPECT_TRUE(f.fund(f.r.a, 9, 0.01, 1.0)->agg_id().is_null());

    // The save pass writes the aggregates; a clear empties memory and table and announces.
    f.r.cycle();
    EXPECT_EQ(row_count(Statistics::AGG_FUNDINGS_TABLE_NAME), 3);
    f.r.h.clear_bus();
    f.r.h.send(m::mt{535}, "");
    EXPECT_TRUE(f.aggregates().empty());
    EXPECT_EQ(row_count(Statistics::AGG_FUNDINGS_TABLE_NAME), 0);
    EXPECT_EQ(f.r.h.payloads(534), std::vector<std::string>{""});
    EXPECT_EQ(a0->agg_id(), first->id()) << "the fundings keep their aggregate id";
}

TEST(StatisticsFundings, RebuildReaggregatesThePeriodAndKeepsAggregatesReachingOut) {
    funding_rig f;
    f.quantities(2, 0, 0);
    for (int n = 0; n < 6; ++n) f.fund(f.r.a, n, 0.01, 1.0);  // aggregates [0,1] [2,3] [4,5]
    f.r.cycle();
    auto const before = f.aggregates();
    ASSERT_EQ(before.size(), 3u);
    // Rebuild [1, 5] with plans of 3: only [2,3] and [4,5] lie inside; [0,1] reaches out.
    f.quantities(3, 0, 0);
    f.r.h.clear_bus();
    f.r.h.send(m::ev_rebuild_stats_agg_fundings_list::MT,
               std::to_string(statistics::ms_since_epoch(at(1))) + US + std::to_string(statistics::ms_since_epoch(at(5))));
    auto const after = f.aggregates();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0]->id(), before[0]->id());
    EXPECT_EQ(after[0]->fundings_fact_a(), 2) << "an aggregate reaching outside gets nothing";
    EXPECT_EQ(after[1]->date_begin(), at(2));
    EXPECT_EQ(after[1]->fundings_fact_a(), 3);
    EXPECT_EQ(after[1]->_state, AggFundingState::complete);
    EXPECT_EQ(after[2]->date_begin(), at(5));
    EXPECT_EQ(after[2]->fundings_fact_a(), 1);
    // The removed aggregates' rows are gone; the fundings were reloaded and carry the new ids.
    EXPECT_EQ(column_of("SELECT COUNT(*) FROM " + Statistics::AGG_FUNDINGS_TABLE_NAME + " WHERE id = " +
                        std::to_string(before[1]->id().as_number()) + ";"),
              std::vector<std::string>{"0"});
    auto const fundings = f.r.s->fundings_list();
    ASSERT_EQ(fundings.size(), 6u);
    EXPECT_EQ(fundings[1]->agg_id(), before[0]->id());
    EXPECT_EQ(fundings[4]->agg_id(), after[1]->id());
    EXPECT_EQ(column_of("SELECT agg_id FROM " + Statistics::FUNDINGS_TABLE_NAME + " WHERE id = " +
                        std::to_string(fundings[5]->id().as_number()) + ";"),
              std::vector<std::string>{std::to_string(after[2]->id().as_number())});
    EXPECT_FALSE(f.r.h.payloads(534).empty());
}

TEST(StatisticsFundings, RemoveAndClearReachEveryDatasetAndTheTable) {
    funding_rig f;
    f.dataset("one");
    f.dataset("two");
    auto const x = f.fund(f.r.a, 0, 0.01, 1.0);
    f.fund(f.r.a, 1, 0.01, 1.0);
    f.fund(f.r.b, 1, 0.01, 1.0);
    // Not a uid's own text: nothing matches, no row goes.
    f.r.h.send(m::ev_stats_remove_funding::MT, "bad!id");
    EXPECT_EQ(f.r.s->fundings_list().size(), 3u);
    f.r.h.clear_bus();
    f.r.h.send(m::ev_stats_remove_funding::MT, x->id().as_string());
    EXPECT_EQ(f.r.s->fundings_list().size(), 2u);
    EXPECT_EQ(row_count(Statistics::FUNDINGS_TABLE_NAME), 2);
    EXPECT_EQ(f.r.h.payloads(547), (std::vector<std::string>{"one" + US + "2", "two" + US + "2"}));

    f.r.h.clear_bus();
    f.r.h.send(m::ev_clear_stats_fundings_list::MT, "");
    EXPECT_TRUE(f.r.s->fundings_list().empty());
    EXPECT_EQ(row_count(Statistics::FUNDINGS_TABLE_NAME), 0);
    EXPECT_EQ(f.r.h.payloads(547), (std::vector<std::string>{"one" + US + "0", "two" + US + "0"}));
}

TEST(StatisticsFundings, AdapterReportsArriveThroughTheHookAndSurviveARestart) {
    funding_rig f;
    f.la->script().send<ipn::adapters::Broadcast_Funding>({at(4), PERCENT(0.005), ASSET(0.25)});
    ASSERT_TRUE(wait_until([&] { return f.r.s->fundings_list().size() == 1; }));
    auto const stored = f.r.s->fundings_list()[0]->dump();
    // The mark price closes the letter's open horizontals in memory only.
    f.r.filled("ORDER001", Letter::A, OrderSide::BUY, 10, 1000);
    f.r.cycle();
    f.la->script().send<ipn::adapters::Broadcast_MarkPrice>(123.5);
    f.la->sync();
    auto const h = f.r.s->horizontals_list();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_DOUBLE_EQ(h[0]->_exit_price.value(), 123.5);
    EXPECT_FALSE(h[0]->modified());

    f.r.restart();
    auto const loaded = f.r.s->fundings_list();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->dump(), stored);
    EXPECT_FALSE(loaded[0]->modified());
}

// Reports on the adapter's thread, dashboard views on the Cloud's pipe and the save pass on this
// thread, all at once: every funding arrives once, in the table and in the client's view.
TEST(StatisticsFundings, ReportsViewsAndSavePassesRunTogether) {
    funding_rig f;
    f.quantities(2, 0, 0);
    f.dataset("dash");
    constexpr int count = 150;
    std::thread adapter([&] {
        for (int n = 0; n < count; ++n)
            f.la->script().send<ipn::adapters::Broadcast_Funding>({at(n), PERCENT(0.01), ASSET(1.0)});
    });
    int rounds = 0;
    while (f.r.s->fundings_list().size() < count && rounds < 100'000) {
        ++rounds;
        messaging::evloop::notify([&] {
            auto e = std::make_shared<messaging::raw_event>();
            e->mt = static_cast<m::mt>(rounds % 2 ? 548 : 549);
            e->sender = "dash";
            e->payload = rounds % 2 ? std::string("[]") : "0" + US + "10";
            return e;
        }());
        f.r.cycle();
        // The requests may not pile up in the Cloud's pipe faster than it answers them: under a
        // slow build the backlog alone outlasted the wait for the pipe below.
        if (rounds % 64 == 0) f.r.h.settle();
    }
    adapter.join();
    ASSERT_TRUE(wait_until([&] { return f.r.s->fundings_list().size() == count; }));
    f.dataset("dash");
    EXPECT_EQ(f.r.h.payloads(547).back(), "dash" + US + std::to_string(count));
    EXPECT_EQ(row_count(Statistics::FUNDINGS_TABLE_NAME), count);
    f.r.cycle();
    EXPECT_EQ(row_count(Statistics::AGG_FUNDINGS_TABLE_NAME), count / 2);
}

TEST(StatisticsFundings, ClearEmptiesTheWholeStore) {
    funding_rig f;
    f.quantities(1, 0, 0);
    f.fund(f.r.a, 0, 0.01, 1.0);
    f.r.filled("ORDER001", Letter::A, OrderSide::BUY, 10, 1000);
    f.r.cycle();
    f.r.s->clear();
    EXPECT_TRUE(f.r.s->fundings_list().empty());
    EXPECT_TRUE(f.r.s->agg_fundings_list().empty());
    EXPECT_TRUE(f.r.s->orders_list().empty());
    EXPECT_TRUE(f.r.s->horizontals_list().empty());
    EXPECT_TRUE(f.r.s->oh_junctions_list().empty());
    for (auto const& t : stats_tables())
        if (t != Statistics::SNAPSHOTS_TABLE_NAME) {
            EXPECT_EQ(row_count(t), 0) << t;
        }
}

}  // namespace
}  // namespace brisq::test

/*
 * Drives the DEX position module offline. The fixture writes a position report into the input
 * cells, one cycle values it, and the tests read the module's cells and the published payloads.
 * The expected USD values imply a rate of 2500 per token 0: 0.5 × 2500 + 1200 = 2450 and 0.001 ×
 * 2500 + 2.5 = 5. The tests cover, in turn, a repeated report, an empty position, a missing report
 * or rate, and a dashboard connection.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "algo/universal/ruverudu_position_dex.hpp"
#include "tests/algo/universal/hh_modules.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using namespace std::chrono_literals;
using algo::universal::RuveruduPositionDEX;

struct PositionDex : hh_modules {
    // Alias for the fixture's position module, so the tests cycle and read it as m.
    std::shared_ptr<RuveruduPositionDEX>& m = position;

    PositionDex() : hh_modules(dex::offline) {}
    // Sets all five report cells at once; the module takes them up on its next cycle.
    void report(int id, double a0, double a1, double f0, double f1) {
        b->position_id.set(id);
        b->position_amount0.set(a0);
        b->position_amount1.set(a1);
        b->position_fee0.set(f0);
        b->position_fee1.set(f1);
    }
};

TEST(RuveruduPositionDEX, ValuesThePositionInUsdAndFollowsTheReportTime) {
    PositionDex t;
    t.h.clock.advance(5s);
    t.report(42, 0.5, 1200, 0.001, 2.5);
    auto const reported = t.h.clock.system_now();
    t.h.cycle(t.m);
    EXPECT_EQ(t.m->position_id->get(), 42);
    EXPECT_EQ(t.m->position_usd->get().as_string(), "2450.00");
    EXPECT_EQ(t.m->fee_usd->get().as_string(), "5.00");
    EXPECT_EQ(t.m->timestamp->get(), reported);
    // Every reported field goes out with eight decimals, the two USD sums included, in this order.
    EXPECT_EQ(t.h.payloads(711), (std::vector<std::string>{"ID" + US + "42.00000000", "P0AST" + US + "0.50000000",
                                                           "P1AST" + US + "1200.00000000", "F0AST" + US + "0.00100000",
                                                           "F1AST" + US + "2.50000000", "PUSD" + US + "2450.00000000",
                                                           "FUSD" + US + "5.00000000"}));

    // The same report again publishes no values, only the new report time; the amounts' time
    // stamps advance every cycle all the same.
    t.h.clear_bus();
    t.h.clock.advance(3s);
    t.report(42, 0.5, 1200, 0.001, 2.5);
    t.h.cycle(t.m);
    EXPECT_TRUE(t.h.payloads(711).empty());
    EXPECT_EQ(t.h.payloads(734).size(), 1u);
    EXPECT_EQ(t.m->position_0->update_tp(), t.h.clock.system_now());

    // An empty position is worth 0.00 at any finite rate.
    t.report(42, 0, 0, 0, 0);
    t.h.cycle(t.m);
    EXPECT_EQ(t.m->position_usd->get().as_string(), "0.00");
    EXPECT_EQ(t.m->fee_usd->get().as_string(), "0.00");

    t.h.clear_bus();
    t.h.dashboard_connects();
    std::vector<std::string> symbols;
    // Keeps only the symbol before the separator, so this check is on order and not on values.
    for (auto const& p : t.h.payloads(711)) symbols.push_back(p.substr(0, p.find('\x1f')));
    EXPECT_EQ(symbols, (std::vector<std::string>{"ID", "PUSD", "P0AST", "P1AST", "FUSD", "F0AST", "F1AST"}));
    // Among these two types, the report time is the last payload published.
    EXPECT_EQ(t.h.types({711, 734}).back(), 734);
}

TEST(RuveruduPositionDEX, NoReportOrNoRateGivesNaN) {
    PositionDex t;
    t.h.cycle(t.m);
    EXPECT_TRUE(t.m->position_0->get().isNaN());
    EXPECT_TRUE(t.m->position_usd->get().isNaN());
    t.report(1, 1, 1, 1, 1);
    // With the index price reset, the rate cycle gives no rate, so both USD values turn NaN
    // although the amounts are known.
    t.a->index_price.reset();
    t.h.cycle(t.rate);
    t.h.cycle(t.m);
    EXPECT_TRUE(t.m->position_usd->get().isNaN());
    EXPECT_TRUE(t.m->fee_usd->get().isNaN());
}

}  // namespace
}  // namespace brisq::test

/*
 * Tests the result module on totals written straight into the balance module, stepping only the
 * result. A reset command stores the current totals and clock time as the starting point, both in
 * the module and in the registry. Later steps take the gain over that point and scale it by the
 * elapsed time. That gives per-day, per-30-day and per-365-day figures, and percentages of the
 * starting sum. Restarts, and resets made while a total is unknown, are covered too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "algo/universal/ruverudu_result.hpp"
#include "cloud/registry.hpp"
#include "tests/algo/universal/hh_modules.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using namespace std::chrono_literals;
using algo::universal::RuveruduResult;

// The result on the balance module's totals, which the test sets; only the result steps.
struct Result : hh_modules {
    // Alias for the fixture's result module.
    std::shared_ptr<RuveruduResult>& m = result;

    Result() : hh_modules(dex::offline, false) {}
    void totals(double a_usd, double b_usd) {
        balance->total_a->set(a_usd);
        balance->total_b->set(b_usd);
    }
    void step() { h.cycle(result); }
};

TEST(RuveruduResult, NothingIsKnownBeforeTheFirstReset) {
    Result t;
    t.totals(10000, 10000);
    t.step();
    // With no reset there is no starting point, so every derived value stays NaN.
    EXPECT_TRUE(t.m->result->get().isNaN());
    EXPECT_TRUE(t.m->profit_per_day->get().isNaN());
    EXPECT_TRUE(t.m->profit_per_year_percent->get().isNaN());
}

// Reset with 10000 + 10000; a day later A holds 10100.
TEST(RuveruduResult, TheResultIsExtrapolatedPerDayMonthAndYear) {
    Result t;
    t.totals(10000, 10000);
    t.h.send(710, "");
    EXPECT_EQ(registry::getDouble(RuveruduResult::FIELD_INITIAL_TOTAL_A), 10000.0);
    EXPECT_EQ(registry::getDouble(RuveruduResult::FIELD_INITIAL_TOTAL_B), 10000.0);
    // The start time is stored as epoch milliseconds.
    EXPECT_EQ(registry::getUnsignedLongLong(RuveruduResult::FIELD_INITIAL_TS), 1715299200000ULL);

    // In the second of the reset the rates are infinite.
    t.totals(10001, 10000);
    t.step();
    // No time has passed, so dividing the gain of 1 by zero days gives infinity.
    EXPECT_TRUE(std::isinf(t.m->profit_per_day->get().value()));

    t.totals(10100, 10000);
    t.h.clock.advance(12h);
    t.step();
    EXPECT_DOUBLE_EQ(t.m->result->get().value(), 100.0);
    // 100 gained in half a day extrapolates to 200 per day.
    EXPECT_DOUBLE_EQ(t.m->profit_per_day->get().value(), 200.0);

    t.h.clock.advance(12h);
    t.step();
    EXPECT_DOUBLE_EQ(t.m->initial_total_sum->get().value(), 20000.0);
    EXPECT_DOUBLE_EQ(t.m->result->get().value(), 100.0);
    EXPECT_DOUBLE_EQ(t.m->profit_per_day->get().value(), 100.0);
    // 100 a day of the 20000 start is 0.5 %; a month counts as 30 days (3000, 15 %) and a year as
    // 365 days (36500, 182.5 %).
    EXPECT_DOUBLE_EQ(t.m->profit_per_day_percent->get().value(), 0.5);
    EXPECT_DOUBLE_EQ(t.m->profit_per_month->get().value(), 3000.0);
    EXPECT_DOUBLE_EQ(t.m->profit_per_month_percent->get().value(), 15.0);
    EXPECT_DOUBLE_EQ(t.m->profit_per_year->get().value(), 36500.0);
    EXPECT_DOUBLE_EQ(t.m->profit_per_year_percent->get().value(), 182.5);

    // A dashboard that connects gets all eleven, the percent values with 2 decimals.
    t.h.clear_bus();
    t.h.dashboard_connects();
    EXPECT_EQ(t.h.types({707, 708, 709, 712}), (std::vector<int>{707, 708, 708, 708, 709, 712, 712, 712, 712, 712, 712}));
    EXPECT_EQ(t.h.payloads(707), std::vector<std::string>{"100.00"});
    EXPECT_EQ(t.h.payloads(708),
              (std::vector<std::string>{"A" + US + "10000.00", "B" + US + "10000.00", "SUM" + US + "20000.00"}));
    EXPECT_EQ(t.h.payloads(709), std::vector<std::string>{"1715299200000"});
    EXPECT_EQ(t.h.payloads(712), (std::vector<std::string>{"DUSD" + US + "100.00", "DPCN" + US + "0.50",
                                                            "MUSD" + US + "3000.00", "MPCN" + US + "15.00",
                                                            "YUSD" + US + "36500.00", "YPCN" + US + "182.50"}));
}

TEST(RuveruduResult, TheStartingPointSurvivesARestart) {
    Result t;
    t.totals(10000, 10000);
    t.h.send(710, "");
    t.h.clock.advance(24h);
    // The rebuilt module takes its starting point back from storage, so a full day after the reset
    // still yields 100 per day.
    t.restart(false);
    t.totals(10100, 10000);
    t.step();
    EXPECT_DOUBLE_EQ(t.m->initial_total_a->get().value(), 10000.0);
    EXPECT_EQ(t.m->initial_ts->get(), std::chrono::system_clock::time_point(1715299200s));
    EXPECT_DOUBLE_EQ(t.m->profit_per_day->get().value(), 100.0);

    // A reset while a total is unknown keeps the result unknown until the next one.
    t.totals(10100, std::nan(""));
    t.h.send(710, "");
    t.totals(10100, 10000);
    t.h.clock.advance(1h);
    t.step();
    // The reset took the unknown B total into its start, so the result stays NaN although both
    // totals are known again.
    EXPECT_TRUE(t.m->result->get().isNaN());
}

}  // namespace
}  // namespace brisq::test

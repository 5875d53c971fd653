/*
 * Tests two statistics records, Funding and AggFunding: their dump text in tagged i[..]i, s[..]s
 * and d[..]d fields, how setters mark the record modified, and how stored values read back. A
 * Funding dump lists its number, id, millisecond timestamps, letter and exchange codes, ticker,
 * amounts at each field's own precision, and the aggregate id. Setters raise the modified flag
 * only for real changes, with per-field rules for NaN and money rounding. clearModifiedFlag resets
 * the flag between steps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>

#include "statistics/agg_funding.hpp"
#include "statistics/funding.hpp"
#include "tests/statistics/repeat.hpp"

using namespace brisq;
using brisq::test::repeat;
using statistics::AggFunding;
using statistics::Funding;

namespace {

double const nan_v = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(Funding, NewRecordText) {
    Funding f;
    auto const id = f.id().as_string();
    // The id prints as eight characters.
    EXPECT_EQ(id.size(), 8u);
    // A new record has zero number, timestamps, letter and exchange, an empty ticker, NaN for the
    // seven amounts, and s[0]s for the aggregate id.
    EXPECT_EQ(f.dump(), "i[0]is[" + id + "]s" + repeat("i[0]i", 4) + "s[]s" + repeat("d[nan]d", 7) + "s[0]s");
}

TEST(Funding, FilledRecordTextUsesEachFieldsForm) {
    Funding f;
    f.set_no(12);
    f.set_timestamp(statistics::time_point{std::chrono::milliseconds{1000}});
    // 999,999 ns past a millisecond still prints that millisecond.
    f.set_funding_timestamp(statistics::time_point{std::chrono::nanoseconds{2'000'999'999}});
    f.set_letter(Letter::A);
    f.set_exchange(Exchange::BYBIT);
    f.set_ticker("ETHUSDT");
    f.set_position_cont(1.5);
    f.set_position_usd(-2500.125);
    f.set_usd_rate(2500.0);
    f.set_funding_cost_ast(0.0001);
    f.set_funding_cost_usd(0.25);
    f.set_funding_rate_src(0.01);
    f.set_funding_rate_prf(-0.01);
    f.set_agg_id(uid(std::uint64_t{61}));
    // Precisions differ by field: position USD uses two decimals (-2500.125 prints as -2500.12),
    // usd rate six, and the other amounts eight; Letter::A prints 1 and Exchange::BYBIT 3.
    EXPECT_EQ(f.dump(), "i[12]is[" + f.id().as_string() +
                            "]si[1000]ii[2000]ii[1]ii[3]is[ETHUSDT]s"
                            "d[1.50000000]dd[-2500.12]dd[2500.000000]dd[0.00010000]dd[0.25000000]d"
                            "d[0.01000000]dd[-0.01000000]ds[z]s");
}

TEST(Funding, SettersFlagOnlyRealChanges) {
    struct Case {
        char const* name;
        std::function<void(Funding&)> prepare;
        std::function<void(Funding&)> act;
        bool flagged;
    };
    auto const never = [](Funding&) {};
    // Position USD compares at cent level, so a 0.004 change keeps the flag clear and 0.01 sets
    // it. NaN over NaN counts as unchanged for position cont but as a change for usd rate, and the
    // USD cost flags even when the value is equal.
    Case const cases[] = {
        {"position usd below a cent", [](Funding& f) { f._position_usd = 100.0; },
         [](Funding& f) { f.set_position_usd(100.004); }, false},
        {"position usd a cent away", [](Funding& f) { f._position_usd = 100.0; },
         [](Funding& f) { f.set_position_usd(100.01); }, true},
        {"NaN position over NaN", never, [](Funding& f) { f.set_position_cont(nan_v); }, false},
        {"NaN usd rate over NaN", never, [](Funding& f) { f.set_usd_rate(nan_v); }, true},
        {"equal asset cost", [](Funding& f) { f._funding_cost_ast = 1.0; },
         [](Funding& f) { f.set_funding_cost_ast(1.0); }, false},
        {"usd cost always flags", [](Funding& f) { f._funding_cost_usd = 1.0; },
         [](Funding& f) { f.set_funding_cost_usd(1.0); }, true},
        {"same values", never,
         [](Funding& f) {
             f.set_no(0);
             f.set_letter(Letter::UNDEFINED);
             f.set_exchange(Exchange::UNDEFINED);
             f.set_ticker("");
             f.set_agg_id(uid(std::uint64_t{0}));
             f.set_timestamp(statistics::time_point{});
             f.set_funding_rate_src(nan_v);
             f.set_funding_rate_prf(nan_v);
         },
         false},
        {"funding time one nanosecond later", never,
         [](Funding& f) { f.set_funding_timestamp(statistics::time_point{std::chrono::nanoseconds{1}}); }, true},
        {"other ticker", never, [](Funding& f) { f.set_ticker("BTC"); }, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Funding f;
        c.prepare(f);
        // Clearing after prepare makes each case see only the flag set by act.
        f.clearModifiedFlag();
        c.act(f);
        EXPECT_EQ(f.modified(), c.flagged);
    }
}

TEST(Funding, UsdCostKeepsEightDecimals) {
    Funding f;
    f.set_funding_cost_usd(currency::Currency<currency::USD>(0.123456789));
    // A USD amount stored as funding cost keeps precision 8 rather than the USD default of 2.
    EXPECT_EQ(f.funding_cost_usd().precision(), 8);
    f.clearModifiedFlag();
    f.set_position_usd(1.0);
    f.clearModifiedFlag();
    f.set_position_usd(1.0);  // a stored value keeps its digits and the flag stays clear
    EXPECT_FALSE(f.modified());
}

TEST(AggFunding, NewRecordText) {
    AggFunding a;
    // A new aggregate has zero number, dates and state, NaN for both profits, and six fund counts
    // printed with six decimals.
    EXPECT_EQ(a.dump(), "s[" + a.id().as_string() + "]s" + repeat("i[0]i", 4) + repeat("d[nan]d", 2) +
                            repeat("d[0.000000]d", 6));
}

TEST(AggFunding, FilledRecordText) {
    AggFunding a;
    a.set_no(3);
    a.set_date_begin(statistics::time_point{std::chrono::milliseconds{5}});
    a.set_date_end(statistics::time_point{std::chrono::milliseconds{6}});
    a.set_state(statistics::AggFundingState::open);
    a.set_profit_usd(1.234);
    a.set_profit_fr(0.5);
    a.set_fundings_plan_a(3);
    a.set_fundings_fact_c(1);
    // State open prints as 2, profit USD rounds to two decimals and profit fr to eight; among the
    // six counts plan a comes first and fact c last.
    EXPECT_EQ(a.dump(), "s[" + a.id().as_string() +
                            "]si[3]ii[5]ii[6]ii[2]id[1.23]dd[0.50000000]d"
                            "d[3.000000]dd[0.000000]dd[0.000000]dd[0.000000]dd[0.000000]dd[1.000000]d");
}

TEST(AggFunding, SettersAndCounts) {
    AggFunding a;
    a.set_no(0);
    a.set_state(statistics::AggFundingState::none);
    a.set_profit_usd(nan_v);
    a.set_fundings_plan_b(0.0);
    // Each value matches the new record's, NaN profit over NaN included, so the flag stays clear.
    EXPECT_FALSE(a.modified());
    a.set_fundings_fact_a(nan_v);
    // fact a starts at 0, so NaN counts as a change.
    EXPECT_TRUE(a.modified());

    a._fundings_fact_a = 2.0;
    a._fundings_fact_b = 2.9;
    a._fundings_fact_c = nan_v;  // a NULL count read back from the database
    // Counts read back as whole numbers truncated toward zero, so 2.9 gives 2, and NaN gives 0.
    EXPECT_EQ(a.fundings_fact_a(), 2);
    EXPECT_EQ(a.fundings_fact_b(), 2);
    EXPECT_EQ(a.fundings_fact_c(), 0);
}

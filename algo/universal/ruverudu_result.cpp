/*
 * Measures profit against a stored baseline. On the reset event, reset stores the current totals
 * of A and B from the balance module, plus the time. Each routine then derives the gain since that
 * moment and extrapolates it linearly to a day, a month and a year, both in USD and as a percent
 * of the baseline sum. The two baseline totals and the time are persistent; the sum, the result
 * and the rates are recomputed on every routine.
 */
#include "algo/universal/ruverudu_result.hpp"

#include <limits>

#include "algo/universal/ruverudu_balance.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
using messaging::ev_broadcast_hh_result_init;
using messaging::ev_broadcast_hh_result_profit;

namespace {


// The dashboard takes the percent values in the USD amount event, so they arrive with 2 decimals.
auto percent_as_usd(std::string symbol) {
    return [symbol = std::move(symbol)](CloudField<RuveruduResult::PERCENT>* f) {
        messaging::evloop::notify(
            ev_broadcast_hh_result_profit(symbol, RuveruduResult::USD(f->get().value())).raw_event());
    };
}

}  // namespace

RuveruduResult::RuveruduResult(std::shared_ptr<Cloud> cloud_) : Module(std::move(cloud_)) {
    // The balance module's totals; both reset and routine read them live.
    total_a = cloud->get_field<USD>(RuveruduBalance::FIELD_TOTAL_A);
    total_b = cloud->get_field<USD>(RuveruduBalance::FIELD_TOTAL_B);

    result = declare<USD>(FIELD_RESULT, {.initial = NaN, .broadcast = as<messaging::ev_broadcast_hh_result>});
    initial_total_a = declare<USD>(
        FIELD_INITIAL_TOTAL_A,
        {.initial = NaN, .persistent = true, .broadcast = with_symbol<ev_broadcast_hh_result_init>("A")});
    initial_total_b = declare<USD>(
        FIELD_INITIAL_TOTAL_B,
        {.initial = NaN, .persistent = true, .broadcast = with_symbol<ev_broadcast_hh_result_init>("B")});
    // Not persistent: routine rebuilds it from the two persistent totals each time.
    initial_total_sum =
        declare<USD>(FIELD_INITIAL_TOTAL_SUM, {.initial = NaN, .broadcast = with_symbol<ev_broadcast_hh_result_init>("SUM")});
    initial_ts = declare<time_point>(
        FIELD_INITIAL_TS,
        {.initial = time_point{}, .persistent = true, .broadcast = as<messaging::ev_broadcast_hh_result_init_ts>});
    profit_per_day =
        declare<USD>(FIELD_PROFIT_PER_DAY, {.initial = NaN, .broadcast = with_symbol<ev_broadcast_hh_result_profit>("DUSD")});
    profit_per_day_percent =
        declare<PERCENT>(FIELD_PROFIT_PER_DAY_PERCENT, {.initial = NaN, .broadcast = percent_as_usd("DPCN")});
    profit_per_month =
        declare<USD>(FIELD_PROFIT_PER_MONTH, {.initial = NaN, .broadcast = with_symbol<ev_broadcast_hh_result_profit>("MUSD")});
    profit_per_month_percent =
        declare<PERCENT>(FIELD_PROFIT_PER_MONTH_PERCENT, {.initial = NaN, .broadcast = percent_as_usd("MPCN")});
    profit_per_year =
        declare<USD>(FIELD_PROFIT_PER_YEAR, {.initial = NaN, .broadcast = with_symbol<ev_broadcast_hh_result_profit>("YUSD")});
    profit_per_year_percent =
        declare<PERCENT>(FIELD_PROFIT_PER_YEAR_PERCENT, {.initial = NaN, .broadcast = percent_as_usd("YPCN")});
}

void RuveruduResult::run() {
    console::log("Module started: Ruverudu Result");
    // Only this event moves the baseline; nothing else writes the initial fields.
    on(messaging::ev_reset_hh_result::MT, [this](messaging::record_ptr const&) { reset(); });
}

void RuveruduResult::reset() {
    // The totals are read as they are now, so a total that is still NaN at reset keeps every
    // derived value NaN until the next reset.
    initial_total_a->set(total_a->get());
    initial_total_b->set(total_b->get());
    initial_ts->set(clock::now());
}

void RuveruduResult::routine() {
    initial_total_sum->set(initial_total_a->get().value() + initial_total_b->get().value());
    // Example: a baseline of 1000 + 500 = 1500 and current totals of 1520 give a result of 20.
    result->set(total_a->get().value() + total_b->get().value() - initial_total_sum->get().value());
    double const sum = initial_total_sum->get().value();
    double const gained = result->get().value();
    // Whole seconds: in the first second after a reset the rates are infinite (or NaN for 0).
    auto const elapsed =
        static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(clock::now() - initial_ts->get()).count());
    // Example: a gain of 20 over 43200 s gives 40 per day, 1200 per month (30 days) and 14600 per
    // year. Against a 1500 sum those are 2.67, 80 and 973.33 percent.
    double const per_day = gained / elapsed * 60 * 60 * 24;
    double const per_month = 30 * per_day;
    double const per_year = 365 * per_day;
    profit_per_day->set(per_day);
    profit_per_day_percent->set(per_day / sum * 100);
    profit_per_month->set(per_month);
    profit_per_month_percent->set(per_month / sum * 100);
    profit_per_year->set(per_year);
    profit_per_year_percent->set(per_year / sum * 100);
}

}  // namespace brisq::algo::universal

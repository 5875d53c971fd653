#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

class Statistics;

// The trading result of the A/B pair and of C since a date of start the user can reset: the
// revenue of open and closed positions, fundings and fees from the statistics store, the profit
// per adapter computed from them, the profit measured on the account equity, and the difference
// of the two. Every result is worked out again in every cycle from the store's totals (which the
// store keeps as running sums); only the starting point is kept. It also answers the
// dashboard's requests for hourly candles of any tag.
class Results : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using PERCENT = currency::Currency<currency::PERCENT>;
    using time_point = std::chrono::system_clock::time_point;

    // The candles of "results:profit_mod_usd".
    static inline const std::string CANDLE_TAG_PROFIT_MOD = "profit_mod";

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // The USD totals use "rev" where the per-adapter keys spell "revenue".
    static inline const std::string FIELD_DATE_OF_START = "results:date_of_start";
    static inline const std::string FIELD_A_EQ_MARK_INIT = "results:a_eq_mark_init";
    static inline const std::string FIELD_B_EQ_MARK_INIT = "results:b_eq_mark_init";
    static inline const std::string FIELD_EQ_MARK_INIT = "results:eq_mark_init";
    static inline const std::string FIELD_A_EQ_BEST_INIT = "results:a_eq_best_init";
    static inline const std::string FIELD_B_EQ_BEST_INIT = "results:b_eq_best_init";
    static inline const std::string FIELD_EQ_BEST_INIT = "results:eq_best_init";
    static inline const std::string FIELD_A_FLOATING_REVENUE_INIT = "results:a_floating_revenue_init";
    static inline const std::string FIELD_B_FLOATING_REVENUE_INIT = "results:b_floating_revenue_init";
    static inline const std::string FIELD_C_FLOATING_REVENUE_INIT = "results:c_floating_revenue_init";
    static inline const std::string FIELD_A_FLOATING_REVENUE_CHANGE = "results:a_floating_revenue_change";
    static inline const std::string FIELD_B_FLOATING_REVENUE_CHANGE = "results:b_floating_revenue_change";
    static inline const std::string FIELD_C_FLOATING_REVENUE_CHANGE = "results:c_floating_revenue_change";
    static inline const std::string FIELD_FLOATING_REVENUE_CHANGE_USD = "results:floating_rev_change_usd";
    static inline const std::string FIELD_A_FIXED_REVENUE = "results:a_fixed_revenue";
    static inline const std::string FIELD_B_FIXED_REVENUE = "results:b_fixed_revenue";
    static inline const std::string FIELD_C_FIXED_REVENUE = "results:c_fixed_revenue";
    static inline const std::string FIELD_FIXED_REVENUE_USD = "results:fixed_rev_usd";
    static inline const std::string FIELD_A_FUNDINGS = "results:a_fundings";
    static inline const std::string FIELD_B_FUNDINGS = "results:b_fundings";
    static inline const std::string FIELD_C_FUNDINGS = "results:c_fundings";
    static inline const std::string FIELD_FUNDINGS_USD = "results:fundings_usd";
    static inline const std::string FIELD_A_FEES = "results:a_fees";
    static inline const std::string FIELD_B_FEES = "results:b_fees";
    static inline const std::string FIELD_C_FEES = "results:c_fees";
    static inline const std::string FIELD_FEES_USD = "results:fees_usd";
    static inline const std::string FIELD_A_PROFIT_USD = "results:a_profit_usd";
    static inline const std::string FIELD_B_PROFIT_USD = "results:b_profit_usd";
    static inline const std::string FIELD_PROFIT_MOD_USD = "results:profit_mod_usd";
    static inline const std::string FIELD_PROFIT_CALC_USD = "results:profit_calc_usd";
    static inline const std::string FIELD_PROFIT_DIV_USD = "results:profit_div_usd";
    static inline const std::string FIELD_PROFIT_DIV_PERCENT = "results:profit_div_percent";
    static inline const std::string FIELD_EQ_MARK_CALC = "results:eq_mark_calc";
    static inline const std::string FIELD_EQ_MARK_CALC_DIV = "results:eq_mark_calc_div";

    // The figures of one letter; C has no profit and no starting equities.
    struct Figures {
        std::shared_ptr<CloudField<USD>> floating_revenue_init, floating_revenue_change, fixed_revenue, fundings, fees;
        std::shared_ptr<CloudField<USD>> profit, eq_mark_init, eq_best_init;
    };

    // The clients of A and B and the statistics store.
    Results(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
            std::shared_ptr<Statistics> statistics);

    // Takes the mark equities in USD of A, B and their sum, and looks up "experimental", the USD
    // rates, the A/B hedge and the best equities in USD.
    void run(std::shared_ptr<CloudField<USD>> eq_mark_a, std::shared_ptr<CloudField<USD>> eq_mark_b,
             std::shared_ptr<CloudField<USD>> eq_mark_sum);
    void routine();
    // A new starting point now; nothing while A or B has no current instrument.
    void reset();

    // The tag's hourly candles as compact JSON, newest hour first, each [hour, open, close, min,
    // max] with null for a value not known; "null" when there are none.
    static std::string candles_json(std::string const& tag);

    adapters::Client* const client_a;
    adapters::Client* const client_b;
    std::shared_ptr<Statistics> const statistics;

    std::shared_ptr<CloudField<time_point>> date_of_start_field;
    std::shared_ptr<CloudField<USD>> eq_mark_init_field, eq_best_init_field;
    Figures a, b, c;
    std::shared_ptr<CloudField<USD>> floating_revenue_change_usd_field, fixed_revenue_usd_field, fundings_usd_field,
        fees_usd_field;
    std::shared_ptr<CloudField<USD>> profit_mod_usd_field, profit_calc_usd_field, profit_div_usd_field;
    std::shared_ptr<CloudField<PERCENT>> profit_div_percent_field;
    std::shared_ptr<CloudField<USD>> eq_mark_calc_field;
    std::shared_ptr<CloudField<PERCENT>> eq_mark_calc_div_field;

private:
    USD equity_usd(adapters::Client* client, std::string const& asset) const;

    std::shared_ptr<CloudField<USD>> eq_mark_a, eq_mark_b, eq_mark_sum;
    std::shared_ptr<CloudField<bool>> experimental;
    std::shared_ptr<CloudField<double>> usd_rate_ab, usd_rate_c, stable_coin_rate;
    std::shared_ptr<CloudField<USD>> hedge_ab;
    std::shared_ptr<CloudField<USD>> eq_best_a, eq_best_b, eq_best_sum;
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class Results {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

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
};

}  // namespace brisq::algo::universal

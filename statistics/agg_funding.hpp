#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "core/currency.hpp"
#include "core/time_ms.hpp"
#include "core/uid.hpp"
#include "statistics/change_mark.hpp"

namespace brisq::statistics {

enum class AggFundingState : std::int32_t {
    none = 0,
    complete = 1,  // every letter has its planned number of fundings
    open = 2,      // still takes fundings
    reset = 3,     // closed early by the dashboard
};

// Consecutive fundings grouped by a planned number per letter A, B and C.
// Fields are public so that the database loader fills them without the setters.
class AggFunding {
public:
    change_mark _modified;
    uid _id;
    std::int32_t _no = 0;
    time_point _date_begin{};
    time_point _date_end{};
    AggFundingState _state = AggFundingState::none;
    currency::Currency<currency::USD> _profit_usd{std::numeric_limits<double>::quiet_NaN()};
    currency::Currency<currency::PERCENT> _profit_fr{std::numeric_limits<double>::quiet_NaN()};
    // Whole numbers held as doubles.
    double _fundings_plan_a = 0.0;
    double _fundings_plan_b = 0.0;
    double _fundings_plan_c = 0.0;
    double _fundings_fact_a = 0.0;
    double _fundings_fact_b = 0.0;
    double _fundings_fact_c = 0.0;

    bool modified() const { return _modified; }
    void setModifiedFlag() { _modified = true; }
    void clearModifiedFlag() { _modified = false; }

    uid id() const { return _id; }
    time_point date_begin() const { return _date_begin; }
    time_point date_end() const { return _date_end; }
    // Truncated toward zero; a count that is not a number gives 0.
    std::int32_t fundings_fact_a() const;
    std::int32_t fundings_fact_b() const;
    std::int32_t fundings_fact_c() const;

    void set_no(std::int32_t no);
    void set_date_begin(time_point const& t);
    void set_date_end(time_point const& t);
    void set_state(AggFundingState const& state);
    void set_profit_usd(currency::Currency<currency::USD> const& a);
    void set_profit_fr(currency::Currency<currency::PERCENT> const& a);
    void set_fundings_plan_a(double const& v);
    void set_fundings_plan_b(double const& v);
    void set_fundings_plan_c(double const& v);
    void set_fundings_fact_a(double const& v);
    void set_fundings_fact_b(double const& v);
    void set_fundings_fact_c(double const& v);

    std::string dump() const;
};

}  // namespace brisq::statistics

#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::algo::universal {

// The HH instance's result since a starting point the dashboard sets (the totals of adapters A
// and B and the time of the reset), and that result extrapolated linearly to a profit per day,
// 30-day month and 365-day year, in USD and in percent of the starting sum.
class RuveruduResult : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using PERCENT = currency::Currency<currency::PERCENT>;
    using time_point = std::chrono::system_clock::time_point;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_RESULT = "hh:result";
    static inline const std::string FIELD_INITIAL_TOTAL_A = "hh:result:initial:total:a";
    static inline const std::string FIELD_INITIAL_TOTAL_B = "hh:result:initial:total:b";
    static inline const std::string FIELD_INITIAL_TOTAL_SUM = "hh:result:initial:total:sum";
    static inline const std::string FIELD_INITIAL_TS = "hh:result:initial:ts";
    static inline const std::string FIELD_PROFIT_PER_DAY = "hh:result:profit:day:usd";
    static inline const std::string FIELD_PROFIT_PER_DAY_PERCENT = "hh:result:profit:day:pct";
    static inline const std::string FIELD_PROFIT_PER_MONTH = "hh:result:profit:mo:usd";
    static inline const std::string FIELD_PROFIT_PER_MONTH_PERCENT = "hh:result:profit:mo:pct";
    static inline const std::string FIELD_PROFIT_PER_YEAR = "hh:result:profit:year:usd";
    static inline const std::string FIELD_PROFIT_PER_YEAR_PERCENT = "hh:result:profit:year:pct";

    // Looks up the balance module's totals, so that module comes first.
    explicit RuveruduResult(std::shared_ptr<Cloud> cloud);

    // Subscribes the reset (710).
    void run();
    void routine();
    // Takes the current totals and time as the starting point; they are stored.
    void reset();

    // The balance module's fields.
    std::shared_ptr<CloudField<USD>> total_a;
    std::shared_ptr<CloudField<USD>> total_b;

    // Own fields.
    std::shared_ptr<CloudField<USD>> result;
    std::shared_ptr<CloudField<USD>> initial_total_a;
    std::shared_ptr<CloudField<USD>> initial_total_b;
    std::shared_ptr<CloudField<USD>> initial_total_sum;
    std::shared_ptr<CloudField<time_point>> initial_ts;
    std::shared_ptr<CloudField<USD>> profit_per_day;
    std::shared_ptr<CloudField<PERCENT>> profit_per_day_percent;
    std::shared_ptr<CloudField<USD>> profit_per_month;
    std::shared_ptr<CloudField<PERCENT>> profit_per_month_percent;
    std::shared_ptr<CloudField<USD>> profit_per_year;
    std::shared_ptr<CloudField<PERCENT>> profit_per_year_percent;
};

}  // namespace brisq::algo::universal

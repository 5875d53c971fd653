#pragma once

#include <string>

namespace brisq::algo::universal {

class RuveruduResult {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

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
};

}  // namespace brisq::algo::universal

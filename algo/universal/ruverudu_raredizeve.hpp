#pragma once

#include <string>

#include "core/currency.hpp"

namespace brisq::algo::universal {

class RuveruduRaredizeve {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // USD amounts, and absolute USD differences, at or below it count as balanced (cent precision).
    static inline const currency::Currency<currency::USD> EQUAL_BALANCE_MARGIN{10};

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_SWITCH_ON = "hh:raredizeve:switch";
    static inline const std::string FIELD_SWITCH_OFF_ASAP = "hh:raredizeve:switch_off_asap";
    static inline const std::string FIELD_STATUS = "hh:raredizeve:status";
    static inline const std::string FIELD_TIMER = "hh:raredizeve:timer";
    static inline const std::string FIELD_STABLE_EXIT_DELAY = "hh:raredizeve:stable_exit_delay";
    static inline const std::string FIELD_STABLE_EXIT_OFFSET = "hh:raredizeve:stable_exit_offset";
    static inline const std::string FIELD_VOLATILE_EXIT_DELAY = "hh:raredizeve:volatile_exit_delay";
    static inline const std::string FIELD_VOLATILE_EXIT_OFFSET = "hh:raredizeve:volatile_exit_offset";
    static inline const std::string FIELD_BANDWIDTH = "hh:raredizeve:bandwidth";
    static inline const std::string FIELD_ROUND_START_TIMEPOINT = "hh:raredizeve:round:tp";
    static inline const std::string FIELD_ROUND_START_TOTAL = "hh:raredizeve:round:total";
    static inline const std::string FIELD_ROUND_DURATION = "hh:raredizeve:round:duration";
    static inline const std::string FIELD_ROUND_PROFIT_USD = "hh:raredizeve:round:profit_usd";
    static inline const std::string FIELD_ROUND_PROFIT_PERCENT = "hh:raredizeve:round:profit_percent";
    static inline const std::string FIELD_ROUND_HISTORY = "hh:raredizeve:round:history";
    static inline const std::string FIELD_ROUND_COLLECTED_FEES = "hh:raredizeve:round:collected_fees";
    static inline const std::string FIELD_ROUND_POSITION_ID = "hh:raredizeve:round:position_id";
};

}  // namespace brisq::algo::universal

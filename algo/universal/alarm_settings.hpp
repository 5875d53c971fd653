#pragma once

#include <string>

namespace brisq::algo::universal {

class AlarmSettings {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_FLAG_HYSTERESIS = "flag_hysteresis";
    static inline const std::string FIELD_REPEAT_INTERVAL = "alarm_settings:repeat_interval";
    static inline const std::string FIELD_OTD_THRESHOLD = "alarm_settings:otd_threshold";
    static inline const std::string FIELD_OTD_DELAY = "alarm_settings:otd_delay";
};

}  // namespace brisq::algo::universal

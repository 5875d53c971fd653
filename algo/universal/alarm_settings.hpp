#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cloud/module.hpp"

namespace brisq::algo::universal {

// The alarm parameters that the dashboard sets and the checking modules read by key: the flag
// hysteresis (an int percentage of a threshold), the spacing of repeated alarms, and the two
// timings of the stale order-book alarm. It checks nothing itself.
class AlarmSettings : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Types: FIELD_FLAG_HYSTERESIS is an int field, the other three std::chrono::seconds fields.
    static inline const std::string FIELD_FLAG_HYSTERESIS = "flag_hysteresis";
    static inline const std::string FIELD_REPEAT_INTERVAL = "alarm_settings:repeat_interval";
    static inline const std::string FIELD_OTD_THRESHOLD = "alarm_settings:otd_threshold";
    static inline const std::string FIELD_OTD_DELAY = "alarm_settings:otd_delay";

    explicit AlarmSettings(std::shared_ptr<Cloud> cloud);

    // The four values are re-sent on every dashboard connection, in declaration order, and set
    // by the dashboard's commands (629, 737, 739, 750) as they come, without a range check.
    void run();

    std::shared_ptr<CloudField<int>> flag_hysteresis_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> repeat_interval_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> otd_threshold_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> otd_delay_field;
};

}  // namespace brisq::algo::universal

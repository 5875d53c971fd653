/*
 * Declares the four persistent alarm parameters and logs the module's start. Each parameter starts
 * at zero, is broadcast to the dashboard and can be set by it. No value is checked or derived
 * here.
 */
#include "algo/universal/alarm_settings.hpp"

#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
using std::chrono::seconds;

AlarmSettings::AlarmSettings(std::shared_ptr<Cloud> cloud_) : Module(std::move(cloud_)) {
    // Each declaration pairs a broadcast event with a set event, so the dashboard both sees and
    // changes the value; persistent marks it for storing under its key.
    flag_hysteresis_field = declare<int>(FIELD_FLAG_HYSTERESIS, {.initial = 0,
                                                                 .persistent = true,
                                                                 .broadcast = as<messaging::ev_broadcast_flag_hysteresis>,
                                                                 .set = from<messaging::ev_set_flag_hysteresis>});
    // Zero seconds is only the starting value until the dashboard sets one; what zero means is up
    // to whatever reads the field.
    repeat_interval_field =
        declare<seconds>(FIELD_REPEAT_INTERVAL, {.initial = seconds{0},
                                                 .persistent = true,
                                                 .broadcast = as<messaging::ev_broadcast_alarm_repeat_interval>,
                                                 .set = from<messaging::ev_set_alarm_repeat_interval>});
    otd_threshold_field = declare<seconds>(FIELD_OTD_THRESHOLD, {.initial = seconds{0},
                                                                 .persistent = true,
                                                                 .broadcast = as<messaging::ev_broadcast_otd_threshold>,
                                                                 .set = from<messaging::ev_set_otd_threshold>});
    otd_delay_field = declare<seconds>(FIELD_OTD_DELAY, {.initial = seconds{0},
                                                         .persistent = true,
                                                         .broadcast = as<messaging::ev_broadcast_otd_delay>,
                                                         .set = from<messaging::ev_set_otd_delay>});
}

// The parameters need no per-cycle work, so run only announces the start.
void AlarmSettings::run() { console::log("Module started: Alarm Settings"); }

}  // namespace brisq::algo::universal

/*
 * Keeps the operator's operating mode in one persistent Cloud field that starts as MANUAL, is
 * broadcast to the dashboard and is re-sent when a user connects. A set command from the dashboard
 * goes through set_mode. That function refuses any value other than AUTOMATIC or MANUAL with a
 * journal error, and otherwise stores and journals the new mode.
 */
#include "algo/universal/operating_mode_switch.hpp"

#include "core/console.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;

namespace {
bool is_known(OperatingMode mode) { return mode == OperatingMode::AUTOMATIC || mode == OperatingMode::MANUAL; }

void set_mode(CloudField<OperatingMode>& field, messaging::record_ptr const& record) {
    messaging::ev_set_operating_mode const event(record);
    auto const requested = event.get_operating_mode();
    // Any other value would leave the trading modules neither automatic nor manual.
    if (!is_known(requested)) {
        // The refused value is journaled as its raw number, since it has no name to print.
        journal::error("Operating mode not changed: unknown mode " +
                           journal::decorate_value(std::to_string(static_cast<std::int32_t>(requested))),
                       0, uid(std::uint64_t{0}), "");
        return;
    }
    field.set(requested);
    // The journal text reads the field after the set, so it shows the mode the field now holds.
    journal::message("Operating mode set to " + OperatingModeHelper::code_to_str(field.get()), 0,
                     uid(std::uint64_t{0}), "");
}
}  // namespace

OperatingModeSwitch::OperatingModeSwitch(std::shared_ptr<Cloud> cloud_) : Module(std::move(cloud_)) {
    resend_on(messaging::mtg::user_connected);
    mode_field = declare<OperatingMode>(FIELD_OPERATING_MODE,
                                        {.initial = OperatingMode::MANUAL,
                                         .persistent = true,
                                         .broadcast = as<messaging::ev_broadcast_operating_mode>,
                                         .set = {messaging::ev_set_operating_mode::MT, set_mode}});
}

void OperatingModeSwitch::run() { console::log("Module started: Operating mode"); }

}  // namespace brisq::algo::universal

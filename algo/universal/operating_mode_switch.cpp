#include "algo/universal/operating_mode_switch.hpp"

#include "cloud/resend_list.hpp"
#include "core/console.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

namespace {
bool is_known(OperatingMode mode) { return mode == OperatingMode::AUTOMATIC || mode == OperatingMode::MANUAL; }
}  // namespace

OperatingModeSwitch::OperatingModeSwitch(std::shared_ptr<Cloud> cloud_) : Module(std::move(cloud_)) {
    mode_field = cloud->register_field<OperatingMode>(
        FIELD_OPERATING_MODE, OperatingMode::MANUAL, true,
        broadcast_hook<messaging::ev_broadcast_operating_mode, OperatingMode>(), {});
}

void OperatingModeSwitch::run() {
    console::log("Module started: Operating mode");
    std::weak_ptr<CloudField<OperatingMode>> weak = mode_field;
    cloud->pipe->subscribe(messaging::mtg::user_connected, [weak](messaging::record_ptr const&) {
        if (auto field = weak.lock()) field->callback();
    });
    cloud->pipe->subscribe(messaging::ev_set_operating_mode::MT, [weak](messaging::record_ptr const& record) {
        auto field = weak.lock();
        if (!field) return;
        messaging::ev_set_operating_mode const event(record);
        auto const requested = event.get_operating_mode();
        // Any other value would leave the trading modules neither automatic nor manual.
        if (!is_known(requested)) {
            journal::error("Operating mode not changed: unknown mode " +
                               journal::decorate_value(std::to_string(static_cast<std::int32_t>(requested))),
                           0, uid(std::uint64_t{0}), "");
            return;
        }
        field->set(requested);
        journal::message("Operating mode set to " + OperatingModeHelper::code_to_str(field->get()), 0,
                         uid(std::uint64_t{0}), "");
    });
}

}  // namespace brisq::algo::universal

/*
 * Connects a persistent cloud flag to the emergency mode of up to three adapter clients. The
 * constructor declares the stored field, whose setter stores each dashboard command and then
 * passes the value on to the clients. run() passes the stored value on once at start, so the
 * clients follow the flag before any command arrives.
 */
#include "algo/universal/emergency_mode.hpp"

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;

EmergencyMode::EmergencyMode(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b,
                             adapters::Client* c)
    : Module(std::move(cloud_)), client_a(a), client_b(b), client_c(c) {
    active_field = declare<bool>(
        FIELD_ACTIVE, {.initial = false,
                       .persistent = true,
                       .broadcast = as<messaging::ev_broadcast_emergency_mode>,
                       .set = {messaging::ev_set_emergency_mode::MT,
                               [this](CloudField<bool>& field, messaging::record_ptr const& record) {
                                   messaging::ev_set_emergency_mode const event(record);
                                   field.set(event.value);
                                   // Every command reaches the clients, changed or not.
                                   forward(event.value);
                               }}});
}

// Null clients are skipped, so a setup with only some of the three adapters gets the flag on the
// ones it has.
void EmergencyMode::forward(bool value) const {
    for (auto* client : {client_a, client_b, client_c})
        if (client) client->set_emergency_mode(value);
}

void EmergencyMode::run() {
    console::log("Module started: Emergency mode");
    // Reads the value stored from an earlier session, which is false on a first start because of
    // the field's initial value.
    forward(active_field->get());
}

}  // namespace brisq::algo::universal

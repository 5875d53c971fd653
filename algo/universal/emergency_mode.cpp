#include "algo/universal/emergency_mode.hpp"

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

EmergencyMode::EmergencyMode(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b,
                             adapters::Client* c)
    : Module(std::move(cloud_)), client_a(a), client_b(b), client_c(c) {
    active_field = resend.add(cloud->register_field<bool>(
        FIELD_ACTIVE, false, true, broadcast_hook<messaging::ev_broadcast_emergency_mode, bool>(), {}));
}

void EmergencyMode::forward(bool value) const {
    for (auto* client : {client_a, client_b, client_c})
        if (client) client->set_emergency_mode(value);
}

void EmergencyMode::run() {
    console::log("Module started: Emergency mode");
    forward(active_field->get());
    resend.subscribe(*cloud->pipe);
    // The clients outlive the pipe's handlers; the field may go with the module.
    std::weak_ptr<CloudField<bool>> weak = active_field;
    cloud->pipe->subscribe(messaging::ev_set_emergency_mode::MT,
                           [weak, a = client_a, b = client_b, c = client_c](messaging::record_ptr const& record) {
                               auto field = weak.lock();
                               if (!field) return;
                               messaging::ev_set_emergency_mode const event(record);
                               field->set(event.value);
                               // Every command reaches the clients, changed or not.
                               for (auto* client : {a, b, c})
                                   if (client) client->set_emergency_mode(event.value);
                           });
}

}  // namespace brisq::algo::universal

#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// The operator's emergency switch: while it is on, the order automata of the adapter
// clients A, B and C refuse new orders.
class EmergencyMode : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_ACTIVE = "emergency_mode";

    // Any client may be null.
    EmergencyMode(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
                  adapters::Client* client_c);

    // Hands the stored flag to the clients, so that a robot restarted in emergency mode keeps
    // refusing orders. The flag is re-sent on every dashboard connection and set by the
    // dashboard's command (458).
    void run();

    adapters::Client* client_a = nullptr;
    adapters::Client* client_b = nullptr;
    adapters::Client* client_c = nullptr;
    std::shared_ptr<CloudField<bool>> active_field;

private:
    void forward(bool value) const;
};

}  // namespace brisq::algo::universal

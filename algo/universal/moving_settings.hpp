#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/enums.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// Shows whether one adapter moves its resting orders and by which method, and passes the
// dashboard's requests on to the adapter. The adapter stays the only source of both values:
// a request changes nothing here until the adapter reports its new state.
class MovingSettings : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "D").
    static inline const std::string FIELD_MOVING_ENABLED = "moving:enabled:";
    static inline const std::string FIELD_MOVING_METHOD = "moving:method:";

    MovingSettings(std::shared_ptr<Cloud> cloud, adapters::Client* client);

    // Follows the client's two values and takes the dashboard's requests (116, 118) for this
    // letter; both fields are re-sent on every dashboard connection.
    void run();

    adapters::Client* const client;
    std::string const letter;
    std::shared_ptr<CloudField<bool>> moving_enabled_field;
    std::shared_ptr<CloudField<MovingMethod>> moving_method_field;
};

}  // namespace brisq::algo::universal

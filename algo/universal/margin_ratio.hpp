#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// Shows the margin ratio that one adapter reports.
class MarginRatio : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefix: each instance appends its adapter letter ("A" to "C").
    static inline const std::string FIELD_MARGIN_RATIO = "mr:";

    MarginRatio(std::shared_ptr<Cloud> cloud, adapters::Client* client);

    // Follows the client's margin ratio; the value is re-sent on every dashboard connection.
    void run();

    adapters::Client* const client;
    std::string const letter;
    std::shared_ptr<CloudField<double>> margin_ratio_field;
};

}  // namespace brisq::algo::universal

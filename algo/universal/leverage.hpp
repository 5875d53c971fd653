#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// Shows the leverage and maximum leverage one adapter reports, keeps the operator's
// automatic-leverage switch and passes the dashboard's leverage requests to the adapter. The
// leverage shown is always the adapter's report: a request changes nothing here.
class Leverage : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "C").
    static inline const std::string FIELD_LEVERAGE = "leverage::val::";
    static inline const std::string FIELD_MAX_LEVERAGE = "leverage::max::";
    static inline const std::string FIELD_AUTO_LEVERAGE = "leverage::auto::";

    Leverage(std::shared_ptr<Cloud> cloud, adapters::Client* client);

    // Follows the client's two leverage values and takes the dashboard's requests (120, 360)
    // for this letter; the three fields are re-sent on every dashboard connection.
    void run();

    void on_leverage_update(adapters::Client* client);
    void on_max_leverage_update(adapters::Client* client);

    adapters::Client* const client;
    std::string const letter;
    std::shared_ptr<CloudField<double>> leverage_field;
    std::shared_ptr<CloudField<double>> max_leverage_field;
    std::shared_ptr<CloudField<bool>> auto_leverage_field;
};

}  // namespace brisq::algo::universal

#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/enums.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// Shows which exchange and exchange account one adapter works with.
class ExchangeInformation : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "D"; "A" and "B" under HH).
    static inline const std::string FIELD_EXCHANGE = "exchange::name::";
    static inline const std::string FIELD_ACCOUNT = "exchange::acc::";

    ExchangeInformation(std::shared_ptr<Cloud> cloud, adapters::Client* client);

    // Follows the client's exchange and account; both are re-sent on every dashboard connection.
    void run();

    adapters::Client* const client;
    std::string const letter;
    std::shared_ptr<CloudField<Exchange>> exchange_field;
    std::shared_ptr<CloudField<std::string>> account_field;
};

}  // namespace brisq::algo::universal

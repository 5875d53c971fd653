#pragma once

#include <memory>
#include <string>

#include "cloud/field_keys.hpp"
#include "cloud/module.hpp"
#include "core/usd_rate_algo.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// The rates into USD that the account, position and cold-storage figures are built with: AB
// (the base asset of the A/B pair), C (instrument C) and the stable coin. Each has a selector
// the dashboard sets; the AB and C rates are recomputed every cycle from the books, index or
// mark prices of the clients. The stable-coin rate is never computed.
class UsdRate : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_USD_RATE_AB_ALGO = "usd_rate:ab::algo";
    static inline const std::string FIELD_USD_RATE_AB{field_keys::usd_rate_ab};
    static inline const std::string FIELD_USD_RATE_C_ALGO = "usd_rate:c::algo";
    static inline const std::string FIELD_USD_RATE_C{field_keys::usd_rate_c};
    static inline const std::string FIELD_STABLE_COIN_RATE_ALGO = "stable_coin_rate::algo";
    static inline const std::string FIELD_STABLE_COIN_RATE{field_keys::stable_coin_rate};

    // Clients A and B are required; without client C the C selector takes no command and the
    // C fields are not re-sent to a dashboard.
    UsdRate(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
            adapters::Client* client_c);

    void run();
    void routine();

    adapters::Client* const client_a;
    adapters::Client* const client_b;
    adapters::Client* const client_c;
    std::shared_ptr<CloudField<usd_rate_algo>> ab_algo_field;
    std::shared_ptr<CloudField<double>> ab_rate_field;
    std::shared_ptr<CloudField<usd_rate_algo>> c_algo_field;
    std::shared_ptr<CloudField<double>> c_rate_field;
    std::shared_ptr<CloudField<usd_rate_algo>> stable_coin_algo_field;
    std::shared_ptr<CloudField<double>> stable_coin_rate_field;
};

}  // namespace brisq::algo::universal

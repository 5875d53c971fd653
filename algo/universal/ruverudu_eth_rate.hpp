#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// The market values the other HH modules convert with: the USD price of ETH (client A's index
// price), client A's lot size, the DEX's base fee per gas (client B) and the stable coin's USD
// price, which counts at par.
class RuveruduETHRate : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // These keys are whole names even where they end in ":"; nothing is appended.
    static inline const std::string FIELD_ETH_RATE = "hh:eth_rate:";
    static inline const std::string FIELD_STABLE_COIN_RATE = "hh:stable_coin_rate:";
    static inline const std::string FIELD_LOT_SIZE_A = "hh:lot_size_a:";
    static inline const std::string FIELD_BASE_FEE_PER_GAS = "hh:base_fee_per_gas";

    RuveruduETHRate(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b);

    void run();
    // Copies this cycle's mirrors of the clients into the fields, before the other HH modules step.
    void routine();

    adapters::Client* client_a = nullptr;
    adapters::Client* client_b = nullptr;
    std::shared_ptr<CloudField<double>> eth_rate;
    std::shared_ptr<CloudField<double>> stable_coin_rate;
    std::shared_ptr<CloudField<double>> lot_size_a;
    std::shared_ptr<CloudField<currency::Currency<currency::ASSET>>> base_fee_per_gas;
};

}  // namespace brisq::algo::universal

#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// The liquidity position on the DEX adapter (client B), mirrored each cycle: its id, the amounts
// of token 0 (WETH) and token 1 (USDC), the fees earned, each summed in USD, and when the
// adapter last reported it.
class RuveruduPositionDEX : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using ASSET = currency::Currency<currency::ASSET>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_POSITION_ID = "hh:position:id";
    static inline const std::string FIELD_POSITION_USD = "hh:position:usd";
    static inline const std::string FIELD_POSITION_0 = "hh:position:0";
    static inline const std::string FIELD_POSITION_1 = "hh:position:1";
    static inline const std::string FIELD_FEE_USD = "hh:fee:usd";
    static inline const std::string FIELD_FEE_0 = "hh:fee:0";
    static inline const std::string FIELD_FEE_1 = "hh:fee:1";
    static inline const std::string FIELD_TIMESTAMP = "hh:position:timestamp";

    // Looks up the ETH-rate fields, so that module comes first.
    RuveruduPositionDEX(std::shared_ptr<Cloud> cloud, adapters::Client* client_b);

    void run();
    // Sets every field each cycle: the liquidity module reads the amounts' time stamps.
    void routine();

    adapters::Client* client_b = nullptr;
    std::shared_ptr<CloudField<double>> eth_rate;
    std::shared_ptr<CloudField<double>> stable_coin_rate;

    std::shared_ptr<CloudField<int>> position_id;
    std::shared_ptr<CloudField<ASSET>> position_0;
    std::shared_ptr<CloudField<ASSET>> position_1;
    std::shared_ptr<CloudField<ASSET>> fee_0;
    std::shared_ptr<CloudField<ASSET>> fee_1;
    std::shared_ptr<CloudField<USD>> position_usd;
    std::shared_ptr<CloudField<USD>> fee_usd;
    std::shared_ptr<CloudField<std::chrono::system_clock::time_point>> timestamp;
};

}  // namespace brisq::algo::universal

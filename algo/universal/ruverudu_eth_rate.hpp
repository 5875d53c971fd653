#pragma once

#include <string>

namespace brisq::algo::universal {

class RuveruduETHRate {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // These keys are whole names even where they end in ":"; nothing is appended.
    static inline const std::string FIELD_ETH_RATE = "hh:eth_rate:";
    static inline const std::string FIELD_STABLE_COIN_RATE = "hh:stable_coin_rate:";
    static inline const std::string FIELD_LOT_SIZE_A = "hh:lot_size_a:";
    static inline const std::string FIELD_BASE_FEE_PER_GAS = "hh:base_fee_per_gas";
};

}  // namespace brisq::algo::universal

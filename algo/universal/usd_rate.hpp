#pragma once

#include <string>

namespace brisq::algo::universal {

class UsdRate {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_USD_RATE_AB_ALGO = "usd_rate:ab::algo";
    static inline const std::string FIELD_USD_RATE_AB = "usd_rate:ab::val";
    static inline const std::string FIELD_USD_RATE_C_ALGO = "usd_rate:c::algo";
    static inline const std::string FIELD_USD_RATE_C = "usd_rate:c::val";
    static inline const std::string FIELD_STABLE_COIN_RATE_ALGO = "stable_coin_rate::algo";
    static inline const std::string FIELD_STABLE_COIN_RATE = "stable_coin_rate::val";
};

}  // namespace brisq::algo::universal

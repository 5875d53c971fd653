#pragma once

#include <string>

namespace brisq::algo::universal {

class RuveruduBalance {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // The statistics module's snapshot table; the DEX snapshots have their own.
    static inline const std::string SNAPSHOTS_TABLE_NAME = "stats_snapshots_v1";

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // FIELD_WALLET_SET_B is "h:wallet_set:b" with a single h; kept as stored.
    static inline const std::string FIELD_BALANCE = "hh:balance";
    static inline const std::string FIELD_BALANCE_MAX = "hh:balance:max";
    static inline const std::string FIELD_BALANCE_MIN = "hh:balance:min";
    static inline const std::string FIELD_TOTAL_A = "hh:balance:total:a";
    static inline const std::string FIELD_TOTAL_B = "hh:balance:total:b";
    static inline const std::string FIELD_WALLET_SET_A = "hh:wallet_set:a";
    static inline const std::string FIELD_WALLET_SET_B = "h:wallet_set:b";
    static inline const std::string FIELD_WALLET_WETH_AST = "hh:wallet:weth:ast";
    static inline const std::string FIELD_WALLET_WETH_USD = "hh:wallet:weth:usd";
    static inline const std::string FIELD_WALLET_USDC_AST = "hh:wallet:usdc:ast";
    static inline const std::string FIELD_WALLET_USDC_USD = "hh:wallet:usdc:usd";
};

}  // namespace brisq::algo::universal

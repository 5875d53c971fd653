#pragma once

#include <string>

namespace brisq::algo::universal {

class Positions {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "D").
    static inline const std::string FIELD_POSITION = "positions:pos:";
    static inline const std::string FIELD_POSITION_USD = "positions:pos_usd:";
    static inline const std::string FIELD_CV = "positions:cv:";
    static inline const std::string FIELD_CS = "positions:cs:";
    static inline const std::string FIELD_BITCOIN_MULTIPLIER = "positions:bm:";
    static inline const std::string FIELD_ENTRY_PRICE = "positions:enp:";
    static inline const std::string FIELD_LIQUIDATION_PRICE = "positions:lqp:";
    static inline const std::string FIELD_LOT_SIZE = "positions:lot_size:";
    static inline const std::string FIELD_MIN_AMOUNT = "positions:min_amount:";
};

}  // namespace brisq::algo::universal

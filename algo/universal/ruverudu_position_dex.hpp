#pragma once

#include <string>

namespace brisq::algo::universal {

class RuveruduPositionDEX {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_POSITION_ID = "hh:position:id";
    static inline const std::string FIELD_POSITION_USD = "hh:position:usd";
    static inline const std::string FIELD_POSITION_0 = "hh:position:0";
    static inline const std::string FIELD_POSITION_1 = "hh:position:1";
    static inline const std::string FIELD_FEE_USD = "hh:fee:usd";
    static inline const std::string FIELD_FEE_0 = "hh:fee:0";
    static inline const std::string FIELD_FEE_1 = "hh:fee:1";
    static inline const std::string FIELD_TIMESTAMP = "hh:position:timestamp";
};

}  // namespace brisq::algo::universal

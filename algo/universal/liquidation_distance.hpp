#pragma once

#include <string>

namespace brisq::algo::universal {

class LiquidationDistance {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "C").
    static inline const std::string FIELD_LD = "ld::value::";
    static inline const std::string FIELD_LD_MAX = "ld::max::";
    static inline const std::string FIELD_LD_MIN = "ld::min::";
    static inline const std::string FIELD_LD_STATE = "ld::state::";
    static inline const std::string FIELD_LR = "ld::lr::";
    static inline const std::string FIELD_LD_APS = "ld::aps::";
    static inline const std::string FIELD_LD_RPS = "ld::rps::";
    static inline const std::string FIELD_LD_RPS_MAX = "ld::rps::max::";
    static inline const std::string FIELD_LD_RPS_MIN = "ld::rps::min::";
    static inline const std::string FIELD_OFFSET = "ld::offset::";
};

}  // namespace brisq::algo::universal

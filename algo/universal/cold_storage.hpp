#pragma once

#include <string>

namespace brisq::algo::universal {

class ColdStorage {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_HEDGE_AB_AMOUNT = "hedge::ab::amount";
    static inline const std::string FIELD_HEDGE_AB_COEFFICIENT = "hedge::ab::cft";
    static inline const std::string FIELD_HEDGE_AB_AUTO = "hedge::ab::auto";
    static inline const std::string FIELD_CS_AB = "cs::ab";
    static inline const std::string FIELD_HEDGE_C_AMOUNT = "hedge::c::amount";
    static inline const std::string FIELD_HEDGE_C_COEFFICIENT = "hedge::c::cft";
    static inline const std::string FIELD_HEDGE_C_AUTO = "hedge::c::auto";
    static inline const std::string FIELD_CS_C = "cs::c";
    static inline const std::string FIELD_CS_NH = "cs::nh";
};

}  // namespace brisq::algo::universal

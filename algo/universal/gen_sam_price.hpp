#pragma once

#include <string>

namespace brisq::algo::universal {

class GenSamPrice {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Statistics, ReducePosition and KillPosition look this field up by the literal text "gen_sam_price".
    static inline const std::string FIELD_GEN_SAM_PRICE = "gen_sam_price";
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class K {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // ReducePosition and KillPosition look FIELD_K up by the literal text "k".
    static inline const std::string FIELD_K = "k";
    static inline const std::string FIELD_MAX_POSITION = "max_pos_usd";
};

}  // namespace brisq::algo::universal

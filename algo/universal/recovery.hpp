#pragma once

#include <string>

namespace brisq::algo::universal {

class Recovery {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_BLOCK_AB = "recovery::block:AB";
    static inline const std::string FIELD_BLOCK_C = "recovery::block:C";
};

}  // namespace brisq::algo::universal

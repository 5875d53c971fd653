#pragma once

#include <string>

namespace brisq::algo::universal {

class ForcedVertical {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_FV_DELAY = "ld:fv:delay";
    static inline const std::string FIELD_FV_TIMER = "ld:fv:timer";
    static inline const std::string FIELD_FV_MAX_BLOCK = "ld:fv:max_block";
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class MovingSettings {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "D").
    static inline const std::string FIELD_MOVING_ENABLED = "moving:enabled:";
    static inline const std::string FIELD_MOVING_METHOD = "moving:method:";
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class EmergencyMode {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_ACTIVE = "emergency_mode";
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class OperatingModeSwitch {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_OPERATING_MODE = "operating_mode";
};

}  // namespace brisq::algo::universal

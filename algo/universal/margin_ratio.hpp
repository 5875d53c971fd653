#pragma once

#include <string>

namespace brisq::algo::universal {

class MarginRatio {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefix: each instance appends its adapter letter ("A" to "C").
    static inline const std::string FIELD_MARGIN_RATIO = "mr:";
};

}  // namespace brisq::algo::universal

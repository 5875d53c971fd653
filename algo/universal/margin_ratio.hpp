#pragma once

#include <string>

namespace brisq::algo::universal {

class MarginRatio {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefix: each instance appends its adapter letter ("A" to "C").
    static inline const std::string FIELD_MARGIN_RATIO = "mr:";
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class Leverage {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "C").
    static inline const std::string FIELD_LEVERAGE = "leverage::val::";
    static inline const std::string FIELD_MAX_LEVERAGE = "leverage::max::";
    static inline const std::string FIELD_AUTO_LEVERAGE = "leverage::auto::";
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class KillPosition {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_TIMEOUT = "killpos:timeout";
    static inline const std::string FIELD_ATTEMPTS_MAX = "killpos:attempts_max";
    static inline const std::string FIELD_ATTEMPTS = "killpos:attempts";
    static inline const std::string FIELD_TOTAL_MAX = "killpos:total_max";
    static inline const std::string FIELD_TOTAL = "killpos:total";
    static inline const std::string FIELD_DELAY = "killpos:delay";
};

}  // namespace brisq::algo::universal

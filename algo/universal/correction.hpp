#pragma once

#include <string>

namespace brisq::algo::universal {

class Correction {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its name ("AB" or "C").
    static inline const std::string FIELD_BLOCK_SIZE = "correction:block:";
    static inline const std::string FIELD_DELAY = "correction:delay:";
    static inline const std::string FIELD_TIMER = "correction:timer:";
    static inline const std::string FIELD_ATTEMPTS_MAX = "correction:attempts_max:";
    static inline const std::string FIELD_TOTAL_MAX = "correction:total_max:";
    static inline const std::string FIELD_ATTEMPTS = "correction:attempts:";
    static inline const std::string FIELD_TOTAL = "correction:total:";
    static inline const std::string FIELD_SUCCEED = "correction:succeed:";
    static inline const std::string FIELD_FAILED = "correction:failed:";
};

}  // namespace brisq::algo::universal

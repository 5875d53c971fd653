#pragma once

#include <string>

namespace brisq::algo::universal {

class ReducePosition {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_BLOCK_SIZE = "repos:block";
    static inline const std::string FIELD_TIMEOUT = "repos:timeout";
    static inline const std::string FIELD_ATTEMPTS_MAX = "repos:attempts_max";
    static inline const std::string FIELD_ATTEMPTS = "repos:attempts";
    static inline const std::string FIELD_TOTAL_MAX = "repos:total_max";
    static inline const std::string FIELD_TOTAL = "repos:total";
    static inline const std::string FIELD_DELAY = "repos:delay";
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class AdjustPosition {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_MAX_NT = "adjpos:max_nt";
    static inline const std::string FIELD_MIN_NT = "adjpos:min_nt";
    static inline const std::string FIELD_DELAY = "adjpos:delay";
    static inline const std::string FIELD_ORDER_TYPE = "adjpos:order_type";
    static inline const std::string FIELD_ATTEMPTS = "adjpos:attempts";
    static inline const std::string FIELD_ATTEMPTS_MAX = "adjpos:attempts_max";
    static inline const std::string FIELD_TOTAL = "adjpos:total";
    static inline const std::string FIELD_TOTAL_MAX = "adjpos:total_max";
    static inline const std::string FIELD_SUCCEED = "adjpos:succeed";
    static inline const std::string FIELD_FAILED = "adjpos:failed";
    static inline const std::string FIELD_MAX_BLOCK = "adjpos:max_block";
    static inline const std::string FIELD_TIMER = "adjpos:timer";
    static inline const std::string FIELD_INSTRUMENT = "adjpos:instrument";
};

}  // namespace brisq::algo::universal

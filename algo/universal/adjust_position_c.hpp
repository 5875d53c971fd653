#pragma once

#include <string>

namespace brisq::algo::universal {

class AdjustPositionC {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_MAX_NT = "adjpos_c:max_nt";
    static inline const std::string FIELD_MIN_NT = "adjpos_c:min_nt";
    static inline const std::string FIELD_DELAY = "adjpos_c:delay";
    static inline const std::string FIELD_TIMER = "adjpos_c:timer";
    static inline const std::string FIELD_ORDER_TYPE = "adjpos_c:order_type";
    static inline const std::string FIELD_MAX_BLOCK = "adjpos_c:max_block";
    static inline const std::string FIELD_ATTEMPTS = "adjpos_c:attempts";
    static inline const std::string FIELD_ATTEMPTS_LIMIT = "adjpos_c:attempts_limit";
    static inline const std::string FIELD_TOTAL = "adjpos_c:total";
    static inline const std::string FIELD_TOTAL_LIMIT = "adjpos_c:total_limit";
    static inline const std::string FIELD_SUCCEED = "adjpos_c:succeed";
    static inline const std::string FIELD_FAILED = "adjpos_c:failed";
    static inline const std::string FIELD_VERBOSE_STATUS = "adjpos_c:verbose_status";
};

}  // namespace brisq::algo::universal

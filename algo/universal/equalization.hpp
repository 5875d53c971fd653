#pragma once

#include <string>

namespace brisq::algo::universal {

class Equalization {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_AUTOMATIC = "equalization:automatic";
    static inline const std::string FIELD_DELAY = "equalization:delay";
    static inline const std::string FIELD_TIMER = "equalization:timer";
    static inline const std::string FIELD_MAX_BLOCK = "equalization:max_block";
    static inline const std::string FIELD_TOTAL = "equalization:total";
    static inline const std::string FIELD_TOTAL_USED = "equalization:total_used";
    static inline const std::string FIELD_ORDER_TYPE = "equalization:order_type";
    static inline const std::string FIELD_VERBOSE_STATUS = "equalization:verbose_status";
    static inline const std::string FIELD_HISTORY = "equalization:history";
};

}  // namespace brisq::algo::universal

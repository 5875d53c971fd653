#pragma once

#include <string>

namespace brisq::algo::universal {

class MM_Threshold {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_FLAG = "mm_thr:flag";
    static inline const std::string FIELD_ESTIMATED_POSITION_A = "mm_thr:est_pos:a";
    static inline const std::string FIELD_ESTIMATED_POSITION_B = "mm_thr:est_pos:b";
    static inline const std::string FIELD_THRESHOLD_A = "mm_thr:thresholds:a";
    static inline const std::string FIELD_THRESHOLD_B = "mm_thr:thresholds:b";
};

}  // namespace brisq::algo::universal

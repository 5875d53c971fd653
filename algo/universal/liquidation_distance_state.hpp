#pragma once

#include <string>

namespace brisq::algo::universal {

class LiquidationDistanceState {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_STATE = "ld:state:unit";
    static inline const std::string FIELD_STATE_ACC_ONE = "ld:state:acc_one";
    static inline const std::string FIELD_STATE_ACC_TWO = "ld:state:acc_two";
    static inline const std::string FIELD_THRESHOLD_CLOSE_ONLY = "ld:threshold:close_only";
    static inline const std::string FIELD_THRESHOLD_FORCED_VERTICAL = "ld:threshold:forced_vertical";
    static inline const std::string FIELD_THRESHOLD_REDUCE_POSITION = "ld:threshold:reduce_position";
    static inline const std::string FIELD_THRESHOLD_KILL_POSITION = "ld:threshold:kill_position";
};

}  // namespace brisq::algo::universal

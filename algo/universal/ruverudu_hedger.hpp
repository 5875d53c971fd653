#pragma once

#include <string>

namespace brisq::algo::universal {

class RuveruduHedger {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_SWITCH_ON = "hh:hedger:switch";
    static inline const std::string FIELD_BLOCK_SIZE = "hh:hedger:block_size";
    static inline const std::string FIELD_DELAY = "hh:hedger:delay";
    static inline const std::string FIELD_TIMER = "hh:hedger:timer";
    static inline const std::string FIELD_STATUS = "hh:hedger:status";
};

}  // namespace brisq::algo::universal

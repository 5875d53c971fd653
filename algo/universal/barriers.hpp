#pragma once

#include <string>

namespace brisq::algo::universal {

class Barriers {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_EXEC_TIMING = "exec_timing";
    static inline const std::string FIELD_AFFORDABLE_SLIP = "affordable_slip";
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class Deltas {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its pair name ("AB", "BA", "AD", "DA", "BD", "DB", "CD", "DC").
    static inline const std::string FIELD_DELTA_NPTS = "delta:npts:";
    static inline const std::string FIELD_DELTA_NPTS_MIN = "delta:npts:min:";
    static inline const std::string FIELD_DELTA_NPTS_MAX = "delta:npts:max:";
    static inline const std::string FIELD_DELTA_PTS = "delta:pts:";
    static inline const std::string FIELD_DELTA_PTS_MIN = "delta:pts:min:";
    static inline const std::string FIELD_DELTA_PTS_MAX = "delta:pts:max:";
};

}  // namespace brisq::algo::universal

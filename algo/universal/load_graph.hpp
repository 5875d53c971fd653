#pragma once

#include <string>

namespace brisq::algo::universal {

class LoadGraph {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_STATS_MAIN = "load_graph:main";
    static inline const std::string FIELD_STATS_PRIORITY = "load_graph:priority";
};

}  // namespace brisq::algo::universal

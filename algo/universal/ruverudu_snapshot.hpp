#pragma once

#include <string>

namespace brisq::algo::universal {

// The DEX snapshot module. It has no Cloud field; for now the class holds its table name.
class RuveruduSnapshot {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // A different table from the statistics module's "stats_snapshots_v1".
    static inline const std::string SNAPSHOTS_TABLE_NAME = "stats_snapshots_v2";
};

}  // namespace brisq::algo::universal

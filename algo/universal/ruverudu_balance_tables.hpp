#pragma once

#include <string>

namespace brisq::algo::universal {

// RuveruduBalance derives from this, so the name reads as RuveruduBalance::SNAPSHOTS_TABLE_NAME.
// It names the statistics module's snapshot table; the DEX snapshots have their own
// (RuveruduSnapshot::SNAPSHOTS_TABLE_NAME).
struct RuveruduBalanceTables {
    static inline const std::string SNAPSHOTS_TABLE_NAME = "stats_snapshots_v1";
};

}  // namespace brisq::algo::universal

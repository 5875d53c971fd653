#pragma once

#include <string>

namespace brisq::algo::universal {

// The statistics module's SQLite tables. The module class derives from this, so each name
// reads as Statistics::<NAME>. The version suffixes are part of the stored databases.
struct StatisticsTables {
    static inline const std::string TRADES_TABLE_NAME = "stats_trades_v4";
    static inline const std::string ORDERS_TABLE_NAME = "stats_orders_v8";
    static inline const std::string VERTICALS_TABLE_NAME = "stats_verticals_v9";
    static inline const std::string HORIZONTALS_TABLE_NAME = "stats_horizontals_v10";
    static inline const std::string ITERATIONS_TABLE_NAME = "stats_iterations_v3";
    static inline const std::string VOLUMES_TABLE_NAME = "stats_volumes_v3";
    static inline const std::string FUNDINGS_TABLE_NAME = "stats_fundings_v8";
    static inline const std::string AGG_FUNDINGS_TABLE_NAME = "stats_agg_fundings_v4";
    static inline const std::string OH_JUNCTIONS_TABLE_NAME = "stats_oh_junction_v2";
    static inline const std::string SNAPSHOTS_TABLE_NAME = "stats_snapshots_v1";
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class Statistics {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // SQLite tables; the version suffixes are part of the stored databases.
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

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // The trailing "a", "b" and "c" of the quantity keys name adapters A, B and C.
    static inline const std::string FIELD_ITERATION_BLOCK = "statistics:iteration_block";
    static inline const std::string FIELD_FR_REQ_INTERVAL = "statistics:fr_req_interval";
    static inline const std::string FIELD_SNAPSHOT_PERIOD = "statistics:snapshot_period";
    static inline const std::string FIELD_AGG_FUNDING_QUANTITY_A = "statistics:agg_funding:quantity:a";
    static inline const std::string FIELD_AGG_FUNDING_QUANTITY_B = "statistics:agg_funding:quantity:b";
    static inline const std::string FIELD_AGG_FUNDING_QUANTITY_C = "statistics:agg_funding:quantity:c";
    static inline const std::string FIELD_AFFORDABLE_DIVERGENCE = "statistics:affordable_divergence";
};

}  // namespace brisq::algo::universal

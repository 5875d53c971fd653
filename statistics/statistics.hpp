#pragma once

#include <string>

namespace brisq::algo::universal {

class Statistics {
public:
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

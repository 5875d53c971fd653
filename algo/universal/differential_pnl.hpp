#pragma once

#include <string>

namespace brisq::algo::universal {

class DifferentialPNL {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_VALUE = "diff_pnl:value";
    static inline const std::string FIELD_SUM = "diff_pnl:sum";
    static inline const std::string FIELD_EFFECTIVE_THRESHOLD = "diff_pnl:threshold";
    static inline const std::string FIELD_FLAG = "diff_pnl:flag";
    static inline const std::string FIELD_START_PRICE_A = "diff_pnl:start_price:a";
    static inline const std::string FIELD_START_PRICE_B = "diff_pnl:start_price:b";
    static inline const std::string FIELD_START_PRICE_C = "diff_pnl:start_price:c";
    static inline const std::string FIELD_POS_SNAPSHOT_USD_A = "diff_pnl:position:usd:a";
    static inline const std::string FIELD_POS_SNAPSHOT_USD_B = "diff_pnl:position:usd:b";
    static inline const std::string FIELD_POS_SNAPSHOT_CONT_A = "diff_pnl:position:cont:a";
    static inline const std::string FIELD_POS_SNAPSHOT_CONT_B = "diff_pnl:position:cont:b";
    static inline const std::string FIELD_POS_SNAPSHOT_AVG_AB = "diff_pnl:position:usd:avg_ab";
    static inline const std::string FIELD_POS_SNAPSHOT_IMPLIED_A = "diff_pnl:position:implied:a";
    static inline const std::string FIELD_POS_SNAPSHOT_IMPLIED_B = "diff_pnl:position:implied:b";
    static inline const std::string FIELD_UPL_IMPLIED_A = "diff_pnl:upl_implied:a";
    static inline const std::string FIELD_UPL_IMPLIED_B = "diff_pnl:upl_implied:b";
    static inline const std::string FIELD_UPL_IMPLIED_USD_A = "diff_pnl:upl_implied_usd:a";
    static inline const std::string FIELD_UPL_IMPLIED_USD_B = "diff_pnl:upl_implied_usd:b";
    static inline const std::string FIELD_END_PRICE_A = "diff_pnl:end_price:a";
    static inline const std::string FIELD_END_PRICE_B = "diff_pnl:end_price:b";
    static inline const std::string FIELD_END_PRICE_C = "diff_pnl:end_price:c";
    static inline const std::string FIELD_MODE = "diff_pnl:mode";
    static inline const std::string FIELD_BASE = "diff_pnl:base";
    static inline const std::string FIELD_THRESHOLD_PRESET_VALUE = "diff_pnl:threshold:preset:value";
    static inline const std::string FIELD_THRESHOLD_PRESET_MODE = "diff_pnl:threshold:preset:mode";
    static inline const std::string FIELD_MIN_THRESHOLD_PRESET = "diff_pnl:min_threshold:preset";
    static inline const std::string FIELD_MIN_THRESHOLD = "diff_pnl:min_threshold:value";
};

}  // namespace brisq::algo::universal

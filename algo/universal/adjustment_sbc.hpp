#pragma once

#include <string>

namespace brisq::algo::universal {

class AdjustmentSBC {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_ADJ_SBC = "adj:adj_sbc";
    static inline const std::string FIELD_ADJ_SBC_AUTO = "adj:adj_sbc_auto";
    static inline const std::string FIELD_ADJ_SBC_DRC = "adj:adj_sbc_drc";
    static inline const std::string FIELD_CALC_ADJ_SBC = "adj:calc_adj_sbc";
    static inline const std::string FIELD_ADJ_SBC_LIMIT = "adj:adj_sbc_limit";
    static inline const std::string FIELD_NPTS_PER_POS = "adj:npts_per_pos";
    static inline const std::string FIELD_B_MAX_POS_USD = "adj:b_max_pos_usd";
    static inline const std::string FIELD_ADJ_CNT = "adj:adj_cnt";
    static inline const std::string FIELD_NPTS_PER_ADJ = "adj:npts_per_adj";
    static inline const std::string FIELD_NPTS_PER_PRC_CHG = "adj:npts_per_prc_chg";
    static inline const std::string FIELD_HST_PRD = "adj:hst_prd";
    static inline const std::string FIELD_MOV_PRD = "adj:mov_prd";
    static inline const std::string FIELD_PERIOD_START = "adj:period_start";
    static inline const std::string FIELD_PERIOD_END = "adj:period_end";
    static inline const std::string FIELD_GEN_SAM_PRICE_MIN = "adj:min_gen_sam_price";
    static inline const std::string FIELD_GEN_SAM_PRICE_MAX = "adj:max_gen_sam_price";
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class Funding {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_FP_DURATION = "funding:fp_duration";
    static inline const std::string FIELD_FFR_A = "funding:first:rate:a";
    static inline const std::string FIELD_SFR_A = "funding:second:rate:a";
    static inline const std::string FIELD_FFR_B = "funding:first:rate:b";
    static inline const std::string FIELD_SFR_B = "funding:second:rate:b";
    static inline const std::string FIELD_FFR_NPTS_A = "funding:first:npts:a";
    static inline const std::string FIELD_SFR_NPTS_A = "funding:second:npts:a";
    static inline const std::string FIELD_FFR_NPTS_B = "funding:first:npts:b";
    static inline const std::string FIELD_SFR_NPTS_B = "funding:second:npts:b";
    static inline const std::string FIELD_FFR_USD_A = "funding:first:usd:a";
    static inline const std::string FIELD_FFR_USD_B = "funding:first:usd:b";
    static inline const std::string FIELD_SFR_USD_A = "funding:second:usd:a";
    static inline const std::string FIELD_SFR_USD_B = "funding:second:usd:b";
    static inline const std::string FIELD_FFR_AST_A = "funding:first:ast:a";
    static inline const std::string FIELD_FFR_AST_B = "funding:first:ast:b";
    static inline const std::string FIELD_SFR_AST_A = "funding:second:ast:a";
    static inline const std::string FIELD_SFR_AST_B = "funding:second:ast:b";
    static inline const std::string FIELD_FFR_DATE_A = "funding:first:date:a";
    static inline const std::string FIELD_SFR_DATE_A = "funding:second:date:a";
    static inline const std::string FIELD_FFR_DATE_B = "funding:first:date:b";
    static inline const std::string FIELD_SFR_DATE_B = "funding:second:date:b";
    static inline const std::string FIELD_CALCULATE = "funding:calculate";
    static inline const std::string FIELD_AVG_A = "funding:avg_a";
    static inline const std::string FIELD_AVG_B = "funding:avg_b";
    static inline const std::string FIELD_CNT_A = "funding:cnt_a";
    static inline const std::string FIELD_CNT_B = "funding:cnt_b";
    static inline const std::string FIELD_T80_MODE = "funding:t80:mode";
    static inline const std::string FIELD_T80_CONST = "funding:t80:const";
    static inline const std::string FIELD_T80_MIN = "funding:t80:min";
    static inline const std::string FIELD_T80_MAX = "funding:t80:max";
    static inline const std::string FIELD_T40_MODE = "funding:t40:mode";
    static inline const std::string FIELD_T40_CONST = "funding:t40:const";
    static inline const std::string FIELD_T40_MIN = "funding:t40:min";
    static inline const std::string FIELD_T40_MAX = "funding:t40:max";
    static inline const std::string FIELD_T84_MODE = "funding:t84:mode";
    static inline const std::string FIELD_T84_CONST = "funding:t84:const";
    static inline const std::string FIELD_T84_MIN = "funding:t84:min";
    static inline const std::string FIELD_T84_MAX = "funding:t84:max";
    static inline const std::string FIELD_T128_MODE = "funding:t128:mode";
    static inline const std::string FIELD_T128_CONST = "funding:t128:const";
    static inline const std::string FIELD_T128_MIN = "funding:t128:min";
    static inline const std::string FIELD_T128_MAX = "funding:t128:max";
    static inline const std::string FIELD_T168_MODE = "funding:t168:mode";
    static inline const std::string FIELD_T168_CONST = "funding:t168:const";
    static inline const std::string FIELD_T168_MIN = "funding:t168:min";
    static inline const std::string FIELD_T168_MAX = "funding:t168:max";
    static inline const std::string FIELD_T1612_MODE = "funding:t1612:mode";
    static inline const std::string FIELD_T1612_CONST = "funding:t1612:const";
    static inline const std::string FIELD_T1612_MIN = "funding:t1612:min";
    static inline const std::string FIELD_T1612_MAX = "funding:t1612:max";
    static inline const std::string FIELD_FP0_A = "funding:fp0:value:a";
    static inline const std::string FIELD_FP0_B = "funding:fp0:value:b";
    static inline const std::string FIELD_FP1_A = "funding:fp1:value:a";
    static inline const std::string FIELD_FP1_B = "funding:fp1:value:b";
    static inline const std::string FIELD_FP2_A = "funding:fp2:value:a";
    static inline const std::string FIELD_FP2_B = "funding:fp2:value:b";
    static inline const std::string FIELD_T80 = "funding:t80:value";
    static inline const std::string FIELD_T40 = "funding:t40:value";
    static inline const std::string FIELD_T84 = "funding:t84:value";
    static inline const std::string FIELD_T128 = "funding:t128:value";
    static inline const std::string FIELD_T168 = "funding:t168:value";
    static inline const std::string FIELD_T1612 = "funding:t1612:value";
    static inline const std::string FIELD_A_FP1_C84_NPTS = "funding:a_fp1_c84_npts";
    static inline const std::string FIELD_B_FP2_C84_NPTS = "funding:b_fp2_c84_npts";
    static inline const std::string FIELD_A_FP1_N1612_NPTS = "funding:a_fp1_n1612_npts";
    static inline const std::string FIELD_B_FP2_N1612_NPTS = "funding:b_fp2_n1612_npts";
    static inline const std::string FIELD_A_FP2_C40_NPTS = "funding:a_fp2_c40_npts";
    static inline const std::string FIELD_B_FP1_C40_NPTS = "funding:b_fp1_c40_npts";
    static inline const std::string FIELD_A_FP2_N128_NPTS = "funding:a_fp2_n128_npts";
    static inline const std::string FIELD_B_FP1_N128_NPTS = "funding:b_fp1_n128_npts";
    static inline const std::string FIELD_A_FP0_C80_NPTS = "funding:a_fp0_c80_npts";
    static inline const std::string FIELD_B_FP0_C80_NPTS = "funding:b_fp0_c80_npts";
    static inline const std::string FIELD_A_FP0_N168_NPTS = "funding:a_fp0_n168_npts";
    static inline const std::string FIELD_B_FP0_N168_NPTS = "funding:b_fp0_n168_npts";
    static inline const std::string FIELD_A_O_NPTS = "funding:a_o_npts";
    static inline const std::string FIELD_B_O_NPTS = "funding:b_o_npts";
    static inline const std::string FIELD_FUNDING_RESULT_A = "funding:result:a";
    static inline const std::string FIELD_FUNDING_RESULT_B = "funding:result:b";
};

}  // namespace brisq::algo::universal

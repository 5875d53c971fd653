#pragma once

#include <chrono>
#include <string>

namespace brisq::algo::universal {

class DataRetention {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // FIELD_DATASET names no Cloud field: it is the registry key of the saved sample blob.
    static inline const std::string FIELD_PERIOD = "data_retention:period";
    static inline const std::string FIELD_INTERVAL = "data_retention:interval";
    static inline const std::string FIELD_ENABLED = "data_retention:enabled";
    static inline const std::string FIELD_SWITCH_MARK_PRICE_A = "data_retention:switch:mark_price_a";
    static inline const std::string FIELD_SWITCH_MARK_PRICE_B = "data_retention:switch:mark_price_b";
    static inline const std::string FIELD_SWITCH_LIQ_PRICE_A = "data_retention:switch:lqp_a";
    static inline const std::string FIELD_SWITCH_LIQ_PRICE_B = "data_retention:switch:lqp_b";
    static inline const std::string FIELD_SWITCH_POS_CONT_A = "data_retention:switch:pos_cont_a";
    static inline const std::string FIELD_SWITCH_POS_CONT_B = "data_retention:switch:pos_cont_b";
    static inline const std::string FIELD_SWITCH_LDMH = "data_retention:switch:ldmh";
    static inline const std::string FIELD_SWITCH_LDMU = "data_retention:switch:ldmu";
    static inline const std::string FIELD_SWITCH_BALANCE = "data_retention:switch:balance";
    static inline const std::string FIELD_SWITCH_LDLP_A_APS = "data_retention:switch:ldlp_a_aps";
    static inline const std::string FIELD_SWITCH_LDLP_A_RPS = "data_retention:switch:ldlp_a_rps";
    static inline const std::string FIELD_SWITCH_LDLP_B_APS = "data_retention:switch:ldlp_b_aps";
    static inline const std::string FIELD_SWITCH_LDLP_B_RPS = "data_retention:switch:ldlp_b_rps";
    static inline const std::string FIELD_DATASET = "data_retention:dataset:v3";

    // Time between two writes of the sample blob.
    static constexpr std::chrono::seconds DATA_SAVE_INTERVAL{10};
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class AccountBalancing {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_FROZEN_MARGIN_FLAG = "balancing:frozen_margin:flag";
    static inline const std::string FIELD_FROZEN_MARGIN_RATIO = "balancing:frozen_margin_ratio";
    static inline const std::string FIELD_FROZEN_MARGIN_THRESHOLD = "balancing:frozen_margin_threshold";
    static inline const std::string FIELD_FROZEN_MARGIN = "balancing:frozen_margin";
    static inline const std::string FIELD_ADJUSTED_EQUITY = "balancing:adjusted_equity";
    static inline const std::string FIELD_MAINTENANCE_MARGIN_RATIO = "balancing:maintenance_margin_ratio";
    static inline const std::string FIELD_MAINTENANCE_MARGIN_RATIO_THRESHOLD = "balancing:maintenance_margin_ratio_threshold";
    static inline const std::string FIELD_MAINTENANCE_MARGIN_RATIO_FLAG = "balancing:maintenance_margin_ratio_flag";
    static inline const std::string FIELD_IF_VAULT_FLAG = "balancing:if_vault:flag";
    static inline const std::string FIELD_IF_VAULT_LIMIT_A = "balancing:if_vault:limit_a";
    static inline const std::string FIELD_IF_VAULT_LIMIT_B = "balancing:if_vault:limit_b";
    static inline const std::string FIELD_IF_VAULT_THRESHOLD_A = "balancing:if_vault:threshold_a";
    static inline const std::string FIELD_IF_VAULT_THRESHOLD_B = "balancing:if_vault:threshold_b";
    static inline const std::string FIELD_MARGIN_HEALTH_FLAG = "balancing:margin_health:flag";
    static inline const std::string FIELD_MARGIN_HEALTH = "balancing:margin_health:value";
    static inline const std::string FIELD_MARGIN_HEALTH_MAX = "balancing:margin_health:max";
    static inline const std::string FIELD_MARGIN_HEALTH_MIN = "balancing:margin_health:min";
    static inline const std::string FIELD_MARGIN_HEALTH_THRESHOLD = "balancing:margin_health:threshold";
    static inline const std::string FIELD_MAM_MARGIN_EQUITY = "balancing:mam_margin:equity:value";
    static inline const std::string FIELD_MAM_MARGIN_EQUITY_MIN = "balancing:mam_margin:equity:min";
    static inline const std::string FIELD_MAM_MARGIN_EQUITY_MAX = "balancing:mam_margin:equity:max";
    static inline const std::string FIELD_MAM_MARGIN_FREE = "balancing:mam_margin:free:value";
    static inline const std::string FIELD_MAM_MARGIN_FREE_MIN = "balancing:mam_margin:free:min";
    static inline const std::string FIELD_MAM_MARGIN_FREE_MAX = "balancing:mam_margin:free:max";
    static inline const std::string FIELD_MAM_MARGIN_LOCKED = "balancing:mam_margin:locked:value";
    static inline const std::string FIELD_MAM_MARGIN_LOCKED_MIN = "balancing:mam_margin:locked:min";
    static inline const std::string FIELD_MAM_MARGIN_LOCKED_MAX = "balancing:mam_margin:locked:max";
};

}  // namespace brisq::algo::universal

#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/clock.hpp"
#include "core/currency.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// Watches the margin of the exchange account that adapters A and B share, while both are
// operative on the same account. On Bitmex: the MAM margin figures with their extremes and the
// margin health (free margin in percent of the margin equity), whose flag raises an alarm and
// reminders. On OKX: the maintenance margin ratio, the I-F limits (the mark equities of A and
// B) and the frozen margin ratio, each with a flag whose changes are journaled.
class AccountBalancing : public Module {
public:
    using PERCENT = currency::Currency<currency::PERCENT>;
    using USD = currency::Currency<currency::USD>;
    using ASSET = currency::Currency<currency::ASSET>;

    static constexpr int ALARM_MARGIN_HEALTH = 2;
    static constexpr int JOURNAL_TOPIC = 13;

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

    AccountBalancing(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b);

    // Looks up the mark equities and the alarm settings, subscribes the threshold commands (584,
    // 589, 594, 598) and the extreme resets (660, 756, 758, 760), and follows the frozen margin
    // and adjusted equity that either adapter reports. All 27 fields are re-sent on every
    // dashboard connection.
    void run();
    // One pass of the checks of the exchange of A.
    void routine();

    // A MAM figure: its current value and its extremes since the last reset.
    struct Tracked {
        std::shared_ptr<CloudField<USD>> value, min, max;
    };

    adapters::Client* const client_a;
    adapters::Client* const client_b;

    std::shared_ptr<CloudField<bool>> frozen_margin_flag;
    std::shared_ptr<CloudField<PERCENT>> frozen_margin_ratio, frozen_margin_threshold;
    std::shared_ptr<CloudField<USD>> frozen_margin, adjusted_equity;
    std::shared_ptr<CloudField<PERCENT>> maintenance_margin_ratio, maintenance_margin_ratio_threshold;
    std::shared_ptr<CloudField<bool>> maintenance_margin_ratio_flag;
    std::shared_ptr<CloudField<bool>> if_vault_flag;
    std::shared_ptr<CloudField<ASSET>> if_vault_limit_a, if_vault_limit_b, if_vault_threshold_a, if_vault_threshold_b;
    std::shared_ptr<CloudField<bool>> margin_health_flag;
    std::shared_ptr<CloudField<PERCENT>> margin_health, margin_health_min, margin_health_max, margin_health_threshold;
    Tracked mam_equity, mam_free, mam_locked;

private:
    bool same_live_account() const;
    void bitmex_checks();
    void okx_checks();

    std::shared_ptr<CloudField<ASSET>> eq_mark_a, eq_mark_b;
    std::shared_ptr<CloudField<int>> hysteresis;
    std::shared_ptr<CloudField<std::chrono::seconds>> repeat_interval;
    // Main thread only.
    clock::system_time last_alarm{};
    int reminders = 0;
};

}  // namespace brisq::algo::universal

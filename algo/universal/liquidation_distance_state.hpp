#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cloud/module.hpp"
#include "core/clock.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/ld_state.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// The four thresholds of the liquidation-distance ladder, in percent; the dashboard keeps them
// ordered kill position < reduce position < forced vertical < close only.
struct LDThresholds {
    currency::Currency<currency::PERCENT> kill_position, reduce_position, forced_vertical, close_only;
};

// The rung of the ladder for the figures of one account. Bitmex compares the equity with the
// level LM / (1 - t / 100) of the locked margin LM, OKX the maintenance margin ratio with
// 10000 / (100 - t); the lowest rung whose level lies above the figure wins, else "open allow".
// Nothing (the caller keeps its state) while the figures say nothing: another exchange, a
// threshold or figure that is not a finite number, or an OKX ratio of 0 — the value a ratio
// holds before anything is reported, and one no live OKX account shows.
std::optional<LDState> ld_ladder(Exchange exchange, LDThresholds const& thresholds,
                                 currency::Currency<currency::USD> const& equity,
                                 currency::Currency<currency::USD> const& locked_margin,
                                 currency::Currency<currency::PERCENT> const& ratio);

// The same for the figures an adapter reports of its own account.
std::optional<LDState> ld_ladder(adapters::Client const& client, LDThresholds const& thresholds);

// The threshold fields, read together.
struct LDThresholdFields {
    using PERCENT = currency::Currency<currency::PERCENT>;
    std::shared_ptr<CloudField<PERCENT>> close_only, forced_vertical, reduce_position, kill_position;

    static LDThresholdFields lookup(Cloud const& cloud);
    LDThresholds get() const;
};

// The unit's liquidation-distance state: a five-rung ladder from "open allow" to "kill position"
// against four thresholds the dashboard sets, evaluated each cycle from the balancing module's
// figures of the account of A and B, with a repeated alarm while it stands on an action rung.
// The account states follow the own figures of clients A and B by the same ladder.
class LiquidationDistanceState : public Module {
public:
    using PERCENT = currency::Currency<currency::PERCENT>;
    using USD = currency::Currency<currency::USD>;

    // Alarm codes of the unit state 3, 4 and 5.
    static constexpr int ALARM_FORCED_VERTICAL = 8;
    static constexpr int ALARM_REDUCE_POSITION = 9;
    static constexpr int ALARM_KILL_POSITION = 10;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_STATE = "ld:state:unit";
    static inline const std::string FIELD_STATE_ACC_ONE = "ld:state:acc_one";
    static inline const std::string FIELD_STATE_ACC_TWO = "ld:state:acc_two";
    static inline const std::string FIELD_THRESHOLD_CLOSE_ONLY = "ld:threshold:close_only";
    static inline const std::string FIELD_THRESHOLD_FORCED_VERTICAL = "ld:threshold:forced_vertical";
    static inline const std::string FIELD_THRESHOLD_REDUCE_POSITION = "ld:threshold:reduce_position";
    static inline const std::string FIELD_THRESHOLD_KILL_POSITION = "ld:threshold:kill_position";

    LiquidationDistanceState(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b);

    // Looks up the balancing figures and the alarm repeat interval; the fields are re-sent on
    // every dashboard connection and the thresholds set by the dashboard's commands (274, 270,
    // 264, 262), each refused when it would break the order with its neighbours.
    void run();
    void routine();

    adapters::Client* client_a = nullptr;
    adapters::Client* client_b = nullptr;
    std::shared_ptr<CloudField<LDState>> state_field, acc_one_field, acc_two_field;
    LDThresholdFields thresholds;

private:
    std::shared_ptr<CloudField<USD>> equity_field, locked_margin_field;
    std::shared_ptr<CloudField<PERCENT>> ratio_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> repeat_interval_field;
    clock::system_time last_alarm;  // main thread only
};

}  // namespace brisq::algo::universal

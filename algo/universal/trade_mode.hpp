#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/clock.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/orderbook.hpp"
#include "core/trade_vertical_signal.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// The trade mode of the 2+X algorithm (flat or volatile), the operator's settings of each mode
// (signal delay, order types of legs A and B, block size and its automatic flag), the current
// copies that the trading modules read, the switch delays and the block-size threshold.
class TradeMode : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using NPTS = currency::Currency<currency::NPTS>;
    using ms = std::chrono::milliseconds;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // FIELD_BLOCK_SIZE_THRESHOLD_FLAG starts with "nt:" yet belongs to this module.
    static inline const std::string FIELD_TRADE_MODE = "tm::value";
    static inline const std::string FIELD_TRADE_MODE_AUTO = "tm::auto";
    static inline const std::string FIELD_SIGNAL_DELAY = "tm::delay";
    static inline const std::string FIELD_ORDER_TYPE_A = "tm::order_type_a";
    static inline const std::string FIELD_ORDER_TYPE_B = "tm::order_type_b";
    static inline const std::string FIELD_ORDER_TYPE_C = "tm::order_type_c";
    static inline const std::string FIELD_BLOCK_SIZE = "tm::block_size";
    static inline const std::string FIELD_BLOCK_SIZE_AUTO = "tm::block_size_auto";
    static inline const std::string FIELD_FLAT_SIGNAL_DELAY = "tm::flat::delay";
    static inline const std::string FIELD_FLAT_ORDER_TYPE_A = "tm::flat::order_type_a";
    static inline const std::string FIELD_FLAT_ORDER_TYPE_B = "tm::flat::order_type_b";
    static inline const std::string FIELD_FLAT_BLOCK_SIZE = "tm::flat::block_size";
    static inline const std::string FIELD_FLAT_BLOCK_SIZE_AUTO = "tm::flat::block_size_auto";
    static inline const std::string FIELD_FLAT_SWITCH_DELAY = "tm::flat::switch_delay";
    static inline const std::string FIELD_VOLATILE_SIGNAL_DELAY = "tm::volatile::delay";
    static inline const std::string FIELD_VOLATILE_ORDER_TYPE_A = "tm::volatile::order_type_a";
    static inline const std::string FIELD_VOLATILE_ORDER_TYPE_B = "tm::volatile::order_type_b";
    static inline const std::string FIELD_VOLATILE_BLOCK_SIZE = "tm::volatile::block_size";
    static inline const std::string FIELD_VOLATILE_BLOCK_SIZE_AUTO = "tm::volatile::block_size_auto";
    static inline const std::string FIELD_VOLATILE_SWITCH_DELAY = "tm::volatile::switch_delay";
    static inline const std::string FIELD_SWITCH_TIMER = "tm::timer";
    static inline const std::string FIELD_BLOCK_SIZE_THRESHOLD = "tm::block_size_threshold";
    static inline const std::string FIELD_BLOCK_SIZE_THRESHOLD_FLAG = "nt:block_size_threshold_flag";

    TradeMode(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b);

    // Looks up the siblings' fields the cycle reads; the dashboard's commands are declared
    // with the fields.
    void run();
    // Chooses the mode (with automatic switching on, after the switch delay), copies the
    // mode's settings into the current fields, fixes the cycle's block size and watches the
    // verticals' close-limit block size against its threshold.
    void routine();

    adapters::Client* client_a = nullptr;
    adapters::Client* client_b = nullptr;

    std::shared_ptr<CloudField<brisq::TradeMode>> mode;
    std::shared_ptr<CloudField<bool>> mode_auto;
    std::shared_ptr<CloudField<ms>> signal_delay;
    std::shared_ptr<CloudField<OrderType>> order_type_a;
    std::shared_ptr<CloudField<OrderType>> order_type_b;
    std::shared_ptr<CloudField<OrderType>> order_type_c;
    std::shared_ptr<CloudField<USD>> block_size;
    std::shared_ptr<CloudField<bool>> block_size_auto;
    std::shared_ptr<CloudField<USD>> block_size_threshold;
    std::shared_ptr<CloudField<bool>> block_size_threshold_flag;
    std::shared_ptr<CloudField<ms>> flat_signal_delay;
    std::shared_ptr<CloudField<OrderType>> flat_order_type_a;
    std::shared_ptr<CloudField<OrderType>> flat_order_type_b;
    std::shared_ptr<CloudField<USD>> flat_block_size;
    std::shared_ptr<CloudField<bool>> flat_block_size_auto;
    std::shared_ptr<CloudField<ms>> volatile_signal_delay;
    std::shared_ptr<CloudField<OrderType>> volatile_order_type_a;
    std::shared_ptr<CloudField<OrderType>> volatile_order_type_b;
    std::shared_ptr<CloudField<USD>> volatile_block_size;
    std::shared_ptr<CloudField<bool>> volatile_block_size_auto;
    std::shared_ptr<CloudField<ms>> flat_switch_delay;
    std::shared_ptr<CloudField<ms>> volatile_switch_delay;
    std::shared_ptr<CloudField<ms>> switch_timer;

    // Siblings' fields, looked up by run().
    std::shared_ptr<CloudField<int>> k;
    std::shared_ptr<CloudField<OperatingMode>> operating_mode;
    std::shared_ptr<CloudField<NPTS>> delta_ab;
    std::shared_ptr<CloudField<NPTS>> delta_ba;
    std::shared_ptr<CloudField<NPTS>> bcd;
    std::shared_ptr<CloudField<USD>> contract_value_a;
    std::shared_ptr<CloudField<int>> hysteresis;
    std::shared_ptr<CloudField<std::chrono::seconds>> repeat_interval;
    std::shared_ptr<CloudField<USD>> vertical_close_limit_block_size;

    // The matched quantity, in whole contracts, that the books can trade for the signal's
    // direction while the spread stays at or beyond its target row's level for its way.
    static double matched_contracts(Orderbook const& a, Orderbook const& b, TradeVerticalSignal const* signal, int k);

private:
    enum class switch_state : int { idle = 1, counting = 2, ready = 3 };

    std::string contract_value_key() const;
    void choose_mode();
    brisq::TradeMode wanted_mode(TradeVerticalSignal const& signal) const;
    void disarm();
    void copy_settings();
    void fix_block_size();
    void watch_threshold();
    void threshold_alarm(std::string const& lead, std::string const& relation) const;

    // Touched by routine() only, on the main thread.
    switch_state state = switch_state::idle;
    clock::steady_time switch_deadline{};
    clock::system_time last_threshold_alarm{};
    std::uint32_t reminders = 0;

    // An operator's setting: stored, announced as Out and set by the command In.
    template <class T, class Out, class In>
    std::shared_ptr<CloudField<T>> setting(std::string const& key, T initial = T{}) {
        return declare<T>(key, {.initial = initial,
                                .persistent = true,
                                .broadcast = field_options::as<Out>,
                                .set = field_options::from<In>});
    }
};

}  // namespace brisq::algo::universal

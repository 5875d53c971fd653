#include "algo/universal/trade_mode.hpp"

#include <cstdint>
#include <utility>

#include "adapters/client.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/bcd.hpp"
#include "algo/universal/deltas.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/operating_mode_switch.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/verticals.hpp"
#include "core/console.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;

namespace {

// Every command is journaled, changed or not.
void set_trade_mode(CloudField<brisq::TradeMode>& field, messaging::record_ptr const& record) {
    messaging::ev_set_trade_mode const event(record);
    field.set(event.get_trade_mode());
    journal::message(journal::decorate_title("Trading Mode") + " is set to " +
                         journal::decorate_value(TradeModeHelper::to_string(field.get())),
                     9, uid(std::uint64_t{0}), "");
}

}  // namespace

TradeMode::TradeMode(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b)
    : Module(std::move(cloud_)), client_a(a), client_b(b) {
    using namespace messaging;
    auto constexpr market = OrderType::MARKET;
    // Re-sent on a dashboard connection in declaration order, except the threshold (re-sent
    // last) and order type C (never re-sent).
    mode = declare<brisq::TradeMode>(FIELD_TRADE_MODE, {.initial = brisq::TradeMode::FLAT,
                                                        .persistent = true,
                                                        .broadcast = as<ev_broadcast_trade_mode>,
                                                        .set = {ev_set_trade_mode::MT, set_trade_mode}});
    mode_auto = setting<bool, ev_broadcast_trade_mode_auto, ev_set_trade_mode_auto>(FIELD_TRADE_MODE_AUTO);
    signal_delay = declare<ms>(FIELD_SIGNAL_DELAY, {.broadcast = as<ev_broadcast_signal_delay>});
    order_type_a = declare<OrderType>(FIELD_ORDER_TYPE_A, {.initial = market, .broadcast = as<ev_broadcast_order_type_a>});
    order_type_b = declare<OrderType>(FIELD_ORDER_TYPE_B, {.initial = market, .broadcast = as<ev_broadcast_order_type_b>});
    order_type_c = declare<OrderType>(FIELD_ORDER_TYPE_C,
                                      {.initial = market, .broadcast = as<ev_broadcast_order_type_c>, .resend = false});
    block_size = declare<USD>(FIELD_BLOCK_SIZE, {.broadcast = as<ev_broadcast_block_size>});
    block_size_auto = declare<bool>(FIELD_BLOCK_SIZE_AUTO, {.broadcast = as<ev_broadcast_block_size_auto>});
    block_size_threshold = declare<USD>(FIELD_BLOCK_SIZE_THRESHOLD, {.persistent = true,
                                                                     .broadcast = as<ev_broadcast_block_size_threshold>,
                                                                     .set = from<ev_set_block_size_threshold>,
                                                                     .resend = false});
    block_size_threshold_flag = declare<bool>(FIELD_BLOCK_SIZE_THRESHOLD_FLAG, {});

    flat_signal_delay =
        setting<ms, ev_broadcast_flat_mode_signal_delay, ev_set_flat_mode_signal_delay>(FIELD_FLAT_SIGNAL_DELAY);
    flat_order_type_a = setting<OrderType, ev_broadcast_flat_mode_order_type_a, ev_set_flat_mode_order_type_a>(
        FIELD_FLAT_ORDER_TYPE_A, market);
    flat_order_type_b = setting<OrderType, ev_broadcast_flat_mode_order_type_b, ev_set_flat_mode_order_type_b>(
        FIELD_FLAT_ORDER_TYPE_B, market);
    flat_block_size =
        setting<USD, ev_broadcast_flat_mode_block_size, ev_set_flat_mode_block_size>(FIELD_FLAT_BLOCK_SIZE);
    flat_block_size_auto = setting<bool, ev_broadcast_flat_mode_block_size_auto, ev_set_flat_mode_block_size_auto>(
        FIELD_FLAT_BLOCK_SIZE_AUTO);

    volatile_signal_delay = setting<ms, ev_broadcast_volatile_mode_signal_delay, ev_set_volatile_mode_signal_delay>(
        FIELD_VOLATILE_SIGNAL_DELAY);
    volatile_order_type_a =
        setting<OrderType, ev_broadcast_volatile_mode_order_type_a, ev_set_volatile_mode_order_type_a>(
            FIELD_VOLATILE_ORDER_TYPE_A, market);
    volatile_order_type_b =
        setting<OrderType, ev_broadcast_volatile_mode_order_type_b, ev_set_volatile_mode_order_type_b>(
            FIELD_VOLATILE_ORDER_TYPE_B, market);
    volatile_block_size = setting<USD, ev_broadcast_volatile_mode_block_size, ev_set_volatile_mode_block_size>(
        FIELD_VOLATILE_BLOCK_SIZE);
    volatile_block_size_auto =
        setting<bool, ev_broadcast_volatile_mode_block_size_auto, ev_set_volatile_mode_block_size_auto>(
            FIELD_VOLATILE_BLOCK_SIZE_AUTO);

    flat_switch_delay =
        setting<ms, ev_broadcast_flat_mode_switch_delay, ev_set_flat_mode_switch_delay>(FIELD_FLAT_SWITCH_DELAY);
    volatile_switch_delay = setting<ms, ev_broadcast_volatile_mode_switch_delay, ev_set_volatile_mode_switch_delay>(
        FIELD_VOLATILE_SWITCH_DELAY);
    switch_timer = declare<ms>(FIELD_SWITCH_TIMER, {.broadcast = as<ev_broadcast_trade_mode_timer_tick>});
    on_connect(block_size_threshold);

    needs({K::FIELD_K, OperatingModeSwitch::FIELD_OPERATING_MODE, Deltas::FIELD_DELTA_NPTS + "AB",
           Deltas::FIELD_DELTA_NPTS + "BA", BCD::FIELD_BCD, contract_value_key(), AlarmSettings::FIELD_FLAG_HYSTERESIS,
           AlarmSettings::FIELD_REPEAT_INTERVAL, Verticals::FIELD_VERTICAL_CLOSE_LIMIT_BLOCK_SIZE});
}

std::string TradeMode::contract_value_key() const {
    return Positions::FIELD_CV + LetterHelper::code_to_str(client_a->letter.load());
}

void TradeMode::run() {
    console::log("Module started: Trade Mode");
    k = cloud->get_field<int>(K::FIELD_K);
    operating_mode = cloud->get_field<OperatingMode>(OperatingModeSwitch::FIELD_OPERATING_MODE);
    delta_ab = cloud->get_field<NPTS>(Deltas::FIELD_DELTA_NPTS + "AB");
    delta_ba = cloud->get_field<NPTS>(Deltas::FIELD_DELTA_NPTS + "BA");
    bcd = cloud->get_field<NPTS>(BCD::FIELD_BCD);
    contract_value_a = cloud->get_field<USD>(contract_value_key());
    hysteresis = cloud->get_field<int>(AlarmSettings::FIELD_FLAG_HYSTERESIS);
    repeat_interval = cloud->get_field<std::chrono::seconds>(AlarmSettings::FIELD_REPEAT_INTERVAL);
    vertical_close_limit_block_size = cloud->get_field<USD>(Verticals::FIELD_VERTICAL_CLOSE_LIMIT_BLOCK_SIZE);
}

}  // namespace brisq::algo::universal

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
    mode_auto = declare<bool>(FIELD_TRADE_MODE_AUTO, {.persistent = true,
                                                      .broadcast = as<ev_broadcast_trade_mode_auto>,
                                                      .set = from<ev_set_trade_mode_auto>});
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

    flat_signal_delay = declare<ms>(FIELD_FLAT_SIGNAL_DELAY, {.persistent = true,
                                                              .broadcast = as<ev_broadcast_flat_mode_signal_delay>,
                                                              .set = from<ev_set_flat_mode_signal_delay>});
    flat_order_type_a = declare<OrderType>(FIELD_FLAT_ORDER_TYPE_A,
                                           {.initial = market,
                                            .persistent = true,
                                            .broadcast = as<ev_broadcast_flat_mode_order_type_a>,
                                            .set = from<ev_set_flat_mode_order_type_a>});
    flat_order_type_b = declare<OrderType>(FIELD_FLAT_ORDER_TYPE_B,
                                           {.initial = market,
                                            .persistent = true,
                                            .broadcast = as<ev_broadcast_flat_mode_order_type_b>,
                                            .set = from<ev_set_flat_mode_order_type_b>});
    flat_block_size = declare<USD>(FIELD_FLAT_BLOCK_SIZE, {.persistent = true,
                                                           .broadcast = as<ev_broadcast_flat_mode_block_size>,
                                                           .set = from<ev_set_flat_mode_block_size>});
    flat_block_size_auto = declare<bool>(FIELD_FLAT_BLOCK_SIZE_AUTO,
                                         {.persistent = true,
                                          .broadcast = as<ev_broadcast_flat_mode_block_size_auto>,
                                          .set = from<ev_set_flat_mode_block_size_auto>});

    volatile_signal_delay = declare<ms>(FIELD_VOLATILE_SIGNAL_DELAY,
                                        {.persistent = true,
                                         .broadcast = as<ev_broadcast_volatile_mode_signal_delay>,
                                         .set = from<ev_set_volatile_mode_signal_delay>});
    volatile_order_type_a = declare<OrderType>(FIELD_VOLATILE_ORDER_TYPE_A,
                                               {.initial = market,
                                                .persistent = true,
                                                .broadcast = as<ev_broadcast_volatile_mode_order_type_a>,
                                                .set = from<ev_set_volatile_mode_order_type_a>});
    volatile_order_type_b = declare<OrderType>(FIELD_VOLATILE_ORDER_TYPE_B,
                                               {.initial = market,
                                                .persistent = true,
                                                .broadcast = as<ev_broadcast_volatile_mode_order_type_b>,
                                                .set = from<ev_set_volatile_mode_order_type_b>});
    volatile_block_size = declare<USD>(FIELD_VOLATILE_BLOCK_SIZE,
                                       {.persistent = true,
                                        .broadcast = as<ev_broadcast_volatile_mode_block_size>,
                                        .set = from<ev_set_volatile_mode_block_size>});
    volatile_block_size_auto = declare<bool>(FIELD_VOLATILE_BLOCK_SIZE_AUTO,
                                             {.persistent = true,
                                              .broadcast = as<ev_broadcast_volatile_mode_block_size_auto>,
                                              .set = from<ev_set_volatile_mode_block_size_auto>});

    flat_switch_delay = declare<ms>(FIELD_FLAT_SWITCH_DELAY, {.persistent = true,
                                                              .broadcast = as<ev_broadcast_flat_mode_switch_delay>,
                                                              .set = from<ev_set_flat_mode_switch_delay>});
    volatile_switch_delay = declare<ms>(FIELD_VOLATILE_SWITCH_DELAY,
                                        {.persistent = true,
                                         .broadcast = as<ev_broadcast_volatile_mode_switch_delay>,
                                         .set = from<ev_set_volatile_mode_switch_delay>});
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

/*
 * Drives the trade-mode module once per cycle: routine() picks the mode, copies that mode's
 * settings into the current fields, recomputes the block size and checks the close-limit block
 * size against its threshold, each step reading what the one before it wrote. The constructor
 * declares the module's own fields and commands; run() fetches the siblings' fields, so routine()
 * must follow run(). Automatic switching is a small state machine (idle, counting, ready) whose
 * countdown the dashboard sees through switch_timer.
 */
#include "algo/universal/trade_mode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "adapters/client.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/bcd.hpp"
#include "algo/universal/deltas.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/operating_mode_switch.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/verticals.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;

namespace {

// Every command is journaled, changed or not.
void set_trade_mode(CloudField<brisq::TradeMode>& field, messaging::record_ptr const& record) {
    // The journal line reads field.get() after the set, so it shows what the field holds once the
    // command is applied.
    messaging::ev_set_trade_mode const event(record);
    field.set(event.get_trade_mode());
    journal::message(journal::decorate_title("Trading Mode") + " is set to " +
                         journal::decorate_value(TradeModeHelper::to_string(field.get())),
                     9, uid(std::uint64_t{0}), "");
}

// A whole number of USD, truncated toward zero. A value that is no number gives 0 (no block
// to trade), and one beyond the 32-bit range is held at its edge.
double whole_usd(double v) {
    // The NaN test must come first: std::clamp passes NaN through unchanged and trunc would keep
    // it. For example 1234.9 gives 1234, -5.7 gives -5 and 3e10 gives 2147483647.
    if (std::isnan(v)) return 0.0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    return std::trunc(std::clamp(v, lo, hi));
}

constexpr std::uint32_t block_size_alarm = 11;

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
    // This and the current fields after it, except order type C, are rewritten by copy_settings()
    // each cycle, so they are declared without persistence or a set command.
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

    // run() looks these keys up, so their modules must declare them first; the contract-value key
    // depends on adapter A's letter as read now.
    needs({K::FIELD_K, OperatingModeSwitch::FIELD_OPERATING_MODE, Deltas::FIELD_DELTA_NPTS + "AB",
           Deltas::FIELD_DELTA_NPTS + "BA", BCD::FIELD_BCD, contract_value_key(), AlarmSettings::FIELD_FLAG_HYSTERESIS,
           AlarmSettings::FIELD_REPEAT_INTERVAL, Verticals::FIELD_VERTICAL_CLOSE_LIMIT_BLOCK_SIZE});
}

std::string TradeMode::contract_value_key() const {
    // The letter is read anew on each call, so the key listed in needs() and the one run() looks
    // up match only while adapter A's letter stays the same.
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

void TradeMode::routine() {
    // copy_settings() resets block_size from the mode's setting before fix_block_size() lowers it,
    // so the automatic cap starts each cycle from the operator's value, not from last cycle's
    // reduced result.
    choose_mode();
    copy_settings();
    fix_block_size();
    watch_threshold();
}

void TradeMode::disarm() {
    // Any running countdown is abandoned, so a later mismatch starts a fresh full delay.
    state = switch_state::idle;
    switch_timer->set(std::chrono::duration_cast<ms>(commons::TIMER_VALUE_DISARMED));
}

void TradeMode::choose_mode() {
    // With manual operation or automatic switching off, the mode is left to the dashboard's
    // command and the timer stays disarmed.
    if (operating_mode->get() == OperatingMode::MANUAL || !mode_auto->get()) return disarm();
    auto const signal = cloud->trade_signal();
    // No signal yet, or one that stopped before its direction was settled: keep the mode.
    if (!signal || signal->direction == TradeVerticalSignalDirection::UNDEFINED) return disarm();
    // A directed signal without both of its rows cannot say which mode the market calls for.
    bool const directed = signal->direction == TradeVerticalSignalDirection::AB ||
                          signal->direction == TradeVerticalSignalDirection::BA;
    if (directed && (!signal->target_barrier || !signal->current_barrier)) return disarm();

    auto const wanted = wanted_mode(*signal);
    auto const current = mode->get();
    // A countdown starts only from idle, with the delay of the mode being switched to: current
    // FLAT, wanted VOLATILE and a volatile delay of 5000 ms give a deadline 5 s ahead, shown as
    // the remaining milliseconds.
    if (state == switch_state::idle && current != wanted) {
        state = switch_state::counting;
        auto const delay = wanted == brisq::TradeMode::FLAT ? flat_switch_delay->get() : volatile_switch_delay->get();
        switch_deadline = clock::steady_now() + delay;
    }
    // The market came back to the current mode before the deadline, so the switch is cancelled.
    if (state == switch_state::counting && current == wanted) return disarm();
    if (state == switch_state::counting) {
        auto const remaining = std::chrono::duration_cast<ms>(switch_deadline - clock::steady_now());
        // A switch delay of 0 puts the deadline at now, so the mode switches in the very cycle its
        // countdown began.
        if (remaining <= ms(0)) {
            state = switch_state::ready;
            switch_timer->set(std::chrono::duration_cast<ms>(commons::TIMER_VALUE_READY));
        } else {
            switch_timer->set(remaining);
        }
    }
    if (state == switch_state::ready) {
        mode->set(wanted);
        journal::message(journal::decorate_title("Trading Mode") + " is now " +
                             journal::decorate_value(TradeModeHelper::to_string(wanted)),
                         9, uid(std::uint64_t{0}), "");
        journal::message(journal::decorate_entity("Delta AB", delta_ab->get().as_string(true)) +
                             journal::decorate_entity("Delta BA", delta_ba->get().as_string(true)) +
                             journal::decorate_entity("BCD", bcd->get().as_string(true)),
                         9, uid(std::uint64_t{0}), "");
        disarm();
    }
}

// choose_mode() has already checked both barrier pointers for AB and BA; NONE asks for flat
// without reading them.
brisq::TradeMode TradeMode::wanted_mode(TradeVerticalSignal const& signal) const {
    auto constexpr flat = brisq::TradeMode::FLAT, volatile_ = brisq::TradeMode::VOLATILE;
    if (signal.direction == TradeVerticalSignalDirection::NONE) return flat;
    auto const& t = *signal.target_barrier;
    auto const& c = *signal.current_barrier;
    auto const t_list = t.direction.load(), c_list = c.direction.load();
    // On the same list, or with no current list, the target row opens when its level is at or
    // above the current one (target 3 over current 2 opens, target 1 closes); a target on the
    // other list always opens.
    bool const opening = (t_list == c_list || c_list == BarrierDirection{0}) ? t.level.load() >= c.level.load() : true;
    double const add = static_cast<double>(bcd->get());
    // With open_f 10 and a BCD of 2 the level is 12, so a delta of 12.5 asks for volatile and one
    // of 11 for flat.
    double const level = (opening ? t.open_f.load() : t.close_f.load()) + add;
    // Opening a row is measured on its own list's delta, closing it on the other list's.
    bool const ab_delta = (t_list == BarrierDirection{1}) == opening;
    if (t_list != BarrierDirection{1} && t_list != BarrierDirection{2}) return flat;
    NPTS const delta = ab_delta ? delta_ab->get() : delta_ba->get();
    return delta >= level ? volatile_ : flat;
}

void TradeMode::copy_settings() {
    bool const flat = mode->get() == brisq::TradeMode::FLAT;
    signal_delay->set(flat ? flat_signal_delay->get() : volatile_signal_delay->get());
    order_type_a->set(flat ? flat_order_type_a->get() : volatile_order_type_a->get());
    order_type_b->set(flat ? flat_order_type_b->get() : volatile_order_type_b->get());
    block_size->set(flat ? flat_block_size->get() : volatile_block_size->get());
    block_size_auto->set(flat ? flat_block_size_auto->get() : volatile_block_size_auto->get());
}

double TradeMode::matched_contracts(Orderbook const& a, Orderbook const& b, TradeVerticalSignal const* signal, int k) {
    // Zero is returned without a signal or its target row, for a way that is neither open nor
    // close, and for a direction other than AB or BA.
    if (!signal || !signal->target_barrier) return 0.0;
    double level = 0.0;
    if (signal->way == TradeVerticalWay::OPEN)
        level = signal->target_barrier->open_f.load();
    else if (signal->way == TradeVerticalWay::CLOSE)
        level = signal->target_barrier->close_f.load();
    else
        return 0.0;
    // Matches the two sides level by level in each container's own order; rs and ru hold what is
    // left of the current sell and buy levels in whole contracts, and 0 means the next level must
    // be loaded.
    auto const walk = [&](auto const& sell, auto const& buy) {
        double total = 0.0;
        auto s = sell.begin();
        auto u = buy.begin();
        double rs = 0.0, ru = 0.0;
        while (s != sell.end() && u != buy.end()) {
            if (rs == 0.0) rs = std::trunc(s->second.amount);
            if (ru == 0.0) ru = std::trunc(u->second.amount);
            // A quantity that is no number ends the walk like a NaN spread does.
            if (!std::isfinite(rs) || !std::isfinite(ru)) break;
            // With k 10000, a sell price of 100.5 and a buy price of 100 the spread is 50; a NaN
            // spread fails the test and ends the walk.
            double const spread = static_cast<double>(k) * (s->first / u->first - 1.0);
            if (!(spread >= level)) break;
            double const q = std::min(rs, ru);
            total += q;
            // A level whose truncated amount is 0 gives q 0 and is skipped; otherwise the smaller
            // side is used up and its iterator moves on. Sells 3.7 and 2 against buys 1 and 5
            // match 1, 2 and 2, totalling 5.
            bool const next_s = rs == q, next_u = ru == q;
            rs -= q;
            ru -= q;
            if (next_s) {
                ++s;
                rs = 0.0;
            }
            if (next_u) {
                ++u;
                ru = 0.0;
            }
        }
        return total;
    };
    // AB matches adapter A's bids against B's asks; BA matches B's bids against A's asks.
    if (signal->direction == TradeVerticalSignalDirection::AB) return walk(a.bids, b.asks);
    if (signal->direction == TradeVerticalSignalDirection::BA) return walk(b.bids, a.asks);
    return 0.0;
}

void TradeMode::fix_block_size() {
    double const mode_block = static_cast<double>(block_size->get());
    double b = whole_usd(mode_block);
    if (block_size_auto->get()) {
        auto const book_a = client_a->orderbook.get();
        auto const book_b = client_b->orderbook.get();
        double const total = book_a.consistent() && book_b.consistent()
                                 ? matched_contracts(book_a, book_b, cloud->trade_signal().get(), k->get())
                                 : 0.0;
        // Inconsistent books give 0, so the block is 0. A contract value of 10 USD and 37 matched
        // contracts give 370, which a mode block of 300 then caps at 300.
        b = whole_usd(static_cast<double>(contract_value_a->get()) * total);
        if (b > mode_block) b = whole_usd(mode_block);
    }
    block_size->set(USD(b));
}

void TradeMode::threshold_alarm(std::string const& lead, std::string const& relation) const {
    journal::alarm(block_size_alarm,
                   lead + journal::decorate_entity("Vert Block Size", vertical_close_limit_block_size->get().as_string(true)) +
                       relation + journal::decorate_entity("Threshold", block_size_threshold->get().as_string(true)),
                   0, uid(std::uint64_t{0}), "");
}

void TradeMode::watch_threshold() {
    USD const l = vertical_close_limit_block_size->get();
    USD const h = block_size_threshold->get();
    if (!block_size_threshold_flag->get() && l < h) {
        block_size_threshold_flag->set(true);
        reminders = 0;
        last_threshold_alarm = clock::now();
        // Raising resets the reminder count and starts the reminder clock, so the first reminder
        // comes one interval after this alarm.
        threshold_alarm("", " is less than ");
    } else if (block_size_threshold_flag->get()) {
        // Cleared only at the threshold raised by the hysteresis percentage.
        USD const release = h + h * (static_cast<double>(hysteresis->get()) / 100.0);
        // With a threshold of 1000 and a hysteresis of 10 the release is 1100: 1050 keeps the flag
        // and 1100 clears it. A drop below the threshold while flagged raises no second alarm.
        if (l >= release) {
            block_size_threshold_flag->set(false);
            threshold_alarm("", " is more than ");
        }
    }
    auto const interval = repeat_interval->get();
    // A zero or negative interval turns reminders off, and they run only while the flag stays set,
    // so none follows a release.
    if (interval <= std::chrono::seconds(0) || !block_size_threshold_flag->get()) return;
    auto const now = clock::now();
    if (now - last_threshold_alarm < interval) return;
    last_threshold_alarm = now;
    ++reminders;
    threshold_alarm(journal::decorate_entity("Reminder #", std::to_string(reminders)), " is less than ");
}

}  // namespace brisq::algo::universal

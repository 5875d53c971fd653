/*
 * Sets the unit's liquidation-distance state and two account states each cycle from a five-rung
 * ladder, and holds the four ordered thresholds that ladder uses. The constructor declares the
 * state and threshold fields, the thresholds with setters that refuse a value out of order with
 * its neighbours. run looks up the balancing figures and the alarm interval. routine first alarms
 * on the state the previous cycle left, then evaluates the ladder again; a ladder that says
 * nothing leaves its field unchanged.
 */
#include "algo/universal/liquidation_distance_state.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include "adapters/client.hpp"
#include "algo/universal/account_balancing.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "core/console.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
using PERCENT = currency::Currency<currency::PERCENT>;
using USD = currency::Currency<currency::USD>;

namespace {

uid no_uid() { return uid(std::uint64_t{0}); }

std::string entity(std::string const& name, PERCENT const& v) { return journal::decorate_entity(name, v.as_string(true)); }

// A neighbour that a threshold must stay above (below) or under (above).
using threshold_slot = std::shared_ptr<CloudField<PERCENT>> LDThresholdFields::*;
// One side of a threshold's order: the label used in a refusal and the LDThresholdFields member
// holding the neighbour; a null slot means there is no neighbour on that side.
struct neighbour {
    char const* name = nullptr;
    threshold_slot slot = nullptr;
};

// The setter of one threshold: a value out of order with a neighbour as it stands is not
// stored; the unchanged value is announced again and the refusal journaled.
template <class Ev>
Setter<PERCENT> ordered(LDThresholdFields const* fields, std::string name, neighbour below, neighbour above) {
    // The lambda keeps the fields pointer and reads the neighbours when a command arrives, so it
    // also sees fields declared after it. Equal values are refused on both sides. The lower
    // neighbour is checked first, so a value failing both is journaled only against the lower one.
    return {Ev::MT, [=](CloudField<PERCENT>& field, messaging::record_ptr const& record) {
                PERCENT const v = Ev(record).amount;
                std::string refusal;
                if (below.slot) {
                    PERCENT const n = (fields->*below.slot)->get();
                    if (v <= n) refusal = entity(name, v) + " should be greater than " + entity(below.name, n);
                }
                if (refusal.empty() && above.slot) {
                    PERCENT const n = (fields->*above.slot)->get();
                    if (v >= n) refusal = entity(name, v) + " should be lower than " + entity(above.name, n);
                }
                if (refusal.empty()) {
                    field.set(v);
                    return;
                }
                field.callback();
                journal::error(refusal, 0, no_uid(), "");
            }};
}

}  // namespace

// Example: Bitmex, locked margin 1000, thresholds 10, 20, 30, 40. The levels are 1111.1, 1250,
// 1428.6 and 1666.7, so equity 1300 first passes at index 2, giving state 3; equity 1700 passes
// none and gives open allow.
std::optional<LDState> ld_ladder(Exchange exchange, LDThresholds const& t, USD const& equity, USD const& locked_margin,
                                 PERCENT const& ratio) {
    // From the most severe rung down.
    std::array<PERCENT, 4> const steps{t.kill_position, t.reduce_position, t.forced_vertical, t.close_only};
    // All four thresholds must be numbers, whichever exchange is asked.
    for (auto const& s : steps)
        if (!s.isValidNumber()) return std::nullopt;
    // Scans from index 0, the most severe rung, and returns the first whose test holds as 5 -
    // index: kill position 5, reduce position 4, forced vertical 3, close only 2.
    auto rung = [&steps](auto const& below) {
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (below(steps[i])) return LDState{static_cast<std::int32_t>(5 - i)};
        return ld_state::OPEN_ALLOW;
    };
    switch (exchange) {
        case Exchange::BITMEX:
            if (!equity.isValidNumber() || !locked_margin.isValidNumber()) return std::nullopt;
            return rung([&](PERCENT const& s) { return equity < locked_margin / (1.0 - s.value() / 100.0); });
        case Exchange::OKX:
            if (!ratio.isValidNumber() || ratio.isZero()) return std::nullopt;
            // OKX example, kill and reduce thresholds 10 and 20: the levels are 111.1 and 125, so
            // a ratio of 120 gives state 4.
            return rung([&](PERCENT const& s) { return ratio < 10000.0 / (100.0 - s.value()); });
        default:
            return std::nullopt;
    }
}

std::optional<LDState> ld_ladder(adapters::Client const& client, LDThresholds const& thresholds) {
    // The figures the chosen exchange's branch never reads are passed as NaN; the other overload
    // does not check them for that exchange.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    switch (auto const exchange = client.exchange.get()) {
        case Exchange::BITMEX:
            return ld_ladder(exchange, thresholds, client.margin_equity.get(), client.locked_margin.get(), nan);
        case Exchange::OKX:
            return ld_ladder(exchange, thresholds, nan, nan, client.maintenance_margin_ratio.get());
        default:
            return std::nullopt;
    }
}

LDThresholdFields LDThresholdFields::lookup(Cloud const& cloud) {
    using S = LiquidationDistanceState;
    // Listed in LDThresholdFields member order, close only first.
    return {cloud.get_field<PERCENT>(S::FIELD_THRESHOLD_CLOSE_ONLY),
            cloud.get_field<PERCENT>(S::FIELD_THRESHOLD_FORCED_VERTICAL),
            cloud.get_field<PERCENT>(S::FIELD_THRESHOLD_REDUCE_POSITION),
            cloud.get_field<PERCENT>(S::FIELD_THRESHOLD_KILL_POSITION)};
}

LDThresholds LDThresholdFields::get() const {
    return {kill_position->get(), reduce_position->get(), forced_vertical->get(), close_only->get()};
}

// last_alarm starts at construction, so the first unit-state alarm waits at least one repeat
// interval after start.
LiquidationDistanceState::LiquidationDistanceState(std::shared_ptr<Cloud> cloud_, adapters::Client* a,
                                                   adapters::Client* b)
    : Module(std::move(cloud_)), client_a(a), client_b(b), last_alarm(clock::now()) {
    using messaging::ev_broadcast_ld_state;
    state_field = declare<LDState>(FIELD_STATE, {.initial = ld_state::NONE, .broadcast = with_symbol<ev_broadcast_ld_state>("")});
    acc_one_field =
        declare<LDState>(FIELD_STATE_ACC_ONE, {.initial = ld_state::NONE, .broadcast = with_symbol<ev_broadcast_ld_state>("1")});
    acc_two_field =
        declare<LDState>(FIELD_STATE_ACC_TWO, {.initial = ld_state::NONE, .broadcast = with_symbol<ev_broadcast_ld_state>("2")});

    using F = LDThresholdFields;
    // Each threshold's lower neighbour is the next lower rung's threshold and its upper neighbour
    // the next higher one; close only has no upper and kill position no lower neighbour.
    neighbour const co{"Close Only Threshold", &F::close_only};
    neighbour const fv{"Forced Vertical Threshold", &F::forced_vertical};
    neighbour const rp{"Repos Threshold", &F::reduce_position};
    neighbour const kp{"Killpos Threshold", &F::kill_position};
    // From the initial zeros only a top-down order of commands works: close only 40, then forced
    // vertical 30, reduce position 20, kill position 10. Forced vertical first is refused, as it
    // is not lower than close only at 0.
    thresholds.close_only = declare<PERCENT>(
        FIELD_THRESHOLD_CLOSE_ONLY,
        {.initial = 0, .persistent = true, .broadcast = as<messaging::ev_broadcast_ld_close_only_threshold>,
         .set = ordered<messaging::ev_set_ld_close_only_threshold>(&thresholds, co.name, fv, {})});
    thresholds.forced_vertical = declare<PERCENT>(
        FIELD_THRESHOLD_FORCED_VERTICAL,
        {.initial = 0, .persistent = true, .broadcast = as<messaging::ev_broadcast_ld_forced_vertical_threshold>,
         .set = ordered<messaging::ev_set_ld_forced_vertical_threshold>(&thresholds, fv.name, rp, co)});
    thresholds.reduce_position = declare<PERCENT>(
        FIELD_THRESHOLD_REDUCE_POSITION,
        {.initial = 0, .persistent = true, .broadcast = as<messaging::ev_broadcast_ld_reduce_position_threshold>,
         .set = ordered<messaging::ev_set_ld_reduce_position_threshold>(&thresholds, rp.name, kp, fv)});
    thresholds.kill_position = declare<PERCENT>(
        FIELD_THRESHOLD_KILL_POSITION,
        {.initial = 0, .persistent = true, .broadcast = as<messaging::ev_broadcast_ld_kill_position_threshold>,
         .set = ordered<messaging::ev_set_ld_kill_position_threshold>(&thresholds, kp.name, {}, rp)});

    needs({AccountBalancing::FIELD_MAM_MARGIN_EQUITY, AccountBalancing::FIELD_MAM_MARGIN_LOCKED,
           AccountBalancing::FIELD_MAINTENANCE_MARGIN_RATIO, AlarmSettings::FIELD_REPEAT_INTERVAL});
}

void LiquidationDistanceState::run() {
    console::log("Module started: Liquidation Distance State");
    equity_field = cloud->get_field<USD>(AccountBalancing::FIELD_MAM_MARGIN_EQUITY);
    locked_margin_field = cloud->get_field<USD>(AccountBalancing::FIELD_MAM_MARGIN_LOCKED);
    ratio_field = cloud->get_field<PERCENT>(AccountBalancing::FIELD_MAINTENANCE_MARGIN_RATIO);
    repeat_interval_field = cloud->get_field<std::chrono::seconds>(AlarmSettings::FIELD_REPEAT_INTERVAL);
}

void LiquidationDistanceState::routine() {
    // The alarm looks at the state the previous cycle left.
    auto const now = clock::now();
    auto const state = static_cast<std::int32_t>(state_field->get());
    auto const interval = repeat_interval_field->get();
    // Only states 3 to 5 alarm, with codes 8, 9 and 10; a zero or negative interval turns alarms
    // off. last_alarm moves only when an alarm fires, so a state reaching 3 after a quiet spell
    // longer than the interval alarms at once.
    if (state >= 3 && state <= 5 && interval > std::chrono::seconds(0) && now - last_alarm >= interval) {
        journal::alarm(ALARM_FORCED_VERTICAL + (state - 3),
                       journal::decorate_title("Unit LD State") + " is now " +
                           journal::decorate_value(LDState_helper::code_to_str(LDState{state})),
                       0, no_uid(), "");
        last_alarm = now;
    }

    auto const t = thresholds.get();
    // The unit state takes client A's exchange but the balancing module's figures; account one
    // uses client A's own figures. Without client A, neither is set.
    if (client_a) {
        if (auto s = ld_ladder(client_a->exchange.get(), t, equity_field->get(), locked_margin_field->get(),
                               ratio_field->get()))
            state_field->set(*s);
        if (auto s = ld_ladder(*client_a, t)) acc_one_field->set(*s);
    }
    if (client_b)
        if (auto s = ld_ladder(*client_b, t)) acc_two_field->set(*s);
}

}  // namespace brisq::algo::universal

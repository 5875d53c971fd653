/*
 * On each routine() call, computes one adapter's liquidation distance, its gap in price points and
 * its normalised-point form, their running extremes, and the instrument's ladder state. The
 * constructor declares the per-letter fields and names the keys it needs. run() looks up k, the
 * sampled price and the thresholds, and registers the two clear commands, each acting only for its
 * own letter. routine() derives ld by exchange, tracks its extremes, derives aps, scales it to rps
 * by k over the price, tracks those extremes too, then sets the state from the ladder.
 */
#include "algo/universal/liquidation_distance.hpp"

#include <cmath>
#include <limits>

#include "adapters/client.hpp"
#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/k.hpp"
#include "core/console.hpp"
#include "core/enums.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
using namespace messaging;

namespace {
// Used as aps when there is no liquidation price or no position, so the gap reads as unbounded.
constexpr double infinity = std::numeric_limits<double>::infinity();
}  // namespace

LiquidationDistance::LiquidationDistance(std::shared_ptr<Cloud> cloud_, adapters::Client* client_)
    : Module(std::move(cloud_)), client(client_), letter(LetterHelper::code_to_str(client_->letter.load())) {
    auto const l = letter;
    // NaN means no reading yet. The extreme trackers below treat a NaN maximum or minimum as
    // empty.
    ld_field = declare<double>(FIELD_LD + l, {.initial = NaN, .broadcast = with_symbol<ev_broadcast_ld>(l)});
    aps_field = declare<PTS>(FIELD_LD_APS + l, {.initial = NaN, .broadcast = with_symbol<ev_broadcast_ld_aps>(l)});
    rps_field = declare<NPTS>(FIELD_LD_RPS + l, {.initial = NaN, .broadcast = with_symbol<ev_broadcast_ld_rps>(l)});
    rps_max_field = declare<NPTS>(FIELD_LD_RPS_MAX + l, {.initial = NaN,
                                                         .persistent = true,
                                                         .broadcast = with_symbol<ev_broadcast_ld_rps_max>(l)});
    rps_min_field = declare<NPTS>(FIELD_LD_RPS_MIN + l, {.initial = NaN,
                                                         .persistent = true,
                                                         .broadcast = with_symbol<ev_broadcast_ld_rps_min>(l)});
    state_field =
        declare<LDState>(FIELD_LD_STATE + l, {.initial = ld_state::NONE, .broadcast = with_symbol<ev_broadcast_ld_state>(l)});
    // On OKX, ld is the margin ratio minus this value.
    lr_field = declare<double>(FIELD_LR + l, {.initial = 100.0, .broadcast = with_symbol<ev_broadcast_ld_lr>(l)});
    ld_max_field = declare<double>(FIELD_LD_MAX + l,
                                   {.initial = NaN, .persistent = true, .broadcast = with_symbol<ev_broadcast_ld_max>(l)});
    ld_min_field = declare<double>(FIELD_LD_MIN + l,
                                   {.initial = NaN, .persistent = true, .broadcast = with_symbol<ev_broadcast_ld_min>(l)});
    offset_field = declare<int>(
        FIELD_OFFSET + l, {.initial = 0,
                           .persistent = true,
                           .broadcast = with_symbol<ev_broadcast_ld_offset>(l),
                           .set = keyed<int, ev_set_ld_offset>(l)});
    needs({K::FIELD_K, GenSamPrice::FIELD_GEN_SAM_PRICE, LiquidationDistanceState::FIELD_THRESHOLD_CLOSE_ONLY,
           LiquidationDistanceState::FIELD_THRESHOLD_FORCED_VERTICAL,
           LiquidationDistanceState::FIELD_THRESHOLD_REDUCE_POSITION,
           LiquidationDistanceState::FIELD_THRESHOLD_KILL_POSITION});
}

void LiquidationDistance::run() {
    console::log("Module started: Liquidation Distance");
    k_field = cloud->get_field<int>(K::FIELD_K);
    price_field = cloud->get_field<double>(GenSamPrice::FIELD_GEN_SAM_PRICE);
    thresholds = LDThresholdFields::lookup(*cloud);
    on(ev_clear_ld_counters::MT, [this](record_ptr const& record) {
        if (ev_clear_ld_counters(record).symbol != letter) return;
        // NaN restarts the extremes: the next reading becomes both the new maximum and the new
        // minimum.
        ld_max_field->set(NaN);
        ld_min_field->set(NaN);
    });
    on(ev_clear_ld_rps_counters::MT, [this](record_ptr const& record) {
        if (ev_clear_ld_rps_counters(record).symbol != letter) return;
        rps_max_field->set(NaN);
        rps_min_field->set(NaN);
    });
}

void LiquidationDistance::routine() {
    // Each mirror is read under its own lock; one cycle's values may come from different reports.
    auto const position = client->position.get();
    auto const exchange = client->exchange.get();
    double const mark = client->mark_price.get();
    auto const liquidation = client->liquidation_price.get();
    double const lq = liquidation.value();

    double ld = NaN;
    // Examples: a BITMEX long with mark 100 and liquidation 90 gives ld 10, and a short with mark
    // 100 and liquidation 110 also gives 10. A flat position, an unlisted exchange or an invalid
    // position leaves ld as NaN.
    if (position.isValidNumber()) {
        if (exchange == Exchange::OKX) {
            if (position.isNotZero()) ld = client->margin_ratio.get() - lr_field->get();
        } else if (exchange == Exchange::BITMEX) {
            if (position < 0)
                ld = lq - mark;
            else if (position > 0)
                ld = mark - lq;
        }
    }
    ld_field->set(ld);
    // Read back, so the extremes follow the value the field holds rather than the local one.
    ld = ld_field->get();
    if (!std::isnan(ld)) {
        double const max = ld_max_field->get();
        // A NaN maximum takes the first reading. Using >= means an equal value simply rewrites the
        // same number.
        if (std::isnan(max) || ld >= max) ld_max_field->set(ld);
        double const min = ld_min_field->get();
        if (std::isnan(min) || min >= ld) ld_min_field->set(ld);
    }

    double aps = NaN;
    if (exchange == Exchange::BITMEX) {
        // On BITMEX, ld is already a price-point gap, so aps reuses it.
        aps = position.isZero() || liquidation.isZero() ? infinity : ld;
    } else if (exchange == Exchange::OKX) {
        // On OKX, ld is a ratio, so aps is computed from the prices with the same sign rule as
        // BITMEX's ld.
        if (liquidation.isZero())
            aps = infinity;
        else if (position < 0)
            aps = lq - mark;
        else if (position > 0)
            aps = mark - lq;
        else
            aps = infinity;  // flat, or a position not reported yet
    }
    aps_field->set(aps);

    // Example: k 1000, aps 2.5 and price 50000 give 1000 × 2.5 / 50000 = 0.05. An infinite aps
    // gives an infinite rps; a NaN aps or price gives NaN, which the extremes skip.
    NPTS const rps = (static_cast<double>(k_field->get()) * aps_field->get().value()) / price_field->get();
    rps_field->set(rps);
    // Read back for the same reason as ld, so the extremes follow the stored value.
    NPTS const value = rps_field->get();
    if (!value.isNaN()) {
        if (auto const max = rps_max_field->get(); max.isNaN() || value >= max) rps_max_field->set(value);
        // The minimum mirrors the maximum: a NaN minimum takes the value, otherwise any value at
        // or below it replaces it.
        if (auto const min = rps_min_field->get(); min.isNaN() || value <= min) rps_min_field->set(value);
    }

    // The instrument's rung, by the unit's ladder from this adapter's own figures; held while
    // they say nothing.
    if (auto const state = ld_ladder(*client, thresholds.get())) state_field->set(*state);
}

}  // namespace brisq::algo::universal

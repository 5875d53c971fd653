/*
 * Implements the vertical's setters, its combined market role and its tagged one-record dump. Each
 * setter hands its field, the new value and the shared _modified mark to store_if_different, so
 * fields written directly never pass through that mark. dump reads the public fields and the
 * derived slip and fee values in one fixed order and writes each as a tagged value.
 */
#include "statistics/vertical.hpp"

#include "core/commons.hpp"
#include "core/record_field.hpp"
#include "statistics/tagged_text.hpp"

namespace brisq::statistics {

VerticalCategory VerticalCategoryHelper::from_string(std::string const& text) {
    // Lowercased first, so "Placed" and "PLACED" both give placed; any other text gives none.
    auto const t = commons::lowercase(text);
    if (t == "regular") return VerticalCategory::regular;
    if (t == "uncaught") return VerticalCategory::uncaught;
    if (t == "placed") return VerticalCategory::placed;
    if (t == "unplaced") return VerticalCategory::unplaced;
    return VerticalCategory::none;
}

void Vertical::setId(uid const& id) { store_if_different(_id, id, _modified); }
void Vertical::set_no(std::int32_t const& no) { store_if_different(_no, no, _modified); }

void Vertical::setTimestamp(std::uint64_t ms) {
    // Example: a stored time of 1000.4 ms and ms 1000 compare equal, so neither the time nor the
    // mark changes.
    auto const t = time_from_ms(ms);
    // Compared in whole milliseconds: a sub-millisecond part of the stored time is no change.
    if (ms_since_epoch(_timestamp) == ms_since_epoch(t)) return;
    // Assigned here instead of through store_if_different, because the comparison is on whole
    // milliseconds rather than on the stored time itself.
    _timestamp = t;
    _modified = true;
}

void Vertical::setState(VerticalState state) { store_if_different(_state, state, _modified); }
void Vertical::setResult(VerticalResult result) { store_if_different(_result, result, _modified); }
void Vertical::setCategory(VerticalCategory category) { store_if_different(_category, category, _modified); }
void Vertical::setDirection(TradeVerticalSignalDirection const& direction) { store_if_different(_direction, direction, _modified); }
void Vertical::setTradeMode(TradeMode mode) { store_if_different(_trade_mode, mode, _modified); }
void Vertical::setMarketRoleA(MarketRole role) { store_if_different(_market_role_a, role, _modified); }
void Vertical::setMarketRoleB(MarketRole role) { store_if_different(_market_role_b, role, _modified); }
void Vertical::setFinalized(bool finalized) { store_if_different(_finalized, finalized, _modified); }
// Amounts: the stored amount on the left, so its own precision decides.
void Vertical::setPricePlanA(USD a) { store_if_different(_price_plan_a, a, _modified); }
void Vertical::setPricePlanB(USD a) { store_if_different(_price_plan_b, a, _modified); }
void Vertical::setDoubleAmount(USD a) { store_if_different(_double_amount, a, _modified); }
void Vertical::setFeeUsd(USD a) { store_if_different(_fee_usd, a, _modified); }
void Vertical::setProfit(USD a) { store_if_different(_profit, a, _modified); }
void Vertical::setPriceFactA(USD a) {
    // The early return also keeps the mark untouched, so a NaN fill never makes the vertical look
    // modified.
    if (a.isNaN()) return;
    store_if_different(_price_fact_a, a, _modified);
}
void Vertical::setPriceFactB(USD a) {
    if (a.isNaN()) return;
    store_if_different(_price_fact_b, a, _modified);
}
void Vertical::setBestBarrier(NPTS a) { store_if_different(_best_barrier, a, _modified); }
void Vertical::setDeltaPlan(NPTS a) { store_if_different(_delta_plan, a, _modified); }
void Vertical::setDeltaFact(NPTS a) { store_if_different(_delta_fact, a, _modified); }
void Vertical::setSlipA(NPTS a) { store_if_different(_slip_a, a, _modified); }
void Vertical::setSlipB(NPTS a) { store_if_different(_slip_b, a, _modified); }
void Vertical::setFeeA(NPTS a) { store_if_different(_fee_a, a, _modified); }
void Vertical::setFeeB(NPTS a) { store_if_different(_fee_b, a, _modified); }

void Vertical::setUsdRate(double r) { store_if_different(_usd_rate, r, _modified); }
void Vertical::setStableCoinRate(double r) { store_if_different(_stable_coin_rate, r, _modified); }

MarketRole Vertical::marketRole() const {
    using R = MarketRole;
    using D = TradeVerticalSignalDirection;
    auto const a = _market_role_a, b = _market_role_b;
    // Equal roles on both legs give that role, whatever the direction.
    if (a == R::MAKER && b == R::MAKER) return R::MAKER;
    if (a == R::TAKER && b == R::TAKER) return R::TAKER;
    // Mixed roles are named in the order the direction trades the legs.
    if (_direction == D::AB) {
        if (a == R::MAKER && b == R::TAKER) return R::MAKER_TAKER;
        if (a == R::TAKER && b == R::MAKER) return R::TAKER_MAKER;
    } else if (_direction == D::BA) {
        // For BA the B leg is named first: with A taker and B maker, BA gives MAKER_TAKER while AB
        // gives TAKER_MAKER.
        if (b == R::MAKER && a == R::TAKER) return R::MAKER_TAKER;
        if (b == R::TAKER && a == R::MAKER) return R::TAKER_MAKER;
    }
    // Reached when either leg's role is neither MAKER nor TAKER, or when the roles are mixed and
    // the direction is neither AB nor BA.
    return R::UNDEFINED;
}

std::string Vertical::dump() const {
    namespace t = tagged;
    std::string out;
    // Only a capacity hint against regrowth; the text may end up longer or shorter.
    out.reserve(640);
    // Converted once because the id is written twice, as the second and the ninth field.
    auto const id_text = _id.as_string();
    t::integer(out, _no);
    t::text(out, id_text);
    // The time goes out as whole milliseconds since the epoch, the same value the dataset uses as
    // the record's key.
    t::integer(out, timestamp());
    // Enumerations are written as their int32 codes, the numbers their declarations give.
    t::integer(out, static_cast<std::int32_t>(_state));
    t::integer(out, static_cast<std::int32_t>(_result));
    t::integer(out, static_cast<std::int32_t>(_category));
    t::integer(out, static_cast<std::int32_t>(_direction));
    t::integer(out, static_cast<std::int32_t>(_trade_mode));
    t::text(out, id_text);
    // The combined role is computed at dump time from both legs and the direction; it is not
    // stored.
    t::integer(out, static_cast<std::int32_t>(marketRole()));
    t::six(out, _best_barrier);
    t::six(out, _double_amount);
    t::six(out, _delta_plan);
    t::six(out, _delta_fact);
    // Derived values such as slip(), fee() and the slip-fee differences are computed from the
    // stored legs at dump time and interleaved with the stored fields.
    t::six(out, slip());
    t::six(out, _slip_a);
    t::six(out, _slip_b);
    t::six(out, fee());
    t::six(out, _fee_a);
    t::six(out, _fee_b);
    t::six(out, _price_plan_a);
    t::six(out, _price_plan_b);
    t::six(out, _price_fact_a);
    t::six(out, _price_fact_b);
    t::six(out, slipFeeBarrier());
    t::six(out, slipFeeDelta());
    t::six(out, slipBarrier());
    t::six(out, _usd_rate);
    t::six(out, _profit);
    t::six(out, _fee_usd);
    // The flag is the only b[..]b field, written as 1 or 0, and the stable coin rate follows it as
    // the last field.
    t::boolean(out, _finalized);
    t::six(out, _stable_coin_rate);
    return out;
}

}  // namespace brisq::statistics

// Verticals: their start and end reports, their finalization from the legs' orders, the
// iterations their volume fills, and the per-client verticals datasets.

#include <cmath>
#include <stdexcept>

#include "adapters/client.hpp"
#include "cloud/database.hpp"
#include "core/clock.hpp"
#include "core/commons.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "statistics/statistics.hpp"

namespace brisq::algo::universal {

using namespace statistics;
namespace m = messaging;
using NPTS = currency::Currency<currency::NPTS>;
using PTS = currency::Currency<currency::PTS>;

namespace {

// A sibling's field that is not there yet reads as "not reported".
template <class T>
double read(std::shared_ptr<CloudField<T>> const& field) {
    // A missing field yields NaN, which carries through every formula that uses it; with no k, for
    // example, the delta plan and every slip come out as NaN rather than zero.
    if (!field) return std::nan("");
    // Arithmetic fields convert directly, and any other field type is read through its value().
    if constexpr (std::is_arithmetic_v<T>)
        return static_cast<double>(field->get());
    else
        return field->get().value();
}

}  // namespace

// ---- verticals ----

std::shared_ptr<Vertical> Statistics::report_vertical_start(uid id, TradeVerticalSignalDirection const& direction,
                                                           USD price_plan_a, USD price_plan_b, TradeMode trade_mode,
                                                           currency::Currency<currency::PTS> best_barrier) {
    // get_vertical locks mtx again while it is held here, so this code relies on mtx allowing
    // re-entry by the same thread.
    std::lock_guard lock(mtx);
    // A repeated start for one id throws and leaves the stored vertical unchanged.
    if (get_vertical(id)) throw std::domain_error("Vertical with ID \"" + id.as_string() + "\" is already exists");
    auto vertical = std::make_shared<Vertical>();
    vertical->setId(id);
    // The number is one past the stored count and is not advanced here; only the save pass or a
    // new query moves it.
    vertical->set_no(static_cast<std::int32_t>(fetch_vertical_no() + 1));
    // Two verticals of one millisecond: the later one takes the next free one, so that its
    // key, its timestamp and the datasets' key for it stay one value.
    auto const ts = free_key(verticals, static_cast<std::uint64_t>(clock::now_ms()));
    vertical->setTimestamp(ts);
    vertical->setState(VerticalState::processing);
    vertical->setResult(VerticalResult::processing);
    vertical->setTradeMode(trade_mode);
    vertical->setDirection(direction);
    vertical->setPricePlanA(price_plan_a);
    vertical->setPricePlanB(price_plan_b);
    // Example: with k = 10000, plan A = 100 and plan B = 101, an AB vertical gets 10000 × (101/100
    // − 1) = 100 points. BA swaps the ratio, so plan A = 101 and plan B = 100 also give 100.
    double const k_value = read(k);
    double const a = price_plan_a.value(), b = price_plan_b.value();
    vertical->setDeltaPlan(NPTS(direction == TradeVerticalSignalDirection::AB ? k_value * (b / a - 1)
                                                                               : k_value * (a / b - 1)));
    // This rate is provisional: a filled or partial end may replace it, and finalization always
    // overwrites it.
    vertical->setUsdRate(read(usd_rate_ab));
    vertical->setBestBarrier(NPTS(best_barrier.value()));
    // The vertical is stored under the deduplicated timestamp, not under its id.
    put_vertical(ts, vertical);
    return vertical;
}

// An unknown id is ignored without error. A null rate or category leaves the value set at the
// start in place.
void Statistics::end_vertical(uid const& id, VerticalResult result, double const* usd_rate,
                              VerticalCategory const* category) {
    std::lock_guard lock(mtx);
    auto vertical = get_vertical(id);
    if (!vertical) return;
    vertical->setResult(result);
    // Marking it completed is what lets finalize_verticals pick it up.
    vertical->setState(VerticalState::completed);
    if (usd_rate) vertical->setUsdRate(*usd_rate);
    if (category) vertical->setCategory(*category);
}

void Statistics::report_vertical_filled(uid id, double usd_rate, VerticalCategory category) {
    end_vertical(id, VerticalResult::filled, &usd_rate, &category);
}
void Statistics::report_vertical_partially_filled(uid id, double usd_rate, VerticalCategory category) {
    end_vertical(id, VerticalResult::partially_filled, &usd_rate, &category);
}
// An empty vertical keeps the rate read at its start.
void Statistics::report_vertical_empty(uid id, VerticalCategory category) {
    end_vertical(id, VerticalResult::empty, nullptr, &category);
}
// An invalid vertical keeps both its rate and its category unchanged.
void Statistics::report_vertical_invalid(uid id) { end_vertical(id, VerticalResult::invalid, nullptr, nullptr); }

std::shared_ptr<Vertical> Statistics::get_vertical(uid id) {
    std::lock_guard lock(mtx);
    // The index may map one number to several keys, so each candidate's full id is compared. The
    // first match wins, and at() throws if the index names a key absent from verticals.
    for (auto const key : verticals_by_id.find(id.as_number())) {
        auto const& v = verticals.at(key);
        if (v->id() == id) return v;
    }
    return nullptr;
}

// The table is asked once; the save pass then keeps the number as it writes verticals, and a
// clear or a removal has it asked again.
std::int64_t Statistics::fetch_vertical_no() {
    std::lock_guard lock(mtx);
    if (stored_vertical_no) return *stored_vertical_no;
    auto* s = vertical_no_query.get();
    // With no prepared query, nothing is cached, so the next call tries again.
    if (!s) return 0;
    std::int64_t no = 0;
    // An empty result caches 0, so the first vertical gets number 1.
    if (sqlite3_step(s) == SQLITE_ROW) no = sqlite3_column_int64(s, 0);
    // Not left on its row: that would hold a read snapshot until the next start.
    sqlite3_reset(s);
    stored_vertical_no = no;
    return no;
}

void Statistics::add_verticals_dataset(std::string const& key) {
    std::lock_guard lock(mtx);
    // A key already present keeps its dataset and records; only a new key gets an empty one.
    auto& slot = verticals_datasets[key];
    if (!slot) slot = std::make_unique<VerticalsDataset>();
}

void Statistics::announce_verticals_dataset(std::string const& key, VerticalsDataset const& dataset) {
    // The size is published before the counters, once per dataset on each update.
    publish(m::ev_stats_verticals_dataset_size(key, static_cast<std::int32_t>(dataset.records.size())));
    publish(m::ev_broadcast_stats_verticals_counters(key, dataset.dump_counters()));
}

void Statistics::notify_vertical_update(std::shared_ptr<Vertical> const& vertical) {
    std::lock_guard lock(mtx);
    for (auto const& [key, dataset] : verticals_datasets) {
        // Every changed vertical is offered (the save pass offers them in key order, and counting
        // again goes on to the end): the dataset counts from this one's block only.
        if (vertical) dataset->acquire_for_changes()->set_record(vertical);
        // Every dataset is announced even when the vertical is null.
        announce_verticals_dataset(key, *dataset);
    }
    // The filling dataset takes the record directly, without acquire_for_changes.
    if (filling.dataset && vertical) filling.dataset->set_record(vertical);
}

// ---- finalization ----

// Only the verticals not finalized yet are visited; a finalized one leaves the set for good.
void Statistics::finalize_verticals() {
    std::lock_guard lock(mtx);
    for (auto key = open_verticals.begin(); key != open_verticals.end();) {
        auto const it = verticals.find(*key);
        // An entry whose vertical is gone or already finalized is just dropped, and erase returns
        // the following key.
        if (it == verticals.end() || it->second->finalized()) {
            key = open_verticals.erase(key);
            continue;
        }
        // Verticals still processing stay in the set and are tried again on the next pass.
        if (it->second->state() == VerticalState::completed) finalize_one(*it->second);
        // finalize_one always sets finalized, so each completed vertical leaves the set here.
        key = it->second->finalized() ? open_verticals.erase(key) : std::next(key);
    }
}

void Statistics::finalize_one(Vertical& v) {
    // Both rates are taken at finalization and override any rate given when the vertical ended.
    v.setUsdRate(read(usd_rate_ab));
    v.setStableCoinRate(read(stable_coin_rate));

    struct leg {
        ASSET asset_fee{0};
        NPTS points_fee{0};
        USD usd{0};
        USD price_contracts{0};
        CONT contracts{0};
    } a, b;
    double const k_value = read(k);
    double const reference = read(gen_sam_price);
    for (auto const& order : get_orders_by_vertical(v.id())) {
        // Orders with no filled contracts add nothing to either leg.
        if (order->factAmountCont().isZero()) continue;
        bool const is_a = order->letter() == Letter::A;
        if (!is_a && order->letter() != Letter::B) continue;
        bool const maker = order->marketRole() == MarketRole::MAKER;
        leg& l = is_a ? a : b;
        // A zero reference price would divide by zero, so the points fee is skipped and stays 0. A
        // NaN reference passes this test and makes the fee NaN.
        if (reference != 0.0) {
            double const rate = is_a ? read(maker ? maker_fee_a : taker_fee_a) : read(maker ? maker_fee_b : taker_fee_b);
            // Example: k = 10000, rate 0.02 (percent), fill price 100 and reference 100 give 10000
            // × 0.0002 × 1 = 2 points.
            l.points_fee += NPTS(k_value * ((rate / 100) * (order->factPrice().value() / reference)));
        }
        l.asset_fee += order->fee();
        l.usd += order->factAmountUsd();
        l.price_contracts += USD(order->factPrice().value() * order->factAmountCont().value());
        l.contracts += order->factAmountCont();
        // When a leg has several orders, the role of the last one visited is kept.
        if (is_a)
            v.setMarketRoleA(order->marketRole());
        else
            v.setMarketRoleB(order->marketRole());
    }
    // These are contract-weighted average fill prices. A leg with no filled contracts divides 0 by
    // 0 and gets NaN.
    v.setPriceFactA(USD(a.price_contracts.value() / a.contracts.value()));
    v.setPriceFactB(USD(b.price_contracts.value() / b.contracts.value()));
    v.setFeeA(a.points_fee);
    v.setFeeB(b.points_fee);

    // Asset fees are converted with the stable coin rate only for linear contracts on OKX or
    // BITMEX clients. Every other case, including a null client, uses the USD rate.
    auto in_usd = [&](leg const& l, adapters::Client* client) {
        bool const stable = client &&
                            (client->exchange.get() == Exchange::OKX || client->exchange.get() == Exchange::BITMEX) &&
                            client->get_contract_type() == ContractType::LINEAR;
        return l.asset_fee.value() * (stable ? v.stableCoinRate() : v.usdRate());
    };
    v.setFeeUsd(USD(in_usd(a, client_a) + in_usd(b, client_b)));
    v.setDoubleAmount(a.usd + b.usd);

    double const pfA = v.priceFactA().value(), pfB = v.priceFactB().value();
    double const ppA = v.pricePlanA().value(), ppB = v.pricePlanB().value();
    // Each leg's USD amount divided by its fill price gives its quantity; these are rounded to 8
    // places before the difference is taken.
    double const ua = a.usd.value() / pfA, ub = b.usd.value() / pfB;
    auto R = [](double x) { return commons::force_round(x, 8); };
    if (v.direction() == TradeVerticalSignalDirection::AB) {
        v.setDeltaFact(NPTS(k_value * (pfB / pfA - 1)));
        v.setSlipA(NPTS(k_value * (ppA / pfA - 1)));
        v.setSlipB(NPTS(k_value * (pfB / ppB - 1)));
        // Example: 1000 USD at 100 on A and 1000 USD at 101 on B give 10 − 9.90099010 = 0.0990099,
        // times the rate, minus the USD fee. An UNDEFINED direction sets no delta fact, slips or
        // profit.
        v.setProfit(USD(read(usd_rate_ab) * (R(ua) - R(ub)) - v.feeUsd().value()));
    } else if (v.direction() == TradeVerticalSignalDirection::BA) {
        v.setDeltaFact(NPTS(k_value * (pfA / pfB - 1)));
        v.setSlipA(NPTS(k_value * (pfA / ppA - 1)));
        v.setSlipB(NPTS(k_value * (ppB / pfB - 1)));
        v.setProfit(USD(read(usd_rate_ab) * (R(ub) - R(ua)) - v.feeUsd().value()));
    }
    journal::message(journal::decorate_entity("Delta Fact", v.deltaFact().as_string(true)), 4, v.id(), "");
    // The vertical is flagged before its volume is placed, so finalize_verticals drops it even if
    // placing adds nothing.
    v.setFinalized(true);

    // Placing must come first, because it fills the unsettled set that settling then drains.
    place_into_iterations(v);
    settle_iterations();
    calc_iterations();
}

void Statistics::place_into_iterations(Vertical const& v) {
    USD const block = iteration_block->get();
    // Only a positive block places anything: with a negative one the half block never fills
    // and new iterations would be opened without end. An unbounded amount is not placed
    // either, for the same reason.
    if (!(block > 0.0) || !v.doubleAmount().isValidNumber()) return;
    USD remaining = v.doubleAmount();
    // The open iterations, oldest first; one no longer open leaves the set.
    for (auto key = open_iterations.begin(); key != open_iterations.end();) {
        // A vertical's leftover USD amount is handed out to the open iterations first.
        if (remaining <= 0.0) break;
        auto const found = iterations.find(*key);
        // An iteration that is missing or no longer open is dropped from the set for good.
        if (found == iterations.end() || found->second->_maturity != IterationMaturity::open) {
            key = open_iterations.erase(key);
            continue;
        }
        auto const& it = found->second;
        // The key moves on before this iteration is changed, so the entry stays valid for the next
        // step.
        ++key;
        // Only a completed iteration with a set direction takes volume; others are skipped but
        // kept in the set.
        if (it->_state != IterationState::completed || it->_direction == TradeVerticalSignalDirection::UNDEFINED)
            continue;
        USD const half = it->blockSize() / 2.0;
        // Volume in the iteration's own direction fills the opened side; volume in the opposite
        // direction fills the closed side.
        USD& side = it->_direction == v.direction() ? it->_opened : it->_closed;
        if (side >= half) continue;
        // Example: block 1000, half 500, side already at 300, remaining 400: take is 200 and 200
        // remains.
        USD take = half - side;
        if (take > remaining) take = remaining;
        if (take > 0.0) {
            side += take;
            it->setState(IterationState::in_progress);
            // The iteration is queued for settle_iterations, which runs right after this in
            // finalize_one.
            unsettled_iterations.insert(found->first);
            // An existing link between this iteration and this vertical is overwritten with take,
            // not added to.
            set_vertical_volume_in_interation(it->_id, v.id(), take);
            it->setModifiedFlag();
        }
        remaining -= take;
    }
    // Whatever remains opens new iterations of up to half a block each. Example: 1200 with a block
    // of 1000 opens three, with 500, 500 and 200 on the opened side.
    while (remaining > 0.0) {
        auto it = std::make_shared<Iteration>();
        // Several in one millisecond: each takes the next free key as its time.
        auto const ts = free_key(iterations, static_cast<std::uint64_t>(clock::now_ms()));
        it->setTimestamp(ts);
        it->setDirection(v.direction());
        USD opened = remaining;
        if (opened > block / 2.0) opened = block / 2.0;
        it->setOpenedDoubleAmount(opened);
        it->setBlockSize(block);
        it->setState(IterationState::in_progress);
        it->setMaturity(IterationMaturity::open);
        put_iteration(ts, it);
        set_vertical_volume_in_interation(it->_id, v.id(), opened);
        remaining -= opened;
    }
}

// The iterations not settled, newest first; each leaves the set as it is settled.
void Statistics::settle_iterations() {
    for (auto key = unsettled_iterations.rbegin(); key != unsettled_iterations.rend();) {
        auto const found = iterations.find(*key);
        // Erasing through a reverse iterator: the next one is the element before it.
        key = std::make_reverse_iterator(unsettled_iterations.erase(std::next(key).base()));
        if (found == iterations.end()) continue;
        auto& it = *found->second;
        // Closed or already completed iterations are not touched again.
        if (it._maturity == IterationMaturity::closed || it._state == IterationState::completed) continue;
        // Completed is the state in which place_into_iterations lets the iteration take more
        // volume.
        it.setState(IterationState::completed);
        USD const half = it.blockSize() / 2.0;
        // The iteration closes only when both sides equal exactly half the block; otherwise it
        // stays open.
        if (!(it._opened == it._closed) || !(it._opened == half)) continue;
        it.setMaturity(IterationMaturity::closed);
        // The profits are rebuilt from zero out of the current links, so settling again does not
        // count twice.
        it._profit_ab_fact = it._profit_ba_fact = it._profit_ab_plan = it._profit_ba_plan = 0.0;
        for (auto const& [number, volume] : get_verticals_in_iteration(it._id)) {
            auto const v = get_vertical(uid(number));
            // Only filled verticals add profit; partial, empty and invalid ones are left out.
            if (!v || v->_result != VerticalResult::filled) continue;
            // Each vertical counts in proportion to its volume: 250 of a 500 half weighs 0.5.
            double const share = volume.value() / half.value();
            double const plan = (v->deltaPlan() + v->fee()).value() * share;
            double const fact = v->profit().value() * share;
            if (v->direction() == TradeVerticalSignalDirection::AB) {
                it._profit_ab_plan += PTS(plan);
                it._profit_ab_fact += PTS(fact);
            } else if (v->direction() == TradeVerticalSignalDirection::BA) {
                it._profit_ba_fact += PTS(fact);
                it._profit_ba_plan += PTS(plan);
            }
        }
    }
}

// ---- iterations and volumes ----

std::map<std::uint64_t, Statistics::USD> Statistics::get_verticals_in_iteration(uid const& iteration_id) {
    std::lock_guard lock(mtx);
    std::map<std::uint64_t, USD> out;
    // From the last link back: the latest link of a vertical counts.
    auto const links = volumes_by_iteration.find(iteration_id.as_number());
    // The links are read from the last back, and emplace ignores a number already present, so the
    // latest link of each vertical wins.
    for (auto seq = links.rbegin(); seq != links.rend(); ++seq) {
        auto const v = volume_at(*seq);
        // Each link's iteration is checked again before it is used.
        if (v && v->_iteration == iteration_id) out.emplace(v->_vertical.as_number(), v->_volume);
    }
    return out;
}

void Statistics::set_vertical_volume_in_interation(uid const& iteration_id, uid const& vertical_id,
                                                   USD const& volume) {
    std::lock_guard lock(mtx);
    // An existing link has its volume replaced; otherwise a new link is stored with a zero third
    // id.
    for (auto const seq : volumes_by_iteration.find(iteration_id.as_number())) {
        auto const link = volume_at(seq);
        if (link && link->_iteration == iteration_id && link->_vertical == vertical_id) {
            link->setVolume(volume);
            return;
        }
    }
    put_volume(std::make_shared<Volume>(iteration_id, vertical_id, uid(std::uint64_t{0}), volume));
}

void Statistics::calc_iterations() {}

void Statistics::reset_iterations() {
    std::lock_guard lock(mtx);
    // Closed iterations keep their results. All others become reset and completed, which drops
    // them from the cpl_usd sum.
    for (auto const& [key, it] : iterations)
        if (it->_maturity != IterationMaturity::closed) {
            it->setMaturity(IterationMaturity::reset);
            it->setState(IterationState::completed);
        }
}

// Only closed and open iterations add their USD profit; reset ones do not.
Statistics::USD Statistics::cpl_usd() {
    std::lock_guard lock(mtx);
    USD sum{0};
    for (auto const& [key, it] : iterations)
        if (it->_maturity == IterationMaturity::closed || it->_maturity == IterationMaturity::open)
            sum += it->general_hr_usd_profit();
    return sum;
}

}  // namespace brisq::algo::universal

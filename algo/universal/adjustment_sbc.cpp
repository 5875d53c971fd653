/*
 * Keeps per-second records of a price's min and max and of reported adjustments in a map keyed by
 * whole seconds, and derives an automatic barrier shift from a sliding window over it. Each
 * routine() moves the window once the clock passes its end plus the move period, drops older
 * seconds and folds the current price into the current second. It then publishes the window's
 * count, low and high, and sets the shift when auto is on. Adjustment reports and the counter
 * reset arrive as messages, and every access to the map holds history_mutex.
 */
#include "algo/universal/adjustment_sbc.hpp"

#include <cmath>
#include <limits>

#include "algo/universal/positions.hpp"
#include "core/clock.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

namespace {
// The window restarts on this type; it has no payload and no event class of its own.
constexpr m::mt reset_period_type{474};

// Re-sent in an order of its own (on_connect in the constructor), not in declaration order.
template <class T>
FieldSpec<T> setting(T initial, Broadcast<T> broadcast, Setter<T> set = {}) {
    return {.initial = initial, .persistent = true, .broadcast = std::move(broadcast), .set = std::move(set),
            .resend = false};
}

// weight x (dividend / divisor x up / down); 0 when the quotient is no number, and 0 when the
// divisor is 0 or not finite: a share of an unset reference must not shift the barriers.
double term(double weight, double dividend, double divisor, double up, double down = 1.0) {
    // For example, weight 2, range 5, price 100 and up 100 give 2 x (5 / 100 x 100) = 10, while a
    // price of 0 gives 0 instead of an infinite term.
    if (divisor == 0.0 || !std::isfinite(divisor)) return 0.0;
    double const t = weight * (dividend / divisor * up / down);
    return std::isnan(t) ? 0.0 : t;
}
}  // namespace

// The window start persists as a whole second, and the published low and high stay NaN until
// routine() first sets them.
AdjustmentSBC::AdjustmentSBC(std::shared_ptr<Cloud> cloud_, adapters::Client* b)
    : Module(std::move(cloud_)), client_b(b) {
    using std::chrono::seconds;
    // Shifts every barrier: a typed-in amount must be a number.
    adj_sbc_field = declare<NPTS>(
        FIELD_ADJ_SBC,
        setting<NPTS>(0.0, as<m::ev_broadcast_adj_sbc>, from<m::ev_set_adj_sbc>));
    auto_field = declare<bool>(FIELD_ADJ_SBC_AUTO,
                               setting<bool>(false, as<m::ev_broadcast_adj_sbc_auto>, from<m::ev_set_adj_sbc_auto>));
    direction_field = declare<TradeVerticalSignalDirection>(
        FIELD_ADJ_SBC_DRC, setting<TradeVerticalSignalDirection>(TradeVerticalSignalDirection::AB,
                                                              as<m::ev_broadcast_adj_sbc_drc>, from<m::ev_set_adj_sbc_drc>));
    calc_field = declare<bool>(FIELD_CALC_ADJ_SBC,
                               setting<bool>(false, as<m::ev_broadcast_calc_adj_sbc>, from<m::ev_set_calc_adj_sbc>));
    limit_field = declare<NPTS>(FIELD_ADJ_SBC_LIMIT,
                                setting<NPTS>(0.0, as<m::ev_broadcast_adj_sbc_limit>, from<m::ev_set_adj_sbc_limit>));
    npts_per_pos_field = declare<NPTS>(
        FIELD_NPTS_PER_POS, setting<NPTS>(0.0, as<m::ev_broadcast_adj_npts_per_pos>, from<m::ev_set_adj_npts_per_pos>));
    b_max_pos_field = declare<USD>(FIELD_B_MAX_POS_USD,
                                   setting<USD>(0.0, as<m::ev_broadcast_adj_b_max_pos>, from<m::ev_set_adj_b_max_pos>));
    count_field = declare<int>(FIELD_ADJ_CNT, setting<int>(0, as<m::ev_broadcast_adj_sbc_cnt>));
    npts_per_adj_field = declare<NPTS>(
        FIELD_NPTS_PER_ADJ, setting<NPTS>(0.0, as<m::ev_broadcast_adj_npts_per_adj>, from<m::ev_set_adj_npts_per_adj>));
    npts_per_price_change_field =
        declare<NPTS>(FIELD_NPTS_PER_PRC_CHG, setting<NPTS>(0.0, as<m::ev_broadcast_adj_npts_per_prc_chg>,
                                                         from<m::ev_set_adj_npts_per_prc_chg>));
    history_period_field = declare<seconds>(
        FIELD_HST_PRD, setting<seconds>(seconds(60), as<m::ev_broadcast_adj_hst_prd>, from<m::ev_set_adj_hst_prd>));
    move_period_field = declare<seconds>(
        FIELD_MOV_PRD, setting<seconds>(seconds(1), as<m::ev_broadcast_adj_mov_prd>, from<m::ev_set_adj_mov_prd>));
    period_start_field = declare<time_point>(FIELD_PERIOD_START,
                                             setting<time_point>(now(), as<m::ev_broadcast_adj_hst_prd_start>));
    // Follows the start as stored, with the period as stored.
    period_end_field = declare<time_point>(
        FIELD_PERIOD_END, {.initial = period_start_field->get() + history_period_field->get(),
                           .broadcast = as<m::ev_broadcast_adj_hst_prd_end>,
                           .resend = false});
    price_min_field = declare<double>(FIELD_GEN_SAM_PRICE_MIN,
                                      {.initial = NaN, .broadcast = as<m::ev_broadcast_gen_sam_price_min>, .resend = false});
    price_max_field = declare<double>(FIELD_GEN_SAM_PRICE_MAX,
                                      {.initial = NaN, .broadcast = as<m::ev_broadcast_gen_sam_price_max>, .resend = false});

    on_connect(calc_field);
    on_connect(adj_sbc_field);
    on_connect(auto_field);
    on_connect(direction_field);
    on_connect(limit_field);
    on_connect(npts_per_pos_field);
    on_connect(npts_per_adj_field);
    on_connect(b_max_pos_field);
    on_connect(count_field);
    on_connect(npts_per_price_change_field);
    on_connect(history_period_field);
    on_connect(move_period_field);
    on_connect(price_min_field);
    on_connect(price_max_field);
    on_connect(period_start_field);
    on_connect(period_end_field);

    needs({Positions::FIELD_POSITION_USD + "B"});
}

// Floored to whole seconds so that report_adjustment() and routine() key the same record for the
// same second.
AdjustmentSBC::time_point AdjustmentSBC::now() { return std::chrono::floor<std::chrono::seconds>(clock::now()); }

void AdjustmentSBC::run(std::shared_ptr<CloudField<double>> gen_sam_price) {
    console::log("Module started: Adjustment SBC");
    price_field = std::move(gen_sam_price);
    b_position_usd = cloud->get_field<USD>(Positions::FIELD_POSITION_USD + "B");
    on(reset_period_type, [this](m::record_ptr const&) { reset(); });
    on(m::ev_add_adj_sbc::MT, [this](m::record_ptr const&) { report_adjustment(); });
    on(m::ev_reset_gen_sam_price_counters::MT, [this](m::record_ptr const&) { reset_gen_sam_price_counters(); });
}

void AdjustmentSBC::routine() {
    auto const exact = clock::now();
    auto const second = std::chrono::time_point_cast<time_point::duration>(std::chrono::floor<std::chrono::seconds>(exact));
    // For example, with a 60 s history, a 1 s move and the window ending at T, at T + 1.2 s the
    // window becomes [T + 1 - 60 s, T + 1]. Until then the window stays put, and seconds past its
    // end are not summed.
    if (exact > period_end_field->get() + move_period_field->get()) {
        period_start_field->set(second - history_period_field->get());
        period_end_field->set(second);
    }
    auto const start = period_start_field->get();
    auto const end = period_end_field->get();
    double const price = price_field->get();

    int count = 0;
    double low = 0.0;
    double high = 0.0;
    {
        std::lock_guard lock(history_mutex);
        // Seconds before the window start are dropped for good, so moving the window back cannot
        // bring them back.
        history.erase(history.begin(), history.lower_bound(start));
        // Comparisons with a NaN price are false: NaN goes only into a second not sampled yet.
        auto& record = history[second];
        // A min or max of 0 counts as unset, so the first price sampled in a second seeds both and
        // later prices only widen them.
        if (record.min > price || record.min == 0.0) record.min = price;
        if (price > record.max || record.max == 0.0) record.max = price;
        // Sums the report counts, and low and high start at 0 and treat 0 as unset the same way.
        for (auto it = history.lower_bound(start); it != history.end() && it->first <= end; ++it) {
            count += it->second.count;
            if (low > it->second.min || low == 0.0) low = it->second.min;
            if (it->second.max > high || high == 0.0) high = it->second.max;
        }
    }
    count_field->set(count);
    price_min_field->set(low);
    price_max_field->set(high);

    // With auto off the count, low and high are still published, and the shift keeps its last
    // hand-set value.
    if (!auto_field->get()) return;
    NPTS const amount = automatic_amount(count, low, high, price);
    // The amount shifts every barrier: one that is no finite number keeps the last one.
    if (std::isfinite(static_cast<double>(amount))) adj_sbc_field->set(amount);
}

// Adds npts per adjustment times the count, the price-range term and the B position term, then
// caps from above only. For example, 0.5 x 4 = 2, plus a range term of 10, plus 1 x (2000 / 10000
// x 100 / 10) = 2, gives 14, and a limit of 8 makes it 8. With the limit at its initial 0, no
// positive amount passes.
AdjustmentSBC::NPTS AdjustmentSBC::automatic_amount(int count, double low, double high, double price) const {
    double const adjustments = static_cast<double>(npts_per_adj_field->get()) * static_cast<double>(count);
    double const price_change = term(npts_per_price_change_field->get(), high - low, price, 100.0);
    double const position = term(npts_per_pos_field->get(), b_position_usd->get(), b_max_pos_field->get(), 100.0, 10.0);
    NPTS amount = (NPTS(adjustments) + NPTS(price_change)) + NPTS(position);
    NPTS const limit = limit_field->get();
    if (amount > limit) amount = limit;
    return amount;
}

void AdjustmentSBC::report_adjustment() {
    auto const second = now();
    std::lock_guard lock(history_mutex);
    ++history[second].count;
}

// Starts the window at the exact current time rather than a whole second, and routine() replaces
// it with whole seconds once the clock passes the new end plus the move period.
void AdjustmentSBC::reset() {
    period_start_field->set(clock::now());
    period_end_field->set(period_start_field->get() + history_period_field->get());
}

// Zeroed min and max count as unset, so routine() reseeds the current second from the next price,
// and report counts are kept.
void AdjustmentSBC::reset_gen_sam_price_counters() {
    auto const start = period_start_field->get();
    auto const end = period_end_field->get();
    std::lock_guard lock(history_mutex);
    for (auto it = history.lower_bound(start); it != history.end() && it->first <= end; ++it) {
        it->second.min = 0.0;
        it->second.max = 0.0;
    }
}

// The copy is taken under the lock, so the caller reads it without holding history_mutex.
std::map<AdjustmentSBC::time_point, AdjustmentSBCRecord> AdjustmentSBC::history_copy() const {
    std::lock_guard lock(history_mutex);
    return history;
}

}  // namespace brisq::algo::universal

/*
 * Tracks a differential P&L between the positions on adapters A and B and raises a flag when it
 * crosses a threshold. The constructor declares the fields: computed ones start at 0 and are not
 * persistent, while stored ones are persistent. It also lists the keys of other modules that run()
 * later looks up and binds two events. Each routine() sets the threshold, takes new snapshots when
 * a side's own position moved, and derives end prices from the books. It then turns each side's
 * implied position into unrealised P&L in USD, adds the base, and decides the flag. The Side
 * structs a and b group each side's fields, so that one helper serves both sides.
 */
#include "algo/universal/differential_pnl.hpp"

#include <cmath>
#include <limits>

#include "adapters/client.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/symbol_state.hpp"
#include "algo/universal/usd_rate.hpp"
#include "core/console.hpp"
#include "core/enums.hpp"
#include "core/instrument.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

namespace {
// Journal topics of the flag changes and of the mode commands.
constexpr JournalRecordTopic flag_topic = 0;
constexpr JournalRecordTopic mode_topic = 13;

// Starts at 0, is not persistent and is recomputed by routine().
template <class T>
FieldSpec<T> computed(Broadcast<T> broadcast) {
    return {.initial = T(0.0), .broadcast = std::move(broadcast)};
}
// Starts at 0 until a stored value is restored; it may also take a dashboard setter.
template <class T>
FieldSpec<T> stored(Broadcast<T> broadcast, Setter<T> set = {}) {
    return {.initial = T(0.0), .persistent = true, .broadcast = std::move(broadcast), .set = std::move(set)};
}

// The dashboard's start price of one side; commands for the other letters are not its own.
Setter<DifferentialPNL::PTS> start_price_of(std::string letter) {
    return keyed<DifferentialPNL::PTS, m::ev_set_diff_pnl_start_price>(std::move(letter));
}

// NaN when there is no client or no instrument, so a QUANTO value computed from it becomes NaN
// rather than 0.
double multiplier_of(adapters::Client const* client) {
    auto const instrument = client ? client->current_instrument() : nullptr;
    return instrument ? instrument->multiplier : NaN;
}

// With no client, every switch below on the contract type takes its default branch.
ContractType contract_type_of(adapters::Client const* client) {
    return client ? client->get_contract_type() : ContractType::UNDEFINED;
}

std::string amount(currency::Currency<currency::USD> const& v) { return v.as_string(true); }
}  // namespace

std::string DifferentialPNL::mode_to_str(Mode mode) {
    switch (mode) {
        case Mode::PROFIT: return "profit";
        case Mode::LOSS: return "loss";
    }
    return "undefined";
}

std::string DifferentialPNL::threshold_mode_to_str(ThresholdMode mode) {
    switch (mode) {
        case ThresholdMode::USD: return "usd";
        case ThresholdMode::RPS: return "rps";
    }
    // Only reached with a value outside the enum.
    return "";
}

DifferentialPNL::ThresholdMode DifferentialPNL::str_to_threshold_mode(std::string const& text) {
    // Any text other than "usd", the empty one included, selects RPS.
    return text == "usd" ? ThresholdMode::USD : ThresholdMode::RPS;
}

DifferentialPNL::DifferentialPNL(std::shared_ptr<Cloud> cloud_, adapters::Client* a_, adapters::Client* b_,
                                 adapters::Client* c_, std::shared_ptr<SymbolState> state_a,
                                 std::shared_ptr<SymbolState> state_b)
    : Module(std::move(cloud_)), client_a(a_), client_b(b_), client_c(c_) {
    a.client = client_a;
    b.client = client_b;
    a.state = std::move(state_a);
    b.state = std::move(state_b);

    mode_field = declare<Mode>(
        FIELD_MODE, {.initial = Mode::LOSS,
                     .persistent = true,
                     .broadcast = [](CloudField<Mode>* f) { publish(m::ev_broadcast_diff_pnl_mode(static_cast<int>(f->get()))); },
                     .set = {m::ev_set_diff_pnl_mode::MT, [](CloudField<Mode>& f, m::record_ptr const& r) {
                                 m::ev_set_diff_pnl_mode const ev(r);
                                 f.set(static_cast<Mode>(ev.value));
                                 // Written for every command, also one that changes nothing.
                                 journal::message(journal::decorate_title("Differential P&L Mode") + " is set to " +
                                                      journal::decorate_value(mode_to_str(f.get())),
                                                  mode_topic, uid(std::uint64_t{0}), "");
                             }}});
    value_field = declare<USD>(FIELD_VALUE, computed<USD>(as<m::ev_broadcast_diff_pnl>));
    sum_field = declare<USD>(FIELD_SUM, stored<USD>(as<m::ev_broadcast_diff_pnl_sum>));
    threshold_field = declare<USD>(FIELD_EFFECTIVE_THRESHOLD, stored<USD>(as<m::ev_broadcast_diff_pnl_threshold>));

    // Both preset fields announce the pair; one command sets the value, then the mode.
    auto const preset = [this](auto*) {
        // The value field is declared first, and its broadcast can run while the mode field is
        // still null.
        if (!threshold_preset_value_field || !threshold_preset_mode_field) return;
        publish(m::ev_broadcast_diff_pnl_threshold_preset(threshold_mode_to_str(threshold_preset_mode_field->get()),
                                                          threshold_preset_value_field->get()));
    };
    // Until a preset is stored, it starts from the threshold restored just above.
    threshold_preset_value_field = declare<double>(
        FIELD_THRESHOLD_PRESET_VALUE,
        {.initial = threshold_field->get().value(),
         .persistent = true,
         .broadcast = preset,
         .set = {m::ev_set_diff_pnl_threshold_preset::MT, [this](CloudField<double>& f, m::record_ptr const& r) {
                     m::ev_set_diff_pnl_threshold_preset const ev(r);
                     f.set(ev.value);
                     // The command carries the mode as text in its symbol.
                     threshold_preset_mode_field->set(str_to_threshold_mode(ev.symbol));
                 }}});
    threshold_preset_mode_field = declare<ThresholdMode>(
        FIELD_THRESHOLD_PRESET_MODE, {.initial = ThresholdMode::USD, .persistent = true, .broadcast = preset});
    flag_field = declare<bool>(FIELD_FLAG, {.initial = false, .persistent = true, .broadcast = as<m::ev_broadcast_diff_pnl_flag>});

    start_price_a_field = declare<PTS>(
        FIELD_START_PRICE_A, stored<PTS>(with_symbol<m::ev_broadcast_diff_pnl_start_price>("A"), start_price_of("A")));
    start_price_b_field = declare<PTS>(
        FIELD_START_PRICE_B, stored<PTS>(with_symbol<m::ev_broadcast_diff_pnl_start_price>("B"), start_price_of("B")));
    start_price_c_field = declare<PTS>(
        FIELD_START_PRICE_C, stored<PTS>(with_symbol<m::ev_broadcast_diff_pnl_start_price>("C"), start_price_of("C")));
    snapshot_usd_a_field =
        declare<USD>(FIELD_POS_SNAPSHOT_USD_A, stored<USD>(with_symbol<m::ev_broadcast_diff_pnl_pos_snapshot_usd>("A")));
    snapshot_usd_b_field =
        declare<USD>(FIELD_POS_SNAPSHOT_USD_B, stored<USD>(with_symbol<m::ev_broadcast_diff_pnl_pos_snapshot_usd>("B")));
    // Re-sent after the contract snapshot (below), not in its place here.
    auto avg = stored<USD>(as<m::ev_broadcast_diff_pnl_pos_snapshot_avg_ab>);
    avg.resend = false;
    snapshot_avg_ab_field = declare<USD>(FIELD_POS_SNAPSHOT_AVG_AB, std::move(avg));
    snapshot_cont_a_field =
        declare<CONT>(FIELD_POS_SNAPSHOT_CONT_A, stored<CONT>(with_symbol<m::ev_broadcast_diff_pnl_pos_snapshot_cont>("A")));
    snapshot_cont_b_field =
        declare<CONT>(FIELD_POS_SNAPSHOT_CONT_B, stored<CONT>(with_symbol<m::ev_broadcast_diff_pnl_pos_snapshot_cont>("B")));
    // Registered only now, after both contract snapshot fields, so that on each connection the
    // average is re-sent after them.
    on_connect(snapshot_avg_ab_field);
    implied_a_field = declare<CONT>(FIELD_POS_SNAPSHOT_IMPLIED_A,
                                    stored<CONT>(with_symbol<m::ev_broadcast_diff_pnl_pos_snapshot_implied>("A")));
    implied_b_field = declare<CONT>(FIELD_POS_SNAPSHOT_IMPLIED_B,
                                    stored<CONT>(with_symbol<m::ev_broadcast_diff_pnl_pos_snapshot_implied>("B")));
    upl_implied_a_field =
        declare<ASSET>(FIELD_UPL_IMPLIED_A, computed<ASSET>(with_symbol<m::ev_broadcast_diff_pnl_upl_implied>("A")));
    upl_implied_b_field =
        declare<ASSET>(FIELD_UPL_IMPLIED_B, computed<ASSET>(with_symbol<m::ev_broadcast_diff_pnl_upl_implied>("B")));
    upl_implied_usd_a_field =
        declare<USD>(FIELD_UPL_IMPLIED_USD_A, computed<USD>(with_symbol<m::ev_broadcast_diff_pnl_upl_implied_usd>("A")));
    upl_implied_usd_b_field =
        declare<USD>(FIELD_UPL_IMPLIED_USD_B, computed<USD>(with_symbol<m::ev_broadcast_diff_pnl_upl_implied_usd>("B")));
    end_price_a_field = declare<PTS>(FIELD_END_PRICE_A, computed<PTS>(with_symbol<m::ev_broadcast_diff_pnl_end_price>("A")));
    end_price_b_field = declare<PTS>(FIELD_END_PRICE_B, computed<PTS>(with_symbol<m::ev_broadcast_diff_pnl_end_price>("B")));
    end_price_c_field = declare<PTS>(FIELD_END_PRICE_C, computed<PTS>(with_symbol<m::ev_broadcast_diff_pnl_end_price>("C")));
    base_field = declare<USD>(FIELD_BASE, stored<USD>(as<m::ev_broadcast_diff_pnl_base>));
    min_threshold_preset_field =
        declare<NPTS>(FIELD_MIN_THRESHOLD_PRESET, stored<NPTS>(as<m::ev_broadcast_diff_pnl_min_threshold_preset>,
                                                               from<m::ev_set_diff_pnl_min_threshold_preset>));
    min_threshold_field = declare<USD>(FIELD_MIN_THRESHOLD, computed<USD>(as<m::ev_broadcast_diff_pnl_min_threshold>));

    // Points each side at its own fields, so that snapshot_usd(), implied_position() and
    // implied_result() work the same for A and B.
    a.start = start_price_a_field;
    b.start = start_price_b_field;
    a.end = end_price_a_field;
    b.end = end_price_b_field;
    a.cont = snapshot_cont_a_field;
    b.cont = snapshot_cont_b_field;
    a.implied = implied_a_field;
    b.implied = implied_b_field;
    a.usd = snapshot_usd_a_field;
    b.usd = snapshot_usd_b_field;
    a.upl = upl_implied_a_field;
    b.upl = upl_implied_b_field;
    a.upl_usd = upl_implied_usd_a_field;
    b.upl_usd = upl_implied_usd_b_field;

    // Four Positions prefixes for each of the two letters plus six further keys: 14 keys, all of
    // them looked up in run().
    std::vector<std::string> keys;
    for (auto const* letter : {"A", "B"})
        for (auto const* prefix : {&Positions::FIELD_POSITION_USD, &Positions::FIELD_POSITION, &Positions::FIELD_CV,
                                   &Positions::FIELD_CS})
            keys.push_back(*prefix + letter);
    keys.insert(keys.end(), {UsdRate::FIELD_USD_RATE_AB, UsdRate::FIELD_USD_RATE_C, UsdRate::FIELD_STABLE_COIN_RATE,
                             K::FIELD_K, K::FIELD_MAX_POSITION, AlarmSettings::FIELD_FLAG_HYSTERESIS});
    needs(std::move(keys));
}

void DifferentialPNL::run() {
    console::log("Module started: Differential PNL");
    for (auto const& [side, letter] : {std::pair{&a, "A"}, std::pair{&b, "B"}})
        side->pos_usd = cloud->get_field<USD>(Positions::FIELD_POSITION_USD + letter);
    for (auto const& [side, letter] : {std::pair{&a, "A"}, std::pair{&b, "B"}})
        side->pos = cloud->get_field<CONT>(Positions::FIELD_POSITION + letter);
    for (auto const& [side, letter] : {std::pair{&a, "A"}, std::pair{&b, "B"}})
        side->cv = cloud->get_field<USD>(Positions::FIELD_CV + letter);
    for (auto const& [side, letter] : {std::pair{&a, "A"}, std::pair{&b, "B"}})
        side->cs = cloud->get_field<ASSET>(Positions::FIELD_CS + letter);
    usd_rate_ab = cloud->get_field<double>(UsdRate::FIELD_USD_RATE_AB);
    usd_rate_c = cloud->get_field<double>(UsdRate::FIELD_USD_RATE_C);
    stable_coin_rate = cloud->get_field<double>(UsdRate::FIELD_STABLE_COIN_RATE);
    k = cloud->get_field<int>(K::FIELD_K);
    max_pos_usd = cloud->get_field<USD>(K::FIELD_MAX_POSITION);
    flag_hysteresis = cloud->get_field<int>(AlarmSettings::FIELD_FLAG_HYSTERESIS);

    // The order matters. The base first takes the value computed from the old snapshots. Then the
    // start prices come from the books, and only then does reset() read those start prices.
    on(m::mt{608}, [this](m::record_ptr const&) {
        reset_base_pnl();
        reset_start_prices();
        reset();
    });
    on(m::mt{743}, [this](m::record_ptr const&) { clear_base_pnl(); });
}

void DifferentialPNL::reset_base_pnl() {
    // Right after a new snapshot the end prices equal the start prices, so both P&Ls are 0 and
    // value equals base: the value carries on from where it was.
    USD const value = value_field->get();
    // A value that is not known would leave the guard silent (NaN) until a manual clear.
    if (value.isNaN()) return;
    base_field->set(value);
}

void DifferentialPNL::clear_base_pnl() { base_field->set(USD(0.0)); }

void DifferentialPNL::reset_start_prices() {
    auto const average = [](adapters::Client* client) {
        // A side without a client, for example C, gets a NaN start price.
        return client ? client->orderbook.get().average() : NaN;
    };
    start_price_a_field->set(PTS(average(client_a)));
    start_price_b_field->set(PTS(average(client_b)));
    start_price_c_field->set(PTS(average(client_c)));
}

// Example, LINEAR: cs 0.001, cont 1000, reference 50000 give 0.001 × 1000 × 50000 = 50000 USD.
// Other contract types, and QUANTO without an instrument, leave the field as it was.
void DifferentialPNL::snapshot_usd(Side const& side, double reference, double start_c) const {
    double const cont = side.cont->get().value();
    switch (contract_type_of(side.client)) {
        case ContractType::QUANTO:
            if (side.client->current_instrument())
                side.usd->set(USD(multiplier_of(side.client) * (start_c * (cont * reference))));
            break;
        case ContractType::LINEAR: side.usd->set(USD(side.cs->get().value() * (cont * reference))); break;
        case ContractType::INVERSE: side.usd->set(USD(side.cv->get().value() * cont)); break;
        default: break;
    }
}

// Works out how many contracts of this side are worth the average USD snapshot, signed like the
// side's position, where a position of 0 counts as long. Example, INVERSE: cv 100 and a short
// position give a unit of −100; an average of 50000 then gives −500.
void DifferentialPNL::implied_position(Side const& side, double reference, double start_c) const {
    double const sign = side.pos->get() < CONT(0.0) ? -1.0 : 1.0;
    double unit = 0.0;
    switch (contract_type_of(side.client)) {
        case ContractType::QUANTO:
            if (side.client->current_instrument()) unit = multiplier_of(side.client) * (start_c * reference) * sign;
            break;
        case ContractType::LINEAR: unit = side.cs->get().value() * reference * sign; break;
        case ContractType::INVERSE: unit = side.cv->get().value() * sign; break;
        default: break;
    }
    // NaN is not 0: an unknown unit value makes the implied position unknown.
    side.implied->set(CONT(unit != 0.0 ? snapshot_avg_ab_field->get().value() / unit : 0.0));
}

void DifferentialPNL::reset() {
    // These snapshots are what position_moved() compares the live positions against.
    a.cont->set(a.pos->get());
    b.cont->set(b.pos->get());

    auto const ct_a = contract_type_of(client_a);
    auto const ct_b = contract_type_of(client_b);
    double const start_a = start_price_a_field->get().value();
    double const start_b = start_price_b_field->get().value();
    double const start_c = start_price_c_field->get().value();
    // An INVERSE side's start price is used first, A's before B's. Next comes the QUANTO side's
    // price in a QUANTO and LINEAR mix, then A's price when both types match. Any other mix leaves
    // 0, which makes QUANTO and LINEAR snapshots, and their implied positions, 0.
    double reference = 0.0;
    if (ct_a == ContractType::INVERSE)
        reference = start_a;
    else if (ct_b == ContractType::INVERSE)
        reference = start_b;
    else if (ct_a == ContractType::QUANTO && ct_b == ContractType::LINEAR)
        reference = start_a;
    else if (ct_a == ContractType::LINEAR && ct_b == ContractType::QUANTO)
        reference = start_b;
    else if (ct_a == ct_b)
        reference = start_a;

    snapshot_usd(a, reference, start_c);
    snapshot_usd(b, reference, start_c);
    // Example: snapshots of 40000 and −60000 USD average to 50000, so both implied positions carry
    // the same USD size.
    snapshot_avg_ab_field->set(
        USD((std::fabs(a.usd->get().value()) + std::fabs(b.usd->get().value())) / 2.0));
    implied_position(a, reference, start_c);
    implied_position(b, reference, start_c);
}

bool DifferentialPNL::position_moved(Side const& side) {
    CONT const pos = side.pos->get();
    // A change made while the side's state is in equalization does not count. Because the snapshot
    // keeps the old position, a difference that is still there once equalization ends does count.
    bool const own = !side.state || side.state->is_not_equalization();
    return own && pos.isValidNumber() && !(pos == side.cont->get());
}

// LINEAR: cs × implied × (end − start), converted by the stable coin rate. INVERSE: cv × implied ×
// (1/start − 1/end), converted by the A–B USD rate. QUANTO: multiplier × implied × (end − start),
// converted by the C rate. Any other type gives NaN, which makes the value NaN and leaves the flag
// as it is.
void DifferentialPNL::implied_result(Side const& side) const {
    double const start = side.start->get().value();
    double const end = side.end->get().value();
    double const implied = side.implied->get().value();
    double upl = NaN;
    double rate = NaN;
    switch (contract_type_of(side.client)) {
        case ContractType::LINEAR:
            upl = side.cs->get().value() * (implied * (end - start));
            rate = stable_coin_rate->get();
            break;
        case ContractType::INVERSE:
            upl = side.cv->get().value() * (implied * (1.0 / start - 1.0 / end));
            rate = usd_rate_ab->get();
            break;
        case ContractType::QUANTO:
            upl = multiplier_of(side.client) * (implied * (end - start));
            rate = usd_rate_c->get();
            break;
        default: break;
    }
    side.upl->set(ASSET(upl));
    // Converts the stored P&L, not the local one.
    side.upl_usd->set(USD(side.upl->get().value() * rate));
}

void DifferentialPNL::routine() {
    Orderbook const book_a = client_a->orderbook.get();
    Orderbook const book_b = client_b->orderbook.get();

    double const preset = threshold_preset_value_field->get();
    double const kk = static_cast<double>(k->get());
    // Example, RPS: positions of 30000 and −20000 USD, preset 50 and k 10000 give 50000 × 50 /
    // 10000 = 250 USD.
    switch (threshold_preset_mode_field->get()) {
        case ThresholdMode::USD: threshold_field->set(USD(preset)); break;
        case ThresholdMode::RPS:
            threshold_field->set((a.pos_usd->get().abs() + b.pos_usd->get().abs()) * preset / kk);
            break;
        default: break;
    }

    // New snapshots are taken before the end prices, so this same cycle already uses the new start
    // prices.
    if (position_moved(a) || position_moved(b)) {
        reset_base_pnl();
        reset_start_prices();
        reset();
    }

    // NaN end prices make both P&Ls and the value NaN, so decide_flag() leaves the flag as it is.
    if (!book_a.consistent() || !book_b.consistent()) {
        end_price_a_field->set(PTS(NaN));
        end_price_b_field->set(PTS(NaN));
    } else {
        double const avg_a = book_a.average();
        double const avg_b = book_b.average();
        // x is how much the B−A spread moved since the start, and each side takes half of it. The
        // end prices keep the start spread and the current sum. Example: starts A 100, B 102 and
        // now A 104, B 110 give x = 4, so the ends are 106 and 108.
        double const x = (avg_b - avg_a) - (start_price_b_field->get().value() - start_price_a_field->get().value());
        end_price_a_field->set(PTS(avg_a + x / 2.0));
        end_price_b_field->set(PTS(avg_b - x / 2.0));
    }
    // The end price of C is the C rate, not a book price.
    end_price_c_field->set(PTS(usd_rate_c->get()));

    implied_result(a);
    implied_result(b);
    value_field->set((upl_implied_usd_a_field->get() + upl_implied_usd_b_field->get()) + base_field->get());
    // Example: a maximum position of 100000 USD, preset 5 and k 10000 give 50 USD.
    min_threshold_field->set(max_pos_usd->get() * min_threshold_preset_field->get().value() / kk);

    decide_flag();
}

void DifferentialPNL::decide_flag() {
    USD const v = value_field->get();
    // No flag change and no journal entry while the value is unknown.
    if (v.isNaN()) return;
    USD const t = threshold_field->get();
    USD const min = min_threshold_field->get();
    // Example: threshold −200 and hysteresis 10 give h = |−200 × 0.1| = 20.
    USD const h(std::fabs((t * (static_cast<double>(flag_hysteresis->get()) / 100.0)).value()));
    bool const raised = flag_field->get();

    std::string const title = journal::decorate_title("Differential P&L flag") + " is now ";
    auto const entities = [&](std::string const& sign, std::string const& offset) {
        std::string text = journal::decorate_entity("Diff P&L", amount(v)) + sign +
                           journal::decorate_entity("Diff P&L threshold", amount(t));
        if (!offset.empty()) text += offset + journal::decorate_entity("Hysteresis offset", amount(h));
        return text + journal::decorate_entity("Min Threshold", amount(min));
    };
    auto const change = [&](bool to, std::string const& text) {
        flag_field->set(to);
        journal::message(title + (to ? journal::decorate_negative("TRUE") : journal::decorate_positive("FALSE")) + text,
                         flag_topic, uid(std::uint64_t{0}), "");
    };

    // PROFIT raises when the value reaches the threshold and the threshold is above the minimum.
    // It lowers when the value falls below threshold − h or the threshold drops to the minimum.
    // LOSS mirrors this. Example, LOSS with t −200, min −50 and h 20: the flag rises at v ≤ −200
    // and falls at v > −180 or once t ≥ −50.
    switch (mode_field->get()) {
        case Mode::PROFIT:
            if (!raised && v >= t && t > min)
                change(true, entities(" &#x2265; ", ""));
            else if (raised && (v < t - h || t <= min))
                change(false, entities(" < ", " - "));
            break;
        case Mode::LOSS:
            if (!raised && v <= t && t < min)
                change(true, entities(" &#x2264; ", ""));
            else if (raised && (v > t + h || t >= min))
                change(false, entities(" > ", " + "));
            break;
        default: break;
    }
}

}  // namespace brisq::algo::universal

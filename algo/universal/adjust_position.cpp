/*
 * Runs one position adjustment at a time: when the absolute NT stays inside a band for a set
 * delay, it places one order on adapter A or B to shrink it, then counts the outcome. routine is
 * called each cycle and moves a state from IDLE through DELAY, PLACING and AWAITING to FINISHING
 * and back to IDLE. place builds the OrderTask for the automaton, and the task's completion
 * callback sets flags that routine checks later. The thresholds and counters are persistent cloud
 * fields, and run looks up the fee, delta, position and formula fields named in the constructor's
 * needs. Both symbol states are marked as adjusting from placement until finish.
 */
#include "algo/universal/adjust_position.hpp"

#include <cmath>
#include <limits>

#include "adapters/client.hpp"
#include "algo/order_sizing.hpp"
#include "algo/order_task.hpp"
#include "algo/universal/account.hpp"
#include "algo/universal/adjustment_sbc.hpp"
#include "algo/universal/deltas.hpp"
#include "algo/universal/fees.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "core/ld_state.hpp"
#include "algo/universal/operating_mode_switch.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/symbol_state.hpp"
#include "algo/universal/trade_mode.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;
using std::chrono::seconds;

namespace {


std::string entity(std::string const& name, std::string const& text) { return journal::decorate_entity(name, text); }
std::string title(std::string const& text) { return journal::decorate_title(text); }
std::string value(std::string const& text) { return journal::decorate_value(text); }

template <class T>
std::string amount(std::shared_ptr<CloudField<T>> const& field) {
    return field->get().as_string(true);
}

// Persistent fields. Those declared without a setter (attempts, total, succeed, failed) have no
// set command and change only through this module.
template <class T>
FieldSpec<T> stored(T initial, Broadcast<T> broadcast, Setter<T> set = {}) {
    return {.initial = initial, .persistent = true, .broadcast = std::move(broadcast), .set = std::move(set)};
}

}  // namespace

AdjustPosition::AdjustPosition(std::shared_ptr<Cloud> cloud_, std::shared_ptr<OrdersAutomaton> automaton_,
                               adapters::Client* a, adapters::Client* b, std::shared_ptr<AdjustmentSBC> sbc_,
                               std::shared_ptr<SymbolState> state_a, std::shared_ptr<SymbolState> state_b)
    : Module(std::move(cloud_)),
      automaton(std::move(automaton_)),
      client_a(a),
      client_b(b),
      deadline(clock::steady_now()),
      sbc(std::move(sbc_)),
      symbol_state_a(std::move(state_a)),
      symbol_state_b(std::move(state_b)) {
    // The defaults are min 10 and max 0. The start test needs max ≥ |NT| ≥ min, so no run can
    // begin until max is raised above min.
    min_nt_field = declare<USD>(
        FIELD_MIN_NT, stored<USD>(10.0, as<m::ev_broadcast_adjust_position_min_nt>, from<m::ev_set_adjust_position_min_nt>));
    max_nt_field = declare<USD>(
        FIELD_MAX_NT, stored<USD>(0.0, as<m::ev_broadcast_adjust_position_max_nt>, from<m::ev_set_adjust_position_max_nt>));
    // A custom setter, so that a delay command also moves the deadline of a running countdown.
    delay_field = declare<seconds>(
        FIELD_DELAY, stored<seconds>(seconds(0), as<m::ev_broadcast_adjust_position_delay>,
                                     {m::ev_set_adjust_position_delay::MT, [this](CloudField<seconds>& field,
                                                                                  m::record_ptr const& r) {
                                          field.set(m::ev_set_adjust_position_delay(r).get());
                                          // Also when unchanged: a running countdown restarts.
                                          deadline.store(clock::steady_now() + field.get());
                                      }}));
    order_type_field = declare<OrderType>(
        FIELD_ORDER_TYPE, stored<OrderType>(OrderType::MARKET, as<m::ev_broadcast_adjust_position_order_type>,
                                            from<m::ev_set_adjust_position_order_type>));
    // Attempts counts consecutive failed runs; finish puts it back to 0 after a success. Both the
    // attempts and total limits start at 0, and routine stays idle while a count is at or above
    // its limit.
    attempts_field = declare<int>(FIELD_ATTEMPTS, stored<int>(0, as<m::ev_broadcast_adjust_position_attempts>));
    attempts_max_field = declare<int>(FIELD_ATTEMPTS_MAX, stored<int>(0, as<m::ev_broadcast_adjust_position_attempts_max>,
                                                                      from<m::ev_set_adjust_position_attempts_max>));
    total_field = declare<int>(FIELD_TOTAL, stored<int>(0, as<m::ev_broadcast_adjust_position_total>));
    total_max_field = declare<int>(FIELD_TOTAL_MAX, stored<int>(0, as<m::ev_broadcast_adjust_position_total_max>,
                                                                from<m::ev_set_adjust_position_total_max>));
    succeed_field = declare<int>(FIELD_SUCCEED, stored<int>(0, as<m::ev_broadcast_adjust_position_succeed>));
    failed_field = declare<int>(FIELD_FAILED, stored<int>(0, as<m::ev_broadcast_adjust_position_failed>));
    max_block_field = declare<USD>(FIELD_MAX_BLOCK, stored<USD>(0.0, as<m::ev_broadcast_adjust_position_max_block>,
                                                                from<m::ev_set_adjust_position_max_block>));
    // Not persistent: after a restart the timer always starts disarmed.
    timer_field = declare<seconds>(FIELD_TIMER, {.initial = commons::TIMER_VALUE_DISARMED,
                                                 .broadcast = as<m::ev_broadcast_adjust_position_timer>});
    instrument_field = declare<AdjustmentInstrument>(
        FIELD_INSTRUMENT,
        stored<AdjustmentInstrument>(AdjustmentInstrument::BARRIERS,
                                     [](CloudField<AdjustmentInstrument>* f) {
                                         publish(m::ev_broadcast_adjust_position_instrument(static_cast<int>(f->get())));
                                     },
                                     from<m::ev_set_adjust_position_instrument>));

    // Without a client, the letters A and B are used to name the contract value fields.
    auto const a_text = client_a ? LetterHelper::code_to_str(client_a->letter.load()) : LetterHelper::code_to_str(Letter::A);
    auto const b_text = client_b ? LetterHelper::code_to_str(client_b->letter.load()) : LetterHelper::code_to_str(Letter::B);
    // The C formula and C position are left out here: they are optional, and run reads them only
    // if they exist.
    needs({OperatingModeSwitch::FIELD_OPERATING_MODE, Fees::FIELD_TAKER_FEE_A_NPTS, Fees::FIELD_MAKER_FEE_A_NPTS,
           Fees::FIELD_TAKER_FEE_B_NPTS, Fees::FIELD_MAKER_FEE_B_NPTS, Deltas::FIELD_DELTA_NPTS + "AB",
           Deltas::FIELD_DELTA_NPTS + "BA", TradeMode::FIELD_ORDER_TYPE_A, TradeMode::FIELD_ORDER_TYPE_B,
           Positions::FIELD_CV + a_text, Positions::FIELD_CV + b_text, NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "AB",
           Positions::FIELD_POSITION + "A", Positions::FIELD_POSITION + "B", Cloud::POSITION_B_USD});
    needs(EquitySnapshot::keys());
}

void AdjustPosition::run(std::shared_ptr<CloudField<USD>> nt_, std::shared_ptr<CloudField<LDState>> state_a,
                         std::shared_ptr<CloudField<LDState>> state_b) {
    console::log("Module started: Adjust Position");
    nt = std::move(nt_);
    ld_state_a = std::move(state_a);
    ld_state_b = std::move(state_b);
    auto& c = *cloud;
    operating_mode = c.get_field<OperatingMode>(OperatingModeSwitch::FIELD_OPERATING_MODE);
    taker_fee_a = c.get_field<NPTS>(Fees::FIELD_TAKER_FEE_A_NPTS);
    maker_fee_a = c.get_field<NPTS>(Fees::FIELD_MAKER_FEE_A_NPTS);
    taker_fee_b = c.get_field<NPTS>(Fees::FIELD_TAKER_FEE_B_NPTS);
    maker_fee_b = c.get_field<NPTS>(Fees::FIELD_MAKER_FEE_B_NPTS);
    delta_ab = c.get_field<NPTS>(Deltas::FIELD_DELTA_NPTS + "AB");
    delta_ba = c.get_field<NPTS>(Deltas::FIELD_DELTA_NPTS + "BA");
    trade_order_type_a = c.get_field<OrderType>(TradeMode::FIELD_ORDER_TYPE_A);
    trade_order_type_b = c.get_field<OrderType>(TradeMode::FIELD_ORDER_TYPE_B);
    contract_value_a = c.get_field<USD>(Positions::FIELD_CV + (client_a ? LetterHelper::code_to_str(client_a->letter.load()) : "A"));
    contract_value_b = c.get_field<USD>(Positions::FIELD_CV + (client_b ? LetterHelper::code_to_str(client_b->letter.load()) : "B"));
    formula_ab = c.get_field<std::string>(NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "AB");
    // When there is no C field, formula_c and position_c stay null, and each use of them checks
    // for that first.
    if (c.has_field(NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C"))
        formula_c = c.get_field<std::string>(NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C");
    position_a = c.get_field<CONT>(Positions::FIELD_POSITION + "A");
    position_b = c.get_field<CONT>(Positions::FIELD_POSITION + "B");
    if (c.has_field(Positions::FIELD_POSITION + "C")) position_c = c.get_field<CONT>(Positions::FIELD_POSITION + "C");
    equities = EquitySnapshot::lookup(c);
    // Only the four counters are cleared; their limits stay as they are.
    on(m::ev_reset_adjust_position_counters::MT, [this](m::record_ptr const&) {
        attempts_field->set(0);
        total_field->set(0);
        succeed_field->set(0);
        failed_field->set(0);
    });
}

void AdjustPosition::note(std::string const& text) const { journal::message(text, JOURNAL_TOPIC, run_id, ""); }

// Setting FINISHING makes the next routine call run finish, so a cancelled run still adds to total
// and to succeed or failed.
void AdjustPosition::cancel(std::string const& text) {
    state = FINISHING;
    note(text);
}

double AdjustPosition::abs_nt() const { return std::fabs(nt->get().value()); }

// duration_cast truncates toward zero. With 1.9 s left this gives 1, and with 0.4 s left it gives
// 0, which routine treats as the deadline being reached.
std::int64_t AdjustPosition::whole_seconds_left() const {
    return std::chrono::duration_cast<seconds>(deadline.load() - clock::steady_now()).count();
}

// Sizes the order from the smaller of the max block and |NT|, in USD. For example, block 500 and
// |NT| 1200 size from 500. A NaN block fails the comparison, so |NT| is used. The amount is then
// rounded down to whole lots; with no client the lot is NaN.
AdjustPosition::CONT AdjustPosition::order_size(Letter instrument) const {
    bool const on_a = instrument == Letter::A;
    double const nt_abs = abs_nt();
    double const block = max_block_field->get().value();
    auto* client = on_a ? client_a : client_b;
    return contracts_in_lots(block < nt_abs ? block : nt_abs, (on_a ? contract_value_a : contract_value_b)->get().value(),
                             client ? client->lot_size.get() : NaN, LotRounding::DOWN);
}

void AdjustPosition::journal_positions() const {
    std::string line = entity("Position A", amount(position_a)) + entity("Position B", amount(position_b));
    if (position_c) line += entity("Position C", amount(position_c));
    note(line);
}

// The checks run in order within one call. With a delay of 0, the deadline is set to now,
// remaining is 0, and the order is placed in the same cycle that started the run.
void AdjustPosition::routine() {
    // Manual mode freezes a run that is under way; a countdown goes back to idle.
    if (operating_mode->get() == OperatingMode::MANUAL) {
        if (state == DELAY) state = IDLE;
        timer_field->set(commons::TIMER_VALUE_DISARMED);
        return;
    }
    // The limits only stop a new run from starting; a run already past IDLE goes on.
    if (state == IDLE && (total_field->get() >= total_max_field->get() || attempts_field->get() >= attempts_max_field->get()))
        return;
    // The band includes both ends. With min 10 and max 100, |NT| = 10 starts a countdown, but
    // 100.01 does not.
    if (state == IDLE && max_nt_field->get().value() >= abs_nt() && abs_nt() >= min_nt_field->get().value() &&
        symbol_state_a->is_idle() && symbol_state_b->is_idle()) {
        deadline.store(clock::steady_now() + delay_field->get());
        timer_field->set(seconds(whole_seconds_left()));
        state = DELAY;
        run_id = uid();
        note("Adjustment conditions met" + journal::decorate_start());
    }
    // The countdown is checked again every cycle. If NT leaves the band, either symbol state stops
    // being idle, or a limit is set to 0, the countdown is dropped quietly, with no journal line
    // and no count.
    if (state == DELAY &&
        (abs_nt() > max_nt_field->get().value() || min_nt_field->get().value() > abs_nt() ||
         symbol_state_a->is_not_idle() || symbol_state_b->is_not_idle() || attempts_max_field->get() == 0 ||
         total_max_field->get() == 0)) {
        timer_field->set(commons::TIMER_VALUE_DISARMED);
        state = IDLE;
    }
    auto const remaining = whole_seconds_left();
    if (state == DELAY) timer_field->set(seconds(remaining > 0 ? remaining : 0));
    if (state == DELAY && remaining <= 0) {
        place();
        if (state == FINISHING) return;  // cancelled: the run finishes in the next cycle
    }
    // The completion flags are written by the task's callback; the order result here is read in
    // the cycle after it arrives.
    if (state == AWAITING && order_completed.load()) {
        auto const& position = adjusted_instrument == static_cast<std::int32_t>(Letter::A) ? position_a : position_b;
        // The fill has not reached the position yet.
        if (order_succeeded.load() && position->get() == recorded_position) return;
        state = FINISHING;
    }
    // Finishing in the same call means a fill that is already reflected in the position ends the
    // run in this cycle.
    if (state == FINISHING) finish();
}

void AdjustPosition::place() {
    state = PLACING;
    timer_field->set(commons::TIMER_VALUE_EXECUTING);
    choice c{.volume = CONT(NaN)};
    auto const side_of_nt = [this] {
        auto const v = nt->get();
        return v < 0 ? OrderSide::SELL : v > 0 ? OrderSide::BUY : OrderSide::UNDEFINED;
    };
    switch (instrument_field->get()) {
        case AdjustmentInstrument::A:
        case AdjustmentInstrument::B:
            c.instrument = instrument_field->get() == AdjustmentInstrument::A ? Letter::A : Letter::B;
            // An NT of exactly 0 gives an undefined side, and the check below cancels the run.
            c.side = side_of_nt();
            c.volume = order_size(c.instrument);
            break;
        case AdjustmentInstrument::BARRIERS:
            // When this returns false, choose_by_barriers has already cancelled the run.
            if (!choose_by_barriers(c)) return;
            break;
        default:
            break;
    }
    if (c.instrument == Letter::UNDEFINED)
        return cancel("Adjustment cancelled because " + title("Adjustment Instrument") + " is " + value("undefined"));
    if (c.side == OrderSide::UNDEFINED)
        return cancel("Adjustment cancelled because " + title("Adjustment Side") + " is " + value("undefined"));
    // Also refuses a negative volume (a negative contract value or lot): no task is pushed with
    // an amount the automaton could not trade.
    if (!OrderTask::valid_amount(c.volume))
        return cancel("Adjustment cancelled because " + title("Adjustment Volume") + " is " +
                      value(c.volume.as_string(true)));
    auto* client = c.instrument == Letter::A ? client_a : client_b;
    CONT const lot(client ? client->lot_size.get() : NaN);
    auto const letter = LetterHelper::code_to_str(c.instrument);
    // An order below one lot cannot be placed, so the run is cancelled before any symbol state is
    // marked.
    if (c.volume < lot)
        return cancel("Adjustment cancelled because " + entity("Order Size", c.volume.as_string(true)) +
                      " is less than " + entity("Lot Size " + letter, lot.as_string(true)));

    note(title("Adjustment Instrument") + " = " + journal::decorate_symbol(letter));
    note(title("Adjustment Side") + " = " + title(OrderSideHelper::code_to_str(c.side)));
    note(title("Adjustment Volume") + " = " + value(c.volume.as_string(true)));
    // Both symbols are marked before the task is pushed. finish clears the marks, and a countdown
    // cannot start while either symbol is not idle.
    symbol_state_a->set_adjustment();
    symbol_state_b->set_adjustment();
    // routine compares the position against this value to see when the fill has reached it.
    recorded_position = (c.instrument == Letter::A ? position_a : position_b)->get();
    adjusted_instrument = static_cast<std::int32_t>(c.instrument);
    // Cleared before the push so that a flag left over from an earlier run cannot end this run at
    // once.
    order_completed = false;

    OrderTask task;
    task.side = c.side;
    task.letter = c.instrument;
    task.order_type = order_type_field->get();
    task.amount = c.volume;
    task.portions = 1;
    task.origin = ORDER_ORIGIN;
    task.on_complete = while_alive([this](std::shared_ptr<OrderTask> const& done) {
        order_succeeded = done->is_succeed();
        order_completed = true;
    });
    automaton->push_order_task(task);
    state = AWAITING;
}

// Success is judged by NT after the run, not by the order's result. With min 10, an NT of -4
// afterwards counts as a success and resets attempts. Otherwise failed and attempts each go up by
// 1, so attempts_max failures in a row stop new runs.
void AdjustPosition::finish() {
    state = IDLE;
    timer_field->set(commons::TIMER_VALUE_DISARMED);
    symbol_state_a->clear_adjustment();
    symbol_state_b->clear_adjustment();
    total_field->set(total_field->get() + 1);
    if (min_nt_field->get().value() > abs_nt()) {
        succeed_field->set(succeed_field->get() + 1);
        attempts_field->set(0);
    } else {
        failed_field->set(failed_field->get() + 1);
        attempts_field->set(attempts_field->get() + 1);
    }
    note("Adjustment procedure finished" + journal::decorate_finish());
    note(entity("NT AB", formula_ab->get()));
    if (formula_c) note(entity("NT C", formula_c->get()));
    journal_positions();
    sbc->report_adjustment();
}

// Chooses the instrument, side and volume from the barrier table. It returns false only after
// cancelling the run.
bool AdjustPosition::choose_by_barriers(choice& c) {
    double const position_b_usd = cloud->get_field<USD>(Cloud::POSITION_B_USD)->get().value();
    auto const next = cloud->next_barrier();
    auto const current = cloud->current_barrier();
    auto const prev = cloud->prev_barrier();
    if (!current) {
        cancel("Adjustment cancelled because no current barrier in barriers table");
        return false;
    }
    NPTS ab_bar(0.0);
    NPTS ba_bar(0.0);
    // At level 0, the BA bar is the next barrier's open and the AB bar is the previous barrier's
    // open, so both neighbours are needed.
    if (current->level.load() == 0) {
        if (!next || !prev) {
            cancel("Adjustment cancelled because no next or previous barrier in barriers table");
            return false;
        }
        ba_bar = next->open_f.load();
        ab_bar = prev->open_f.load();
    } else {
        double first = 0.0;
        // Otherwise the first bar is the current open while the current limit is larger in size
        // than position B in USD; if not, it is the next open. For example, limit 5000 and
        // position -3000 use the current open. Direction 1 gives the first bar to AB and the close
        // to BA.
        if (std::fabs(current->limit.load()) > std::fabs(position_b_usd)) {
            first = current->open_f.load();
        } else if (next) {
            first = next->open_f.load();
        } else {
            cancel("Adjustment cancelled because no next barrier in barriers table");
            return false;
        }
        double const second = current->close_f.load();
        if (static_cast<int>(current->direction.load()) == 1) {
            ab_bar = first;
            ba_bar = second;
        } else {
            ba_bar = first;
            ab_bar = second;
        }
    }
    // LIMIT and POST_ONLY orders pay the maker fee of their adapter; every other type pays the
    // taker fee.
    auto const maker = [](OrderType t) { return t == OrderType::LIMIT || t == OrderType::POST_ONLY; };
    NPTS const fee_a = (maker(trade_order_type_a->get()) ? maker_fee_a : taker_fee_a)->get();
    NPTS const fee_b = (maker(trade_order_type_b->get()) ? maker_fee_b : taker_fee_b)->get();
    NPTS const d_ab = delta_ab->get();
    NPTS const d_ba = delta_ba->get();

    note(formula_ab->get());
    if (formula_c) note(formula_c->get());
    journal_positions();
    note(equities.best());
    note(equities.mark());
    note(entity("BA_bar_npts", ba_bar.as_string(true)) + entity("AB_bar_npts", ab_bar.as_string(true)));
    note(entity("A_fee_npts", fee_a.as_string(true)) + entity("B_fee_npts", fee_b.as_string(true)));
    note(entity("BA DELTA", d_ba.as_string(true)) + entity("AB DELTA", d_ab.as_string(true)));
    note(entity("LD State A", LDState_helper::code_to_str(ld_state_a->get())) +
         entity("LD State B", LDState_helper::code_to_str(ld_state_b->get())));

    auto const nt_now = nt->get();
    std::string direction;
    auto const cost_line = [&](NPTS const& bar, std::string const& bar_name, NPTS const& delta,
                               std::string const& delta_name, NPTS const& fee, std::string const& fee_name) {
        note(entity(bar_name, bar.as_string(true)) + " - " + entity(delta_name, delta.as_string(true)) + " + " +
             entity(fee_name, fee.as_string(true)));
    };
    bool const short_side = nt_now < 0;
    bool const long_side = nt_now > 0;
    if (short_side || long_side) {
        // The instrument that trades pays the fee: A along BA when NT < 0, along AB when NT > 0.
        NPTS const fee_on_ba = short_side ? fee_a : fee_b;
        NPTS const fee_on_ab = short_side ? fee_b : fee_a;
        cost_line(ba_bar, "BA_bar_npts", d_ba, "Delta BA", fee_on_ba, short_side ? "Fee A" : "Fee B");
        cost_line(ab_bar, "AB_bar_npts", d_ab, "Delta AB", fee_on_ab, short_side ? "Fee B" : "Fee A");
        // Each cost is bar - delta + fee. For example, AB 20-5+2 = 17 and BA 15-3+2 = 14; since 14
        // < 17 the direction is BA. A tie goes to AB.
        NPTS const cost_ab(ab_bar.value() - d_ab.value() + fee_on_ab.value());
        NPTS const cost_ba(ba_bar.value() - d_ba.value() + fee_on_ba.value());
        direction = cost_ba >= cost_ab ? "AB" : "BA";
    }
    note(entity("Adjustment Direction", direction));
    // When NT is 0 no direction is chosen, and this returns true with no instrument or side set.
    if (direction.empty()) return true;

    // With NT < 0 the order always sells: B along AB or A along BA. With NT > 0 it always buys: A
    // along AB or B along BA.
    if (direction == "AB") {
        c.instrument = short_side ? Letter::B : Letter::A;
    } else {
        c.instrument = short_side ? Letter::A : Letter::B;
    }
    c.side = short_side ? OrderSide::SELL : OrderSide::BUY;

    // An instrument is blocked when the order would enlarge its existing position (buying into a
    // long, selling into a short) and its LD state code is not 1.
    auto const blocked = [&](Letter l) {
        auto const pos = (l == Letter::A ? position_a : position_b)->get();
        bool const grows = long_side ? pos > 0 : pos < 0;
        auto const ld = (l == Letter::A ? ld_state_a : ld_state_b)->get();
        return grows && static_cast<int>(ld) != 1;
    };
    Letter const other = c.instrument == Letter::A ? Letter::B : Letter::A;
    // A blocked instrument hands the order to the other one, keeping the same side. If both are
    // blocked, the run is cancelled.
    if (blocked(c.instrument)) {
        if (blocked(other)) {
            cancel("Adjustment cancelled because " + title("Adjustment Instrument LD State") + " is not in " +
                   value("Open Allow") + " on both instruments");
            return false;
        }
        c.instrument = other;
    }
    // The size is worked out only after the instrument is final, because the contract value and
    // lot size depend on the instrument.
    c.volume = order_size(c.instrument);
    return true;
}

}  // namespace brisq::algo::universal

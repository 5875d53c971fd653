/*
 * Runs an equalization state machine for the hedged A/B pair and instrument C. routine() is called
 * repeatedly, and `state` moves from monitoring through a signal delay to a primary order on one
 * side of the pair, a pause for the AB necessary transaction to settle, a secondary order on the
 * linear side, a tertiary order on C, a wait for positions to change, and finalization; any check
 * that fails goes to cancellation. Order tasks finish asynchronously, and their callbacks move the
 * state on. run() must come before routine() does anything, because it binds the other modules'
 * fields and the DifferentialPNL. Finalization writes new start prices into DifferentialPNL, then
 * rebuilds it and adds the fact P&L to its running sum.
 */
#include "algo/universal/equalization.hpp"

#include <cmath>
#include <limits>

#include "adapters/client.hpp"
#include "algo/order_sizing.hpp"
#include "algo/order_task.hpp"
#include "algo/universal/account.hpp"
#include "algo/universal/differential_pnl.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "algo/universal/mm_threshold.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/operating_mode_switch.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/symbol_state.hpp"
#include "algo/universal/usd_rate.hpp"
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
std::string fixed6(double v) { return commons::to_string_with_precision(v, 6); }

// Builds a persistent field spec with an optional dashboard setter. Fields that must not survive a
// restart, the timer and the verbose status, are declared inline without it.
template <class T>
FieldSpec<T> stored(T initial, Broadcast<T> broadcast, Setter<T> set = {}) {
    return {.initial = initial, .persistent = true, .broadcast = std::move(broadcast), .set = std::move(set)};
}

// Contracts for a necessary transaction: min(block, |nt|) / cv / lot whole lots, rounded to the
// nearest (halves away from zero) or, with `up`, up. A transaction that is zero at USD precision
// gets 0: its side would be a guess (sell), and a lot taken up would trade the wrong way.
Equalization::CONT order_amount(Equalization::USD const& nt, Equalization::USD const& block, double cv, double lot,
                                bool up) {
    if (nt == 0.0) return Equalization::CONT(0.0);
    double const n = std::fabs(nt.value());
    // Caps the volume at the block size, so an NT of -2500 with a block of 1000 gives 1000. The
    // finite test is needed because `n < block` is false for NaN and infinity, and without it
    // those would silently take the full block.
    double const volume = !std::isfinite(n) ? NaN : (n < block.value() ? n : block.value());
    return contracts_in_lots(volume, cv, lot, up ? LotRounding::UP : LotRounding::NEAREST);
}

// A client's position; not a number while the adapter has not reported it (or without a client).
Equalization::CONT position_of(adapters::Client const* client) {
    return client ? client->position.get() : Equalization::CONT(NaN);
}

// A NaN NT is not greater than zero, so it maps to SELL, the same as zero.
OrderSide side_of(Equalization::USD const& nt) { return nt > 0.0 ? OrderSide::BUY : OrderSide::SELL; }

// What a task has filled; a slot the run did not fill counts as nothing.
Equalization::CONT filled(std::shared_ptr<OrderTask> const& task) {
    return task ? task->filled_amount : Equalization::CONT(0.0);
}

// Any other result gives an empty word, and push() then writes no journal line for that
// completion.
std::string outcome(OrderTaskResult result) {
    switch (result) {
        case OrderTaskResult::DONE: return journal::decorate_positive("done");
        case OrderTaskResult::PARTIALLY_DONE: return journal::decorate_positive("partially done");
        case OrderTaskResult::FAILED: return journal::decorate_negative("failed");
        default: return "";
    }
}

// The fact P&L of one side of the pair and its journal line.
struct fact_of_side {
    // Starts at zero, so a side with neither a linear nor a quanto contract adds nothing to the
    // sum.
    Equalization::USD value{0.0};
    std::string record;
};

}  // namespace

// Declares this module's own settings and counters as cloud fields. The run limit is the pair of
// total (set from the dashboard) and total_used (counted here).
Equalization::Equalization(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b,
                           adapters::Client* c, std::shared_ptr<SymbolState> state_a,
                           std::shared_ptr<SymbolState> state_b, std::shared_ptr<OrdersAutomaton> automaton_)
    : Module(std::move(cloud_)),
      automaton(std::move(automaton_)),
      symbol_state_a(std::move(state_a)),
      symbol_state_b(std::move(state_b)),
      client_a(a),
      client_b(b),
      client_c(c) {
    automatic_field = declare<bool>(FIELD_AUTOMATIC, stored<bool>(false, as<m::ev_broadcast_equalization_automatic>,
                                                                  from<m::ev_set_equalization_automatic>));
    delay_field = declare<seconds>(
        FIELD_DELAY, stored<seconds>(seconds(0), as<m::ev_broadcast_equalization_delay>, from<m::ev_set_equalization_delay>));
    // Not persistent: it starts disarmed on every restart and counts down the signal delay during
    // a run.
    timer_field = declare<seconds>(FIELD_TIMER, {.initial = commons::TIMER_VALUE_DISARMED,
                                                 .broadcast = as<m::ev_broadcast_equalization_timer>});
    max_block_field = declare<USD>(FIELD_MAX_BLOCK, stored<USD>(USD(0.0), as<m::ev_broadcast_equalization_max_block>,
                                                                from<m::ev_set_equalization_max_block>));
    total_field = declare<int>(FIELD_TOTAL,
                               stored<int>(0, as<m::ev_broadcast_equalization_total>, from<m::ev_set_equalization_total>));
    // Has no setter, so only finalize() and the RESET handler change it.
    total_used_field = declare<int>(FIELD_TOTAL_USED, stored<int>(0, as<m::ev_broadcast_equalization_total_used>));
    order_type_field = declare<OrderType>(FIELD_ORDER_TYPE,
                                          stored<OrderType>(OrderType::MARKET, as<m::ev_broadcast_equalization_order_type>,
                                                            from<m::ev_set_equalization_order_type>));
    verbose_status_field = declare<std::string>(
        FIELD_VERBOSE_STATUS, {.initial = "", .broadcast = as<m::ev_broadcast_equalization_verbose_status>});
    // Persistent. finalize() appends one record per successful run, and RESET empties it.
    history_field =
        declare<std::string>(FIELD_HISTORY, stored<std::string>("", as<m::ev_broadcast_equalization_history>));

    // Lists the other modules' fields that run() later fetches under the same keys.
    needs({NecessaryTransaction::FIELD_NT + "AB", NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "AB",
           NecessaryTransaction::FIELD_NT + "C", NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C",
           Account::FIELD_UPL_BEST_A_USD, Account::FIELD_UPL_BEST_B_USD, Positions::FIELD_CV + "A",
           Positions::FIELD_CV + "B", Positions::FIELD_CV + "C", Positions::FIELD_CS + "A", Positions::FIELD_CS + "B",
           Positions::FIELD_LOT_SIZE + "A", Positions::FIELD_LOT_SIZE + "B", Positions::FIELD_LOT_SIZE + "C",
           OperatingModeSwitch::FIELD_OPERATING_MODE, UsdRate::FIELD_USD_RATE_C, UsdRate::FIELD_STABLE_COIN_RATE,
           Positions::FIELD_BITCOIN_MULTIPLIER + "A", Positions::FIELD_BITCOIN_MULTIPLIER + "B",
           LiquidationDistanceState::FIELD_STATE, MM_Threshold::FIELD_FLAG});
}

void Equalization::run(std::shared_ptr<DifferentialPNL> pnl) {
    console::log("Module started: Equalization");
    // Stored first, because routine() treats a null pointer as "not started" and the RESET handler
    // dereferences it.
    differential_pnl = std::move(pnl);
    auto& c = *cloud;
    nt_ab = c.get_field<USD>(NecessaryTransaction::FIELD_NT + "AB");
    nt_formula_ab = c.get_field<std::string>(NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "AB");
    nt_c = c.get_field<USD>(NecessaryTransaction::FIELD_NT + "C");
    nt_formula_c = c.get_field<std::string>(NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C");
    upl_a = c.get_field<USD>(Account::FIELD_UPL_BEST_A_USD);
    upl_b = c.get_field<USD>(Account::FIELD_UPL_BEST_B_USD);
    cv_a = c.get_field<USD>(Positions::FIELD_CV + "A");
    cv_b = c.get_field<USD>(Positions::FIELD_CV + "B");
    cv_c = c.get_field<USD>(Positions::FIELD_CV + "C");
    cs_a = c.get_field<ASSET>(Positions::FIELD_CS + "A");
    cs_b = c.get_field<ASSET>(Positions::FIELD_CS + "B");
    lot_a = c.get_field<double>(Positions::FIELD_LOT_SIZE + "A");
    lot_b = c.get_field<double>(Positions::FIELD_LOT_SIZE + "B");
    lot_c = c.get_field<double>(Positions::FIELD_LOT_SIZE + "C");
    operating_mode = c.get_field<OperatingMode>(OperatingModeSwitch::FIELD_OPERATING_MODE);
    usd_rate_c = c.get_field<double>(UsdRate::FIELD_USD_RATE_C);
    stable_coin_rate = c.get_field<double>(UsdRate::FIELD_STABLE_COIN_RATE);
    bm_a = c.get_field<double>(Positions::FIELD_BITCOIN_MULTIPLIER + "A");
    bm_b = c.get_field<double>(Positions::FIELD_BITCOIN_MULTIPLIER + "B");
    // All three LD state handles are bound to the same key, so the primary, secondary and C checks
    // in refusal() all read one shared state.
    ld_state_primary = c.get_field<LDState>(LiquidationDistanceState::FIELD_STATE);
    ld_state_secondary = c.get_field<LDState>(LiquidationDistanceState::FIELD_STATE);
    ld_state_c = c.get_field<LDState>(LiquidationDistanceState::FIELD_STATE);
    mm_flag = c.get_field<bool>(MM_Threshold::FIELD_FLAG);
    // The run under way is left as it is.
    on(RESET, [this](m::record_ptr const&) {
        // Zeroes the run counter, the DifferentialPNL running sum and the history together, so the
        // limit and the accumulated results restart as one.
        total_used_field->set(0);
        differential_pnl->sum_field->set(USD(0.0));
        history_field->set("");
    });
}

// Tags each line with run_id so a run's messages group together. Between runs run_id is zero.
void Equalization::note(std::string const& text) const { journal::message(text, JOURNAL_TOPIC, run_id, ""); }

void Equalization::status(std::string const& text) const { verbose_status_field->set(text); }

adapters::Client* Equalization::client_of(Letter letter) const {
    switch (letter) {
        case Letter::A: return client_a;
        case Letter::B: return client_b;
        case Letter::C: return client_c;
        default: return nullptr;
    }
}

// Picks the contract value and lot of the letter, and any letter other than A or B uses C's. The
// caller chooses `up`: only a quanto primary order is rounded up.
Equalization::CONT Equalization::sized(Letter letter, USD const& nt, bool up) const {
    auto const& cv = letter == Letter::A ? cv_a : letter == Letter::B ? cv_b : cv_c;
    auto const& lot = letter == Letter::A ? lot_a : letter == Letter::B ? lot_b : lot_c;
    return order_amount(nt, max_block_field->get(), cv->get().value(), lot->get(), up);
}

// A is treated as linear only when its client exists and reports LINEAR; otherwise B is. monitor()
// has already required one linear and one quanto side before a run starts.
Letter Equalization::linear_letter() const {
    return client_a && client_a->get_contract_type() == ContractType::LINEAR ? Letter::A : Letter::B;
}

// Releases the marks that place_primary() sets. Every run ends in finalize() or cancel(), and both
// call this.
void Equalization::clear_flags() const {
    symbol_state_a->clear_equalization();
    symbol_state_b->clear_equalization();
}

// Each task takes the order type and run id current when it is created, so a setting changed
// mid-run affects only the orders created afterwards.
std::shared_ptr<OrderTask> Equalization::new_task() const {
    auto task = std::make_shared<OrderTask>();
    task->order_type = order_type_field->get();
    task->routine_id = run_id;
    task->origin = ORDER_ORIGIN;
    return task;
}

// `slot` points to the member that holds the task, so the callback compares the completed task
// with whatever that member holds when it completes. `running` is the state while waiting, and
// `next` is the state after completion.
void Equalization::push(std::shared_ptr<OrderTask> const& task, std::shared_ptr<OrderTask> Equalization::*slot,
                        int running, std::string name, int next) {
    // Counts only while the run waits for this very task.
    task->on_complete = while_alive([this, slot, running, name = std::move(name), next](std::shared_ptr<OrderTask> const& done) {
        // trigger() empties the slots and cancel() changes the state, so a completion that arrives
        // late, or from an earlier run, fails one of these tests and changes nothing.
        if (state != running || done != this->*slot) return;
        if (auto const word = outcome(done->result); !word.empty()) note(name + " order is " + word);
        // Starts the settling pause that routine() measures in NT_PAUSE.
        if (running == PRIMARY_RUNNING) primary_completed_at = clock::steady_now();
        state = next;
    });
    automaton->push_order_task(task);
    state = running;
}

void Equalization::routine() {
    if (!differential_pnl) return;  // not started
    // Each block hands over to a later one in the same call; an earlier state waits for the next.
    if (state == MONITORING) monitor();
    if (state == DELAY) delay();
    // A false result ends this call. The state set by place_primary() (TERTIARY, or CANCELLATION
    // after a refusal) runs on the next call. A true result lets later blocks run now.
    if (state == PRIMARY && !place_primary()) return;
    if (state == PRIMARY_RUNNING) status("Awaiting primary order execution");
    if (state == NT_PAUSE) {
        status("Awaiting AB NT update");
        // Gives the AB necessary transaction time to reflect the primary fill before
        // place_secondary() re-reads and sizes from it. The formula logged here is the one the
        // secondary order is sized from.
        if (clock::steady_now() - primary_completed_at >= NT_SETTLING) {
            note(nt_formula_ab->get());
            state = SECONDARY;
        }
    }
    if (state == SECONDARY) place_secondary();
    if (state == SECONDARY_RUNNING) status("Awaiting secondary order execution");
    // false means nothing was filled on the pair, and AWAITING_POSITIONS then runs on the next
    // call.
    if (state == TERTIARY && !place_tertiary()) return;
    if (state == TERTIARY_RUNNING) status("Awaiting tertiary order execution");
    if (state == AWAITING_POSITIONS) await_positions();
    if (state == FINALIZATION) finalize();
    if (state == CANCELLATION) cancel();
}

// The checks run in a fixed order, and the first one that fails sets its status and returns. So a
// manual mode is reported even when automatic mode is off. trigger() runs only when every check
// passes and the flag is raised.
void Equalization::monitor() {
    auto const type_a = client_a ? client_a->get_contract_type() : ContractType::UNDEFINED;
    auto const type_b = client_b ? client_b->get_contract_type() : ContractType::UNDEFINED;
    // Needs one quanto and one linear side in either order. A missing client counts as UNDEFINED
    // and fails the test.
    bool const pair = (type_a == ContractType::QUANTO && type_b == ContractType::LINEAR) ||
                      (type_a == ContractType::LINEAR && type_b == ContractType::QUANTO);
    if (operating_mode->get() == OperatingMode::MANUAL) return status("Disabled due to the manual trading mode");
    if (!automatic_field->get()) return status("Disabled");
    if (!pair) return status("Not applicable to instrument setup");
    // With the default total of 0, no run can start until the dashboard sets a total.
    if (total_used_field->get() >= total_field->get()) return status("Total counter reached its maximum");
    if (symbol_state_a->is_not_idle()) return status("Adapter A is not IDLE");
    if (symbol_state_b->is_not_idle()) return status("Adapter B is not IDLE");
    if (max_block_field->get() <= 0.0) return status("Max block size is zero");
    if (differential_pnl->flag_field->get()) return trigger();
    status("Monitoring");
}

// Starts a run with a fresh id and records the planned P&L for the history. The slots are emptied
// so that callbacks from older tasks no longer match. primary_contract_type is reset because
// refusal() and place_secondary() read it.
void Equalization::trigger() {
    run_id.generate();
    plan_pnl = differential_pnl->value_field->get();
    primary.reset();
    secondary.reset();
    tertiary.reset();
    primary_contract_type = ContractType::UNDEFINED;
    note("Equalization triggered by " + entity("Diff P&L plan", plan_pnl.as_string(true)) + " is less or equal than " +
         entity("Diff P&L threshold", differential_pnl->threshold_field->get().as_string(true)) +
         journal::decorate_start());
    // The delay is measured from here on the steady clock, so a change of wall-clock time does not
    // shorten it.
    trigger_time = clock::steady_now();
    auto const wait = delay_field->get();
    if (wait > seconds(0)) note("Awaiting " + entity("Delay", std::to_string(wait.count()) + " sec."));
    state = DELAY;
}

// Re-checks the start conditions on every call, and any one that fails sends the run to
// CANCELLATION, which routine() runs in the same call. With a delay of 0, elapsed >= wait already
// holds on the first call, so the run reaches PRIMARY within the routine() call that triggered it.
void Equalization::delay() {
    auto const elapsed = clock::steady_now() - trigger_time;
    auto const wait = delay_field->get();
    if (!automatic_field->get()) {
        cancel_reason = "automatic mode were switched off during signal delay";
        state = CANCELLATION;
    } else if (operating_mode->get() == OperatingMode::MANUAL) {
        cancel_reason = "trading mode were switched to MANUAL during signal delay";
        state = CANCELLATION;
    } else if (!differential_pnl->flag_field->get()) {
        cancel_reason = "Diff P&L flag switched to FALSE";
        state = CANCELLATION;
    } else if (symbol_state_a->is_not_idle()) {
        cancel_reason = "Adapter A is not IDLE";
        state = CANCELLATION;
    } else if (symbol_state_b->is_not_idle()) {
        cancel_reason = "Adapter B is not IDLE";
        state = CANCELLATION;
    } else if (elapsed >= wait) {
        timer_field->set(commons::TIMER_VALUE_READY);
        // Takes the start prices and implied positions in force at the moment the run begins;
        // finalize() measures fact P&L against them. The positions taken here are the reference
        // that await_positions() waits to see change.
        start_price_snapshot_a = differential_pnl->start_price_a_field->get();
        start_price_snapshot_b = differential_pnl->start_price_b_field->get();
        implied_snapshot_a = differential_pnl->implied_a_field->get();
        implied_snapshot_b = differential_pnl->implied_b_field->get();
        position_snapshot_a = position_of(client_a);
        position_snapshot_b = position_of(client_b);
        position_snapshot_c = position_of(client_c);
        state = PRIMARY;
    } else {
        // Shows the remaining whole seconds, truncated. For example, a 10 s delay with 3.4 s
        // elapsed shows 6.
        timer_field->set(std::chrono::duration_cast<seconds>(wait - elapsed));
    }
    status("Awaiting signal delay");
}

// l and q are the linear and quanto positions, and n is the AB NT. The result says whether a rule
// matched, and on_linear is written only when it returns true. For example, with q = -5, l = 3, n
// = 200, ul = 10 and uq = -4, the first rule picks the linear side.
bool Equalization::choose_primary(bool& on_linear, CONT const& l, CONT const& q, USD const& n) const {
    USD const ul = (linear_letter() == Letter::A ? upl_a : upl_b)->get();
    USD const uq = (linear_letter() == Letter::A ? upl_b : upl_a)->get();
    // Zero counts as up.
    bool const up = n >= 0.0;
    bool const down = n < 0.0;
    auto const pick = [&](bool linear) {
        on_linear = linear;
        return true;
    };
    if (q < 0.0 && l > 0.0) {
        if (up && ul >= 0.0 && uq < 0.0) return pick(true);
        if (down && ul >= 0.0) return pick(true);
        if (up && uq >= 0.0 && ul < 0.0) return pick(true);
        if (up && uq >= 0.0 && ul > 0.0) return pick(false);
        if (up && ul < 0.0 && uq < 0.0) return pick(true);
        if (down && ul < 0.0) return pick(false);
        // An opposite-signed pair can match no rule. For example, n = 100, ul = 0 and uq = 5 fail
        // every test above, so the run is cancelled.
        return false;
    }
    if (q > 0.0 && l < 0.0) {
        if (up && ul < 0.0) return pick(false);
        if (down && uq >= 0.0) return pick(false);
        return pick(true);
    }
    if (q > 0.0 && l > 0.0) {
        if (down && ul >= 0.0) return pick(true);
        if (down && ul < 0.0 && uq < 0.0) return pick(true);
        return pick(false);
    }
    if (q < 0.0 && l < 0.0) {
        if (up && ul >= 0.0) return pick(true);
        if (up && ul < 0.0 && uq < 0.0) return pick(true);
        return pick(false);
    }
    // With one side flat, for example q = 0 and l = 2, the linear side is chosen only when n >= 0
    // and ul >= 0; otherwise the quanto side is chosen.
    if (q == 0.0 && l > 0.0) return pick(up && ul >= 0.0);
    if (q == 0.0 && l < 0.0) return pick(!(up && ul < 0.0));
    if (l == 0.0 && q > 0.0) return pick(down && uq < 0.0);
    if (l == 0.0 && q < 0.0) return pick(up && uq < 0.0);
    // Comparisons with NaN are false, so a NaN position on either side fails every block above and
    // reaches this line.
    return false;  // a position that is not a valid number
}

// Returns the first reason, in this order, that forbids the order, or an empty text when it is
// allowed. A flat position counts as long, so buying from zero counts as an increase. The checks
// on the other side and on C test the sign of the necessary transaction, not the side of this
// order.
std::string Equalization::refusal(Letter letter, OrderSide side) const {
    CONT const p = position_of(client_of(letter));
    CONT const s = position_of(client_of(letter == Letter::A ? Letter::B : Letter::A));
    CONT const pc = position_of(client_c);
    USD const ab = nt_ab->get();
    USD const c = nt_c->get();
    bool const buy = side == OrderSide::BUY;
    bool const sell = side == OrderSide::SELL;
    // A false flag means the account's MM tier forbids increasing a position.
    bool const mm = mm_flag->get();
    auto const open = [](std::shared_ptr<CloudField<LDState>> const& f) { return f->get() == ld_state::OPEN_ALLOW; };
    if (!mm && ((p >= 0.0 && buy && ab >= 0.0) || (p < 0.0 && sell && ab < 0.0)))
        return "Can't increase position on primary instrument due to the account MM Tier status";
    if (!open(ld_state_primary) && ((p >= 0.0 && buy) || (p < 0.0 && sell)))
        return "Can't increase position due to the account LD State on primary instrument";
    if (!mm && ((s >= 0.0 && buy && ab >= 0.0) || (s < 0.0 && sell && ab < 0.0)))
        return "Can't increase position on secondary instrument due to the account MM Tier status";
    // Applies only when the primary is quanto, because only then is a secondary order placed.
    // place_primary() sets primary_contract_type before it calls this.
    if (!open(ld_state_secondary) && primary_contract_type == ContractType::QUANTO &&
        ((s >= 0.0 && ab > 0.0) || (s < 0.0 && ab <= 0.0)))
        return "Can't increase position due to the account LD State on secondary instrument";
    if (!open(ld_state_c) && ((pc >= 0.0 && c > 0.0) || (pc < 0.0 && c <= 0.0)))
        return "Can't increase position due to the account LD State on instrument C";
    return "";
}

// Unlike the other cancellations, a refusal also raises an alarm.
void Equalization::refuse(std::string const& reason) {
    cancel_reason = reason;
    state = CANCELLATION;
    journal::alarm(ALARM, "Equalization failed: " + reason, JOURNAL_TOPIC, run_id, "");
}

bool Equalization::place_primary() {
    journal::verbose(entity("A Start Price", differential_pnl->start_price_a_field->get().as_string(true)) +
         entity("B Start Price", differential_pnl->start_price_b_field->get().as_string(true)) +
         entity("C Start Price", differential_pnl->start_price_c_field->get().as_string(true)) +
         entity("Impl. Pos. A", implied_snapshot_a.as_string(true)) +
         entity("Impl. Pos. B", implied_snapshot_b.as_string(true)),
                     JOURNAL_TOPIC, run_id, "");
    timer_field->set(commons::TIMER_VALUE_EXECUTING);
    status("Placing primary order");
    // Both symbols are marked before any check can end the run. Every later path leads to
    // finalize() or cancel(), and both of them clear the marks.
    symbol_state_a->set_equalization();
    symbol_state_b->set_equalization();
    primary = new_task();

    Letter const linear = linear_letter();
    Letter const quanto = linear == Letter::A ? Letter::B : Letter::A;
    note(entity("A UPL Best", upl_a->get().as_string(true)) + entity("B UPL Best", upl_b->get().as_string(true)));
    // The AB snapshot sizes the primary order. The C snapshot taken now sizes the tertiary order
    // later, even though AB is re-read for the secondary order.
    nt_ab_snapshot = nt_ab->get();
    nt_c_snapshot = nt_c->get();
    note(nt_formula_ab->get());
    note(nt_formula_c->get());

    CONT const l = position_of(client_of(linear));
    CONT const q = position_of(client_of(quanto));
    // Without primary and secondary orders nothing is filled, so the tertiary order is skipped
    // too. finalize() then takes the book averages as the end prices.
    if (q == 0.0 && l == 0.0) {
        note("Skipping primary order because positions on both instruments are null");
        state = TERTIARY;
        return false;
    }
    bool on_linear = false;
    if (!choose_primary(on_linear, l, q, nt_ab_snapshot)) {
        cancel_reason = "Can't define an adapter to place a primary order";
        state = CANCELLATION;
        return true;
    }
    Letter const letter = on_linear ? linear : quanto;
    primary_contract_type = on_linear ? ContractType::LINEAR : ContractType::QUANTO;
    primary->letter = letter;
    primary->side = side_of(nt_ab_snapshot);
    // A quanto primary order is rounded up, and a linear one to the nearest lot.
    primary->amount = sized(letter, nt_ab_snapshot, !on_linear);
    note("Primary order parameters is " + entity("Adapter", LetterHelper::code_to_str(letter)) +
         entity("Contract", ContractTypeHelper::code_to_str(primary_contract_type)) +
         entity("Size", primary->amount.as_string(true)));
    // Called after sizing, so the journal already shows the order that would have been placed.
    if (auto const reason = refusal(letter, primary->side); !reason.empty()) {
        refuse(reason);
        return false;
    }
    // An unusable contract value or lot: nothing is placed and nothing has moved yet.
    if (!OrderTask::valid_amount(primary->amount)) {
        cancel_reason = "Can't size the primary order";
        state = CANCELLATION;
        return true;
    }
    // A zero size places nothing and goes straight on. If the chosen side is linear,
    // place_secondary() then skips.
    if (primary->amount == 0.0) {
        state = SECONDARY;
        return true;
    }
    push(primary, &Equalization::primary, PRIMARY_RUNNING, "Primary", NT_PAUSE);
    return true;
}

void Equalization::place_secondary() {
    secondary = new_task();
    if (primary_contract_type == ContractType::LINEAR) {
        note("Skipping secondary order because primary instrument type was linear");
        state = TERTIARY;
        return;
    }
    status("Placing secondary order");
    // Re-read after the settling pause, so the secondary order covers what is left after the
    // primary fill.
    nt_ab_snapshot = nt_ab->get();
    Letter const letter = linear_letter();
    secondary->letter = letter;
    secondary->side = side_of(nt_ab_snapshot);
    secondary->amount = sized(letter, nt_ab_snapshot, false);
    note("Secondary order parameters is " + entity("Adapter", LetterHelper::code_to_str(letter)) +
         entity("Size", secondary->amount.as_string(true)));
    // An amount that cannot be traded is not placed; the run then fails its fill test.
    if (secondary->amount == 0.0 || !OrderTask::valid_amount(secondary->amount)) {
        state = TERTIARY;
        return;
    }
    push(secondary, &Equalization::secondary, SECONDARY_RUNNING, "Secondary", TERTIARY);
}

bool Equalization::place_tertiary() {
    // With no volume filled on the pair, there is nothing for C to hedge.
    if (filled(primary) == 0.0 && filled(secondary) == 0.0) {
        note("Skipping tertiary order placing because there were no volume filled on primary and secondary orders");
        state = AWAITING_POSITIONS;
        return false;
    }
    status("Placing tertiary order");
    tertiary = new_task();
    tertiary->letter = Letter::C;
    // Direction and size come from the C transaction captured before the primary order.
    tertiary->side = side_of(nt_c_snapshot);
    tertiary->amount = sized(Letter::C, nt_c_snapshot, false);
    note("Tertiary order parameters is " + entity("Adapter", "C") + entity("Size", tertiary->amount.as_string(true)));
    if (tertiary->amount == 0.0 || !OrderTask::valid_amount(tertiary->amount)) {
        state = AWAITING_POSITIONS;
        return true;
    }
    push(tertiary, &Equalization::tertiary, TERTIARY_RUNNING, "Tertiary", AWAITING_POSITIONS);
    return true;
}

// Waits until every client with a filled task reports a valid position that differs from its
// position when the run began. Any client still unchanged, or not yet reported, makes this return,
// and it is checked again on the next call. Tasks with no fill are ignored, so when nothing was
// filled the run goes straight on.
void Equalization::await_positions() {
    status("Awaiting positions update");
    for (auto const* task : {&primary, &secondary, &tertiary}) {
        if (filled(*task) == 0.0) continue;
        Letter const letter = (*task)->letter;
        auto* client = client_of(letter);
        CONT const snapshot = letter == Letter::A   ? position_snapshot_a
                              : letter == Letter::B ? position_snapshot_b
                                                    : position_snapshot_c;
        CONT const now = position_of(client);
        if (!now.isValidNumber() || now == snapshot) return;
    }
    state = FINALIZATION;
}

// A run is complete only when every task it created filled its whole amount. Only then are end
// prices set and applied.
void Equalization::finalize() {
    status("Finalization");
    bool complete = true;
    for (auto const* task : {&primary, &secondary, &tertiary})
        if (*task && !((*task)->filled_amount == (*task)->amount)) complete = false;

    if (complete) {
        // The book averages, then each order's execution price where it traded.
        double prices[3] = {NaN, NaN, NaN};
        adapters::Client* const clients[3] = {client_a, client_b, client_c};
        char const* const letters[3] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i) {
            Orderbook const book = clients[i] ? clients[i]->orderbook.get() : Orderbook{};
            prices[i] = book.average();
            std::string const l = letters[i];
            note(entity(l + " Best Avg Price", fixed6(prices[i])) + entity(l + " Best Ask", fixed6(book.best_ask())) +
                 entity(l + " Best Bid", fixed6(book.best_bid())));
        }
        double const averages[3] = {prices[0], prices[1], prices[2]};
        for (auto const* task : {&primary, &secondary, &tertiary}) {
            if (!*task) continue;
            auto const n = static_cast<int>((*task)->letter);
            // Letters are used as indexes from 1, so any value outside 1 to 3 is skipped.
            if (n < 1 || n > 3) continue;
            // A task that succeeded replaces the book average with its fill price. For example, a
            // B primary order filled at 101.5 makes end_b 101.5.
            prices[n - 1] = (*task)->is_succeed() ? (*task)->fill_price : averages[n - 1];
        }
        PTS const end_a(prices[0]), end_b(prices[1]), end_c(prices[2]);

        // Fact P&L from the start-price move, by each side's contract type at this moment.
        auto const fact = [&](std::string const& l, adapters::Client* client, PTS const& end, PTS const& start,
                              CONT const& implied, std::shared_ptr<CloudField<ASSET>> const& cs,
                              std::shared_ptr<CloudField<double>> const& bm) {
            fact_of_side out;
            auto const type = client ? client->get_contract_type() : ContractType::UNDEFINED;
            if (type != ContractType::LINEAR && type != ContractType::QUANTO) return out;
            bool const linear = type == ContractType::LINEAR;
            double const size = linear ? cs->get().value() : bm->get();
            double const rate = linear ? stable_coin_rate->get() : usd_rate_c->get();
            // For example, a linear side with end 102, start 100, implied 3 contracts, CS 0.01 and
            // a rate of 1 gives 0.06 USD. A quanto side uses BM and USD Rate C instead.
            double const move = (end.value() - start.value()) * implied.value() * size;
            out.value = USD(commons::force_round(move, 8) * rate);
            out.record = entity("Fact Diff PNL " + l, out.value.as_string(true)) + " = (" +
                         entity("End Price", end.as_string(true)) + " - " + entity("Start Price", start.as_string(true)) +
                         ") \u00d7 " + entity("Impl. Pos. " + l, implied.as_string(true)) + " \u00d7 " +
                         (linear ? entity("CS " + l, cs->get().as_string(true)) + " \u00d7 " +
                                       entity("Stable Coin Rate", fixed6(rate))
                                 : entity("BM " + l, fixed6(size)) + " \u00d7 " + entity("USD Rate C", fixed6(rate)));
            return out;
        };
        auto const fact_a = fact("A", client_a, end_a, start_price_snapshot_a, implied_snapshot_a, cs_a, bm_a);
        auto const fact_b = fact("B", client_b, end_b, start_price_snapshot_b, implied_snapshot_b, cs_b, bm_b);
        USD const sum = fact_a.value + fact_b.value;

        if (!end_a.isValidNumber() || !end_b.isValidNumber() || !end_c.isValidNumber() || !sum.isValidNumber()) {
            // A price or result that is not a number would stay in the stored start prices and
            // in the running sum for good: the run is judged failed instead.
            note("Finalization is not applied: " + entity("A Start Price", end_a.as_string(true)) +
                 entity("B Start Price", end_b.as_string(true)) + entity("C Start Price", end_c.as_string(true)) +
                 entity("Fact Diff PNL Sum", sum.as_string(true)));
            complete = false;
        } else {
            // The start prices must be written before reset(), so that the snapshot and implied
            // positions are rebuilt at the new prices. The base is cleared after that.
            differential_pnl->start_price_a_field->set(end_a);
            differential_pnl->start_price_b_field->set(end_b);
            differential_pnl->start_price_c_field->set(end_c);
            differential_pnl->reset();
            differential_pnl->clear_base_pnl();
            note(entity("A Start Price", end_a.as_string(true)) + entity("B Start Price", end_b.as_string(true)) +
                 entity("C Start Price", end_c.as_string(true)));
            if (!fact_a.record.empty()) journal::verbose(fact_a.record, JOURNAL_TOPIC, run_id, "");
            if (!fact_b.record.empty()) journal::verbose(fact_b.record, JOURNAL_TOPIC, run_id, "");
            note(entity("Fact Diff PNL Sum", sum.as_string(true)) +
                 entity("Fact Diff PNL A", fact_a.value.as_string(true)) +
                 entity("Fact Diff PNL B", fact_b.value.as_string(true)));
            // Accumulates over runs, and only RESET zeroes it.
            differential_pnl->sum_field->set(differential_pnl->sum_field->get() + sum);
            add_history(run_id, clock::now(), sum, plan_pnl);
            note("Operation " + journal::decorate_positive("succeed") + journal::decorate_finish());
        }
    }
    if (!complete) note("Operation " + journal::decorate_negative("failed") + journal::decorate_finish());

    timer_field->set(commons::TIMER_VALUE_DISARMED);
    run_id = std::uint64_t{0};
    // Failed runs count against the total too. Cancelled runs do not, because cancel() leaves this
    // counter alone.
    total_used_field->set(total_used_field->get() + 1);
    state = MONITORING;
    clear_flags();
}

// Ends a run that placed no order and leaves the run counter unchanged.
void Equalization::cancel() {
    status("Cancellation");
    note("Equalization " + journal::decorate_negative("cancelled") + " with reason : " +
         journal::decorate_value(cancel_reason) + journal::decorate_finish());
    timer_field->set(commons::TIMER_VALUE_DISARMED);
    run_id = std::uint64_t{0};
    cancel_reason.clear();
    state = MONITORING;
    clear_flags();
}

// Each record holds the run id, the epoch seconds and the fact and plan P&L, joined by
// FIELD_SEPARATOR. Records are joined by RECORD_SEPARATOR. std::to_string writes the amounts with
// six decimals.
void Equalization::add_history(uid const& run, clock::system_time time, USD const& fact, USD const& plan) {
    auto const secs = std::chrono::duration_cast<seconds>(time.time_since_epoch()).count();
    std::string const record = run.as_string() + FIELD_SEPARATOR + std::to_string(secs) + FIELD_SEPARATOR +
                               std::to_string(fact.value()) + FIELD_SEPARATOR + std::to_string(plan.value());
    auto const old = history_field->get();
    history_field->set(old.empty() ? record : old + RECORD_SEPARATOR + record);
}

}  // namespace brisq::algo::universal

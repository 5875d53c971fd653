/*
 * Runs one adjustment of instrument C at a time as a state machine that routine() steps. From idle
 * it checks the operating mode, the counter limits and the max block, then arms when |NT C| is in
 * band. It waits out the delay, places one order on C through the orders automaton, and after
 * completion plus a settling pause judges the run by |NT C| alone. One routine() call can carry a
 * run through several states, because each state is tested in turn after the previous block may
 * have changed it. run_id ties every journal line of a run together.
 */
#include "algo/universal/adjust_position_c.hpp"

#include <cmath>

#include "adapters/client.hpp"
#include "algo/order_sizing.hpp"
#include "algo/order_task.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/operating_mode_switch.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/symbol_state.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

namespace {
// Re-sent in an order of its own (on_connect in the constructor), not in declaration order.
template <class T>
FieldSpec<T> stored(T initial, Broadcast<T> broadcast, Setter<T> set = {}) {
    return {.initial = initial, .persistent = true, .broadcast = std::move(broadcast), .set = std::move(set),
            .resend = false};
}
}  // namespace

// Declares the settings and counters as persistent fields, while the timer starts disarmed and the
// status starts empty and neither persists. The on_connect calls fix the order in which fields are
// re-sent. needs() names the keys run() looks up, including the contract value key for C's letter.
AdjustPositionC::AdjustPositionC(std::shared_ptr<Cloud> cloud_, std::shared_ptr<OrdersAutomaton> automaton_,
                                 adapters::Client* c, std::shared_ptr<SymbolState> state_c)
    : Module(std::move(cloud_)), automaton(std::move(automaton_)), client_c(c), symbol_state_c(std::move(state_c)) {
    using std::chrono::seconds;
    min_nt_field = declare<USD>(FIELD_MIN_NT, stored<USD>(0.0, as<m::ev_broadcast_adjust_position_c_min_nt>,
                                                          from<m::ev_set_adjust_position_c_min_nt>));
    max_nt_field = declare<USD>(FIELD_MAX_NT, stored<USD>(0.0, as<m::ev_broadcast_adjust_position_c_max_nt>,
                                                          from<m::ev_set_adjust_position_c_max_nt>));
    delay_field = declare<seconds>(FIELD_DELAY, stored<seconds>(seconds(0), as<m::ev_broadcast_adjust_position_c_delay>,
                                                                from<m::ev_set_adjust_position_c_delay>));
    timer_field = declare<seconds>(FIELD_TIMER, {.initial = commons::TIMER_VALUE_DISARMED,
                                                 .broadcast = as<m::ev_broadcast_adjust_position_c_timer>,
                                                 .resend = false});
    order_type_field =
        declare<OrderType>(FIELD_ORDER_TYPE, stored<OrderType>(OrderType::MARKET, as<m::ev_broadcast_adjust_position_c_order_type>,
                                                               from<m::ev_set_adjust_position_c_order_type>));
    max_block_field = declare<USD>(FIELD_MAX_BLOCK, stored<USD>(0.0, as<m::ev_broadcast_adjust_position_c_max_block>,
                                                                from<m::ev_set_adjust_position_c_max_block>));
    attempts_field = declare<int>(FIELD_ATTEMPTS, stored<int>(0, as<m::ev_broadcast_adjust_position_c_attempts>));
    attempts_limit_field = declare<int>(FIELD_ATTEMPTS_LIMIT,
                                        stored<int>(0, as<m::ev_broadcast_adjust_position_c_attempts_limit>,
                                                    from<m::ev_set_adjust_position_c_attempts_limit>));
    total_field = declare<int>(FIELD_TOTAL, stored<int>(0, as<m::ev_broadcast_adjust_position_c_total>));
    total_limit_field = declare<int>(FIELD_TOTAL_LIMIT, stored<int>(0, as<m::ev_broadcast_adjust_position_c_total_limit>,
                                                                    from<m::ev_set_adjust_position_c_total_limit>));
    succeed_field = declare<int>(FIELD_SUCCEED, stored<int>(0, as<m::ev_broadcast_adjust_position_c_succeed>));
    failed_field = declare<int>(FIELD_FAILED, stored<int>(0, as<m::ev_broadcast_adjust_position_c_failed>));
    verbose_status_field = declare<std::string>(
        FIELD_VERBOSE_STATUS,
        {.initial = "", .broadcast = as<m::ev_broadcast_adjust_position_c_verbose_status>, .resend = false});

    on_connect(min_nt_field);
    on_connect(max_nt_field);
    on_connect(delay_field);
    on_connect(order_type_field);
    on_connect(attempts_field);
    on_connect(attempts_limit_field);
    on_connect(total_field);
    on_connect(total_limit_field);
    on_connect(succeed_field);
    on_connect(failed_field);
    on_connect(max_block_field);
    on_connect(timer_field);
    on_connect(verbose_status_field);

    needs({OperatingModeSwitch::FIELD_OPERATING_MODE, NecessaryTransaction::FIELD_NT + "C",
           NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C", contract_value_key()});
}

std::string AdjustPositionC::contract_value_key() const {
    // The key ends with the letter of C's client when a client is given, else with the letter C,
    // so needs() and run() always agree on it.
    return Positions::FIELD_CV + (client_c ? LetterHelper::code_to_str(client_c->letter.load()) : LetterHelper::code_to_str(Letter::C));
}

void AdjustPositionC::run(std::shared_ptr<CloudField<LDState>> ld_state) {
    console::log("Module started: Adjust Position C");
    ld_state_c = std::move(ld_state);
    operating_mode = cloud->get_field<OperatingMode>(OperatingModeSwitch::FIELD_OPERATING_MODE);
    nt_c = cloud->get_field<USD>(NecessaryTransaction::FIELD_NT + "C");
    nt_formula_c = cloud->get_field<std::string>(NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C");
    contract_value_c = cloud->get_field<USD>(contract_value_key());
    // The limits stay; a run under way is not touched.
    on(RESET_COUNTERS, [this](m::record_ptr const&) {
        attempts_field->set(0);
        total_field->set(0);
        succeed_field->set(0);
        failed_field->set(0);
    });
}

// Every line goes under the adjustment topic with the current run_id, so lines written between
// arm() and FINISH share one id, and outside a run the id is zero.
void AdjustPositionC::note(std::string const& text) const { journal::message(text, JOURNAL_TOPIC, run_id, ""); }

// The blocks are sequential ifs, not else-ifs, so a state set by one block is handled by the later
// blocks in the same call. For example, a zero delay goes from IDLE through arm() into place(),
// and a failed placement is counted and finished before returning.
void AdjustPositionC::routine() {
    using std::chrono::seconds;
    if (state == IDLE) {
        // MANUAL sets the status without returning, but the state stays IDLE, so no later block
        // runs.
        if (operating_mode->get() == OperatingMode::MANUAL) {
            verbose_status_field->set("Disabled due to the manual trading mode");
        } else if (total_field->get() >= total_limit_field->get()) {
            verbose_status_field->set("Total counter reached its maximum");
            return;
        } else if (attempts_field->get() >= attempts_limit_field->get()) {
            verbose_status_field->set("Attempts counter reached its maximum");
            return;
        } else if (max_block_field->get().isZero()) {
            verbose_status_field->set("Max block size is zero");
            return;
        } else {
            verbose_status_field->set("Monitoring");
            arm();
        }
    }
    if (state == DELAY) {
        // delay_start comes from arm(), and the remaining time is truncated to whole seconds: a 10
        // s delay with 3.4 s elapsed shows 6 s.
        auto const elapsed = clock::now() - delay_start;
        if (operating_mode->get() == OperatingMode::MANUAL) {
            // A cancelled run is journaled and finished later in this call, and it counts as
            // neither success nor failure.
            cancel_reason = "trading mode were switched to MANUAL during signal delay";
            state = CANCELLED;
        } else if (elapsed >= delay_field->get()) {
            timer_field->set(commons::TIMER_VALUE_READY);
            state = PLACING;
        } else {
            timer_field->set(std::chrono::duration_cast<seconds>(delay_field->get() - elapsed));
        }
        verbose_status_field->set("Awaiting signal delay");
    }
    if (state == PLACING) place();
    if (state == ORDER_RUNNING) verbose_status_field->set("Awaiting order execution");
    if (state == AWAITING_NT) {
        verbose_status_field->set("Awaiting C NT update");
        // The order's result does not decide the outcome. After 1500 ms the run succeeds only if
        // |NT C| fell below min NT: with a band of 50..500 and NT 320 before, NT 20 after succeeds
        // and NT 80 after fails.
        if (clock::now() - completed_at >= NT_SETTLING) {
            note(nt_formula_c->get());
            state = nt_c->get().abs() < min_nt_field->get() ? SUCCEEDED : FAILED;
        }
    }
    if (state == CANCELLED) {
        note("Adjustment C is " + journal::decorate_negative("cancelled") + " with reason : " +
             journal::decorate_value(cancel_reason) + journal::decorate_finish());
        state = FINISH;
    }
    if (state == SUCCEEDED) count(true);
    if (state == FAILED) count(false);
    // Returns every per-run value to its idle form so the next arm() starts fresh, and
    // clear_adjustment releases the mark set in place().
    if (state == FINISH) {
        timer_field->set(commons::TIMER_VALUE_DISARMED);
        run_id = uid(std::uint64_t{0});
        cancel_reason.clear();
        failure_reason.clear();
        state = IDLE;
        if (symbol_state_c) symbol_state_c->clear_adjustment();
    }
}

// Starts a run only when |NT C| lies in [min NT, max NT], C's liquidation-distance state is
// OPEN_ALLOW and C's symbol state, when given, is idle. Otherwise the state stays IDLE and the
// next routine() tries again.
void AdjustPositionC::arm() {
    // Both bounds included; a NaN NT is in no band.
    double const magnitude = std::fabs(nt_c->get().value());
    bool const in_band = max_nt_field->get().value() >= magnitude && min_nt_field->get().value() <= magnitude;
    if (!in_band || ld_state_c->get() != ld_state::OPEN_ALLOW || (symbol_state_c && !symbol_state_c->is_idle()))
        return;
    // The id is made before the first note so that note is journaled under this run.
    run_id = uid();
    delay_start = clock::now();
    note("Adjustment C conditions met" + journal::decorate_start());
    auto const delay = delay_field->get();
    if (delay > std::chrono::seconds(0)) {
        note("Awaiting " + journal::decorate_entity("Delay", std::to_string(delay.count()) + " sec."));
        state = DELAY;
    } else {
        state = PLACING;
    }
}

// The side follows the sign of NT, and the USD amount is the smaller of max block and |NT|,
// converted with C's contract value and lot and rounded down. For example, max block 1000 and NT
// -350 give SELL with 350 USD to convert, while NT 0 leaves the side undefined. Each rejection
// below ends the run as FAILED with a reason that count() journals.
void AdjustPositionC::place() {
    timer_field->set(commons::TIMER_VALUE_EXECUTING);
    verbose_status_field->set("Placing order");
    auto const nt_now = nt_c->get();
    OrderSide const side = nt_now > 0.0 ? OrderSide::BUY : nt_now < 0.0 ? OrderSide::SELL : OrderSide::UNDEFINED;
    double const block = max_block_field->get().value();
    double const magnitude = std::fabs(nt_now.value());
    double const lot = client_c ? client_c->lot_size.get() : std::nan("");
    task = std::make_shared<OrderTask>();
    task->order_type = order_type_field->get();
    task->routine_id = run_id;
    task->origin = ORDER_ORIGIN;
    task->letter = client_c ? client_c->letter.load() : Letter::C;
    task->side = side;
    task->amount = contracts_in_lots(block < magnitude ? block : magnitude, contract_value_c->get().value(), lot,
                                     LotRounding::DOWN);
    note(nt_formula_c->get());
    note(journal::decorate_entity("Adjustment Side", OrderSideHelper::code_to_str(side)));
    note(journal::decorate_entity("Adjustment Volume", task->amount.as_string(true)));
    if (task->amount.isZero()) {
        failure_reason = "Adjustment order volume is zero";
        state = FAILED;
    } else if (!OrderTask::valid_amount(task->amount)) {
        // A contract value or lot of 0 or not available, or a negative max block: nothing the
        // automaton could trade.
        failure_reason = "Adjustment order volume is not a valid amount";
        state = FAILED;
    } else if (side == OrderSide::UNDEFINED) {
        failure_reason = "Adjustment side is undefined";
        state = FAILED;
    } else {
        // C is marked as under adjustment before the push, so its symbol state stops reporting
        // idle while the order runs.
        if (symbol_state_c) symbol_state_c->set_adjustment();
        // Acts only while the run is ORDER_RUNNING, which is set just after the push, so
        // completions arriving in any other state are ignored. Every result, FAILED included,
        // leads to AWAITING_NT because NT judges the run.
        task->on_complete = while_alive([this](std::shared_ptr<OrderTask> const& done) {
            if (state != ORDER_RUNNING) return;
            switch (done->result) {
                case OrderTaskResult::DONE: note("Order is " + journal::decorate_positive("done")); break;
                case OrderTaskResult::PARTIALLY_DONE:
                    note("Order is " + journal::decorate_positive("partially done"));
                    break;
                case OrderTaskResult::FAILED: note("Order is " + journal::decorate_negative("failed")); break;
                default: break;
            }
            completed_at = clock::now();
            state = AWAITING_NT;
        });
        automaton->push_order_task(task);
        state = ORDER_RUNNING;
    }
}

// Success clears attempts, so attempts counts consecutive failures: a limit of 3 stops the
// procedure after three failures in a row. Total counts every judged run, and the state becomes
// FINISH, handled later in the same routine() call.
void AdjustPositionC::count(bool succeeded) {
    if (succeeded) {
        note("Adjustment C is " + journal::decorate_positive("succeed") + journal::decorate_finish());
        attempts_field->set(0);
        total_field->set(total_field->get() + 1);
        succeed_field->set(succeed_field->get() + 1);
    } else {
        note("Adjustment C is " + journal::decorate_negative("failed") + " with reason : " +
             journal::decorate_value(failure_reason) + journal::decorate_finish());
        attempts_field->set(attempts_field->get() + 1);
        total_field->set(total_field->get() + 1);
        failed_field->set(failed_field->get() + 1);
    }
    state = FINISH;
}

}  // namespace brisq::algo::universal

/*
 * Runs the Reduce Position action on LadderAction's procedure. The constructor declares the block
 * size, timer, delay and the four run counters. run() fetches fields of other modules and wires
 * the counter reset. The hooks (perform, await_own, finish, end) send two reduce-only market
 * orders, wait for them, journal the outcome and release the automaton. perform pauses the
 * automaton's listed tasks before pushing its own two. end recalls the other unfinished A and B
 * tasks and only then unpauses the automaton.
 */
#include "algo/universal/reduce_position.hpp"

#include <cmath>

#include "adapters/client.hpp"
#include "algo/order_sizing.hpp"
#include "algo/order_task.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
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

ReducePosition::ReducePosition(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b,
                               adapters::Client* c, std::shared_ptr<SymbolState> state_a,
                               std::shared_ptr<SymbolState> state_b, std::shared_ptr<SymbolState> state_c,
                               std::shared_ptr<OrdersAutomaton> automaton_)
    : LadderAction(std::move(cloud_), a, b, c, std::move(state_a), std::move(state_b), std::move(state_c),
                   std::move(automaton_)) {
    using std::chrono::seconds;
    block_field = declare<USD>(FIELD_BLOCK_SIZE, {.initial = 0.0,
                                                  .persistent = true,
                                                  .broadcast = as<m::ev_broadcast_repos_block>,
                                                  .set = from<m::ev_set_repos_block>});
    // The timer has no persistent option and no set command: it starts disarmed and is written
    // only by this module.
    timer_field = declare<seconds>(FIELD_TIMEOUT,
                                   {.initial = commons::TIMER_VALUE_DISARMED, .broadcast = as<m::ev_broadcast_repos_timer>});
    attempts_max_field = declare<int>(FIELD_ATTEMPTS_MAX, {.initial = 0,
                                                           .persistent = true,
                                                           .broadcast = as<m::ev_broadcast_repos_attempts_max>,
                                                           .set = from<m::ev_set_repos_attempts_max>});
    total_max_field = declare<int>(FIELD_TOTAL_MAX, {.initial = 0,
                                                     .persistent = true,
                                                     .broadcast = as<m::ev_broadcast_repos_total_max>,
                                                     .set = from<m::ev_set_repos_total_max>});
    attempts_field = declare<int>(
        FIELD_ATTEMPTS, {.initial = 0, .persistent = true, .broadcast = as<m::ev_broadcast_repos_attempts_used>});
    total_field =
        declare<int>(FIELD_TOTAL, {.initial = 0, .persistent = true, .broadcast = as<m::ev_broadcast_repos_total_used>});
    delay_field = declare<seconds>(FIELD_DELAY, {.initial = seconds(0),
                                                 .persistent = true,
                                                 .broadcast = as<m::ev_broadcast_repos_delay>,
                                                 .set = from<m::ev_set_repos_delay>});

    // The four counters grouped in one place; runs.text() goes into the journal at both perform
    // and finish.
    runs = {attempts_field, attempts_max_field, total_field, total_max_field};

    std::vector<std::string> keys{OperatingModeSwitch::FIELD_OPERATING_MODE,
                                  LiquidationDistanceState::FIELD_STATE,
                                  LiquidationDistanceState::FIELD_THRESHOLD_REDUCE_POSITION,
                                  Positions::FIELD_CV + "A",
                                  Positions::FIELD_CV + "B",
                                  NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "AB",
                                  NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C"};
    for (auto const& k : EquitySnapshot::keys()) keys.push_back(k);
    needs(std::move(keys));
}

void ReducePosition::run(std::shared_ptr<CloudField<double>> ld_value, std::shared_ptr<CloudField<PTS>> ld_aps) {
    console::log("Module started: Liquidation Distance: Repos");
    ld_value_a = std::move(ld_value);
    ld_aps_a = std::move(ld_aps);
    operating_mode = cloud->get_field<OperatingMode>(OperatingModeSwitch::FIELD_OPERATING_MODE);
    unit_state = cloud->get_field<LDState>(LiquidationDistanceState::FIELD_STATE);
    // The reduce threshold is a percentage and is shown in the journal next to the LD figures.
    threshold = cloud->get_field<PERCENT>(LiquidationDistanceState::FIELD_THRESHOLD_REDUCE_POSITION);
    contract_value_a = cloud->get_field<USD>(Positions::FIELD_CV + "A");
    contract_value_b = cloud->get_field<USD>(Positions::FIELD_CV + "B");
    nt_formula_ab = cloud->get_field<std::string>(NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "AB");
    nt_formula_c = cloud->get_field<std::string>(NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C");
    equities = EquitySnapshot::lookup(*cloud);
    // The maxima stay.
    on(m::ev_reset_repos_counters::MT, [this](m::record_ptr const&) {
        attempts_field->set(0);
        total_field->set(0);
    });
}

ReducePosition::CONT ReducePosition::order_amount(USD const& block, USD const& contract_value, double lot_size) {
    // contracts_in_lots with DOWN rounding turns the USD block into contracts and then into whole
    // lots; for example, block 1000, contract value 30 and lot 5 give 33.3 contracts, which become
    // 30.
    return contracts_in_lots(block.value(), contract_value.value(), lot_size, LotRounding::DOWN);
}

std::string ReducePosition::ld_figures() const {
    // Without client A the label falls back to "A"; otherwise the letter is read atomically on
    // each call.
    auto const letter = client_a ? LetterHelper::code_to_str(client_a->letter.load()) : "A";
    return entity(letter + " LD Raw", std::to_string(ld_value_a->get())) +
           entity(letter + " LD aPTS", ld_aps_a->get().as_string(true));
}

void ReducePosition::set_flags(bool on) {
    // The loop goes through pointers to the members, so the null test and the call act on the
    // stored shared_ptrs; a null state (C's may be) is skipped.
    for (auto const* s : {&symbol_state_a, &symbol_state_b, &symbol_state_c}) {
        if (!*s) continue;
        if (on)
            (*s)->set_reduce_position();
        else
            (*s)->clear_reduce_position();
    }
}

void ReducePosition::await_own() {
    // Called on each pass, this returns at once unless the run is waiting for its two orders.
    if (state != AWAIT_ORDERS) return;
    bool done = false;
    {
        // The automaton writes the tasks' progress under its lock.
        auto const view = automaton->get_order_tasks();
        // A leg rejected in order_for already carries FAILED, so it counts as done here.
        done = task_a->is_done() && task_b->is_done();
    }
    if (done) {
        state = AWAIT_RESULT;
        note("Repos orders are executed, awaiting result");
    }
}

void ReducePosition::perform() {
    journal::alarm(ALARM, "Performing Reduce Position", JOURNAL_TOPIC, run_id, "");
    note(entity("NT AB", nt_formula_ab->get()));
    note(entity("NT C", nt_formula_c->get()));
    note(entity("Block Size", block_field->get().as_string(true)) + runs.text());
    note(equities.best());
    note(equities.mark());
    note(entity("Repos LD", threshold->get().as_string(true)) + ld_figures());
    // The timer shows the executing sentinel until finish() disarms it.
    timer_field->set(commons::TIMER_VALUE_EXECUTING);
    // Only the tasks listed so far; this run's two come after.
    automaton->pause_order_tasks();
    // task_a and task_b are both set before the state becomes AWAIT_ORDERS, which await_own()
    // tests first.
    task_a = order_for(client_a, contract_value_a->get());
    task_b = order_for(client_b, contract_value_b->get());
    state = AWAIT_ORDERS;
}

std::shared_ptr<OrderTask> ReducePosition::order_for(adapters::Client* client, USD const& contract_value) {
    auto task = std::make_shared<OrderTask>();
    task->letter = client->letter.load();
    // A flat position (0) takes the SELL side; reduce_only keeps that order from opening a new
    // position.
    task->side = client->position.get() >= 0.0 ? OrderSide::SELL : OrderSide::BUY;
    task->amount = order_amount(block_field->get(), contract_value, client->lot_size.get());
    task->portions = 1;
    task->origin = ORDER_ORIGIN;
    task->order_type = OrderType::MARKET;
    task->reduce_only = true;
    task->routine_id = run_id;
    if (!OrderTask::valid_amount(task->amount)) {
        // A zero contract value or lot, or a negative block: no order is sent, and the leg counts
        // as over so that the run is still judged by the state.
        journal::error("Reduce position order on " + journal::decorate_symbol(LetterHelper::code_to_str(task->letter)) +
                           " is not placed because " + entity("Order Volume", task->amount.as_string(true)) +
                           " is not a valid amount",
                       JOURNAL_TOPIC, run_id, "");
        // A rejected task is never pushed and gets no on_complete, so it cannot move the deadline.
        task->result = OrderTaskResult::FAILED;
        return task;
    }
    // Each completion sets the deadline to now plus the delay, so the leg that finishes later
    // decides when the result is judged.
    task->on_complete = while_alive([this](std::shared_ptr<OrderTask> const&) { deadline = clock::now() + delay_field->get(); });
    automaton->push_order_task(task);
    return task;
}

void ReducePosition::finish() {
    timer_field->set(commons::TIMER_VALUE_DISARMED);
    state = END;
    // Clears the reduce-position flag on every non-null symbol state.
    set_flags(false);
    note(runs.text());
    note(entity("NT AB", nt_formula_ab->get()));
    note(entity("NT C", nt_formula_c->get()));
    note(ld_figures());
}

void ReducePosition::end() {
    note("End task subroutine is started");
    {
        auto const view = automaton->get_order_tasks();
        auto const a = client_a->letter.load();
        auto const b = client_b->letter.load();
        // Only A and B tasks that are not done are recalled; this run's own two are skipped by id.
        for (auto const& t : *view)
            if ((t->letter == a || t->letter == b) && !t->is_done() && t->task_id != task_a->task_id &&
                t->task_id != task_b->task_id)
                automaton->recall_order_task(t);
    }
    // The automaton is unpaused only after the recalls, so the recalled tasks cannot resume in
    // between.
    automaton->unpause_order_tasks();
    // IDLE makes the action ready for the next reduce-position signal.
    state = IDLE;
}

}  // namespace brisq::algo::universal

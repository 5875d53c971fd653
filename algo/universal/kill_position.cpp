/*
 * Builds the kill-position steps that LadderAction::routine() calls. The constructor declares the
 * timer, the counters, their caps and the delay, and names the other modules' keys it reads. run()
 * stores the liquidation-distance fields it is given and looks up the rest. perform() journals the
 * figures, pauses every order task and asks each client to close its positions. finish() disarms
 * the timer and drops the flags. end() recalls A's and B's tasks and resumes the automaton.
 */
#include "algo/universal/kill_position.hpp"

#include "adapters/client.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/operating_mode_switch.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/symbol_state.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

KillPosition::KillPosition(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b,
                           adapters::Client* c, std::shared_ptr<SymbolState> state_a,
                           std::shared_ptr<SymbolState> state_b, std::shared_ptr<SymbolState> state_c,
                           std::shared_ptr<OrdersAutomaton> automaton_)
    : LadderAction(std::move(cloud_), a, b, c, std::move(state_a), std::move(state_b), std::move(state_c),
                   std::move(automaton_)) {
    using std::chrono::seconds;
    // Not persistent and with no set event: only the run writes it, and it starts disarmed.
    timer_field = declare<seconds>(FIELD_TIMEOUT, {.initial = commons::TIMER_VALUE_DISARMED,
                                                   .broadcast = as<m::ev_broadcast_killpos_timer>});
    // The caps start at 0 and below_caps() needs each counter strictly below its cap, so 0 < 0
    // fails. No run triggers until the dashboard raises both caps.
    attempts_max_field = declare<int>(FIELD_ATTEMPTS_MAX, {.initial = 0,
                                                           .persistent = true,
                                                           .broadcast = as<m::ev_broadcast_killpos_attempts_max>,
                                                           .set = from<m::ev_set_killpos_attempts_max>});
    total_max_field = declare<int>(FIELD_TOTAL_MAX, {.initial = 0,
                                                     .persistent = true,
                                                     .broadcast = as<m::ev_broadcast_killpos_total_max>,
                                                     .set = from<m::ev_set_killpos_total_max>});
    // Not kept across restarts: a restarted robot may act again at once.
    attempts_field = declare<int>(FIELD_ATTEMPTS, {.initial = 0, .broadcast = as<m::ev_broadcast_killpos_attempts_used>});
    total_field = declare<int>(FIELD_TOTAL, {.initial = 0, .broadcast = as<m::ev_broadcast_killpos_total_used>});
    delay_field = declare<seconds>(FIELD_DELAY, {.initial = seconds(0),
                                                 .persistent = true,
                                                 .broadcast = as<m::ev_broadcast_killpos_delay>,
                                                 .set = from<m::ev_set_killpos_delay>});
    // Aggregate order must follow LadderActionCounters: attempts, attempts_max, total, total_max.
    // Swapping them would compare a counter with the wrong cap.
    runs = {attempts_field, attempts_max_field, total_field, total_max_field};

    // The keys run() looks up with get_field. The threshold and the two NT formulas are only
    // written to the journal.
    std::vector<std::string> keys{OperatingModeSwitch::FIELD_OPERATING_MODE,
                                  NecessaryTransaction::FIELD_NT_FORMULA + "AB",
                                  NecessaryTransaction::FIELD_NT_FORMULA + "C",
                                  LiquidationDistanceState::FIELD_STATE,
                                  LiquidationDistanceState::FIELD_THRESHOLD_KILL_POSITION};
    // Appended so that EquitySnapshot::lookup() in run() finds every key it reads.
    for (auto const& k : EquitySnapshot::keys()) keys.push_back(k);
    needs(std::move(keys));
}

void KillPosition::run(std::shared_ptr<CloudField<double>> ld_value, std::shared_ptr<CloudField<PTS>> ld_aps,
                       std::shared_ptr<CloudField<USD>> nt) {
    console::log("Module started: Liquidation Distance: Killpos");
    ld_value_a = std::move(ld_value);
    ld_aps_a = std::move(ld_aps);
    nt_ab = std::move(nt);
    operating_mode = cloud->get_field<OperatingMode>(OperatingModeSwitch::FIELD_OPERATING_MODE);
    nt_formula_ab = cloud->get_field<std::string>(NecessaryTransaction::FIELD_NT_FORMULA + "AB");
    nt_formula_c = cloud->get_field<std::string>(NecessaryTransaction::FIELD_NT_FORMULA + "C");
    equities = EquitySnapshot::lookup(*cloud);
    unit_state = cloud->get_field<LDState>(LiquidationDistanceState::FIELD_STATE);
    threshold = cloud->get_field<PERCENT>(LiquidationDistanceState::FIELD_THRESHOLD_KILL_POSITION);
    // The maxima stay.
    on(m::ev_reset_killpos_counters::MT, [this](m::record_ptr const&) {
        attempts_field->set(0);
        total_field->set(0);
    });
}

std::string KillPosition::ld_figures() const {
    // Read at call time, so the journal gets the figures from the moment of the perform and again
    // at the finish.
    return entity("LD Raw", std::to_string(ld_value_a->get())) + entity("LD aPTS", ld_aps_a->get().as_string(true));
}

void KillPosition::set_flags(bool on) {
    // Iterates over the addresses of the three pointers so that any null one, such as a missing C,
    // is skipped.
    for (auto const* s : {&symbol_state_a, &symbol_state_b, &symbol_state_c}) {
        if (!*s) continue;
        if (on)
            (*s)->set_kill_position();
        else
            (*s)->clear_kill_position();
    }
}

void KillPosition::perform() {
    journal::alarm(ALARM, "Performing Kill Position", JOURNAL_TOPIC, run_id, "");
    note(entity("NT AB", nt_formula_ab->get()));
    note(entity("NT C", nt_formula_c->get()));
    note(equities.best());
    note(equities.mark());
    note(entity("Killpos Threshold", threshold->get().as_string(true)) + ld_figures() + runs.text());
    // routine() tests AWAIT_RESULT after this call returns, so the result wait starts in the same
    // step. With a delay of 0 and the signal still on, the run is judged FAILED at once.
    state = AWAIT_RESULT;
    deadline = clock::now() + delay_field->get();
    // Pausing comes before the close requests, so no paused task acts while the positions are
    // being closed.
    automaton->pause_order_tasks();
    // A client in emergency mode sends nothing; the unit state alone judges the run.
    for (auto* client : {client_a, client_b, client_c})
        if (client) client->close_all_positions();
}

void KillPosition::finish() {
    timer_field->set(commons::TIMER_VALUE_DISARMED);
    // END makes routine() call end() in the same call, right after this step.
    state = END;
    set_flags(false);
    note(ld_figures() + runs.text());
    note(entity("NT AB", nt_formula_ab->get()));
    note(entity("NT C", nt_formula_c->get()));
}

void KillPosition::end() {
    {
        // The block limits the view's lifetime: it is dropped before the tasks are resumed.
        auto const view = automaton->get_order_tasks();
        auto const a = client_a->letter.load();
        auto const b = client_b->letter.load();
        // A task that is over or already recalled is left as it is by the automaton.
        for (auto const& t : *view)
            if (t->letter == a || t->letter == b) automaton->recall_order_task(t);
    }
    automaton->unpause_order_tasks();
    // Back to IDLE, so the next routine() may trigger again if the signal persists and both
    // counters stay below their caps.
    state = IDLE;
}

}  // namespace brisq::algo::universal

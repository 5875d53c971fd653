#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "algo/universal/equity_snapshot.hpp"
#include "cloud/cloud.hpp"
#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/clock.hpp"
#include "core/commons.hpp"
#include "core/enums.hpp"
#include "core/ld_state.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

class OrdersAutomaton;
class SymbolState;

// What the reduce-position and kill-position actions of the liquidation-distance ladder share:
// the run counters against their dashboard caps, the step of the delay before they act, and the
// run itself (LadderAction).

// Failed runs in a row ("attempts") and judged runs ("total"), each against its cap.
struct LadderActionCounters {
    std::shared_ptr<CloudField<int>> attempts, attempts_max, total, total_max;

    // Both counters below their caps: a run may start.
    bool below_caps() const;
    // A judged run: a success clears the failures in a row, a failure adds one; both count.
    void count(bool succeeded) const;
    // Counts a judged run and gives its journal verdict: `action` + " is SUCCEED" or " is FAILED".
    std::string judge(std::string const& action, bool succeeded) const;
    // The journal entities "Attempts" and "Total", each "n of cap".
    std::string text() const;
};

// Whole seconds from now to the deadline, truncated toward zero.
std::chrono::seconds whole_seconds_until(clock::system_time deadline);

enum class DelayStep { LOST, WAITING, OVER };

// One step of the delay before an action: LOST when its signal has gone (the caller disarms);
// otherwise the timer shows the whole seconds left (WAITING), or the ready sentinel once less
// than one whole second is left (OVER).
DelayStep delay_step(bool signal, clock::system_time deadline, CloudField<std::chrono::seconds>& timer);

// One run of a ladder action: while the unit's liquidation-distance state is the action's
// (Action::SIGNAL) in automatic mode, and both counters are below their caps, it waits the delay
// holding the action's flags, acts, waits the delay again for the state to leave, judges the run
// and cleans up. The action supplies the numbers of its states (IDLE, DELAY, PERFORM,
// AWAIT_RESULT, SUCCEEDED, FAILED, FINISH, END, in the order routine() tests them), its journal
// topic and texts (NAME "Kill position", TITLE "Kill Position", DELAY_NAME "killpos"), whether
// the timer counts down while the result is awaited (COUNTDOWN), and the steps of its own:
// set_flags(bool), perform(), await_own() (its states between PERFORM and AWAIT_RESULT),
// finish() and end().
//
// Threads: routine() on the main thread; the dashboard's commands on the Cloud's pipe set fields
// only.
template <class Action>
class LadderAction : public Module {
public:
    using PERCENT = currency::Currency<currency::PERCENT>;

    // One step of the run; a transition lets the later states run in the same call.
    void routine();

    // Clients A, B and C (C's may be null), their symbol states (C's may be null) and the
    // automaton whose tasks the run pauses and recalls.
    adapters::Client* const client_a;
    adapters::Client* const client_b;
    adapters::Client* const client_c;
    std::shared_ptr<SymbolState> symbol_state_a;
    std::shared_ptr<SymbolState> symbol_state_b;
    std::shared_ptr<SymbolState> symbol_state_c;
    std::shared_ptr<OrdersAutomaton> automaton;

    int state = 0;
    // In the past until the procedure sets it.
    clock::system_time deadline;
    uid run_id;

    std::shared_ptr<CloudField<std::chrono::seconds>> timer_field;
    std::shared_ptr<CloudField<int>> attempts_max_field;
    std::shared_ptr<CloudField<int>> total_max_field;
    std::shared_ptr<CloudField<int>> attempts_field;
    std::shared_ptr<CloudField<int>> total_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> delay_field;

    std::shared_ptr<CloudField<OperatingMode>> operating_mode;
    std::shared_ptr<CloudField<LDState>> unit_state;
    // The action's liquidation-distance threshold and the NT texts, for the journal.
    std::shared_ptr<CloudField<PERCENT>> threshold;
    std::shared_ptr<CloudField<std::string>> nt_formula_ab, nt_formula_c;
    EquitySnapshot equities;
    LadderActionCounters runs;

protected:
    LadderAction(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b, adapters::Client* c,
                 std::shared_ptr<SymbolState> state_a, std::shared_ptr<SymbolState> state_b,
                 std::shared_ptr<SymbolState> state_c, std::shared_ptr<OrdersAutomaton> automaton_)
        : Module(std::move(cloud_)),
          client_a(a),
          client_b(b),
          client_c(c),
          symbol_state_a(std::move(state_a)),
          symbol_state_b(std::move(state_b)),
          symbol_state_c(std::move(state_c)),
          automaton(std::move(automaton_)),
          deadline(clock::now() - std::chrono::hours(1)) {}

    void note(std::string const& text) const { journal::message(text, Action::JOURNAL_TOPIC, run_id, ""); }
    static std::string entity(std::string const& name, std::string const& text) {
        return journal::decorate_entity(name, text);
    }

private:
    Action& self() { return static_cast<Action&>(*this); }
    void trigger();
    void lose_signal();
};

template <class Action>
void LadderAction<Action>::routine() {
    auto const signal = [this] { return unit_state->get() == Action::SIGNAL; };
    auto const automatic = [this] { return operating_mode->get() == OperatingMode::AUTOMATIC; };
    if (state == Action::IDLE && signal() && runs.below_caps() && automatic()) trigger();
    if (state == Action::DELAY) {
        switch (delay_step(signal() && automatic(), deadline, *timer_field)) {
            case DelayStep::LOST: lose_signal(); break;
            case DelayStep::OVER: state = Action::PERFORM; break;
            case DelayStep::WAITING: break;
        }
    }
    if (state == Action::PERFORM) self().perform();
    self().await_own();
    if (state == Action::AWAIT_RESULT) {
        if (!signal())
            state = Action::SUCCEEDED;
        else if (auto const left = whole_seconds_until(deadline); left.count() <= 0)
            state = Action::FAILED;
        else if (Action::COUNTDOWN)
            timer_field->set(left);
    }
    if (state == Action::SUCCEEDED || state == Action::FAILED) {
        bool const succeeded = state == Action::SUCCEEDED;
        state = Action::FINISH;
        note(runs.judge(Action::TITLE, succeeded));
    }
    if (state == Action::FINISH) self().finish();
    if (state == Action::END) self().end();
}

template <class Action>
void LadderAction<Action>::trigger() {
    state = Action::DELAY;
    deadline = clock::now() + delay_field->get();
    self().set_flags(true);
    run_id.generate();
    note(std::string(Action::NAME) + " is triggered, awaiting " + Action::DELAY_NAME + " delay " +
         std::to_string(delay_field->get().count()) + " s" + journal::decorate_start());
}

template <class Action>
void LadderAction<Action>::lose_signal() {
    timer_field->set(commons::TIMER_VALUE_DISARMED);
    state = Action::IDLE;
    self().set_flags(false);
    note(std::string(Action::NAME) + " signal is lost" + journal::decorate_finish());
}

}  // namespace brisq::algo::universal

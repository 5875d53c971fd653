/*
 * Runs one correction instance as a small state machine over the integer states the class
 * declares. routine() arms when |NT| exceeds the threshold, both symbol states are idle, attempts
 * and totals are below their maxima and the block is positive; it then counts down the delay and
 * calls execute(). execute() picks side, order kind and client slot, sizes the order and pushes a
 * market OrderTask, whose completion callback moves the run to FAILED or ORDER_FINISHED. routine()
 * then waits for NT to change and classifies the run, and judge() updates the counters and returns
 * to IDLE. run() must bind the sibling fields before routine() is called.
 */
#include "algo/universal/correction.hpp"

#include <cmath>
#include <optional>

#include "adapters/client.hpp"
#include "algo/order_sizing.hpp"
#include "algo/order_task.hpp"
#include "algo/universal/necessary_transaction.hpp"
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
using std::chrono::seconds;

namespace {

// Thin wrappers over the journal's decorators that build the styled pieces of each note.
std::string entity(std::string const& name, std::string const& text) { return journal::decorate_entity(name, text); }
std::string title(std::string const& text) { return journal::decorate_title(text); }
std::string value(std::string const& text) { return journal::decorate_value(text); }
std::string symbol(std::string const& text) { return journal::decorate_symbol(text); }

// Formats a currency field's current value for the journal via as_string(true).
template <class T>
std::string amount(std::shared_ptr<CloudField<T>> const& field) {
    return field->get().as_string(true);
}

// A command of one instance: applied only when its symbol names the instance, in the field's range.
template <class Ev, class T, class Apply>
Setter<T> own(std::string const& id, Apply apply) {
    // The setter is keyed by the event's message type and the instance id. The lambda holds its
    // own copy of apply, parses the record and hands apply the value passed through checked<T>.
    return {Ev::MT, id, [apply](CloudField<T>& field, m::record_ptr const& r) {
                Ev const ev(r);
                apply(field, checked<T>(ev.value));
            }};
}

template <class Ev, class T>
Broadcast<T> announced(std::string const& id) {
    // The published form is chosen at compile time from T. Seconds go out as their int count, so
    // 90 s publishes 90, and an int goes out unchanged.
    return Broadcast<T>([id](CloudField<T>* f) {
        if constexpr (std::is_same_v<T, seconds>)
            publish(Ev(id, static_cast<int>(f->get().count())));
        else if constexpr (std::is_same_v<T, int>)
            publish(Ev(id, f->get()));
        else  // whole USD, halves away from zero
            publish(Ev(id, static_cast<std::int32_t>(f->get())));
    });
}

}  // namespace

// A null second client makes the first serve both slots, so later code can dereference second
// without a check.
Correction::Correction(std::shared_ptr<Cloud> cloud_, std::string const& id_, adapters::Client* first_,
                       adapters::Client* second_, std::shared_ptr<SymbolState> first_state_,
                       std::shared_ptr<SymbolState> second_state_, std::shared_ptr<OrdersAutomaton> automaton_)
    : Module(std::move(cloud_)),
      id(id_),
      automaton(std::move(automaton_)),
      first_state(std::move(first_state_)),
      second_state(std::move(second_state_)),
      deadline(clock::steady_now()),
      first(first_),
      second(second_ ? second_ : first_) {
    // Keys are prefix plus instance id: for example, FIELD_BLOCK_SIZE + "AB" is
    // "correction:block:AB", so the two instances keep separate stored values.
    block_field = declare<USD>(
        FIELD_BLOCK_SIZE + id,
        {.initial = 0.0,
         .persistent = true,
         .broadcast = announced<m::ev_broadcast_correction_block, USD>(id),
         .set = own<m::ev_set_correction_block, USD>(id, [](CloudField<USD>& f, USD const& v) {
             f.set(v);
         })});
    delay_field = declare<seconds>(
        FIELD_DELAY + id,
        {.initial = seconds(0),
         .persistent = true,
         .broadcast = announced<m::ev_broadcast_correction_delay, seconds>(id),
         .set = own<m::ev_set_correction_delay, seconds>(id, [this](CloudField<seconds>& f, seconds v) {
             f.set(v);
             // Also when unchanged, and in every state: an armed countdown restarts from now.
             deadline.store(clock::steady_now() + f.get());
         })});
    // The timer is neither persistent nor settable. Only this module writes it, with the countdown
    // in seconds or the disarmed and executing markers.
    timer_field = declare<seconds>(FIELD_TIMER + id, {.initial = commons::TIMER_VALUE_DISARMED,
                                                      .broadcast = announced<m::ev_broadcast_correction_timer, seconds>(id)});
    // Every counter is a persistent int starting at 0. The setter defaults to none, which leaves
    // the four progress counters without a dashboard command.
    auto const counter = [this](std::string const& key, Broadcast<int> broadcast, Setter<int> set = {}) {
        return declare<int>(key + id,
                            {.initial = 0, .persistent = true, .broadcast = std::move(broadcast), .set = std::move(set)});
    };
    auto const whole = [](CloudField<int>& f, int v) { f.set(v); };
    // With both maxima left at their initial 0, counts_left in routine() is false and the instance
    // never arms.
    attempts_max_field = counter(FIELD_ATTEMPTS_MAX, announced<m::ev_broadcast_correction_attempts_max, int>(id),
                                 own<m::ev_set_correction_attempts_max, int>(id, whole));
    total_max_field = counter(FIELD_TOTAL_MAX, announced<m::ev_broadcast_correction_total_max, int>(id),
                              own<m::ev_set_correction_total_max, int>(id, whole));
    attempts_field = counter(FIELD_ATTEMPTS, announced<m::ev_broadcast_correction_retry_attempts, int>(id));
    total_field = counter(FIELD_TOTAL, announced<m::ev_broadcast_correction_total_attempts, int>(id));
    succeed_field = counter(FIELD_SUCCEED, announced<m::ev_broadcast_correction_succeed_attempts, int>(id));
    failed_field = counter(FIELD_FAILED, announced<m::ev_broadcast_correction_failed_attempts, int>(id));

    // For instance C both letters are the same, so one CV key is listed twice. Every instance
    // needs the positions of A and B for its notes and for the USD choice in execute().
    needs({Positions::FIELD_CV + letter_of(first), Positions::FIELD_CV + letter_of(second),
           NecessaryTransaction::FIELD_NT_FORMULA + id});
    needs(EquitySnapshot::keys());
    needs({Positions::FIELD_POSITION + "A", Positions::FIELD_POSITION + "B", Positions::FIELD_POSITION_USD + "A",
           Positions::FIELD_POSITION_USD + "B"});
}

// A null client gives an empty letter instead of being dereferenced.
std::string Correction::letter_of(adapters::Client const* client) const {
    return client ? LetterHelper::code_to_str(client->letter.load()) : "";
}

void Correction::run(std::shared_ptr<CloudField<OperatingMode>> mode, std::shared_ptr<CloudField<USD>> nt_,
                     std::shared_ptr<CloudField<USD>> hedge, std::shared_ptr<CloudField<USD>> threshold,
                     std::shared_ptr<CloudField<LDState>> ld_1, std::shared_ptr<CloudField<LDState>> ld_2,
                     std::shared_ptr<CloudField<PTS>> aps_1, std::shared_ptr<CloudField<PTS>> aps_2,
                     std::shared_ptr<CloudField<USD>> eq_1, std::shared_ptr<CloudField<USD>> eq_2) {
    console::log("Module started: Correction " + id);
    operating_mode = std::move(mode);
    nt = std::move(nt_);
    hedge_amount = std::move(hedge);
    nt_threshold = std::move(threshold);
    first_ld_state = std::move(ld_1);
    // An empty second LD state, aPTS or EQ BEST shares the first one's, so execute() can compare
    // both slots without null checks.
    second_ld_state = ld_2 ? std::move(ld_2) : first_ld_state;
    first_ld_aps = std::move(aps_1);
    second_ld_aps = aps_2 ? std::move(aps_2) : first_ld_aps;
    first_eq_best = std::move(eq_1);
    second_eq_best = eq_2 ? std::move(eq_2) : first_eq_best;

    auto& c = *cloud;
    first_cv = c.get_field<USD>(Positions::FIELD_CV + letter_of(first));
    second_cv = c.get_field<USD>(Positions::FIELD_CV + letter_of(second));
    nt_formula = c.get_field<std::string>(NecessaryTransaction::FIELD_NT_FORMULA + id);
    equities = EquitySnapshot::lookup(c);
    position_a = c.get_field<CONT>(Positions::FIELD_POSITION + "A");
    position_b = c.get_field<CONT>(Positions::FIELD_POSITION + "B");
    position_usd_a = c.get_field<USD>(Positions::FIELD_POSITION_USD + "A");
    position_usd_b = c.get_field<USD>(Positions::FIELD_POSITION_USD + "B");

    // Resets only the four progress counters of the instance named in the event; the maxima and
    // the run state stay as they are.
    on(m::ev_reset_correction_counters::MT, [this](m::record_ptr const& r) {
        if (m::ev_reset_correction_counters(r).value != id) return;
        attempts_field->set(0);
        total_field->set(0);
        succeed_field->set(0);
        failed_field->set(0);
    });
}

// Every note carries the current run_id, so the lines of one run share it.
void Correction::note(std::string const& text) const { journal::message(text, JOURNAL_TOPIC, run_id, ""); }

// A cancelled run returns to IDLE without touching any counter, unlike judge().
void Correction::cancel(std::string const& text) {
    timer_field->set(commons::TIMER_VALUE_DISARMED);
    state = IDLE;
    note(text);
}

// A NaN NT gives NaN here, which makes every comparison with the threshold false.
double Correction::abs_nt() const { return std::fabs(nt->get().value()); }

// duration_cast truncates toward zero: 2.7 s left gives 2 and -0.4 s gives 0, so execution fires
// once less than a whole second remains.
std::int64_t Correction::whole_seconds_left() const {
    return std::chrono::duration_cast<seconds>(deadline.load() - clock::steady_now()).count();
}

void Correction::routine() {
    // Manual mode cancels an armed run and disarms the timer on every pass. The early return also
    // freezes a placed or finished run until the mode changes.
    if (operating_mode->get() == OperatingMode::MANUAL) {
        if (state == ARMED) {
            state = IDLE;
            note("Procedure cancelled because " + title("Operating mode") + " is now " + value("Manual"));
        }
        timer_field->set(commons::TIMER_VALUE_DISARMED);
        return;
    }
    double const threshold = nt_threshold->get().value();
    // Example: a total of 3 of 5 but attempts of 2 of 2 leaves no count, so no run arms.
    bool const counts_left =
        total_field->get() < total_max_field->get() && attempts_field->get() < attempts_max_field->get();
    if (state == IDLE && abs_nt() > threshold && (!first_state || first_state->is_idle()) &&
        (!second_state || second_state->is_idle()) && counts_left && block_field->get() > 0.0) {
        // Each arming gets a fresh run id, which groups the journal lines of this run.
        run_id = uid();
        deadline.store(clock::steady_now() + delay_field->get());
        // Right after arming, the timer shows the delay's whole seconds left.
        timer_field->set(seconds(whole_seconds_left()));
        state = ARMED;
        note("Correction automaton armed, awaiting signal delay (" +
             value(std::to_string(delay_field->get().count()) + " SEC") + ") ");
    }
    // These checks run in order on each armed pass, and the first that holds names the cancel
    // reason.
    if (state == ARMED) {
        auto const busy = [](std::string const& letter) {
            return "Procedure cancelled, because " + title("INSTRUMENT " + letter + " STATE") + " is not " + value("IDLE");
        };
        // A NaN NT cancels nothing here.
        if (threshold >= abs_nt())
            cancel("Procedure cancelled, because " + title("NT Flag") + " is now " + value("orange"));
        else if (first_state && first_state->is_not_idle())
            cancel(busy(letter_of(first)));
        else if (second_state && second_state->is_not_idle())
            cancel(busy(letter_of(second)));
        else if (!counts_left)
            cancel("Procedure cancelled, because " + title("NO ATTEMPTS LEFT"));
    }
    auto const remaining = whole_seconds_left();
    // Negative remainders show as 0 on the timer.
    if (state == ARMED) timer_field->set(seconds(remaining > 0 ? remaining : 0));
    if (state == ARMED && remaining <= 0) {
        // The return leaves the outcome of execute() for later passes, even when execute() already
        // set FAILED.
        execute();
        return;
    }
    // A NaN NT says nothing about the order yet: the run waits for a number.
    if (state == ORDER_FINISHED && !nt->get().isNaN() && !(nt->get() == nt_at_execution))
        state = threshold >= abs_nt() ? SUCCEED : FAILED;
    // A SUCCEED or FAILED state is closed here, whether routine(), execute() or the task callback
    // set it.
    if (state == SUCCEED) judge(true);
    if (state == FAILED) judge(false);
}

void Correction::judge(bool succeeded) {
    // Clears the correction flags set when the order was placed. Runs that fail in execute()
    // before placing also pass through here.
    timer_field->set(commons::TIMER_VALUE_DISARMED);
    if (first_state) first_state->clear_correction();
    if (second_state) second_state->clear_correction();
    total_field->set(total_field->get() + 1);
    if (succeeded) {
        succeed_field->set(succeed_field->get() + 1);
        // attempts counts consecutive failures: a success resets it to 0. So attempts_max limits
        // failures in a row, while total_max limits all runs.
        attempts_field->set(0);
    } else {
        failed_field->set(failed_field->get() + 1);
        attempts_field->set(attempts_field->get() + 1);
    }
    note("Operation " + value(succeeded ? "SUCCEED" : "FAILED"));
    state = IDLE;
    note(entity("NT " + id, nt_formula->get()));
    note(entity("Position A", amount(position_a)) + entity("Position B", amount(position_b)) +
         entity("Attempts", std::to_string(attempts_field->get())) +
         entity("Total", std::to_string(total_field->get())));
}

void Correction::execute() {
    // The executing marker replaces the countdown until judge(), an uncounted exit below or manual
    // mode disarms it.
    timer_field->set(commons::TIMER_VALUE_EXECUTING);
    journal::alarm(id == "AB" ? 6 : 7, "Performing " + id + " correction" + entity("NT " + id, nt_formula->get()),
                   JOURNAL_TOPIC, run_id, "");
    note(entity("Position A", amount(position_a)) + entity("Position B", amount(position_b)));
    note(equities.best());
    note(equities.mark());
    note(entity("Max Block", amount(block_field)) + entity("Attempts", std::to_string(attempts_field->get())) +
         entity("Total", std::to_string(total_field->get())));

    // NT is read afresh here and kept for the change test in routine(). Its sign gives the side:
    // NT above 0 buys.
    nt_at_execution = nt->get().value();
    double const size = std::fabs(nt_at_execution);
    note(title("Operation size") + " is " + value(commons::to_string_with_precision(size, 6)));
    bool const buy = nt_at_execution > 0.0;
    note(title("Operation side") + " is " + value(buy ? "buy" : "sell"));

    // One client's position is read once, so that "C" sees one value in both slots.
    CONT const p1 = first->position.get();
    CONT const p2 = second == first ? p1 : second->position.get();
    auto const nt_now = nt->get();
    // The order increases exposure when both positions are flat or on the side NT moves toward.
    // Example: NT +300 with p1 0 and p2 5 is corr_inc; any other mix is corr, sent reduce-only.
    bool const increases = (nt_now < 0.0 && p1 <= 0.0 && p2 <= 0.0) || (nt_now > 0.0 && p1 >= 0.0 && p2 >= 0.0);
    std::string const kind = increases ? "corr_inc" : "corr";
    note("We need to perform a " + title(kind) + " operation");

    // The chosen slot: the first or the second client, none when no row holds.
    std::optional<bool> on_first;
    auto const sides = [](std::string const& a, std::string const& b, std::string const& letter) {
        return title("Position A") + " is in " + value(a) + " and " + title("Position B") + " is in " + value(b) +
               " so performing correction on " + symbol(letter);
    };
    auto const chosen_letter = [&] { return letter_of(*on_first ? first : second); };
    auto const by_usd = [&] {
        return title("Position A") + " is " + value(amount(position_usd_a)) + " and " + title("Position B") +
               " is in " + value(amount(position_usd_b)) + " so performing correction on " + symbol(chosen_letter());
    };
    auto const by_ld = [&](std::string const& ending) {
        return title("Instrument A") + " is in " + value(LDState_helper::code_to_str(first_ld_state->get())) + " and " +
               title("Position B") + " is in " + value(LDState_helper::code_to_str(second_ld_state->get())) + ending;
    };
    // With opposite signs, the slot whose position the order reduces is traded. Example: a buy
    // with p1 -10 and p2 4 chooses the first.
    if (buy && p1 < 0.0 && p2 >= 0.0) {
        on_first = true;
        note(sides("short", "long", "A"));
    } else if (buy && p2 < 0.0 && p1 >= 0.0) {
        on_first = false;
        note(sides("long", "short", "B"));
    } else if (!buy && p1 > 0.0 && p2 <= 0.0) {
        on_first = true;
        note(sides("long", "short", "A"));
    } else if (!buy && p2 > 0.0 && p1 <= 0.0) {
        on_first = false;
        note(sides("short", "long", "B"));
    } else if (buy && p1 < 0.0 && p2 < 0.0) {
        // With both positions on the reducing side, the USD positions decide, and ties choose the
        // first slot.
        on_first = position_usd_a->get() <= position_usd_b->get();
        note(by_usd());
    } else if (!buy && p1 > 0.0 && p2 > 0.0) {
        on_first = position_usd_a->get() >= position_usd_b->get();
        note(by_usd());
    } else if ((buy && p1 >= 0.0 && p2 >= 0.0) || (!buy && p1 <= 0.0 && p2 <= 0.0)) {
        bool const open_1 = first_ld_state->get() == ld_state::OPEN_ALLOW;
        bool const open_2 = second_ld_state->get() == ld_state::OPEN_ALLOW;
        if (!open_1 && !open_2) {
            note(by_ld(" so we can't perform correction now"));
            note("Can't perform correction operation because " + title("LD State") + " on both instruments is " +
                 value("NOT OPEN ALLOW"));
            // When neither instrument allows opening, the run is counted as a failure.
            state = FAILED;
            return;
        }
        if (open_1 != open_2) {
            on_first = open_1;
            note(by_ld(" so performing correction on " + symbol(chosen_letter())));
        } else {
            PTS const aps_1 = first_ld_aps->get();
            PTS const aps_2 = second_ld_aps->get();
            if (aps_1 > aps_2 || aps_2 > aps_1) {
                on_first = aps_1 > aps_2;
                note(title("A LD aPTS") + " is " + value(aps_1.as_string(true)) + " and " + title("B LD aPTS") +
                     " is " + value(aps_2.as_string(true)) + " so performing correction on " + symbol(chosen_letter()));
            } else {
                USD const eq_1 = first_eq_best->get();
                USD const eq_2 = second_eq_best->get();
                on_first = eq_1 >= eq_2;
                note(title("EQ BEST A") + " is " + value(eq_1.as_string(true)) + " and " + title("EQ BEST B") +
                     " is " + value(eq_2.as_string(true)) + " so performing correction on " + symbol(chosen_letter()));
            }
        }
    }
    // Reached only when no row's comparisons hold. Unlike the LD refusal above, the run goes back
    // to IDLE without being counted.
    if (!on_first) {
        note("Have no idea what operation should be performed");
        state = IDLE;
        timer_field->set(commons::TIMER_VALUE_DISARMED);
        return;
    }
    // The block can be set to 0 during the delay; such a run also goes back to IDLE uncounted,
    // while a zero or invalid size below counts as FAILED.
    if (block_field->get().isZero()) {
        note("Can't perform correction operation because " + title("Block size") + " is " + value("0 USD"));
        timer_field->set(commons::TIMER_VALUE_DISARMED);
        state = IDLE;
        return;
    }

    adapters::Client* const client = *on_first ? first : second;
    double const block = block_field->get().value();
    // The order's USD worth is |NT| capped by the block: NT 1200 with block 500 trades 500, and NT
    // 300 trades 300.
    double const worth = size > block ? block : size;
    // The worth is converted into contracts with the chosen slot's contract value and the client's
    // lot size, rounding to nearest.
    CONT const sized = contracts_in_lots(worth, (*on_first ? first_cv : second_cv)->get().value(),
                                         client->lot_size.get(), LotRounding::NEAREST);
    std::string const refused =
        symbol("CORRECTION " + id) + ": Can't perform correction operation because " + title("Operation value");
    // Zero contracts count as a failed run.
    if (sized.value() == 0.0) {
        note(refused + " is ZERO");
        state = FAILED;
        return;
    }
    // A contract value or lot of 0 or not available, or a negative block set during the delay:
    // no task is pushed with an amount the automaton could not trade.
    if (!OrderTask::valid_amount(sized)) {
        note(refused + " is " + value(sized.isValidNumber() ? sized.as_string(true) : "NOT A NUMBER"));
        state = FAILED;
        return;
    }

    note("Placing correction order task");
    // PLACED blocks both re-arming and judging until the callback moves the state. The symbol
    // states stay flagged until judge().
    state = PLACED;
    if (first_state) first_state->set_correction();
    if (second_state) second_state->set_correction();
    OrderTask task;
    task.letter = client->letter.load();
    task.side = buy ? OrderSide::BUY : OrderSide::SELL;
    task.amount = sized.abs();
    task.order_type = OrderType::MARKET;
    task.origin = ORDER_ORIGIN;
    task.portions = 1;
    // Only corr orders are reduce-only; corr_inc may open or grow a position.
    task.reduce_only = kind == "corr";
    // A failed task is judged FAILED on the next pass. Any other result waits in ORDER_FINISHED
    // for NT to change.
    task.on_complete = while_alive([this](std::shared_ptr<OrderTask> const& done) {
        state = done->result == OrderTaskResult::FAILED ? FAILED : ORDER_FINISHED;
    });
    automaton->push_order_task(task);
}

}  // namespace brisq::algo::universal

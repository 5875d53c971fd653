/*
 * Runs the forced-vertical procedure as a four-state machine that routine() steps once per call.
 * arm() starts a run in AUTOMATIC mode while the unit's LD state is FORCED_VERTICAL and both
 * symbols are idle. wait() counts the delay down on the timer field and gives up if any of those
 * conditions lapses. place() sizes the two reduce-only legs from the max-block setting and pushes
 * them to the orders automaton. The legs' completion callbacks record each outcome, and
 * finish_if_over() closes the run once both have reported. Every journal line of a run carries its
 * run_id.
 */
#include "algo/universal/forced_vertical.hpp"

#include <cmath>

#include "adapters/client.hpp"
#include "algo/order_sizing.hpp"
#include "algo/order_task.hpp"
#include "algo/universal/ladder_action.hpp"
#include "algo/universal/liquidation_distance.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "algo/universal/necessary_transaction.hpp"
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

namespace {
// Its second events carry an int.
template <class Ev>
Broadcast<std::chrono::seconds> as_int_seconds() {
    // The cast narrows the duration's count to int, so the published value is a whole number of
    // seconds.
    return [](CloudField<std::chrono::seconds>* f) { publish(Ev(static_cast<int>(f->get().count()))); };
}

std::string entity(std::string const& name, std::string const& text) { return journal::decorate_entity(name, text); }

// The per-letter keys of A and B; the NT formula is the pair's.
std::vector<std::string> const letters{"A", "B"};
}  // namespace

// deadline starts at construction time, but arm() overwrites it before wait() ever reads it.
ForcedVertical::ForcedVertical(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b,
                               std::shared_ptr<SymbolState> state_a, std::shared_ptr<SymbolState> state_b,
                               std::shared_ptr<OrdersAutomaton> automaton_)
    : Module(std::move(cloud_)),
      client_a(a),
      client_b(b),
      symbol_state_a(std::move(state_a)),
      symbol_state_b(std::move(state_b)),
      automaton(std::move(automaton_)),
      deadline(clock::now()),
      placed_at(clock::now()) {
    using std::chrono::seconds;
    // Persistent, so the delay survives a restart. A value set while a countdown runs moves the
    // end point: with 30 s left, setting 5 s makes the countdown end 5 s after the command, so the
    // next wait() sees it.
    delay_field = declare<seconds>(
        FIELD_FV_DELAY, {.initial = seconds(0),
                         .persistent = true,
                         .broadcast = as_int_seconds<m::ev_broadcast_ld_fv_delay>(),
                         .set = {m::ev_set_ld_fv_delay::MT, [this](CloudField<seconds>& field, m::record_ptr const& r) {
                                     field.set(seconds(m::ev_set_ld_fv_delay(r).value));
                                     // A running delay restarts from the new value.
                                     if (state.load() == STATE_DELAY) deadline.store(clock::now() + field.get());
                                 }}});
    // Not persistent; it carries either the remaining seconds or one of the commons TIMER_VALUE_*
    // markers (DISARMED, READY, EXECUTING).
    timer_field = declare<seconds>(FIELD_FV_TIMER,
                                   {.initial = commons::TIMER_VALUE_DISARMED, .broadcast = as_int_seconds<m::ev_broadcast_ld_fv_timer>()});
    // The USD value that each leg closes. The same block is used for both legs.
    max_block_field = declare<USD>(FIELD_FV_MAX_BLOCK, {.initial = 0.0,
                                                        .persistent = true,
                                                        .broadcast = as<m::ev_broadcast_ld_max_block>,
                                                        .set = from<m::ev_set_ld_max_block>});

    // Every key that run() looks up: the pair-wide ones first, then CV, LD and LD APS of each
    // letter (for example FIELD_CV + "A"), then the equity snapshot's keys.
    std::vector<std::string> keys{OperatingModeSwitch::FIELD_OPERATING_MODE, LiquidationDistanceState::FIELD_STATE,
                                  TradeMode::FIELD_TRADE_MODE, TradeMode::FIELD_ORDER_TYPE_A,
                                  TradeMode::FIELD_ORDER_TYPE_B, NecessaryTransaction::FIELD_NT_FORMULA + "AB"};
    for (auto const& l : letters)
        for (auto const* k : {&Positions::FIELD_CV, &LiquidationDistance::FIELD_LD, &LiquidationDistance::FIELD_LD_APS})
            keys.push_back(*k + l);
    for (auto const& k : EquitySnapshot::keys()) keys.push_back(k);
    needs(std::move(keys));
}

// Must come before routine(), since routine() and place() dereference every field pointer set
// here.
void ForcedVertical::run() {
    console::log("Module started: Forced Vertical");
    using PTS = currency::Currency<currency::PTS>;
    operating_mode = cloud->get_field<OperatingMode>(OperatingModeSwitch::FIELD_OPERATING_MODE);
    unit_state = cloud->get_field<LDState>(LiquidationDistanceState::FIELD_STATE);
    trade_mode = cloud->get_field<brisq::TradeMode>(TradeMode::FIELD_TRADE_MODE);
    order_type_a = cloud->get_field<OrderType>(TradeMode::FIELD_ORDER_TYPE_A);
    order_type_b = cloud->get_field<OrderType>(TradeMode::FIELD_ORDER_TYPE_B);
    contract_value_a = cloud->get_field<USD>(Positions::FIELD_CV + "A");
    contract_value_b = cloud->get_field<USD>(Positions::FIELD_CV + "B");
    ld_value_a = cloud->get_field<double>(LiquidationDistance::FIELD_LD + "A");
    ld_value_b = cloud->get_field<double>(LiquidationDistance::FIELD_LD + "B");
    ld_aps_a = cloud->get_field<PTS>(LiquidationDistance::FIELD_LD_APS + "A");
    ld_aps_b = cloud->get_field<PTS>(LiquidationDistance::FIELD_LD_APS + "B");
    nt_formula_ab = cloud->get_field<std::string>(NecessaryTransaction::FIELD_NT_FORMULA + "AB");
    equities = EquitySnapshot::lookup(*cloud);
}

ForcedVertical::CONT ForcedVertical::leg_amount(USD const& block, USD const& contract_value, double lot_size) {
    return contracts_in_lots(block.value(), contract_value.value(), lot_size, LotRounding::NEAREST);
}

// Tags the line with the current run_id, which arm() regenerates for each run.
void ForcedVertical::note(std::string const& text) const { journal::message(text, JOURNAL_TOPIC, run_id, ""); }

// Journaled when the legs are placed and again when the run is reported executed, so the LD
// figures before and after can be compared.
std::string ForcedVertical::ld_snapshot() const {
    return entity("A LD Raw", std::to_string(ld_value_a->get())) + entity("A LD APS", ld_aps_a->get().as_string(true)) +
           entity("B LD Raw", std::to_string(ld_value_b->get())) + entity("B LD APS", ld_aps_b->get().as_string(true));
}

// The four checks are not chained with else. A step that advances the state lets the next step run
// in the same call, so with a delay of 0, arm(), wait() and place() can all happen in one
// routine().
void ForcedVertical::routine() {
    // Any mode other than MANUAL lets a run already under way carry on. Only AUTOMATIC lets arm()
    // start a new one.
    if (operating_mode->get() == OperatingMode::MANUAL) {
        // Legs already pushed run on in the automaton; their callbacks still free the symbols.
        if (state.load() != STATE_WAITING) {
            timer_field->set(commons::TIMER_VALUE_DISARMED);
            state = STATE_WAITING;
        }
        return;
    }
    if (state.load() == STATE_WAITING) arm();
    if (state.load() == STATE_DELAY) wait();
    if (state.load() == STATE_PLACING) place();
    if (state.load() == STATE_RUNNING) finish_if_over();
}

// All four conditions must hold together. Otherwise the state stays STATE_WAITING and the check
// repeats on the next routine().
void ForcedVertical::arm() {
    if (operating_mode->get() != OperatingMode::AUTOMATIC || unit_state->get() != ld_state::FORCED_VERTICAL ||
        !symbol_state_a->is_idle() || !symbol_state_b->is_idle())
        return;
    run_id.generate();
    auto const delay = delay_field->get();
    deadline = clock::now() + delay;
    // The timer shows the full delay until wait() starts counting it down.
    timer_field->set(delay);
    note("Forced vertical " + journal::decorate_title(run_id.as_string()) + " conditions met" +
         journal::decorate_start());
    state = STATE_DELAY;
}

// Reached only from STATE_DELAY or STATE_PLACING, before any symbol is marked, so no symbol state
// needs undoing.
void ForcedVertical::cancel(std::string const& reason) {
    note("Forced vertical " + journal::decorate_title(run_id.as_string()) + " is " +
         journal::decorate_negative("CANCELLED") + " because " + reason);
    timer_field->set(commons::TIMER_VALUE_DISARMED);
    state = STATE_WAITING;
}

// Re-checks arm()'s conditions except the operating mode, which routine() handles only for MANUAL.
void ForcedVertical::wait() {
    auto const no_longer = [](std::string const& what) { return " is no longer in " + journal::decorate_value(what); };
    if (unit_state->get() != ld_state::FORCED_VERTICAL)
        return cancel(journal::decorate_title("LD STATE AB") + no_longer("FORCED VERTICAL"));
    if (!symbol_state_a->is_idle()) return cancel("symbol " + journal::decorate_symbol("A") + no_longer("IDLE"));
    if (!symbol_state_b->is_idle()) return cancel("symbol " + journal::decorate_symbol("B") + no_longer("IDLE"));
    // While whole seconds remain, the timer shows them. At 0 or less the timer reads READY, and
    // place() follows in the same routine() call.
    auto const left = whole_seconds_until(deadline.load());
    if (left.count() > 0) {
        timer_field->set(left);
        return;
    }
    timer_field->set(commons::TIMER_VALUE_READY);
    state = STATE_PLACING;
}

void ForcedVertical::place() {
    // The timer stays EXECUTING until finish_if_over() or cancel() disarms it.
    timer_field->set(commons::TIMER_VALUE_EXECUTING);
    OrderTask sell;
    sell.side = OrderSide::SELL;
    OrderTask buy;
    buy.side = OrderSide::BUY;
    for (auto* t : {&sell, &buy}) {
        t->origin = ORDER_ORIGIN;
        t->routine_id = run_id;
        // reduce_only lets each leg only shrink its position, never open or flip one.
        t->reduce_only = true;
    }

    // Read once. The same values pick the long leg and become the start positions that
    // finish_if_over() compares against.
    CONT const position_a = client_a->position.get();
    CONT const position_b = client_b->position.get();
    struct leg_source {
        adapters::Client* client;
        std::shared_ptr<CloudField<OrderType>> order_type;
        std::shared_ptr<CloudField<USD>> contract_value;
    };
    leg_source const a{client_a, order_type_a, contract_value_a};
    leg_source const b{client_b, order_type_b, contract_value_b};
    leg_source const *long_leg = nullptr, *short_leg = nullptr;
    // The sides must be opposite. With A at +3 and B at -3, A is the long leg and gets the sell,
    // and B gets the buy. A position of 0 on either symbol, or the same sign on both, cancels the
    // run.
    if (position_a > 0.0 && position_b < 0.0) {
        long_leg = &a;
        short_leg = &b;
    } else if (position_a < 0.0 && position_b > 0.0) {
        long_leg = &b;
        short_leg = &a;
    } else {
        return cancel("both symbols' position is on the same side or one of the instrument's position is zero");
    }
    // One USD block for both legs. Differing contract values or lot sizes therefore give differing
    // contract counts per leg.
    USD const block = max_block_field->get();
    auto const fill = [&block](OrderTask& t, leg_source const& from) {
        t.letter = from.client->letter.load();
        t.order_type = from.order_type->get();
        t.amount = leg_amount(block, from.contract_value->get(), from.client->lot_size.get());
    };
    fill(sell, *long_leg);
    fill(buy, *short_leg);
    // Both legs or none: one leg alone would unhedge the pair. A zero contract value or lot, or a
    // negative block, sizes no order the exchange could take.
    for (auto const* t : {&sell, &buy})
        if (!OrderTask::valid_amount(t->amount))
            return cancel("the order volume " +
                          entity("Volume " + LetterHelper::code_to_str(t->letter), t->amount.as_string(true)) +
                          " is not a valid amount");

    // Marked only after both amounts have passed the check. on_leg_done() clears each mark as its
    // leg completes.
    symbol_state_a->set_forced_vertical();
    symbol_state_b->set_forced_vertical();
    // Reset before the tasks are pushed, because the callbacks set these flags.
    leg_a_done = leg_b_done = leg_a_succeeded = leg_b_succeeded = false;
    // Compared for exact equality with the adapter's position in finish_if_over().
    start_position_a = position_a;
    start_position_b = position_b;

    journal::alarm(ALARM, "Performing forced vertical" + journal::decorate_start(), JOURNAL_TOPIC, run_id, "");
    note(entity("NT AB", nt_formula_ab->get()));
    note(entity("Position A", position_a.as_string(true)) + entity("Position B", position_b.as_string(true)));
    note(equities.best());
    note(equities.mark());
    note(entity("Block Size", "FIXED") + entity("Max Block Size", block.as_string(true)) +
         entity("Trading Mode", TradeModeHelper::to_string(trade_mode->get())));
    note(entity("Short " + LetterHelper::code_to_str(sell.letter), sell.amount.as_string(true)) +
         entity("Long " + LetterHelper::code_to_str(buy.letter), buy.amount.as_string(true)));
    note(ld_snapshot());

    // The bool only picks the journal wording. Which symbol is cleared is decided by the task's
    // letter.
    sell.on_complete = while_alive([this](std::shared_ptr<OrderTask> const& t) { on_leg_done(t, true); });
    buy.on_complete = while_alive([this](std::shared_ptr<OrderTask> const& t) { on_leg_done(t, false); });
    automaton->push_order_task(sell);
    automaton->push_order_task(buy);
    // From here on, only finish_if_over() or MANUAL mode in routine() returns the state to
    // STATE_WAITING.
    state = STATE_RUNNING;
}

// The task is matched to a symbol by its letter. A letter that matches neither client changes no
// flag but is still journaled.
void ForcedVertical::on_leg_done(std::shared_ptr<OrderTask> const& task, bool sell) {
    bool const succeeded = task->is_succeed();
    if (task->letter == client_a->letter.load()) {
        symbol_state_a->clear_forced_vertical();
        leg_a_done = true;
        leg_a_succeeded = succeeded;
    } else if (task->letter == client_b->letter.load()) {
        symbol_state_b->clear_forced_vertical();
        leg_b_done = true;
        leg_b_succeeded = succeeded;
    }
    note(std::string(sell ? "Sell" : "Buy") + " order for forced vertical " +
         journal::decorate_title(run_id.as_string()) + " is " +
         (succeeded ? journal::decorate_positive("DONE") : journal::decorate_negative("FAILED")));
}

// A failed leg counts as over without any position check.
void ForcedVertical::finish_if_over() {
    if (!leg_a_done || !leg_b_done) return;
    // A leg that traded is reported once the adapter's position shows it.
    if (leg_a_succeeded && start_position_a == client_a->position.get()) return;
    if (leg_b_succeeded && start_position_b == client_b->position.get()) return;
    note(ld_snapshot());
    note("Forced vertical " + journal::decorate_title(run_id.as_string()) + " is " +
         journal::decorate_positive("EXECUTED") + journal::decorate_finish());
    // Back to STATE_WAITING, so a new run can arm once the LD state and idle symbols allow it.
    timer_field->set(commons::TIMER_VALUE_DISARMED);
    state = STATE_WAITING;
}

}  // namespace brisq::algo::universal

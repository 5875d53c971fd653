/*
 * Runs one vertical at a time, as a pair of opposite order tasks on clients A and B, through a
 * state machine that routine() advances on each cycle. The stored trade signal arms it. An
 * optional delay confirms the signal, and execute() then sizes and pushes the legs to the orders
 * automaton. Completion callbacks mark each leg done, and wait_for_legs() sorts the outcome for
 * the journal and statistics before resetVerticalsAutomaton() returns to idle. A switch to
 * volatile mode re-places whatever is left. In in-line timing, leg B waits for leg A's fill, and
 * an interrupt can recall leg A early. run() must come before routine(), because it fetches the
 * fields the cycle reads.
 */
#include "algo/universal/verticals.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "adapters/client.hpp"
#include "algo/universal/account.hpp"
#include "algo/universal/barriers.hpp"
#include "algo/universal/deltas.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/operating_mode_switch.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/symbol_state.hpp"
#include "algo/universal/trade_mode.hpp"
#include "algo/universal/usd_rate.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "statistics/statistics.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

namespace {

using Direction = TradeVerticalSignalDirection;
using Way = TradeVerticalWay;

// The constructor's first interrupt deadline; interrupt_deadline_step() only checks it while a
// vertical is active.
constexpr auto ONE_YEAR = std::chrono::seconds(31'556'952);
// Stands for never.
constexpr auto TEN_YEARS = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::years(10));
// After leg A's order is accepted, the interrupt engages once this window passes, unless a later
// update for that order moves the deadline.
constexpr auto ACCEPTANCE_GRACE = std::chrono::milliseconds(50);

std::string E(std::string const& name, std::string const& text) { return journal::decorate_entity(name, text); }
std::string num(double v) { return commons::to_string_with_precision(v, 6); }
std::string flag(bool v) { return v ? "TRUE" : "FALSE"; }

// The signal's direction as an int, the form in which last_direction_ and barrier directions are
// compared.
int dir(TradeVerticalSignal const& s) { return static_cast<int>(s.direction); }

}  // namespace

// armed_at_ starts at construction and is reset by each arm().
Verticals::Verticals(std::shared_ptr<Cloud> cloud_, std::shared_ptr<OrdersAutomaton> automaton,
                     std::shared_ptr<Statistics> statistics, adapters::Client* a, adapters::Client* b,
                     adapters::Client* c, std::shared_ptr<SymbolState> state_a, std::shared_ptr<SymbolState> state_b)
    : Module(std::move(cloud_)),
      client_a_(a),
      client_b_(b),
      client_c_(c),
      automaton_(std::move(automaton)),
      armed_at_(clock::steady_now()),
      interrupt_deadline_(clock::now() + ONE_YEAR),
      statistics_(std::move(statistics)),
      symbol_state_a_(std::move(state_a)),
      symbol_state_b_(std::move(state_b)) {
    // Published as a whole number of milliseconds.
    timer = declare<ms>(FIELD_TIMER, {.initial = std::chrono::duration_cast<ms>(commons::TIMER_VALUE_DISARMED),
                                      .broadcast = [](CloudField<ms>* f) {
                                          publish(m::ev_broadcast_vertical_signal_timer(
                                              static_cast<int>(f->get().count())));
                                      }});
    // The close limits for A and B, then the lower of the two; compute_close_limit() writes them
    // every cycle.
    close_limit_a = declare<USD>(FIELD_VERTICAL_CLOSE_LIMIT_A,
                                 {.initial = 0.0, .broadcast = with_symbol<m::ev_broadcast_vertical_close_limit>("A")});
    close_limit_b = declare<USD>(FIELD_VERTICAL_CLOSE_LIMIT_B,
                                 {.initial = 0.0, .broadcast = with_symbol<m::ev_broadcast_vertical_close_limit>("B")});
    close_limit = declare<USD>(FIELD_VERTICAL_CLOSE_LIMIT,
                               {.initial = 0.0, .broadcast = with_symbol<m::ev_broadcast_vertical_close_limit>("")});
    // A percentage that is persisted and set from the dashboard; it scales the close limit both
    // for CLOSE verticals and for the published block size.
    close_limit_coefficient =
        declare<PERCENT>(FIELD_VERTICAL_CLOSE_LIMIT_COEFFICIENT,
                         {.initial = 0.0,
                          .persistent = true,
                          .broadcast = as<m::ev_broadcast_vertical_close_limit_coefficient>,
                          .set = from<m::ev_set_vertical_close_limit_coefficient>});
    close_limit_flag = declare<bool>(FIELD_VERTICAL_CLOSE_LIMIT_FLAG,
                                     {.initial = false, .broadcast = as<m::ev_broadcast_vertical_close_limit_flag>});
    close_limit_block_size =
        declare<USD>(FIELD_VERTICAL_CLOSE_LIMIT_BLOCK_SIZE,
                     {.initial = 0.0, .broadcast = with_symbol<m::ev_broadcast_vertical_close_limit>("BS")});

    // Position fields are keyed by the clients' letters; a missing client falls back to "A" or
    // "B".
    std::string const la = letter_a(), lb = letter_b();
    needs({K::FIELD_K,
           OperatingModeSwitch::FIELD_OPERATING_MODE,
           TradeMode::FIELD_BLOCK_SIZE,
           TradeMode::FIELD_BLOCK_SIZE_AUTO,
           TradeMode::FIELD_SIGNAL_DELAY,
           TradeMode::FIELD_ORDER_TYPE_A,
           TradeMode::FIELD_ORDER_TYPE_B,
           Barriers::FIELD_EXEC_TIMING,
           TradeMode::FIELD_TRADE_MODE,
           UsdRate::FIELD_USD_RATE_AB,
           Deltas::FIELD_DELTA_NPTS + "AB",
           Deltas::FIELD_DELTA_NPTS + "BA",
           Barriers::FIELD_AFFORDABLE_SLIP,
           NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "AB",
           NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C",
           Positions::FIELD_CV + la,
           Positions::FIELD_CV + lb,
           Positions::FIELD_CS + la,
           Positions::FIELD_CS + lb,
           Positions::FIELD_POSITION_USD + lb,
           Positions::FIELD_ENTRY_PRICE + la,
           Positions::FIELD_ENTRY_PRICE + lb,
           LiquidationDistanceState::FIELD_STATE,
           "eq_best:a",
           "eq_best:a:usd",
           "eq_best:b",
           "eq_best:b:usd",
           "eq_best:sum:usd",
           "eq_mark:a",
           "eq_mark:a:usd",
           "eq_mark:b",
           "eq_mark:b:usd",
           "eq_mark:sum:usd",
           "wallet:a",
           "wallet:b",
           "wallet:a:usd",
           "wallet:b:usd",
           "sym:upl:best:a:usd",
           "sym:upl:best:b:usd"});
}

std::string Verticals::letter_a() const { return client_a_ ? LetterHelper::code_to_str(client_a_->letter.load()) : "A"; }
std::string Verticals::letter_b() const { return client_b_ ? LetterHelper::code_to_str(client_b_->letter.load()) : "B"; }
bool Verticals::c_available() const { return client_c_ && client_c_->is_available(); }

// Registers the three internal fields and fetches every field named in the constructor's needs();
// routine() dereferences these without checks.
void Verticals::run() {
    console::log("Module started: Verticals");
    a_calc_block_size = cloud->register_field<CONT>(FIELD___A_calc__block_size_cont, CONT(0.0), false, nullptr, nullptr);
    b_calc_block_size = cloud->register_field<CONT>(FIELD___B_calc__block_size_cont, CONT(0.0), false, nullptr, nullptr);
    order_supposedly_placed =
        cloud->register_field<bool>(FIELD___order_supposedly_placed, false, false, nullptr, nullptr);

    // A generic lambda, so one helper fills fields of any value type.
    auto f = [this]<class T>(std::shared_ptr<CloudField<T>>& slot, std::string const& key) {
        slot = cloud->get_field<T>(key);
    };
    std::string const la = letter_a(), lb = letter_b();
    f(k_, K::FIELD_K);
    f(operating_mode_, OperatingModeSwitch::FIELD_OPERATING_MODE);
    f(block_size_, TradeMode::FIELD_BLOCK_SIZE);
    f(block_size_auto_, TradeMode::FIELD_BLOCK_SIZE_AUTO);
    f(signal_delay_, TradeMode::FIELD_SIGNAL_DELAY);
    f(order_type_a_, TradeMode::FIELD_ORDER_TYPE_A);
    f(order_type_b_, TradeMode::FIELD_ORDER_TYPE_B);
    f(exec_timing_, Barriers::FIELD_EXEC_TIMING);
    f(trade_mode_, TradeMode::FIELD_TRADE_MODE);
    f(usd_rate_ab_, UsdRate::FIELD_USD_RATE_AB);
    f(delta_ab_, Deltas::FIELD_DELTA_NPTS + "AB");
    f(delta_ba_, Deltas::FIELD_DELTA_NPTS + "BA");
    f(affordable_slip_, Barriers::FIELD_AFFORDABLE_SLIP);
    f(nt_formula_ab_, NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "AB");
    f(nt_formula_c_, NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C");
    f(cv_a_, Positions::FIELD_CV + la);
    f(cv_b_, Positions::FIELD_CV + lb);
    f(cs_a_, Positions::FIELD_CS + la);
    f(cs_b_, Positions::FIELD_CS + lb);
    f(position_usd_b_, Positions::FIELD_POSITION_USD + lb);
    f(entry_price_a_, Positions::FIELD_ENTRY_PRICE + la);
    f(entry_price_b_, Positions::FIELD_ENTRY_PRICE + lb);
    f(ld_state_, LiquidationDistanceState::FIELD_STATE);
    f(eq_best_a_, "eq_best:a");
    f(eq_best_a_usd_, "eq_best:a:usd");
    f(eq_best_b_, "eq_best:b");
    f(eq_best_b_usd_, "eq_best:b:usd");
    f(eq_best_sum_usd_, "eq_best:sum:usd");
    f(eq_mark_a_, "eq_mark:a");
    f(eq_mark_a_usd_, "eq_mark:a:usd");
    f(eq_mark_b_, "eq_mark:b");
    f(eq_mark_b_usd_, "eq_mark:b:usd");
    f(eq_mark_sum_usd_, "eq_mark:sum:usd");
    f(wallet_a_, "wallet:a");
    f(wallet_b_, "wallet:b");
    f(wallet_a_usd_, "wallet:a:usd");
    f(wallet_b_usd_, "wallet:b:usd");
    f(upl_best_a_usd_, "sym:upl:best:a:usd");
    f(upl_best_b_usd_, "sym:upl:best:b:usd");

    // Hooked here rather than at construction: a hook must hold the module, which only a
    // started module can give; no order of A moves before the clients start, after run().
    if (client_a_) {
        // Only client A's order updates are watched, because the interrupt concerns leg A alone.
        keep(client_a_->hook_order_update_callback(
            while_alive([this](adapters::Client* c, std::shared_ptr<Order> const& o) { on_order_update(c, o); })));
    }
}

// ---------------------------------------------------------------------------------------------
// The cycle

void Verticals::routine() {
    // The lock is held for the whole pass; the completion callbacks also run under it, so a_done_
    // and b_done_ cannot change partway through a pass.
    if (!automaton_ || !client_a_ || !client_b_) return;
    // Task fields change on the clients' threads under the automaton's lock; holding it for the
    // pass gives one consistent view of both legs (and the completion callbacks run under it too).
    auto const held = automaton_->get_order_tasks();

    // Before any signal has been stored, an UNDEFINED signal stands in, and guards() then stops
    // the cycle.
    auto fresh = cloud->trade_signal();
    if (!fresh) {
        fresh = std::make_shared<TradeVerticalSignal>();
        fresh->direction = Direction::UNDEFINED;
        fresh->way = Way::UNDEFINED;
    }
    // The close limit is refreshed before the guards, so it is published even on cycles that trade
    // nothing.
    if (client_a_->current_instrument() && client_b_->current_instrument())
        compute_close_limit(fresh->way);

    if (!guards(*fresh)) return;
    // A state that moves on falls into the next check in the same pass; for example, arm() with no
    // delay goes to EXECUTION, and execute() runs at once.
    if (state_ == STATE_IDLE && fresh->direction != Direction::NONE && !arm(fresh)) return;
    if (state_ == STATE_DELAY && !signal_delay(*fresh)) return;
    if (state_ == STATE_EXECUTION && !execute()) return;
    if (state_ == STATE_PLACED) placed();
    if (state_ == STATE_WAITING && !wait_for_legs()) return;
    // The switch happens only if the mode recorded at placement was code 0 and the mode now reads
    // VOLATILE; replace() records VOLATILE, so the switch happens at most once for each placement.
    if ((state_ == STATE_PLACED || state_ == STATE_WAITING) && mode_at_placement_ == 0 &&
        trade_mode_->get() == brisq::TradeMode::VOLATILE)
        switch_to_volatile();
    if (state_ == STATE_REPLACEMENT) replace();
    // The deadline is only checked once a vertical is underway.
    if (state_ != STATE_IDLE) interrupt_deadline_step();
    finish_trigger();
    interrupt_states();
}

// Cancels a vertical in preparation when the mode turns MANUAL, but lets placed legs go on. It
// stops the cycle when the block size is zero or the signal is UNDEFINED. A NONE signal while idle
// clears last_direction_, so the next vertical waits out the signal delay again.
bool Verticals::guards(TradeVerticalSignal const& fresh) {
    bool const manual = operating_mode_->get() == OperatingMode::MANUAL;
    if (manual && vertical_id_.is_not_null() && (state_ == STATE_DELAY || state_ == STATE_EXECUTION)) {
        resetVerticalsAutomaton(RoutineResult::CANCELLED,
                                "Operation mode switched to MANUAL during vertical's preparation");
        return false;
    }
    if (manual && state_ == STATE_IDLE) return false;
    bool const no_block = block_size_->get().isZero();
    if (no_block && vertical_id_.is_not_null()) {
        resetVerticalsAutomaton(RoutineResult::CANCELLED, "Max vertical block size set to zero");
        return false;
    }
    if (no_block) return false;
    if (fresh.direction == Direction::UNDEFINED) return false;
    if (state_ == STATE_IDLE && fresh.direction == Direction::NONE) last_direction_ = 3;
    return true;
}

// Rounds to whole lots. For example, 1000 USD with cv 10 and lot 1 gives 100, and 4 USD gives
// round(0.4) = 0.
double Verticals::lots_of(double usd, double cv, double lot) { return std::round(usd / (cv * lot)); }

// Arms only if each side gets at least one rounded lot, both adapters are operative, and an OPEN
// way is allowed by the liquidation-distance state. A CLOSE way is never blocked by that state.
bool Verticals::arm(std::shared_ptr<TradeVerticalSignal> const& fresh) {
    TradeVerticalSignal const& s = *fresh;
    double const lot_a = client_a_->lot_size.get(), lot_b = client_b_->lot_size.get();
    // Less than half a lot on either side is no vertical; a size that is not a number does not
    // stop arming (execution refuses it).
    if (lots_of(s.amount, cv_a_->get(), lot_a) == 0.0 || lots_of(s.amount, cv_b_->get(), lot_b) == 0.0) return false;
    if (!client_a_->is_operative() || !client_b_->is_operative()) return false;
    if (ld_state_->get() != ld_state::OPEN_ALLOW && s.way == Way::OPEN) return false;

    // From here the vertical exists: it has a signal snapshot, a start time and a fresh id that
    // tags every journal line.
    signal_ = fresh;
    armed_at_ = clock::steady_now();
    state_ = STATE_DELAY;
    vertical_id_ = uid();

    note("New vertical conditions met" + journal::decorate_start());
    note(nt_formula_ab_->get());
    if (c_available()) note(nt_formula_c_->get());
    std::string const position_c =
        c_available() ? E("Position C", client_c_->position.get().as_string(true)) : std::string();
    note(E("Position A", client_a_->position.get().as_string(true)) +
         E("Position B", client_b_->position.get().as_string(true)) + position_c +
         E("Type", TradeVerticalSignalDirectionHelper::to_string(s.direction)) +
         E("Target final barrier", num(s.threshold)) + E("Way", TradeVerticalWayHelper::code_to_string(s.way)));
    journal_equities();
    note(E("Block Size", block_size_auto_->get() ? "DYNAMIC" : "FIXED") +
         E("Max Block Size", block_size_->get().as_string(true)) +
         E("Trading Mode", TradeModeHelper::to_string(trade_mode_->get())));
    auto level = [](std::shared_ptr<Barrier> const& b) { return b ? std::to_string(b->level.load()) : ""; };
    auto limit = [](std::shared_ptr<Barrier> const& b) { return b ? num(b->limit.load()) : ""; };
    note(E("Current Position Level", level(s.current_barrier)) + E("Limit", limit(s.current_barrier)) + " USD");
    note(E("Target Position Level", level(s.target_barrier)) + E("Limit", limit(s.target_barrier)) + " USD");

    // With no delay, the state goes straight to EXECUTION, and routine() executes in the same
    // pass.
    auto const delay = signal_delay_->get();
    if (delay > ms(0)) {
        note("Checking for trading signal to be present at least for a " + std::to_string(delay.count()) + " MS");
    } else {
        note("There is no signal delay set, so proceeding to action");
        state_ = STATE_EXECUTION;
    }
    return true;
}

// Waits only while last_direction_ differs from the armed direction. After a COMPLETED vertical,
// with no NONE signal in between, a new one in the same direction executes at once. While waiting,
// a change of direction cancels, and the timer shows the time left; with 500 ms set and 200 ms
// gone it reads 300.
bool Verticals::signal_delay(TradeVerticalSignal const& fresh) {
    auto const delay = signal_delay_->get();
    int const stored = dir(*signal_);
    if (delay > ms(0) && last_direction_ != stored) {
        last_direction_ = 3;
        if (dir(fresh) != stored) {
            for (auto const& line : fresh.lines) note(line);
            resetVerticalsAutomaton(RoutineResult::SIGNAL_LOST, "Trade signal lost");
            return false;
        }
        auto const remaining = delay - std::chrono::duration_cast<ms>(clock::steady_now() - armed_at_);
        if (remaining <= ms(0)) {
            state_ = STATE_EXECUTION;
            timer->set(std::chrono::duration_cast<ms>(commons::TIMER_VALUE_READY));
        } else {
            timer->set(remaining);
        }
    } else {
        state_ = STATE_EXECUTION;
    }
    return true;
}

std::shared_ptr<OrderTask> Verticals::make_task(Letter letter, OrderType type, OrderSide side, CONT amount) {
    auto t = std::make_shared<OrderTask>();
    t->routine_id = vertical_id_;
    t->origin = ORIGIN;
    t->letter = letter;
    t->order_type = type;
    t->side = side;
    t->amount = amount;
    return t;
}

// Refuses to place while either instrument's state is busy with something else.
bool Verticals::execute() {
    if (symbol_state_a_ && symbol_state_a_->is_not_idle()) {
        resetVerticalsAutomaton(RoutineResult::CANCELLED, "Instrument A state is not IDLE");
        return false;
    }
    if (symbol_state_b_ && symbol_state_b_->is_not_idle()) {
        resetVerticalsAutomaton(RoutineResult::CANCELLED, "Instrument B state is not IDLE");
        return false;
    }
    note("Executing vertical");
    TradeVerticalSignal const& s = *signal_;
    last_direction_ = dir(s);

    double amount = s.amount;
    // Only a closing vertical is capped. For example, a coefficient of 50 and a close limit of
    // 2000 USD cap the amount at 1000 USD, so a signal of 1500 USD is cut to 1000.
    if (s.way == Way::CLOSE) {
        double limit = close_limit_coefficient->get().value() / 100.0 * close_limit->get().value();
        // A negative coefficient allows nothing, not a negative amount.
        if (limit < 0.0) limit = 0.0;
        if (amount > limit) {
            note("Applying Vertical Close Limit " + E("Signal Amount", num(amount) + " USD") +
                 E("Limit", num(limit) + " USD"));
            amount = limit;
        }
    }

    double const cv_a = cv_a_->get().value(), cv_b = cv_b_->get().value();
    double const lot_a = client_a_->lot_size.get(), lot_b = client_b_->lot_size.get();
    // The same USD amount is rounded to whole lots separately for each side, so the two legs can
    // differ in contracts.
    CONT const planned_a(lots_of(amount, cv_a, lot_a) * lot_a);
    CONT const planned_b(lots_of(amount, cv_b, lot_b) * lot_b);
    Letter const a = client_a_->letter.load(), b = client_b_->letter.load();
    // BA sells on A and buys on B; AB does the opposite. task_a_ and task_b_ alias the same tasks
    // by leg.
    if (s.direction == Direction::BA) {
        sell_task_ = make_task(a, order_type_a_->get(), OrderSide::SELL, planned_a);
        buy_task_ = make_task(b, order_type_b_->get(), OrderSide::BUY, planned_b);
        task_a_ = sell_task_;
        task_b_ = buy_task_;
    } else {
        sell_task_ = make_task(b, order_type_b_->get(), OrderSide::SELL, planned_b);
        buy_task_ = make_task(a, order_type_a_->get(), OrderSide::BUY, planned_a);
        task_a_ = buy_task_;
        task_b_ = sell_task_;
    }
    // Amounts filled by earlier replaced tasks start at zero for this vertical.
    b_pushed_ = false;
    a_before_ = b_before_ = CONT(0.0);

    note(E("Signal Amount", num(amount) + " USD"));
    note(E("Calculated Amount on A", planned_a.as_string(true)) + E("CV A", cv_a_->get().as_string(true)) +
         E("Lot Size A", num(lot_a)));
    note(E("Calculated Amount on B", planned_b.as_string(true)) + E("CV B", cv_b_->get().as_string(true)) +
         E("Lot Size B", num(lot_b)));
    if (planned_a.isZero() || planned_b.isZero()) {
        resetVerticalsAutomaton(RoutineResult::CANCELLED, "Task size is null");
        return false;
    }
    // Sizes from a contract value or lot size that is not a number never become tasks.
    if (!OrderTask::valid_amount(planned_a) || !OrderTask::valid_amount(planned_b)) {
        resetVerticalsAutomaton(RoutineResult::CANCELLED, "Task size is not a valid number");
        return false;
    }

    // The planned sizes are kept so that wait_for_legs() can compare the fills against them.
    a_calc_block_size->set(planned_a);
    b_calc_block_size->set(planned_b);
    a_done_ = b_done_ = b_succeeded_ = false;
    // B's USD position is taken as a reference here; wait_for_legs() waits until it moves.
    reference_b_position_ = position_usd_b_->get();
    // The flag only chooses which line is written to the journal; the leg is found from the task's
    // letter.
    sell_task_->on_complete = while_alive([this](std::shared_ptr<OrderTask> t) { on_task_complete(t, true); });
    buy_task_->on_complete = while_alive([this](std::shared_ptr<OrderTask> t) { on_task_complete(t, false); });

    double best = 0.0;
    // Reports the target's open_f when its direction code equals the signal's, and close_f
    // otherwise.
    if (auto const& target = s.target_barrier) {
        best = static_cast<int>(target->direction.load()) == dir(s) ? target->open_f.load() : target->close_f.load();
    }
    if (statistics_) {
        statistics_->report_vertical_start(vertical_id_, s.direction, USD(s.price_a), USD(s.price_b),
                                           trade_mode_->get(), PTS(best));
    }
    // Example: with k 100, price_a 50 and price_b 51, AB gives 100 * (51/50 - 1) = 2.
    double const delta_plan = s.direction == Direction::AB ? k_->get() * (s.price_b / s.price_a - 1.0)
                                                            : k_->get() * (s.price_a / s.price_b - 1.0);
    note(E("Vertical plan price A", num(s.price_a)) + E("Vertical plan price B", num(s.price_b)) +
         E("Delta Plan", num(delta_plan)));
    note("Placing vertical's orders in " + journal::decorate_title(ExecTimingHelper::code_to_str(exec_timing_->get())) +
         " mode");
    // Mode and timing are frozen at placement; later changes to either field do not affect this
    // vertical's flow, except through the volatile switch.
    mode_at_placement_ = static_cast<int>(trade_mode_->get());
    timing_at_placement_ = static_cast<int>(exec_timing_->get());
    // Timing 0 pushes both legs at once. Otherwise only leg A is pushed, with a single try, and
    // B's instrument is marked in line until A is done.
    if (timing_at_placement_ == 0) {
        automaton_->push_order_task(sell_task_);
        automaton_->push_order_task(buy_task_);
        b_pushed_ = true;
        if (symbol_state_a_) symbol_state_a_->set_vertical();
        if (symbol_state_b_) symbol_state_b_->set_vertical();
    } else {
        task_a_->tries = 1;
        automaton_->push_order_task(task_a_);
        if (symbol_state_a_) symbol_state_a_->set_vertical();
        if (symbol_state_b_) symbol_state_b_->set_in_line();
    }
    state_ = STATE_PLACED;
    return true;
}

// In in-line timing, this waits for leg A to finish, then pushes B.
void Verticals::placed() {
    if (timing_at_placement_ == 0) {
        state_ = STATE_WAITING;
        return;
    }
    if (!a_done_) return;
    if (symbol_state_b_) symbol_state_b_->set_vertical();
    // When A filled less than planned, B is resized to match. For example, a fill of 3 on A at
    // cv_a 100 is 300 USD; at cv_b 10 and lot 1 that is 30, less whatever B already filled before.
    CONT const filled_a = leg_filled(true);
    if (filled_a != leg_planned(true)) {
        double const cv_a = cv_a_->get().value(), cv_b = cv_b_->get().value();
        double const lot_b = client_b_->lot_size.get();
        double const filled_usd = filled_a.value() * cv_a;
        task_b_->amount = CONT(lots_of(filled_usd, cv_b, lot_b) * lot_b - b_before_.value());
        note("Adjusting " + E("B Task Amount", leg_planned(false).as_string(true)) + " according to " +
             E("A Filled Volume", filled_a.as_string(true) + " / " + num(filled_usd) + " USD"));
        note(E("CV A", cv_a_->get().as_string(true)) + E("CV B", cv_b_->get().as_string(true)) +
             E("Lot Size B", num(lot_b)));
    }
    // b_pushed_ is set either way, so replace() and switch_to_volatile() treat B as handled.
    if (OrderTask::valid_amount(task_b_->amount)) {
        automaton_->push_order_task(task_b_);
    } else {
        // Nothing to trade on B that could be sized: the leg ends unplaced.
        note("Leg B is not placed: its size " + task_b_->amount.as_string(true) + " is not a valid amount");
        b_done_ = true;
        b_succeeded_ = false;
    }
    b_pushed_ = true;
    state_ = STATE_WAITING;
}

// ---------------------------------------------------------------------------------------------
// Tracking

Verticals::CONT Verticals::leg_planned(bool a) const {
    auto const& t = a ? task_a_ : task_b_;
    return (a ? a_before_ : b_before_) + (t ? t->amount.value() : 0.0);
}

Verticals::CONT Verticals::leg_filled(bool a) const {
    auto const& t = a ? task_a_ : task_b_;
    return (a ? a_before_ : b_before_) + (t ? t->filled_amount.value() : 0.0);
}

// Runs under the automaton's lock. Only the current task of a leg counts, so a completion from a
// recalled, replaced task is ignored.
void Verticals::on_task_complete(std::shared_ptr<OrderTask> const& t, bool sell) {
    if (!t) return;
    // A leg is known by its task, or by the order it placed last.
    auto same = [&t](std::shared_ptr<OrderTask> const& leg) {
        // Matches by the shared pointer, or by a non-empty internal order id.
        return leg && (leg == t || (!t->internal_id.empty() && leg->internal_id == t->internal_id));
    };
    // A task whose letter matches neither client still logs and disengages the interrupt.
    if (client_a_ && t->letter == client_a_->letter.load()) {
        if (!same(task_a_)) return;
        a_done_ = true;
    } else if (client_b_ && t->letter == client_b_->letter.load()) {
        if (!same(task_b_)) return;
        b_done_ = true;
        // Only B's success is kept; it decides whether to wait for B's position to move.
        b_succeeded_ = t->is_succeed();
    }
    note(sell ? "Sell order processing completed" : "Buy order processing completed");
    disengage_interrupt_vertical_automaton();
}

// Returns true to keep waiting: until both legs are done, and, when B succeeded, until B's USD
// position differs from the reference taken at placement.
bool Verticals::wait_for_legs() {
    if (!a_done_ || !b_done_) return true;
    if (!(position_usd_b_->get() != reference_b_position_) && b_succeeded_) return true;

    CONT const a_calc = a_calc_block_size->get(), b_calc = b_calc_block_size->get();
    CONT const a_filled = leg_filled(true), b_filled = leg_filled(false);
    bool const accepted = task_a_ && task_a_->cancel_accepted;
    double const rate = usd_rate_ab_->get();
    using Category = statistics::VerticalCategory;
    std::string text;
    // Checked in order, so the first match wins. Full fills without an interrupt are Regular; full
    // fills after an interrupt whose cancel was not accepted are Uncaught. A partial A with B at
    // its adjusted plan is Partial; no fills at all are Placed if the cancel was accepted, else
    // Unplaced. Anything else is Invalid.
    if (!interrupted_ && a_filled == a_calc && b_filled == b_calc) {
        if (statistics_) statistics_->report_vertical_filled(vertical_id_, rate, Category::regular);
        text = "Regular";
    } else if (interrupted_ && !accepted && a_filled == a_calc && b_filled == b_calc) {
        if (statistics_) statistics_->report_vertical_filled(vertical_id_, rate, Category::uncaught);
        text = "Uncaught";
    } else if (a_filled != a_calc && a_filled != 0 && b_filled == leg_planned(false)) {
        if (statistics_)
            statistics_->report_vertical_partially_filled(vertical_id_, rate,
                                                          interrupted_ ? Category::uncaught : Category::regular);
        text = interrupted_ ? "Uncaught" : "Regular";
    } else if (a_filled == 0 && b_filled == 0 && interrupted_ && accepted) {
        if (statistics_) statistics_->report_vertical_empty(vertical_id_, Category::placed);
        text = "Placed";
    } else if (a_filled == 0 && b_filled == 0) {
        if (statistics_) statistics_->report_vertical_empty(vertical_id_, Category::unplaced);
        text = "Unplaced";
    } else {
        if (statistics_) statistics_->report_vertical_invalid(vertical_id_);
        text = "Invalid";
    }
    note(E("Result", text) + E("Interrupted", flag(interrupted_)) + E("Ord. Canc. Failed", flag(!accepted)) +
         E("A Plan", leg_planned(true).as_string(true)) + E("A Fact", a_filled.as_string(true)) +
         E("B Plan", leg_planned(false).as_string(true)) + E("B Fact", b_filled.as_string(true)));
    journal_equities();
    journal_formulas();
    // Returns false so routine() stops this pass at idle.
    resetVerticalsAutomaton(RoutineResult::COMPLETED, "");
    return false;
}

// Recalls both legs and cancels every order on both clients; replace() then waits for the tasks to
// finish before re-placing.
void Verticals::switch_to_volatile() {
    note("Switching to volatile mode");
    state_ = STATE_REPLACEMENT;
    // A leg B that in-line mode has not pushed yet has nothing to recall.
    automaton_->recall_order_task(buy_task_ == task_b_ && !b_pushed_ ? nullptr : buy_task_);
    automaton_->recall_order_task(sell_task_ == task_b_ && !b_pushed_ ? nullptr : sell_task_);
    if (client_a_) client_a_->cancel_all_orders();
    if (client_b_) client_b_->cancel_all_orders();
    if (statistics_) {
        if (auto const v = statistics_->get_vertical(vertical_id_)) v->setTradeMode(brisq::TradeMode::FLAT_VOLATILE);
        statistics_->save_to_database();
    }
}

// Waits until leg A is done and leg B is done or was never pushed.
void Verticals::replace() {
    bool const a_over = task_a_->is_done();
    bool const b_over = task_b_->is_done() || !b_pushed_;
    if (!a_over || !b_over) return;

    // Copies the old task with its remaining amount and the current order type, and adds its fill
    // to the leg's earlier fills. For example, amount 10 with 4 filled gives a new task of 6, and
    // 4 more in the earlier fills.
    auto again = [this](std::shared_ptr<OrderTask> const& old, bool a) {
        auto t = std::make_shared<OrderTask>(old);
        t->amount = CONT(old->amount.value() - old->filled_amount.value());
        t->order_type = t->letter == client_a_->letter.load() ? order_type_a_->get() : order_type_b_->get();
        (a ? a_before_ : b_before_) += CONT(old->filled_amount.value());
        return t;
    };
    auto new_a = again(task_a_, true);
    // In-line mode tries leg A once, as at placement.
    if (timing_at_placement_ == 1) new_a->tries = 1;
    std::shared_ptr<OrderTask> new_b;
    if (b_pushed_) {
        new_b = again(task_b_, false);
    } else {
        // Not placed yet: it keeps its plan, takes the current order type and waits for leg A.
        new_b = task_b_;
        new_b->order_type = order_type_b_->get();
    }
    // Keeps the same buy and sell roles for each leg after the tasks are swapped.
    bool const a_sells = sell_task_ == task_a_;
    task_a_ = new_a;
    task_b_ = new_b;
    sell_task_ = a_sells ? task_a_ : task_b_;
    buy_task_ = a_sells ? task_b_ : task_a_;

    for (auto const& t : {sell_task_, buy_task_}) {
        if (t == task_b_ && !b_pushed_) continue;
        if (OrderTask::valid_amount(t->amount)) {
            automaton_->push_order_task(t);
        } else {
            note("Re-placed task of " + LetterHelper::code_to_str(t->letter) + " is not pushed: its size " +
                 t->amount.as_string(true) + " is not a valid amount");
            // Marking it FAILED makes is_done() true, so the check below treats the leg as over.
            t->result = OrderTaskResult::FAILED;
        }
    }
    a_done_ = b_done_ = b_succeeded_ = false;
    // A leg whose re-placement could not be pushed is over as it stands.
    if (task_a_->is_done()) a_done_ = true;
    if (b_pushed_ && task_b_->is_done()) b_done_ = true;
    reference_b_position_ = position_usd_b_->get();
    state_ = STATE_PLACED;
    // Recorded as VOLATILE so that routine() does not switch this vertical again.
    mode_at_placement_ = static_cast<int>(brisq::TradeMode::VOLATILE);
}

// ---------------------------------------------------------------------------------------------
// The interrupt of an in-line vertical

void Verticals::interrupt_deadline_step() {
    // Engages once and then pushes the deadline away, so it fires once for each deadline that
    // on_order_update() sets.
    auto const now = clock::now();
    if (interrupt_deadline_.load() > now) return;
    engage_interrupt_vertical_automaton();
    interrupt_deadline_.store(now + TEN_YEARS);
}

// Acts only on an in-line vertical whose leg A is placed, not done and not yet interrupted, with
// the interrupt engaged.
void Verticals::finish_trigger() {
    if (state_ != STATE_PLACED || a_done_ || interrupted_ || !interrupt_engaged_.load() || !task_a_ ||
        task_a_->external_id.empty() || timing_at_placement_ != 1)
        return;
    double const target = signal_->threshold;
    double const slip = affordable_slip_->get().value();
    bool const ab = signal_->direction == Direction::AB;
    if (!ab && signal_->direction != Direction::BA) return;
    NPTS const delta = ab ? delta_ab_->get() : delta_ba_->get();
    // Triggers when the delta falls below the threshold less the slip. For example, a threshold of
    // 10 with a slip of 2 triggers at a delta of 7.5.
    if (!(delta.value() < target - slip)) return;
    state_ = STATE_FINISH;
    note(journal::decorate_negative("Finish vertical triggered") +
         E(ab ? "delta_ab" : "delta_ba", delta.as_string(true)) + " < " +
         E("max_bar", commons::to_string_with_precision(target, 8) + " NPTS") + " - " +
         E("affordable_slip", affordable_slip_->get().as_string(true)));
}

// FINISH recalls leg A. Once A's task is done, the instruments' interrupting signals are cleared
// and the state goes back to PLACED, where placed() sizes and pushes B against A's actual fill.
void Verticals::interrupt_states() {
    if (state_ == STATE_FINISH) {
        interrupted_ = true;
        automaton_->recall_order_task(task_a_);
        state_ = STATE_RECALLING_A;
    }
    if (state_ == STATE_RECALLING_A && task_a_->is_done()) state_ = STATE_CLEARING;
    if (state_ == STATE_CLEARING) {
        if (symbol_state_a_) symbol_state_a_->clear_interrupting_signal();
        if (symbol_state_b_) symbol_state_b_->clear_interrupting_signal();
        state_ = STATE_PLACED;
    }
}

// Once this is set, later acceptances of leg A no longer disengage the interrupt or move its
// deadline.
void Verticals::engage_interrupt_vertical_automaton() {
    if (order_supposedly_placed) order_supposedly_placed->set(true);
    interrupt_engaged_.store(true);
}

void Verticals::disengage_interrupt_vertical_automaton() { interrupt_engaged_.store(false); }

// Runs on client A's thread.
void Verticals::on_order_update(adapters::Client*, std::shared_ptr<Order> const& order) {
    if (!order || !automaton_) return;
    {
        // Task A and its order id are assigned under this lock.
        auto const held = automaton_->get_order_tasks();
        // With no task A yet, every order passes this filter.
        if (task_a_ && order->id != task_a_->internal_id) return;
    }
    if (order->is_accepted()) {
        if (order_supposedly_placed && order_supposedly_placed->get()) return;
        disengage_interrupt_vertical_automaton();
        // An acceptance starts the grace window that interrupt_deadline_step() checks.
        interrupt_deadline_.store(clock::now() + ACCEPTANCE_GRACE);
    } else if (order->is_pdni()) {
        // This branch disarms the interrupt for the rest of the vertical.
        disengage_interrupt_vertical_automaton();
        interrupt_deadline_.store(clock::now() + TEN_YEARS);
    }
}

// ---------------------------------------------------------------------------------------------
// The end of a vertical

void Verticals::resetVerticalsAutomaton(RoutineResult result, std::string const& text) {
    // A lost signal is journaled like a cancel.
    bool const cancelled = result == RoutineResult::CANCELLED || result == RoutineResult::SIGNAL_LOST;
    if (vertical_id_.is_not_null()) {
        if (result == RoutineResult::COMPLETED) {
            journal::message("Vertical is " + journal::decorate_positive("COMPLETED") + journal::decorate_finish(),
                             TOPIC, vertical_id_, "");
        } else if (cancelled) {
            journal::message("Vertical is " + journal::decorate_negative("CANCELLED") + ": " + text +
                                 journal::decorate_finish(),
                             CANCELLED_TOPIC, vertical_id_, "");
            // Queued behind the vertical's records, so the main loop does not wait for the writer.
            journal::queue_retag(CANCELLED_TOPIC, vertical_id_);
        }
    }
    // After anything but a completion, the next vertical must wait out the signal delay again.
    if (result != RoutineResult::COMPLETED) last_direction_ = 3;
    timer->set(std::chrono::duration_cast<ms>(commons::TIMER_VALUE_DISARMED));
    state_ = STATE_IDLE;
    for (auto const& s : {symbol_state_a_, symbol_state_b_}) {
        if (!s) continue;
        s->clear_vertical();
        s->clear_in_line();
        s->clear_interrupting_signal();
    }
    // A zero id makes is_not_null() false, which the guards and this function rely on to tell that
    // no vertical is active.
    vertical_id_ = uid(std::uint64_t{0});
    reference_b_position_ = USD(0.0);
    interrupted_ = false;
    interrupt_deadline_.store(clock::now() + TEN_YEARS);
    if (order_supposedly_placed) order_supposedly_placed->set(false);
    disengage_interrupt_vertical_automaton();
}

// ---------------------------------------------------------------------------------------------
// The close limit

bool Verticals::side_limit(Side const& side, double mid, double& limit) {
    // Only LINEAR, INVERSE and QUANTO contracts give a limit; for any other type the field keeps
    // its last value.
    auto const type = side.client->get_contract_type();
    if (type != ContractType::LINEAR && type != ContractType::INVERSE && type != ContractType::QUANTO) return false;
    // When wallet plus unrealised PnL in USD is not negative, the limit is infinite.
    if (!(USD(side.wallet_usd->get().value() + side.upl_usd->get().value()) < 0)) {
        limit = std::numeric_limits<double>::infinity();
        return true;
    }
    double const wallet = side.wallet->get().value();
    double const entry = side.entry_price->get().value();
    if (type == ContractType::LINEAR) {
        // Example: wallet 100, mid 110, entry 100, cs 2 and cv 1 give |100 / (10 * 2) * 1| = 5.
        limit = std::fabs(wallet / ((mid - entry) * side.cs->get().value()) * side.cv->get().value());
    } else if (type == ContractType::INVERSE) {
        limit = std::fabs(wallet / (1.0 / entry - 1.0 / mid));
    } else {
        auto const instrument = side.client->current_instrument();
        // Without an instrument the multiplier is NaN, and so is the limit.
        double const multiplier = instrument ? instrument->multiplier : std::numeric_limits<double>::quiet_NaN();
        limit = std::fabs(wallet / ((mid - entry) * multiplier) * side.cv->get().value());
    }
    return true;
}

// Publishes both side limits and their minimum. It also sets the flag that allows a closing
// vertical only when that minimum reaches the larger one-lot value in USD of the two sides, and
// the block size scaled by the coefficient.
void Verticals::compute_close_limit(TradeVerticalWay way) {
    double const mid_a = client_a_->orderbook.get().average();
    double const mid_b = client_b_->orderbook.get().average();
    Side const a{client_a_, upl_best_a_usd_, wallet_a_usd_, wallet_a_, entry_price_a_, cs_a_, cv_a_};
    Side const b{client_b_, upl_best_b_usd_, wallet_b_usd_, wallet_b_, entry_price_b_, cs_b_, cv_b_};
    double limit = 0.0;
    if (side_limit(a, mid_a, limit)) close_limit_a->set(USD(limit));
    if (side_limit(b, mid_b, limit)) close_limit_b->set(USD(limit));
    double const la = close_limit_a->get().value(), lb = close_limit_b->get().value();
    // Example: A infinite and B 500 give 500.
    double const lowest = lb < la ? lb : la;
    close_limit->set(USD(lowest));

    double const block_a = cv_a_->get().value() * client_a_->lot_size.get();
    double const block_b = cv_b_->get().value() * client_b_->lot_size.get();
    double const min_block = block_a < block_b ? block_b : block_a;
    bool may_run = false;
    switch (way) {
        case Way::UNDEFINED:
        case Way::NONE:
        // Any way other than CLOSE is not restricted by the close limit.
        case Way::OPEN: may_run = true; break;
        case Way::CLOSE: may_run = USD(lowest) >= min_block; break;
        default: may_run = false; break;
    }
    close_limit_flag->set(may_run);
    close_limit_block_size->set(USD(lowest * close_limit_coefficient->get().value() / 100.0));
}

// ---------------------------------------------------------------------------------------------
// Journal

void Verticals::note(std::string const& text) const { journal::message(text, TOPIC, vertical_id_, ""); }

// The same entries are written when a vertical is armed and when its result is recorded, so the
// two can be compared.
void Verticals::journal_equities() const {
    note(E("Eq Best A", eq_best_a_->get().as_string(true)) + E("Eq Best A", eq_best_a_usd_->get().as_string(true)) +
         E("Eq Best B", eq_best_b_->get().as_string(true)) + E("Eq Best B", eq_best_b_usd_->get().as_string(true)) +
         E("Eq Best Sum", eq_best_sum_usd_->get().as_string(true)));
    note(E("Eq Mark A", eq_mark_a_->get().as_string(true)) + E("Eq Mark A", eq_mark_a_usd_->get().as_string(true)) +
         E("Eq Mark B", eq_mark_b_->get().as_string(true)) + E("Eq Mark B", eq_mark_b_usd_->get().as_string(true)) +
         E("Eq Mark Sum", eq_mark_sum_usd_->get().as_string(true)));
}

void Verticals::journal_formulas() const {
    note(nt_formula_ab_->get());
    if (c_available()) note(nt_formula_c_->get());
}

}  // namespace brisq::algo::universal

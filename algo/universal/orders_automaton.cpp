/*
 * Runs the order tasks that other modules push. Each task is split into portions, and each portion
 * is placed as one order on the adapter client of the task's letter, within the task's number of
 * tries. routine() advances every task once per pass through a state machine: NEW, NEXT_PORTION,
 * PLACE, SENT, ACCEPTED and LIVE; then PORTION_DONE, RETRY, WAIT, REJECTED or CANCELLED; then
 * FINISH, a result of DONE, PARTIALLY_DONE or FAILED, and finally REMOVE. The clients' callbacks
 * move sent orders on from their reports. The pushing modules, the dashboard commands, the
 * callbacks and the cycle all share the task list under mtx. While emergency mode is on, tasks
 * about to place are held instead, and each change sends the whole list to the dashboard as one
 * text.
 */
#include "algo/universal/orders_automaton.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "adapters/client.hpp"
#include "algo/universal/emergency_mode.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/post_only_settings.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"

namespace brisq::algo::universal {

namespace {

using State = OrderTaskState;

// Wraps ids in double quotes for the console lines.
constexpr char Q = '"';
// Ends every field of a task's record in the dashboard text, except the paused flag that closes
// the record.
constexpr char FIELD_SEPARATOR = '\x1F';
// Goes between two tasks' records, never after the last one.
constexpr char RECORD_SEPARATOR = '\x1E';

// Thin forwards to the journal's decorators and the number formatter used in the record texts
// below.
std::string title(std::string const& t) { return journal::decorate_title(t); }
std::string value(std::string const& t) { return journal::decorate_value(t); }
std::string symbol(std::string const& t) { return journal::decorate_symbol(t); }
std::string positive(std::string const& t) { return journal::decorate_positive(t); }
std::string negative(std::string const& t) { return journal::decorate_negative(t); }
std::string entity(std::string const& label, std::string const& t) { return journal::decorate_entity(label, t); }
std::string in_quotes(std::string const& t) { return Q + t + Q; }
std::string six_decimals(double v) { return commons::to_string_with_precision(v, 6); }

std::string id_of(OrderTask const& t) { return t.task_id.as_string(); }

// Maps a task's origin to the journal topic of its records; any origin outside 1 to 9, including
// the 0 used for no task, gets topic 3.
JournalRecordTopic topic_of(std::int32_t origin) {
    switch (origin) {
        case 1: return 2;
        case 2: return 4;
        case 3: return 8;
        case 4: return 6;
        case 5: return 7;
        case 6: return 10;
        case 7: return 11;
        case 8: return 5;
        case 9: return 14;
        default: return 3;
    }
}

// A record about a task: its pusher's topic and run.
void record(OrderTask const& t, std::string const& text) {
    journal::message(text, topic_of(t.origin), t.routine_id, "");
}

// A record about a cancellation request: no task topic, no run.
void request_record(std::string const& text) { journal::message(text, 0, uid(std::uint64_t{0}), ""); }

// Only BUY and SELL pass; any other value fails the new-task check.
bool valid_side(OrderSide side) { return side == OrderSide::BUY || side == OrderSide::SELL; }

bool valid_type(OrderType type) {
    // Compares the underlying numbers, so every value from MARKET to FOK inclusive passes.
    auto const n = static_cast<std::int32_t>(type);
    return n >= static_cast<std::int32_t>(OrderType::MARKET) && n <= static_cast<std::int32_t>(OrderType::FOK);
}

// The three results finish() gives a task; of all states, only these turn into REMOVE after
// FINISHED_TASK_KEEPING.
bool is_finished(State s) { return s == State::DONE || s == State::PARTIALLY_DONE || s == State::FAILED; }

// The states in which the task's order is out and its outcome still to come.
bool awaits_outcome(State s) { return s == State::SENT || s == State::ACCEPTED || s == State::LIVE; }

std::string side_text(OrderSide side) { return side == OrderSide::BUY ? "BUY" : "SELL"; }

// The portion number being worked on, counted from 1.
std::string portion_number(OrderTask const& t) { return std::to_string(t.portions_done + t.portions_failed + 1); }

// The order as it stands, copied under the client's lock of its order list.
Order snapshot(adapters::Client* client, std::shared_ptr<Order> const& order) {
    auto const list = client->orders();
    return *order;
}

}  // namespace

// The clients are kept in the order a, b, c, d, which client_of indexes by letter number minus
// one; a null client serves no letter and hook() skips it.
OrdersAutomaton::OrdersAutomaton(std::shared_ptr<Cloud> cloud_, OrderStatistics statistics_, adapters::Client* a,
                                 adapters::Client* b, adapters::Client* c, adapters::Client* d)
    : Module(std::move(cloud_)), clients{a, b, c, d}, statistics(std::move(statistics_)) {
    // Each new dashboard connection receives the whole task list at once.
    on_connect([this] { broadcast_order_tasks(); });
}

void OrdersAutomaton::run(std::shared_ptr<PostOnlySettings> a, std::shared_ptr<PostOnlySettings> b,
                          std::shared_ptr<PostOnlySettings> c, std::shared_ptr<PostOnlySettings> d) {
    console::log("Module started: Orders Automaton");
    // Read at each step(), where a null field counts as safe mode off.
    emergency_mode = cloud->get_field<bool>(EmergencyMode::FIELD_ACTIVE);
    {
        // start() reads these settings under mtx from routine(), so they are stored under mtx too.
        std::lock_guard lock(mtx);
        post_only = {std::move(a), std::move(b), std::move(c), std::move(d)};
    }
    on(messaging::ev_cancel_order_task::MT, [this](messaging::record_ptr const& r) {
        messaging::ev_cancel_order_task const event(r);
        std::lock_guard lock(mtx);
        for (auto const& t : tasks) {
            // Only a task held in safe mode can be cancelled from the dashboard. A matching task
            // in any other state is left alone, and the search stops at the first match.
            if (t->task_id == event.value && t->state == State::SAFE_MODE_HOLD) {
                t->state = State::REMOVE;
                break;
            }
        }
    });
    on(messaging::ev_cancel_all_order_tasks::MT, [this](messaging::record_ptr const&) {
        {
            std::lock_guard lock(mtx);
            // Only held tasks are marked; tasks still working go on.
            for (auto const& t : tasks)
                if (t->state == State::SAFE_MODE_HOLD) t->state = State::REMOVE;
        }
        console::log("Cancelling all order tasks");
    });
    // The module's lifetime guard needs its shared owner, which exists only once built; the
    // clients start after every module has run, so no callback comes earlier.
    for (auto* client : clients) hook(client);
}

void OrdersAutomaton::hook(adapters::Client* client) {
    // A missing client is skipped, so fewer than four adapters can work.
    if (!client) return;
    // Each report from the client is routed to the handler of the same name below.
    keep(client->hook_order_update_callback(
        while_alive([this](adapters::Client* c, std::shared_ptr<Order> const& o) { on_order_update(c, o); })));
    keep(client->hook_on_order_cancellation_request_sent(
        while_alive([this](adapters::Client* c, uid const& r) { on_order_cancellation_request_sent(c, r); })));
    keep(client->hook_on_order_cancellation_request_accepted(
        while_alive([this](adapters::Client* c, uid const& r, InternalOrderID const& i, ExternalOrderID const& e) {
            on_order_cancellation_request_accepted(c, r, i, e);
        })));
    keep(client->hook_on_order_cancellation_request_rejected(
        while_alive([this](adapters::Client* c, uid const& r, std::string const& reason) {
            on_order_cancellation_request_rejected(c, r, reason);
        })));
    keep(client->hook_on_order_moving_initiated(
        while_alive([this](adapters::Client* c, InternalOrderID const& i, ASSET const& from, ASSET const& to,
                           MovingMethod const&) { on_order_moving_initiated(c, i, from, to); })));
    keep(client->hook_on_order_moving_succeed(
        while_alive([this](adapters::Client* c, InternalOrderID const& i, ASSET const& from, ASSET const& to) {
            on_order_moving_succeed(c, i, from, to);
        })));
    keep(client->hook_on_order_moving_failed(while_alive(
        [this](adapters::Client* c, InternalOrderID const& i, ASSET const& from, ASSET const& to,
               std::string const& reason) { on_order_moving_failed(c, i, from, to, reason); })));
}

// ---------------------------------------------------------------------------------------------
// Operations of the pushing modules

std::shared_ptr<OrderTask> OrdersAutomaton::push_order_task(OrderTask const& task) {
    // The task is copied, and the caller gets the shared copy that the automaton updates, not its
    // own object.
    auto copy = std::make_shared<OrderTask>(task);
    std::lock_guard lock(mtx);
    tasks.push_back(copy);
    return copy;
}

// Here the caller's own object is shared and updated in place; a null pointer is ignored.
void OrdersAutomaton::push_order_task(std::shared_ptr<OrderTask> task) {
    if (!task) return;
    std::lock_guard lock(mtx);
    tasks.push_back(std::move(task));
}

// Pairs the list with mtx in a ThreadSafeObject instead of copying it.
ThreadSafeObject<OrdersAutomaton::Tasks> OrdersAutomaton::get_order_tasks() { return {&mtx, &tasks}; }

void OrdersAutomaton::recall_order_task(std::shared_ptr<OrderTask> const& task) {
    if (!task) return;
    std::lock_guard lock(mtx);
    // A recalled or finished task is not marked again, so the journal gets one RECALLED record per
    // task.
    if (task->recalled || task->is_done()) return;
    // The cycle acts on the flag: check_new refuses a new task, place() finishes a task about to
    // place, and exchange_states cancels a live order.
    task->recalled = true;
    console::log("Order task " + in_quotes(id_of(*task)) + " is marked as RECALLED");
    record(*task, "Order task " + entity("Task ID", id_of(*task)) + " is marked as " + negative("RECALLED"));
}

void OrdersAutomaton::pause_order_tasks() {
    std::lock_guard lock(mtx);
    // Setting the flag stops no order that has already been sent.
    for (auto const& t : tasks) t->paused = true;
}

void OrdersAutomaton::unpause_order_tasks() {
    std::lock_guard lock(mtx);
    for (auto const& t : tasks) t->paused = false;
}

JournalRecordTopic OrdersAutomaton::get_task_topic(std::shared_ptr<OrderTask> const& task) {
    // A null task takes origin 0, which maps to the default topic.
    return topic_of(task ? task->origin : 0);
}

// ---------------------------------------------------------------------------------------------
// The cycle

adapters::Client* OrdersAutomaton::client_of(Letter letter) const {
    auto const n = static_cast<std::int32_t>(letter);
    // Letters 1 to 4 map to clients a to d; UNDEFINED and any other value give null, which
    // check_new reports.
    return n >= 1 && n <= 4 ? clients[n - 1] : nullptr;
}

PostOnlySettings* OrdersAutomaton::post_only_of(Letter letter) const {
    auto const n = static_cast<std::int32_t>(letter);
    return n >= 1 && n <= 4 ? post_only[n - 1].get() : nullptr;
}

double OrdersAutomaton::contract_value(Letter letter) {
    // The field is looked up once per letter and then cached; the letter must lie from 1 to 4, as
    // check_new ensures for every task that reaches place().
    auto& field = contract_values[static_cast<std::size_t>(letter) - 1];
    if (!field) field = cloud->get_field<USD>(Positions::FIELD_CV + LetterHelper::code_to_str(letter));
    return static_cast<double>(field->get());
}

double OrdersAutomaton::contract_value_or_nan(Letter letter) {
    auto const key = Positions::FIELD_CV + LetterHelper::code_to_str(letter);
    // With no cached field, a missing Cloud key gives NaN instead of a lookup, so the statistics
    // for a letter with no contract value get a NaN USD amount.
    if (!contract_values[static_cast<std::size_t>(letter) - 1] && !cloud->has_field(key))
        return std::numeric_limits<double>::quiet_NaN();
    return contract_value(letter);
}

void OrdersAutomaton::routine() {
    // mtx stays held for the whole pass and is locked again by broadcast_order_tasks and by any
    // push from a completion callback, so it must let the same thread lock it more than once.
    std::lock_guard lock(mtx);
    bool changed = false;
    // Tasks pushed by a completion callback during the pass wait for the next one.
    std::size_t const count = tasks.size();
    // The size is checked again at each step, so the loop stays in bounds if the list changes.
    for (std::size_t i = 0; i < count && i < tasks.size(); ++i) {
        auto const task = tasks[i];
        step(task, changed);
    }
    auto const before = tasks.size();
    // Removal happens only here, after every task has been stepped, so the indices in the loop
    // above stay valid.
    std::erase_if(tasks, [](std::shared_ptr<OrderTask> const& t) { return t->state == State::REMOVE; });
    if (tasks.size() != before) changed = true;
    if (changed) broadcast_order_tasks();
}

// The checks run in this order, so one pass can carry a new task through start, planning and
// placing up to SENT; each later check sees the state the earlier ones left.
void OrdersAutomaton::step(std::shared_ptr<OrderTask> const& task, bool& changed) {
    OrderTask& t = *task;
    // A refused task goes straight to FINISH, and finish() gives it its result in this same pass.
    if (t.state == State::NEW && !check_new(t)) {
        t.state = State::FINISH;
        changed = true;
    }
    // start() leaves the task in NEXT_PORTION, which the next check picks up at once.
    if (t.state == State::NEW) start(t);
    // A paused task waits here, between portions, and nowhere else.
    if (t.state == State::NEXT_PORTION && !t.paused) {
        next_portion(t);
        changed = true;
    }
    if (t.state == State::FINISH) {
        finish(task);
        changed = true;
    }
    bool const safe_mode = emergency_mode && emergency_mode->get();
    // Safe mode is checked only when a portion is about to be placed; orders already out are not
    // touched.
    if (t.state == State::PLACE && safe_mode) {
        hold_in_safe_mode(task);
        changed = true;
    }
    if (t.state == State::PLACE && !safe_mode) {
        changed = true;
        // A recalled task stops here with FINISH, which the next pass turns into its result.
        if (!place(t)) return;
    }
    // This also advances orders that the client callbacks moved on between passes, retries and
    // waiting tasks.
    exchange_states(t, changed);
}

// Step 1: whether a new task may start; each fault found is journaled.
bool OrdersAutomaton::check_new(OrderTask& t) {
    auto cancelled = [&](std::string const& why) {
        record(t, "Task order " + title(id_of(t)) + " was " + negative("CANCELLED") + " because " + why);
    };
    bool ok = true;
    if (t.letter == Letter::UNDEFINED) {
        cancelled("no letter was defined");
        ok = false;
    } else if (!client_of(t.letter)) {
        cancelled("no adapter serves letter " + value(std::to_string(static_cast<std::int32_t>(t.letter))));
        ok = false;
    }
    if (!OrderTask::valid_amount(t.amount)) {
        cancelled("order volume is invalid");
        ok = false;
    }
    if (!valid_side(t.side)) {
        cancelled("order side is invalid");
        ok = false;
    }
    if (!valid_type(t.order_type)) {
        cancelled("order type is invalid");
        ok = false;
    }
    // A recalled task is refused without a record of its own; recall_order_task has already
    // journaled the recall.
    if (t.recalled) ok = false;
    return ok;
}

// Step 2: the task's settings from its adapter.
void OrdersAutomaton::start(OrderTask& t) {
    auto* client = client_of(t.letter);
    auto* settings = post_only_of(t.letter);
    // Only POST_ONLY tasks use the tries and delay settings; every other type gets one try with no
    // delay.
    bool const post_only_task = t.order_type == OrderType::POST_ONLY;
    t.set_ticker(client->ticker.get());
    if (!post_only_task)
        t.tries = 1;
    else if (t.tries == -1)
        t.tries = settings ? settings->tries_count->get() : 0;
    // A tries value of 0, from the task or from the settings, still allows one try. Example: a
    // POST_ONLY task with tries -1 and a tries count of 3 in its letter's settings gets 3; with no
    // settings it gets 0 and then 1.
    if (t.tries == 0) t.tries = 1;
    if (!post_only_task)
        t.tries_delay = 0;
    else if (t.tries_delay == -1)
        t.tries_delay = settings ? settings->tries_delay->get() : 0;
    // Read for every type, but place() uses it only on a POST_ONLY task's last try.
    t.last_is_limit = settings && settings->last_is_limit->get();
    t.plan_price.set_precision(client->get_tick_precision());
    t.plan_price.set_unit(currency::titles::USD);
    // A price at or below 0 is shown as BEST PRICE in the record.
    std::string const price_text = t.price <= 0.0 ? "BEST PRICE" : six_decimals(t.price);
    record(t, "New task " + title(id_of(t)) + " on instrument " + symbol(LetterHelper::code_to_str(t.letter)) + ": " +
                  title(OrderTypeHelper::code_to_str(t.order_type)) + " " + title(side_text(t.side)) + " " +
                  value(t.amount.as_string(true)) + " by " + value(price_text) + " with " +
                  value(std::to_string(t.portions) + " PORTIONS"));
    t.state = State::NEXT_PORTION;
}

// The best price on the side a resting order joins (`resting`), or the side a taking order
// meets.
void OrdersAutomaton::plan_from_book(OrderTask& t, bool resting) {
    auto const book = client_of(t.letter)->orderbook.get();
    bool const buy = t.side == OrderSide::BUY;
    // buy == resting picks the bid for a resting buy or a taking sell, and the ask for a taking
    // buy or a resting sell.
    t.plan_price = (buy == resting) ? book.best_bid() : book.best_ask();
}

// Step 3.
void OrdersAutomaton::next_portion(OrderTask& t) {
    // When no_more_portions() holds, the task finishes without planning.
    if (t.no_more_portions()) {
        t.state = State::FINISH;
        return;
    }
    t.plan_price.set_unit(currency::titles::USD);
    // Only a price of exactly 0 is planned from the book, anew for each portion; any other price
    // is used as given.
    if (t.price == 0.0) {
        // LIMIT and POST_ONLY orders join their own side; MARKET, IOC and FOK take the opposite
        // side's best price.
        bool const resting = t.order_type == OrderType::LIMIT || t.order_type == OrderType::POST_ONLY;
        plan_from_book(t, resting);
        record(t, "Plan price for order task " + title(id_of(t)) + " is " + value(t.plan_price.as_string(true)));
    } else {
        t.plan_price = t.price;
    }
    t.state = State::PLACE;
    // Each portion gets its own count of tries.
    t.tries_used = 0;
}

// Step 4.
void OrdersAutomaton::finish(std::shared_ptr<OrderTask> const& task) {
    OrderTask& t = *task;
    // Records whether is_done() held before this call; only when it did not is on_complete called
    // below.
    bool const first = !t.is_done();
    // Example: amount 10 with 10 filled gives DONE, with 4 filled PARTIALLY_DONE and with 0 filled
    // FAILED; an amount of 0 never counts as DONE.
    if (t.filled_amount == t.amount && t.amount != 0) {
        t.state = State::DONE;
        t.result = OrderTaskResult::DONE;
        record(t, "Order task " + title(id_of(t)) + " is " + positive("DONE"));
    } else if (t.filled_amount != 0) {
        t.state = State::PARTIALLY_DONE;
        t.result = OrderTaskResult::PARTIALLY_DONE;
        record(t, "Order task " + title(id_of(t)) + " is " + positive("PARTIALLY DONE"));
    } else {
        t.state = State::FAILED;
        t.result = OrderTaskResult::FAILED;
        record(t, "Order task " + title(id_of(t)) + " is " + negative("FAILED"));
    }
    // The pusher hears of the outcome once.
    if (first) complete(task);
    // Starts the FINISHED_TASK_KEEPING period, after which exchange_states marks the task REMOVE.
    t.timestamp = clock::steady_now();
}

// Step 5.
void OrdersAutomaton::hold_in_safe_mode(std::shared_ptr<OrderTask> const& task) {
    OrderTask& t = *task;
    // The pusher is told the task FAILED, yet the task stays listed in SAFE_MODE_HOLD until a
    // dashboard cancel command marks it REMOVE; no step moves it out of that state.
    t.state = State::SAFE_MODE_HOLD;
    t.result = OrderTaskResult::FAILED;
    complete(task);
    record(t, "Order task " + title(id_of(t)) + " is " + negative("CANCELLED") + " because we are in " +
                  title("SAFE MODE"));
}

void OrdersAutomaton::complete(std::shared_ptr<OrderTask> const& task) {
    // on_complete runs while routine() holds mtx.
    if (task->on_complete) task->on_complete(task);
}

// Step 6; false when the task's handling ends for this pass.
bool OrdersAutomaton::place(OrderTask& t) {
    if (t.recalled) {
        t.state = State::FINISH;
        record(t, "Order task " + entity("Task ID", id_of(t)) + " is " + negative("RECALLED"));
        return false;
    }
    auto const left = t.portions - t.portions_done - t.portions_failed;
    // The rest of the amount is spread over the portions left. Example: amount 10, filled 4 and
    // portions 3, with 1 done and 0 failed, leave 2 portions and a portion size of 3.
    CONT const portion = (t.amount - t.filled_amount) / static_cast<double>(left);
    // exchange_states turns CANCELLED into FINISH in this same pass.
    if (portion == 0) {
        record(t, "Order task " + title(id_of(t)) + " is " + negative("CANCELLED") +
                      " because calculated portion size is " + value("0 NTN"));
        t.state = State::CANCELLED;
        return true;
    }
    // A POST_ONLY task set to end with a limit order sends its last try as LIMIT.
    OrderType const type = t.order_type == OrderType::POST_ONLY && t.last_is_limit && t.is_last_try()
                               ? OrderType::LIMIT
                               : t.order_type;
    // Every type except MARKET carries the planned price, so each of them needs a valid number.
    bool const priced = type != OrderType::MARKET;
    if (priced && !t.plan_price.isValidNumber()) {
        // An adapter may read a price that is not a number as 0: this try fails unplaced.
        record(t, "Portion " + value(portion_number(t)) + " of " + value(std::to_string(t.portions)) +
                      " for order task " + title(id_of(t)) + " is not placed: planned price " +
                      value(t.plan_price.as_string(true)) + " is not a valid number");
        // The unplaced try counts as used once exchange_states handles RETRY in this same pass.
        t.state = State::RETRY;
        return true;
    }
    auto* client = client_of(t.letter);
    double const cv = contract_value(t.letter);
    // Each try gets a fresh internal id, so reports about an earlier try's order no longer match
    // this task in task_of_order.
    t.internal_id = uid().as_string();
    // Before the order leaves: a market order's trades may come back at once, and the statistics
    // keep a trade only for an order they know.
    if (statistics.order_created)
        statistics.order_created(t.routine_id, t.internal_id, t.letter, t.side, type,
                                 USD(cv * portion.value()), portion, USD(t.plan_price.value()));
    switch (type) {
        case OrderType::MARKET: client->place_market_order(t.internal_id, t.side, portion, t.reduce_only); break;
        case OrderType::LIMIT:
            client->place_limit_order(t.internal_id, t.side, portion, t.plan_price, t.reduce_only);
            break;
        case OrderType::POST_ONLY:
            client->place_post_only_order(t.internal_id, t.side, portion, t.plan_price, t.reduce_only);
            break;
        case OrderType::IOC:
            client->place_immediate_or_cancel_order(t.internal_id, t.side, portion, t.plan_price, t.reduce_only);
            break;
        // Every other type that passed valid_type, FOK included, goes out as fill-or-kill.
        default:
            client->place_fill_or_kill_order(t.internal_id, t.side, portion, t.plan_price, t.reduce_only);
            break;
    }
    record(t, "Placing portion " + value(portion_number(t)) + " of " + value(std::to_string(t.portions)) +
                  " for order task " + title(id_of(t)) + "(sent order ID is " + title(t.internal_id) +
                  "): " + title(OrderTypeHelper::code_to_str(type)) + (t.reduce_only ? title("REDUCE ONLY") : "") +
                  " order on " + value(portion.as_string(true)) +
                  (priced ? " for " + value(t.plan_price.as_string(true)) : ""));
    // From here the task waits for the client's order reports in on_order_update.
    t.state = State::SENT;
    return true;
}

// Step 7; false when the task's handling ends for this pass.
bool OrdersAutomaton::exchange_states(OrderTask& t, bool& changed) {
    // on_order_update sets ACCEPTED, and the cycle turns it into LIVE once it sees it.
    if (t.state == State::ACCEPTED) {
        t.state = State::LIVE;
        changed = true;
    }
    // The null check lets the cancellation request go out only once; the task stays LIVE until the
    // order's report arrives.
    if (t.state == State::LIVE && t.recalled && t.cancel_request_id.is_null()) {
        t.cancel_request_id = uid();
        std::string const request = t.cancel_request_id.as_string();
        console::log("[Order Tasks Automaton] Issuing an order cancellation request " + in_quotes(request) +
                     " for order " + in_quotes(t.internal_id) + " because the order task " + in_quotes(id_of(t)) +
                     " was recalled");
        record(t, "Issuing an order cancellation request " + entity("Req.ID", request) + " for order " +
                      entity("Int.ID", t.internal_id) + " because the " + entity("Order Task", id_of(t)) +
                      " was recalled");
        client_of(t.letter)->cancel_order(t.internal_id, t.cancel_request_id);
        changed = true;
        // Nothing else is handled for this task in this pass.
        return false;
    }
    if (t.state == State::PORTION_DONE) {
        record(t, "Portion " + value(portion_number(t)) + " of " + value(std::to_string(t.portions)) +
                      " for order task " + title(id_of(t)) + " is " + positive("DONE"));
        // The next portion is planned in the next pass, and that step is skipped while the task is
        // paused.
        ++t.portions_done;
        t.state = State::NEXT_PORTION;
        changed = true;
    }
    if (t.state == State::RETRY) {
        ++t.tries_used;
        // A task priced from the book is replanned at the best price on its own side, whatever its
        // order type.
        if (t.price == 0.0) plan_from_book(t, true);
        // Once the tries are spent, the portion counts as failed and the task moves on to the next
        // portion or, when none is left, to its result.
        if (t.no_more_tries()) {
            ++t.portions_failed;
            console::log("Portion for task order <" + id_of(t) + "> totally fucked up");
            t.state = State::NEXT_PORTION;
        } else {
            console::log("Portion for task order <" + id_of(t) + "> doesn't placed, retrying");
            // With no delay the retry is placed in the next pass; otherwise WAIT holds it for
            // tries_delay milliseconds from now.
            if (t.tries_delay < 1) {
                t.state = State::PLACE;
            } else {
                t.state = State::WAIT;
                t.timestamp = clock::steady_now();
            }
        }
        changed = true;
    }
    // Both end the whole task, not only the portion; finish() then decides the result from what
    // has filled.
    if (t.state == State::REJECTED || t.state == State::CANCELLED) {
        t.state = State::FINISH;
        changed = true;
    }
    if (t.state == State::WAIT) {
        // The task stays in WAIT until tries_delay milliseconds have passed.
        if (clock::steady_now() - t.timestamp < std::chrono::milliseconds(t.tries_delay)) return false;
        // The placing itself happens in the next pass, since step() has already checked PLACE.
        t.state = State::PLACE;
    }
    // Finished tasks stay visible on the dashboard for FINISHED_TASK_KEEPING and are then erased
    // at the end of routine().
    if (is_finished(t.state) && clock::steady_now() - t.timestamp > FINISHED_TASK_KEEPING) {
        t.state = State::REMOVE;
        changed = true;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The dashboard

std::string OrdersAutomaton::order_tasks_text() {
    std::lock_guard lock(mtx);
    std::string out;
    out.reserve(tasks.size() * 96);
    auto field = [&](std::string const& text) {
        out += text;
        out += FIELD_SEPARATOR;
    };
    // Enums and counts are written as 32-bit integers.
    auto integer = [&](auto v) { field(std::to_string(static_cast<std::int32_t>(v))); };
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        OrderTask const& t = *tasks[i];
        if (i > 0) out += RECORD_SEPARATOR;
        // The order of these fields is the record's layout: id, state, type, ticker, side, amount,
        // price, portions, done, failed, tries, tries used, origin, letter, paused.
        field(t.task_id.as_string());
        integer(t.state);
        integer(t.order_type);
        field(t.ticker());
        integer(t.side);
        field(six_decimals(t.amount.value()));
        field(six_decimals(t.price));
        integer(t.portions);
        integer(t.portions_done);
        integer(t.portions_failed);
        integer(t.tries);
        integer(t.tries_used);
        integer(t.origin);
        integer(t.letter);
        out += t.paused ? '1' : '0';
    }
    return out;
}

void OrdersAutomaton::broadcast_order_tasks() {
    // Locks mtx, which routine() already holds when it calls this.
    std::lock_guard lock(mtx);
    messaging::evloop::notify(messaging::ev_broadcast_order_tasks(order_tasks_text()).raw_event());
}

// ---------------------------------------------------------------------------------------------
// The clients' callbacks

std::shared_ptr<OrderTask> OrdersAutomaton::task_of_order(adapters::Client* client, InternalOrderID const& id) const {
    if (id.empty()) return nullptr;  // a task not placed yet has no order
    Letter const letter = client->letter.load();
    // Both the letter and the internal id must match, since ids are compared per adapter.
    for (auto const& t : tasks)
        if (t->letter == letter && t->internal_id == id) return t;
    return nullptr;
}

std::shared_ptr<OrderTask> OrdersAutomaton::task_of_request(adapters::Client* client, uid const& request_id) const {
    // A task matches only by the request id it stored when exchange_states issued the
    // cancellation.
    Letter const letter = client->letter.load();
    for (auto const& t : tasks)
        if (t->letter == letter && t->cancel_request_id == request_id) return t;
    return nullptr;
}

void OrdersAutomaton::on_order_update(adapters::Client* client, std::shared_ptr<Order> const& order) {
    if (!client || !order) return;
    // The order is copied before mtx is taken, so the client's list lock and mtx are never held
    // together here.
    Order const o = snapshot(client, order);
    std::lock_guard lock(mtx);
    auto const task = task_of_order(client, o.id);
    // The outcome of a task is decided once: later or repeated reports of its order change nothing.
    if (!task || task->is_done()) return;
    OrderTask& t = *task;
    if (!o.is_done()) {
        // Only a task waiting in SENT takes the acceptance, so a late report cannot move a task
        // back.
        if (o.is_accepted() && t.state == State::SENT) {
            t.state = State::ACCEPTED;
            t.external_id = o.external_id;
            record(t, "Order " + title(o.id) + " for task " + title(id_of(t)) + " is " + positive("ACCEPTED") +
                          " with external ID " + title(o.external_id));
        }
        return;
    }
    // Shared by the filled and cancelled cases, so a cancelled order's partial fill is counted
    // too.
    auto finished = [&] {
        // A fill quantity the adapter has not reported counts as nothing filled.
        if (o.filled.isValidNumber()) t.filled_amount += o.filled;
        // fill_price holds the price of the last finished order, not an average over portions.
        t.fill_price = o.fill_price.value();
        if (statistics.order_finished)
            statistics.order_finished(o.id, o.external_id, o.market_role,
                                      USD(contract_value_or_nan(t.letter) * o.filled.value()), o.filled,
                                      o.fill_price, o.fee, o.rpl, client);
    };
    if (o.is_rejected() && t.state == State::SENT) {
        // A rejection with reason PARTICIPATE_DO_NOT_INITIATE leads to another try; any other
        // reason ends the task.
        t.state = o.rejection_reason == OrderRejectionReason::PARTICIPATE_DO_NOT_INITIATE ? State::RETRY
                                                                                          : State::REJECTED;
        record(t, "Order " + title(o.id) + " for task " + title(id_of(t)) + " is " + negative("REJECTED") +
                      (o.note.empty() ? "" : " with reason: " + value(o.note)));
        if (statistics.order_cancelled) statistics.order_cancelled(o.id, "");
    }
    // The checks run in this order, and each new state no longer awaits an outcome, so at most one
    // of them acts per report; an order reported both filled and cancelled counts as filled.
    if ((o.is_filled() || o.is_partially_filled()) && awaits_outcome(t.state)) {
        t.state = State::PORTION_DONE;
        record(t, "Order " + title(o.id) + " for task " + title(id_of(t)) + " is " + positive("FILLED") + ", " +
                      title("Fact price") + " is " + value(o.fill_price.as_string(true)) + ", " +
                      title("Fact amount") + " is " + value(o.filled.as_string(true)));
        finished();
    }
    if (o.is_cancelled() && awaits_outcome(t.state)) {
        // Cancellation splits the same way as rejection: this reason retries and any other ends
        // the task, and in both cases any fill so far is counted.
        t.state = o.cancellation_reason == OrderCancellationReason::PARTICIPATE_DO_NOT_INITIATE ? State::RETRY
                                                                                                : State::CANCELLED;
        record(t, "Order " + entity("Int. ID", o.id) + entity("Ext. ID", o.external_id) + " for task " +
                      title(id_of(t)) + " is " + negative("CANCELLED") + " with reason: " + value(o.note));
        finished();
    }
}

void OrdersAutomaton::on_order_cancellation_request_sent(adapters::Client* client, uid const& request_id) {
    // Only journals, so there is no task lookup and no lock.
    request_record("An adapter " + symbol(LetterHelper::code_to_str(client->letter.load())) +
                   " has passed the cancellation request " + entity("Req.ID", request_id.as_string()) +
                   " to the exchange");
}

void OrdersAutomaton::on_order_cancellation_request_accepted(adapters::Client* client, uid const& request_id,
                                                             InternalOrderID const& internal_id,
                                                             ExternalOrderID const& external_id) {
    std::lock_guard lock(mtx);
    auto const task = task_of_request(client, request_id);
    if (!task) return;
    // Here cancel_accepted is only set; the task still waits for the order's cancelled report.
    task->cancel_accepted = true;
    request_record("Exchange " + positive("ACCEPT") + " the cancellation request " +
                   entity("Req.ID", request_id.as_string()) + " for the order " + entity("Int.ID", internal_id) +
                   entity("Ext.ID", external_id));
}

void OrdersAutomaton::on_order_cancellation_request_rejected(adapters::Client* client, uid const& request_id,
                                                             std::string const& reason) {
    std::lock_guard lock(mtx);
    auto const task = task_of_request(client, request_id);
    if (!task) return;
    task->cancel_accepted = false;
    request_record("Exchange has " + negative("REJECTED") + " the cancellation request " +
                   entity("Req.ID", request_id.as_string()) + " on adapter " +
                   symbol(LetterHelper::code_to_str(client->letter.load())) + " with " + entity("Reason", reason));
}

// A moving report only journals about the task of its order.
void OrdersAutomaton::journal_moving(adapters::Client* client, InternalOrderID const& internal_id,
                                     std::string const& head, std::string const& prices_tail) {
    // Moves of an order that belongs to no task, or to a task on another adapter, are not
    // journaled.
    std::lock_guard lock(mtx);
    auto const task = task_of_order(client, internal_id);
    if (!task) return;
    record(*task, head + entity("Task ID", id_of(*task)) + prices_tail);
}

namespace {
std::string moving_prices(currency::Currency<currency::ASSET> const& old_price, currency::Currency<currency::ASSET> const& new_price) {
    return " from " + entity("Old Price", old_price.as_string(true)) + " to " +
           entity("New Price", new_price.as_string(true));
}
}  // namespace

// The three moving reports differ only in their head and tail texts; journal_moving does the
// lookup.
void OrdersAutomaton::on_order_moving_initiated(adapters::Client* client, InternalOrderID const& internal_id,
                                                ASSET const& old_price, ASSET const& new_price) {
    journal_moving(client, internal_id, "Moving order " + entity("Int. ID", internal_id) + " for ",
                   moving_prices(old_price, new_price));
}

void OrdersAutomaton::on_order_moving_succeed(adapters::Client* client, InternalOrderID const& internal_id,
                                              ASSET const& old_price, ASSET const& new_price) {
    journal_moving(client, internal_id, "Order " + entity("Int. ID", internal_id) + " moving for ",
                   moving_prices(old_price, new_price) + " is " + positive("SUCCEED"));
}

void OrdersAutomaton::on_order_moving_failed(adapters::Client* client, InternalOrderID const& internal_id,
                                             ASSET const& old_price, ASSET const& new_price,
                                             std::string const& reason) {
    journal_moving(client, internal_id, "Order " + entity("Int. ID", internal_id) + " moving for ",
                   moving_prices(old_price, new_price) + " is " + negative("FAILED") + " with " +
                       entity("Reason", reason));
}

}  // namespace brisq::algo::universal

// The client's automaton thread: every pass drives the orders, then the swap, mint and
// remove-position tasks, then sleeps for one period or until an order or task is queued.

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "core/exception.hpp"
#include "ipn/adapter_messages.hpp"
#include "ipn/client.hpp"
#include "journal/journal.hpp"

namespace brisq::adapters {

namespace {

// Drives the client's orders and its swap, mint and remove tasks through numbered states, and
// writes console and journal lines about them. automaton_body runs the four sections on each pass,
// each inside guarded_section, so an exception in one section is logged and the other sections
// still run. Orders are advanced while order_list_mutex is held. Their lines are queued with
// order_line and written by write_order_lines once that lock is released, and order_update_hooks
// receive copies of the changed orders after that. Each task is checked at state 1, sent and timed
// by send_and_await_ack, and finished by a mark_* operation, which sets state 7 and calls the
// task's callback.
constexpr char DQ = '"';
// Prefixes that start every line from a section. Removal completions use REMOVE_DONE instead of
// REMOVES, so finished removals carry a different tag from the lines written while they are
// checked and sent.
std::string const ORDERS = "[brisq::adapters::Client::run()::orders_automaton] ";
std::string const SWAPS = "[brisq::adapters::Client::SwapAutomaton] ";
std::string const MINTS = "[brisq::adapters::Client::MintAutomaton] ";
std::string const REMOVES = "[brisq::adapters::Client::RemovePositionAutomaton] ";
std::string const REMOVE_DONE = "[brisq::adapters::Client::RemoveAutomaton] ";

// Adds a double quote on each side of the text, with no escaping: an id containing a quote is
// printed as it is.
std::string in_quotes(std::string const& text) { return DQ + text + DQ; }

// Short wrappers over the journal's decorators. E takes a label and a value; S, P and N mark a
// symbol, a positive word and a negative word, so the journal lines can style the parts that
// console lines print plainly.
std::string E(std::string const& label, std::string const& value) { return journal::decorate_entity(label, value); }
std::string S(std::string const& text) { return journal::decorate_symbol(text); }
std::string P(std::string const& text) { return journal::decorate_positive(text); }
std::string N(std::string const& text) { return journal::decorate_negative(text); }

// Every journal line from this file goes through here, with the same level 0, a zero uid and an
// empty last argument.
void verbose(std::string const& text) { journal::verbose(text, 0, uid(std::uint64_t{0}), ""); }

// A task without a token logs an empty symbol instead of dereferencing null.
std::string symbol_of(std::shared_ptr<blockchain::Token> const& token) { return token ? token->symbol : ""; }

// What the send and acknowledgement steps of one task kind print; the steps themselves
// are the same for swaps, mints and removals.
struct task_texts {
    // Refers to one of the prefix strings above rather than copying it. Those strings are defined
    // earlier in this unit, so they exist before the three text sets below are built.
    std::string const& section;
    std::string sending;          // console: "Sending <this> "id" to adapter"
    std::string sending_verbose;  // journal: "Sending <this>" + entity
    std::string sending_entity;
    std::string name;  // "<name> "id" is failed because there is no ACK ..."
    std::string no_ack_note;
};

// For swaps and mints the journal's "Sending" word gets no extra text and the id is labelled with
// the kind's name. For removals the journal line reads "Sending Remove Position " followed by a
// "Task ID" entity.
task_texts const SWAP_TEXTS{SWAPS, "Swap task", "", "Swap task", "Swap task",
                            "There is no ACK to swap task from adapter in reasonable time"};
task_texts const MINT_TEXTS{MINTS, "Mint Task", "", "Mint Task", "Mint task",
                            "There is no ACK to mint task from adapter in reasonable time"};
task_texts const REMOVE_TEXTS{REMOVES, "Remove Position Task", "Remove Position ", "Task ID", "Remove position task",
                              "There is no ACK to remove position task from adapter in reasonable time"};

// A pass acts on a task only while it is new (1), checked (2) or sent and unacknowledged
// (3); the lists keep every task ever queued, so the rest are passed over at once.
template <class Task>
bool awaits_pass(Task const& task) {
    // The states are compared as plain numbers: 7 is the finished state set by the mark_*
    // operations, and anything outside 1..3 is skipped without logging.
    return task->state >= 1 && task->state <= 3;
}

// Sends a checked task (state 2 to 3) and fails it when the adapter has not acknowledged it
// in time. `fail(reason, note)` marks the task failed with the kind's own reason type.
template <class Reason, class Task, class Send, class Fail>
void send_and_await_ack(Task const& task, std::string const& id, task_texts const& t,
                        std::chrono::nanoseconds ack_timeout, Send const& send, Fail const& fail) {
    // A task moved from 1 to 2 earlier in the same pass is sent here straight away, without
    // waiting for the next pass.
    if (task->state == 2) {
        try {
            console::log(t.section + "Sending " + t.sending + " " + in_quotes(id) + " to adapter");
            verbose(t.section + "Sending " + t.sending_verbose + E(t.sending_entity, id) + " to adapter");
            // Stamped before the frame leaves: an answer may arrive before send() returns.
            task->sent_ts = clock::now();
            send();
            // State 3 is set only if send() returned. If it throws, fail() moves the task to 7, so
            // the timeout check below no longer matches.
            task->state = 3;
        } catch (std::exception const& e) {
            fail(Reason::UNSPECIFIED,
                 std::string("An exception catched while sending the task to adapter: ") + e.what());
        }
    }
    // The timeout is measured from sent_ts and checked only once per pass, so a lost
    // acknowledgement is noticed up to one AUTOMATON_PERIOD late. For example, with a 10 s timeout
    // and a send at t=100 s, the first pass at or after t=110 s fails the task, provided an
    // acknowledgement has not already moved it out of state 3.
    if (task->state == 3 && clock::now() >= task->sent_ts + ack_timeout) {
        console::log(t.section + t.name + " " + in_quotes(id) +
                     " is failed because there is no ACK from adapter in reasonable time");
        verbose(t.section + E(t.name, id) + " is failed because there is no ACK from adapter in reasonable time");
        fail(Reason::TRANSPORT_ERROR, t.no_ack_note);
    }
}

// Swap and mint completions differ only in their section and the kind's name.
template <class Task>
void report_task_succeed(Task const& task, std::string const& section, std::string const& kind,
                         std::string const& L) {
    // State 7 with result 1 means success. Both fields are set before any logging or callback, so
    // the callback sees the finished task.
    task->state = 7;
    task->result = 1;
    std::string const id = task->id.as_string();
    console::log(section + "A " + kind + " task " + in_quotes(id) + " is SUCCEED on adapter " + L);
    verbose(section + "A " + kind + " task " + E("ID", id) + " is " + P("SUCCEED") + " on adapter " + S(L));
    // When the automaton calls this, the callback runs while that task list's mutex is still held.
    if (task->callback) task->callback(task);
}

template <class Task, class Reason>
void report_task_failed(Task const& task, Reason reason, std::string note, std::string const& section,
                        std::string const& kind, std::string const& L) {
    task->state = 7;
    task->result = 2;
    task->fail_reason = reason;
    task->note = std::move(note);
    std::string const id = task->id.as_string();
    // The reason text comes from a static member of the pointee type with const, volatile and
    // reference stripped. The task type passed in, for example SwapTaskOnClient, must therefore
    // expose FailReasonToString itself.
    std::string const why = std::remove_cvref_t<decltype(*task)>::FailReasonToString(reason);
    console::log(section + "A " + kind + " task " + in_quotes(id) + " is FAILED on adapter " + L + " with reason " +
                 in_quotes(why) + (task->note.empty() ? "" : " (" + task->note + ")"));
    verbose(section + "A " + kind + " task " + E("ID", id) + " is " + N("FAILED") + " on adapter " + S(L) + " with " +
            E("Reason", why) + (task->note.empty() ? "" : E("Note", task->note)));
    if (task->callback) task->callback(task);
}

}  // namespace

void Client::automaton_body() {
    // The stop flag is checked only between passes, so a stop request waits for the current pass
    // to finish all four sections.
    while (!automaton_stop.load()) {
        guarded_section([this] { orders_automaton(); }, "brisq::adapters::Client::run()::orders_automaton");
        guarded_section([this] { swaps_automaton(); }, "brisq::adapters::Client::run()::swaps_automaton");
        guarded_section([this] { mints_automaton(); }, "brisq::adapters::Client::MintAutomaton");
        guarded_section([this] { removes_automaton(); }, "brisq::adapters::Client::RemovePositionAutomaton");
        std::unique_lock lock(automaton_wait_mutex);
        // The wait ends after AUTOMATON_PERIOD or as soon as a kick or stop is flagged under
        // automaton_wait_mutex. A kick that arrives while a pass is running is still set here, so
        // the next wait returns at once and no queued work waits a full period.
        automaton_wakeup.wait_for(lock, AUTOMATON_PERIOD, [this] { return automaton_kick || automaton_stop.load(); });
        // The kick is cleared while the lock is still held, so a kick that arrives after the
        // wake-up is kept for the next wait and not lost.
        automaton_kick = false;
    }
}

template <class Section>
void Client::guarded_section(Section&& section, char const* frame) {
    // Catches everything so one failing section cannot end the thread. The frame name tells which
    // section threw.
    try {
        section();
    } catch (brisq::exception& e) {
        // A brisq exception keeps its own trace, with this frame added at the end. Other
        // exceptions are wrapped in a new brisq exception whose only location is this frame.
        e.where.push_back(frame);
        console::exception(e, "");
    } catch (std::exception const& e) {
        console::exception(brisq::exception(e.what(), frame), "");
    } catch (...) {
        console::exception(brisq::exception("Unknown exception", frame), "");
    }
}

// The checks run in order and the first failure wins. For example, an order with an undefined side
// and a zero size is reported only as "Order Side is undefined". Malformed orders are rejected
// even in emergency mode or while the adapter is disconnected.
std::optional<Client::OrderFault> Client::new_order_fault(Order const& o) const {
    if (o.side == OrderSide::UNDEFINED) return OrderFault{OrderRejectionReason::MALFORMED, "Order Side is undefined"};
    if (o.type == OrderType::UNDEFINED) return OrderFault{OrderRejectionReason::MALFORMED, "Order Type is undefined"};
    if (o.size.isZero()) return OrderFault{OrderRejectionReason::MALFORMED, "Order Amount is 0"};
    if (emergency_mode.get()) return OrderFault{OrderRejectionReason::EMERGENCY_MODE, ""};
    if (!is_connected()) return OrderFault{OrderRejectionReason::TRANSPORT_ERROR, "Connection to adapter is closed"};
    if (!is_operative()) return OrderFault{OrderRejectionReason::TRANSPORT_ERROR, "Adapter is inoperative"};
    return std::nullopt;
}

// Only queues the line under order_lines_mutex. Nothing is printed until write_order_lines runs,
// so it can be called while order_list_mutex is held without doing console or journal I/O under
// that lock.
void Client::order_line(bool to_console, std::string text) const {
    std::lock_guard lock(order_lines_mutex);
    order_lines.push_back({to_console, std::move(text)});
}

void Client::write_order_lines() {
    // order_lines_writer lets only one caller drain at a time, so two writers cannot print their
    // batches interleaved or out of order.
    std::lock_guard writer(order_lines_writer);
    std::vector<OrderLine> lines;
    {
        std::lock_guard lock(order_lines_mutex);
        // The queue is swapped out under its own mutex and printed after that mutex is released,
        // so order_line callers are never blocked by console or journal output.
        lines.swap(order_lines);
    }
    for (auto const& line : lines) {
        if (line.console)
            console::log(line.text);
        else
            verbose(line.text);
    }
}

void Client::log_new_order(Order const& o) const {
    std::string const L = letter_text();
    std::string const reduce = o.reduce_only ? "YES" : "NO";
    std::string const type = OrderTypeHelper::code_to_str(o.type);
    std::string const side = OrderSideHelper::code_to_str(o.side);
    // Each order event is queued twice: once as a plain console line and once as a decorated
    // journal line.
    order_line(true, ORDERS + "A new order " + in_quotes(o.id) + " is processing on adapter " + L + ":" +
                         " Type: " + type + " Side: " + side + " Amount: " + o.size.as_string(true) +
                         " Price: " + o.price.as_string(true) + " Reduce Only: " + reduce);
    order_line(false, ORDERS + "A new order " + E("Int.ID", o.id) + " is processing on adapter " + S(L) +
                          E("Type", type) + E("Side", side) + E("Amount", o.size.as_string(true)) +
                          E("Price", o.price.as_string(true)) + E("Reduce Only", reduce));
}

void Client::send_checked_order(std::shared_ptr<Order> const& order, bool is_new) {
    Order& o = *order;
    std::optional<std::string> failure;
    // On success the order moves to status 3, where the receive-confirmation timeout in
    // orders_automaton is measured from sent_ts.
    try {
        // Stamped before the frame leaves: an answer may arrive before send() returns.
        o.sent_ts = clock::now();
        send(ipn::adapters::PlaceOrder(order).raw_event());
        o.status = 3;
    } catch (std::exception const& e) {
        // Only the exception text is kept here. The rejection is applied after the sending lines
        // are queued, so the log shows the attempt before the order's status changes.
        failure = e.what();
    }
    // Queued once the frame is on its way: the lines must not hold it back.
    if (is_new) log_new_order(o);
    order_line(true, ORDERS + "Sending order " + in_quotes(o.id) + " to adapter");
    order_line(false, ORDERS + "Sending order " + E("Int.ID", o.id) + " to adapter");
    if (failure)
        o.mark_rejected(OrderRejectionReason::UNSPECIFIED,
                        "An exception catched while sending the order to adapter: " + *failure);
}

void Client::orders_automaton() {
    // Orders changed in this pass, each held once. seen compares object addresses, so an order
    // touched by several steps in one pass is still reported only once.
    std::vector<std::shared_ptr<Order>> touched;
    std::unordered_set<Order const*> seen;
    auto touch = [&](std::shared_ptr<Order> const& order) {
        if (seen.insert(order.get()).second) touched.push_back(order);
    };
    std::string const L = letter_text();
    // Snapshots of the touched orders, taken under the lock and handed to the hooks afterwards.
    std::vector<std::shared_ptr<Order>> reported;

    {
        std::lock_guard lock(order_list_mutex);
        auto const advance = [&](std::shared_ptr<Order> const& order) {
            Order& o = *order;
            // The status checks run one after another in a single call, so an order moved to a
            // later status by one step is handled by the next matching step in the same pass, for
            // example 5 becomes 6, or 4 becomes 9.
            if (o.status == 1) {
                if (auto const fault = new_order_fault(o)) {
                    // A rejected new order still gets its "new order" lines, so the journal shows
                    // what was refused before the rejection lines.
                    log_new_order(o);
                    o.mark_rejected(fault->reason, fault->note);
                } else {
                    // Status 2 marks a checked order. send_checked_order moves it to 3 only if the
                    // send does not throw.
                    o.status = 2;
                    send_checked_order(order, true);
                    touch(order);
                }
            }
            // Catches orders that were already at status 2 when the pass began, and sends them
            // without the "new order" lines.
            if (o.status == 2) {
                send_checked_order(order, false);
                touch(order);
            }
            // For example, with a 10 s confirmation timeout and sent_ts at t=50 s, the first pass
            // at or after t=60 s rejects the order with TIMEOUT. Detection can lag by up to one
            // automaton period.
            if (o.status == 3 && clock::now() >= o.sent_ts + ADAPTER_ORDER_RECEIVE_CONFIRMATION_TIMEOUT) {
                o.mark_rejected(OrderRejectionReason::TIMEOUT, "There is no ACK to order from adapter");
                touch(order);
            }
            // Status 4 is a rejection that has not been reported yet. Reporting it moves the order
            // to 9, so the REJECTED lines are queued only once.
            if (o.status == 4) {
                o.status = 9;  // the status time stays: it is the time of the rejection
                touch(order);
                std::string const reason = OrderRejectionReasonHelper::code_to_str(o.rejection_reason);
                order_line(true, ORDERS + "Order " + in_quotes(o.id) + " is REJECTED with reason " + in_quotes(reason) +
                                     (o.note.empty() ? "" : " and note " + in_quotes(o.note)));
                order_line(false, ORDERS + "Order " + E("Int.ID", o.id) + " on adapter " + S(L) + " is " +
                                      N("REJECTED") + " with " + E("Reason", reason) +
                                      (o.note.empty() ? "" : " and " + E("Note", o.note)));
            }
            // Status 5 is an acceptance that has not been reported yet. It is logged once and then
            // becomes 6, the working status that the filter below skips unless the order is
            // modified.
            if (o.status == 5) {
                order_line(true, ORDERS + "Order " + in_quotes(o.id) + " on adapter " + L + " is ACCEPTED");
                order_line(false,
                           ORDERS + "Order " + E("Int.ID", o.id) + " on adapter " + S(L) + " is " + P("ACCEPTED"));
                o.status = 6;
                touch(order);
            }
            // Status 7 is a fill that has not been reported yet. The fill figures are read for the
            // lines after mark_done has been called.
            if (o.status == 7) {
                o.mark_done();
                touch(order);
                std::string const role = MarketRoleHelper::to_string(o.market_role);
                order_line(false, ORDERS + "Order " + E("Int.ID", o.id) + " on adapter " + S(L) + " is " + P("FILLED") +
                                      E("Filled Amount", o.filled.as_string(true)) +
                                      E("AVG Price", o.fill_price.as_string(true)) + E("Fee", o.fee.as_string(true)) +
                                      E("RPL", o.rpl.as_string(true)) + E("Market Role", role));
                order_line(true, ORDERS + "Order " + in_quotes(o.id) + " on adapter " + L +
                                     " is FILLED:" + " Filled Amount: " + o.filled.as_string(true) +
                                     " AVG Price: " + o.fill_price.as_string(true) + " Fee: " + o.fee.as_string(true) +
                                     " RPL: " + o.rpl.as_string(true) + " Market Role: " + role);
            }
            // For cancellations the lines are queued before mark_done, whereas for fills they are
            // queued after it.
            if (o.status == 8) {
                std::string const reason = OrderCancellationReasonHelper::code_to_str(o.cancellation_reason);
                order_line(true, ORDERS + "Order " + in_quotes(o.id) + " is CANCELLED with reason " +
                                     in_quotes(reason) + (o.note.empty() ? "" : " and note " + in_quotes(o.note)));
                order_line(false, ORDERS + "Order " + E("Int.ID", o.id) + " on adapter " + S(L) + " is " +
                                      N("CANCELLED") + " with " + E("Reason", reason) +
                                      (o.note.empty() ? "" : " and " + E("Note", o.note)));
                o.mark_done();
                touch(order);
            }
            // Completed orders stay at 9 for COMPLETED_ORDER_ARCHIVING_TIMEOUT after their last
            // status time, then move to 10, which the archive handling of order_list picks up.
            if (o.status == 9 && clock::now() >= o.updated_ts + COMPLETED_ORDER_ARCHIVING_TIMEOUT) {
                o.status = 10;
                touch(order);
            }
            // Any field change flagged on the order makes it reported even when no status step
            // ran. Clearing the flag here means the same change is not reported again on the next
            // pass.
            if (o.is_modified()) {
                o.clear_modified_flag();
                touch(order);
            }
        };
        // Archived orders are left out: nothing happens to them until a look-up hands one
        // out to be changed, which brings it back for the next pass. A working order with
        // no news, the usual live one, is passed over at once.
        order_list.visit_live(COMPLETED_ORDER_ERASING_TIMEOUT, [&](std::shared_ptr<Order> const& order) {
            // Status 6 with no modification is the only case skipped. Every other live order runs
            // through advance, including status 3 orders that only need their timeout checked.
            if (order->status != 6 || order->is_modified()) advance(order);
        });
        orders_await_automaton = false;  // a whole pass leaves no order new or checked
        // Erasing runs after the visit, so an order changed in this pass is already in touched
        // before it can be erased.
        order_list.erase_due(clock::now());
        // The hooks run unlocked while the adapter's reports go on changing the listed orders
        // on the connection thread: each gets its order as this pass left it, copied here.
        reported.reserve(touched.size());
        // The copies are made while order_list_mutex is held, so each snapshot is consistent even
        // though the connection thread keeps changing the listed orders.
        for (auto const& order : touched) reported.push_back(std::make_shared<Order>(*order));
    }
    // The lines are written only after order_list_mutex is released, so the connection thread is
    // not held up by console or journal output.
    write_order_lines();

    // Hooks receive the copies, so changes a hook makes to its order do not reach the listed
    // orders.
    for (auto const& order : reported) order_update_hooks(this, order);
}

void Client::swaps_automaton() {
    using Reason = blockchain::SwapTask::FailReason;
    std::string const L = letter_text();
    // The whole pass holds swap_tasks_mutex, including sends, logging and failure callbacks, so
    // tasks cannot be queued or changed under it.
    std::lock_guard lock(swap_tasks_mutex);
    for (auto const& task : swap_tasks) {
        if (!awaits_pass(task)) continue;
        std::string const id = task->id.as_string();
        if (task->state == 1) {
            std::string const in = symbol_of(task->token_in);
            std::string const out = symbol_of(task->token_out);
            std::string const amount = task->amount.as_string(true);
            console::log(SWAPS + "A new swap task " + in_quotes(id) + " is processing on adapter " + L + ":" +
                         " Token In: " + in + " Token Out: " + out + " Amount: " + amount);
            verbose(SWAPS + "A new swap task " + E("ID", id) + " is processing on adapter " + S(L) +
                    E("Token In", in) + E("Token Out", out) + E("Amount", amount));
            // The checks run in order and the first failure ends the task. A zero amount is
            // reported even if the adapter is also disconnected.
            if (task->amount.isZero()) {
                mark_swap_task_failed(task, Reason::MALFORMED, "Task amount is 0");
            } else if (task->token_in == task->token_out) {
                mark_swap_task_failed(task, Reason::MALFORMED, "Token In is the same as Token Out");
            } else if (!is_connected()) {
                mark_swap_task_failed(task, Reason::TRANSPORT_ERROR, "Connection to adapter is closed");
            } else if (!is_operative()) {
                mark_swap_task_failed(task, Reason::TRANSPORT_ERROR, "Adapter is inoperative");
            } else {
                task->state = 2;
            }
        }
        // Runs for every task in states 1..3. A task failed above is already at 7, so neither the
        // send nor the timeout step matches it.
        send_and_await_ack<Reason>(
            task, id, SWAP_TEXTS, ADAPTER_SWAP_TASK_RECEIVE_CONFIRMATION_TIMEOUT,
            [&] { send(ipn::adapters::BlockchainSwapTask(task).raw_event()); },
            [&](Reason reason, std::string note) { mark_swap_task_failed(task, reason, std::move(note)); });
    }
}

void Client::mints_automaton() {
    using Reason = blockchain::MintTask::FailReason;
    std::string const L = letter_text();
    // Like the swap pass, this holds mint_tasks_mutex for the whole pass.
    std::lock_guard lock(mint_tasks_mutex);
    for (auto const& task : mint_tasks) {
        if (!awaits_pass(task)) continue;
        std::string const id = task->id.as_string();
        if (task->state == 1) {
            std::string const t0 = symbol_of(task->token0);
            std::string const t1 = symbol_of(task->token1);
            std::string const a0 = task->amount0.as_string(true);
            std::string const a1 = task->amount1.as_string(true);
            std::string const bandwidth = std::to_string(task->bandwidth);
            console::log(MINTS + "A new mint task " + in_quotes(id) + " is processing on adapter " + L + ":" +
                         " Token0: " + t0 + " Token1: " + t1 + " Amount0: " + a0 + " Amount1: " + a1 +
                         " Bandwidth: " + bandwidth + " ticks");
            // In the journal line each amount is labelled with its token's symbol. An empty symbol
            // from a null token gives an empty label.
            verbose(MINTS + "A new mint task " + E("ID", id) + " is processing on adapter " + S(L) + E(t0, a0) +
                    E(t1, a1) + E("Bandwidth", bandwidth + " ticks"));
            if (task->amount0.isZero()) {
                mark_mint_task_failed(task, Reason::MALFORMED, "Task amount0 is 0");
            } else if (task->amount1.isZero()) {
                mark_mint_task_failed(task, Reason::MALFORMED, "Task amount1 is 0");
            } else if (task->bandwidth < 1) {
                mark_mint_task_failed(task, Reason::MALFORMED, "Task bandwidth is 0");
            } else if (task->token0 == task->token1) {
                mark_mint_task_failed(task, Reason::MALFORMED, "Token0 is the same as Token1");
            } else if (!is_connected()) {
                mark_mint_task_failed(task, Reason::TRANSPORT_ERROR, "Connection to adapter is closed");
            } else if (!is_operative()) {
                mark_mint_task_failed(task, Reason::TRANSPORT_ERROR, "Adapter is inoperative");
            } else {
                task->state = 2;
            }
        }
        send_and_await_ack<Reason>(
            task, id, MINT_TEXTS, ADAPTER_MINT_TASK_RECEIVE_CONFIRMATION_TIMEOUT,
            [&] { send(ipn::adapters::BlockchainMintTask(task).raw_event()); },
            [&](Reason reason, std::string note) { mark_mint_task_failed(task, reason, std::move(note)); });
    }
}

void Client::removes_automaton() {
    using Reason = blockchain::RemoveTask::FailReason;
    std::string const L = letter_text();
    // Holds remove_tasks_mutex for the whole pass, including the sends.
    std::lock_guard lock(remove_tasks_mutex);
    for (auto const& task : remove_tasks) {
        if (!awaits_pass(task)) continue;
        std::string const id = task->id.as_string();
        if (task->state == 1) {
            std::string const position = std::to_string(task->position_id);
            console::log(REMOVES + "A new remove position task " + in_quotes(id) + " is processing on adapter " + L +
                         ":" + " Position ID: " + position);
            verbose(REMOVES + "A new remove position task " + E("ID", id) + " is processing on adapter " + S(L) +
                    E("Position ID", position));
            // Any position id below 1 is rejected before connection or operativity is checked.
            if (task->position_id < 1) {
                mark_remove_task_failed(task, Reason::MALFORMED, "Task position ID is 0");
            } else if (!is_connected()) {
                mark_remove_task_failed(task, Reason::TRANSPORT_ERROR, "Connection to adapter is closed");
            } else if (!is_operative()) {
                mark_remove_task_failed(task, Reason::TRANSPORT_ERROR, "Adapter is inoperative");
            } else {
                task->state = 2;
            }
        }
        send_and_await_ack<Reason>(
            task, id, REMOVE_TEXTS, ADAPTER_REMOVE_TASK_RECEIVE_CONFIRMATION_TIMEOUT,
            [&] { send(ipn::adapters::BlockchainRemoveTask(task).raw_event()); },
            [&](Reason reason, std::string note) { mark_remove_task_failed(task, reason, std::move(note)); });
    }
}

// Completion operations.

void Client::mark_swap_task_succeed(std::shared_ptr<blockchain::SwapTaskOnClient> const& task) {
    // Each wrapper passes its section, its kind word and the adapter letter to the shared report
    // helpers.
    report_task_succeed(task, SWAPS, "swap", letter_text());
}

void Client::mark_swap_task_failed(std::shared_ptr<blockchain::SwapTaskOnClient> const& task,
                                   blockchain::SwapTask::FailReason reason, std::string note) {
    report_task_failed(task, reason, std::move(note), SWAPS, "swap", letter_text());
}

void Client::mark_mint_task_succeed(std::shared_ptr<blockchain::MintTask> const& task) {
    report_task_succeed(task, MINTS, "mint", letter_text());
}

void Client::mark_mint_task_failed(std::shared_ptr<blockchain::MintTask> const& task,
                                   blockchain::MintTask::FailReason reason, std::string note) {
    report_task_failed(task, reason, std::move(note), MINTS, "mint", letter_text());
}

void Client::mark_remove_task_succeed(std::shared_ptr<blockchain::RemoveTask> const& task) {
    // Removal completions are written here rather than in the shared helper, because their lines
    // also show the position id and use the REMOVE_DONE prefix.
    task->state = 7;
    task->result = 1;
    std::string const id = task->id.as_string();
    std::string const position = std::to_string(task->position_id);
    std::string const L = letter_text();
    console::log(REMOVE_DONE + "A Remove Position " + in_quotes(position) + " task " + in_quotes(id) +
                 " is SUCCEED on adapter " + L);
    verbose(REMOVE_DONE + "A Remove Position " + E("Position ID", position) + " task " + E("ID", id) + " is " +
            P("SUCCEED") + " on adapter " + S(L));
    if (task->callback) task->callback(task);
}

void Client::mark_remove_task_failed(std::shared_ptr<blockchain::RemoveTask> const& task,
                                     blockchain::RemoveTask::FailReason reason, std::string note) {
    // Sets state 7 and result 2, then stores the reason and the note before logging, so the
    // callback sees both.
    task->state = 7;
    task->result = 2;
    task->fail_reason = reason;
    task->note = std::move(note);
    std::string const id = task->id.as_string();
    std::string const position = std::to_string(task->position_id);
    std::string const L = letter_text();
    std::string const why = blockchain::RemoveTask::FailReasonToString(reason);
    console::log(REMOVE_DONE + "A Remove Position " + in_quotes(position) + " task " + in_quotes(id) +
                 " is FAILED on adapter " + L + " with reason " + in_quotes(why) +
                 (task->note.empty() ? "" : " (" + task->note + ")"));
    verbose(REMOVE_DONE + "A Remove Position " + in_quotes(position) + " task " + E("ID", id) + " is " + N("FAILED") +
            " on adapter " + S(L) + " with " + E("Reason", why) + (task->note.empty() ? "" : E("Note", task->note)));
    if (task->callback) task->callback(task);
}

}  // namespace brisq::adapters

#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/module_table.hpp"
#include "algo/order_task.hpp"
#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/order.hpp"
#include "core/thread_safe_object.hpp"
#include "core/uid.hpp"
#include "journal/journal_record.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

class PostOnlySettings;

// What the orders automaton tells the statistics module about the orders it places: one
// report when an order is handed to a client, one when it ends filled or cancelled, one when
// it is rejected. The statistics module implements the three calls of the same names
// (report_order_created, report_order_finished, report_order_cancelled); order_statistics_of()
// binds them. An empty function is not called, so an automaton without statistics reports
// nothing. The reports run on the thread that makes them (the cycle or an adapter client's
// thread) with the automaton's lock held; they must not call back into the automaton.
struct OrderStatistics {
    using USD = currency::Currency<currency::USD>;
    using CONT = currency::Currency<currency::CONT>;
    using ASSET = currency::Currency<currency::ASSET>;

    std::function<void(uid const& routine_id, std::string const& internal_id, Letter const& letter, OrderSide side,
                       OrderType type, USD planned_volume, CONT planned_quantity, USD planned_price)>
        order_created;
    std::function<void(std::string const& internal_id, std::string const& external_id, MarketRole role, USD volume,
                       CONT quantity, ASSET price, ASSET fee, ASSET const& realised_pnl, adapters::Client* client)>
        order_finished;
    std::function<void(std::string const& internal_id, std::string const& external_id)> order_cancelled;
};

// The reports bound to a statistics module, or none while that module has not landed or was
// not built.
template <class S>
OrderStatistics order_statistics_of(std::shared_ptr<S> const& statistics) {
    OrderStatistics out;
    if constexpr (table::landed<S>()) {
        if (statistics) {
            out.order_created = [statistics](auto const&... a) { statistics->report_order_created(a...); };
            out.order_finished = [statistics](auto const&... a) { statistics->report_order_finished(a...); };
            out.order_cancelled = [statistics](auto const&... a) { statistics->report_order_cancelled(a...); };
        }
    }
    return out;
}

// The one module that places orders for the trading modules. They push order tasks; each cycle
// routine() drives every task through its states (completes its settings, prices and places
// its portions through the client of its letter, retries post-only portions the exchange would
// not rest, decides the outcome, calls the pusher back once, and drops the task 30 s later).
// The clients' order callbacks move the tasks through the states the exchange decides. While
// the emergency mode is on, nothing is placed: a task that would place fails and is held
// until the dashboard cancels it.
//
// Threads: routine(), the pushes, recalls and pauses on the main thread; the order,
// cancellation and moving callbacks on the clients' threads; the dashboard handlers on the
// Cloud's pipe. `mtx` (recursive) guards the list and every field of every listed task;
// routine() holds it for the whole pass, including the client calls, the statistics reports,
// the completion callbacks and the list broadcast, so a completion callback may push, recall
// or read the list. Lock order: `mtx` before a client's own locks; the clients call back
// without holding theirs.
class OrdersAutomaton : public Module {
public:
    using Tasks = std::vector<std::shared_ptr<OrderTask>>;
    using USD = currency::Currency<currency::USD>;
    using CONT = currency::Currency<currency::CONT>;
    using ASSET = currency::Currency<currency::ASSET>;

    // A finished task stays listed this long.
    static constexpr std::chrono::seconds FINISHED_TASK_KEEPING{30};

    // Clients of letters A to D; a null one serves no task.
    OrdersAutomaton(std::shared_ptr<Cloud> cloud, OrderStatistics statistics, adapters::Client* a,
                    adapters::Client* b, adapters::Client* c, adapters::Client* d);

    // Takes the post-only settings of letters A to D and the emergency-mode field; hooks the
    // clients and subscribes the dashboard's cancellations of held tasks (459, 460).
    void run(std::shared_ptr<PostOnlySettings> a, std::shared_ptr<PostOnlySettings> b,
             std::shared_ptr<PostOnlySettings> c, std::shared_ptr<PostOnlySettings> d);

    // One pass over the task list.
    void routine();

    // Lists a copy of the task (same task id) and returns it.
    std::shared_ptr<OrderTask> push_order_task(OrderTask const& task);
    // Lists the task itself; the pusher may keep reading it.
    void push_order_task(std::shared_ptr<OrderTask> task);
    // The list itself, locked while the accessor lives: no pass, callback or push runs meanwhile.
    ThreadSafeObject<Tasks> get_order_tasks();
    // Asks the automaton to stop the task; nothing happens to a task already recalled or over.
    void recall_order_task(std::shared_ptr<OrderTask> const& task);
    void pause_order_tasks();
    void unpause_order_tasks();

    // The task list to the dashboard (147).
    void broadcast_order_tasks();
    // The dashboard text of the list.
    std::string order_tasks_text();

    static JournalRecordTopic get_task_topic(std::shared_ptr<OrderTask> const& task);

    // The clients' callbacks.
    void on_order_update(adapters::Client* client, std::shared_ptr<Order> const& order);
    void on_order_cancellation_request_sent(adapters::Client* client, uid const& request_id);
    void on_order_cancellation_request_accepted(adapters::Client* client, uid const& request_id,
                                                InternalOrderID const& internal_id,
                                                ExternalOrderID const& external_id);
    void on_order_cancellation_request_rejected(adapters::Client* client, uid const& request_id,
                                                std::string const& reason);
    void on_order_moving_initiated(adapters::Client* client, InternalOrderID const& internal_id,
                                   ASSET const& old_price, ASSET const& new_price);
    void on_order_moving_succeed(adapters::Client* client, InternalOrderID const& internal_id,
                                 ASSET const& old_price, ASSET const& new_price);
    void on_order_moving_failed(adapters::Client* client, InternalOrderID const& internal_id,
                                ASSET const& old_price, ASSET const& new_price, std::string const& reason);

private:
    // The objects of a task's letter; null for a letter without them.
    adapters::Client* client_of(Letter letter) const;
    PostOnlySettings* post_only_of(Letter letter) const;
    // The letter's contract value; throws when the positions module has not registered it.
    double contract_value(Letter letter);
    // The same, NaN when it is not registered (for the clients' threads, which must not throw).
    double contract_value_or_nan(Letter letter);

    // One task's handlers of one pass, in their order; place() and exchange_states() return
    // false when the task's handling ends for the pass.
    void step(std::shared_ptr<OrderTask> const& task, bool& changed);
    bool check_new(OrderTask& task);
    void start(OrderTask& task);
    void next_portion(OrderTask& task);
    void finish(std::shared_ptr<OrderTask> const& task);
    void hold_in_safe_mode(std::shared_ptr<OrderTask> const& task);
    bool place(OrderTask& task);
    bool exchange_states(OrderTask& task, bool& changed);
    void plan_from_book(OrderTask& task, bool limit_side);
    void complete(std::shared_ptr<OrderTask> const& task);

    // The first task of the client's letter with this order or request id; under mtx.
    std::shared_ptr<OrderTask> task_of_order(adapters::Client* client, InternalOrderID const& id) const;
    std::shared_ptr<OrderTask> task_of_request(adapters::Client* client, uid const& request_id) const;
    void hook(adapters::Client* client);
    void journal_moving(adapters::Client* client, InternalOrderID const& internal_id, std::string const& head,
                        std::string const& prices_tail);

    std::array<adapters::Client*, 4> clients{};
    std::array<std::shared_ptr<PostOnlySettings>, 4> post_only{};
    std::shared_ptr<CloudField<bool>> emergency_mode;
    // Resolved on first use; a registered field stays for the Cloud's life.
    std::array<std::shared_ptr<CloudField<USD>>, 4> contract_values{};
    OrderStatistics statistics;

    std::recursive_mutex mtx;
    Tasks tasks;
};

}  // namespace brisq::algo::universal

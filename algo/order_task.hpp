#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/exec_timing.hpp"
#include "core/order.hpp"
#include "core/uid.hpp"

namespace brisq::algo {

// Where a task is in the orders automaton's cycle. The numbers travel to the dashboard.
enum class OrderTaskState : std::int32_t {
    NEXT_PORTION = 0,
    PLACE = 1,
    SENT = 2,
    ACCEPTED = 3,
    REJECTED = 4,
    LIVE = 5,
    PORTION_DONE = 6,
    CANCELLED = 7,
    DONE = 8,
    PARTIALLY_DONE = 9,
    FAILED = 10,
    REMOVE = 11,
    WAIT = 12,
    RETRY = 13,
    SAFE_MODE_HOLD = 14,
    FINISH = 15,
    NEW = 16,
};

// 0 while the task runs.
enum class OrderTaskResult : std::int32_t { NONE = 0, DONE = 1, PARTIALLY_DONE = 2, FAILED = 3 };

struct ExecTimingHelper {
    // "simultaneous", "consequent", or the empty text.
    static std::string code_to_str(ExecTiming code);
};

// What a trading module asks the orders automaton to do: trade `amount` on the adapter of
// `letter`, split into `portions`, each with `tries` tries, and call `on_complete` once when it
// is over. The pusher fills in the request; the automaton owns every progress field and reads
// and writes them under its own lock (a module that kept the task reads them once its
// completion callback has run).
class OrderTask {
public:
    using CONT = currency::Currency<currency::CONT>;
    using ASSET = currency::Currency<currency::ASSET>;
    using Callback = std::function<void(std::shared_ptr<OrderTask>)>;

    // A fresh task id every time.
    OrderTask();
    // A new request with the earlier task's parameters (see clone()) and no progress.
    explicit OrderTask(std::shared_ptr<OrderTask> source);
    OrderTask(OrderTask const&) = default;
    OrderTask& operator=(OrderTask const&) = default;

    std::string ticker() const { return ticker_; }
    void set_ticker(std::string text) { ticker_ = std::move(text); }

    // Copies routine id, side, origin, letter, order type, amount, price and callback; nothing else.
    void clone(std::shared_ptr<OrderTask> const& source);

    bool is_last_try() const { return tries > 1 && tries - tries_used == 1; }
    bool no_more_tries() const { return tries_used >= tries; }
    bool no_more_portions() const { return portions_done + portions_failed >= portions; }
    bool is_done() const { return result != OrderTaskResult::NONE; }
    // The one rule for every module that sizes an order: an amount that is not a finite number,
    // or is negative, never becomes a task.
    static bool valid_amount(CONT const& amount) { return amount.isValidNumber() && !(amount < 0); }

    bool is_succeed() const {
        return amount.isNotZero() && (result == OrderTaskResult::DONE || result == OrderTaskResult::PARTIALLY_DONE);
    }

private:
    std::string ticker_;

public:
    uid task_id;
    uid routine_id{std::uint64_t{0}};
    Letter letter = Letter::UNDEFINED;
    OrderTaskState state = OrderTaskState::NEW;
    OrderTaskResult result = OrderTaskResult::NONE;
    OrderType order_type = OrderType::UNDEFINED;
    OrderSide side = OrderSide::UNDEFINED;
    // The pushing module; picks the journal topic of the task's records.
    std::int32_t origin = 0;
    CONT amount{0};
    // 0: each portion is priced from the order book.
    double price = 0.0;
    ASSET plan_price{0};
    CONT filled_amount{0};
    double fill_price = 0.0;
    uid cancel_request_id{std::uint64_t{0}};
    bool cancel_accepted = false;
    std::int32_t portions = 1;
    std::int32_t portions_done = 0;
    std::int32_t portions_failed = 0;
    // -1: the adapter's post-only settings decide.
    std::int32_t tries = -1;
    std::int32_t tries_used = 0;
    // Milliseconds; -1: the adapter's post-only settings decide.
    std::int32_t tries_delay = -1;
    InternalOrderID internal_id;
    ExternalOrderID external_id;
    // Start of the wait before a retry; once finished, the finish time.
    clock::steady_time timestamp{};
    bool last_is_limit = false;
    Callback on_complete;
    bool reduce_only = false;
    bool recalled = false;
    bool paused = false;
};

}  // namespace brisq::algo

/*
 * Each dashboard order request for this module's adapter becomes one order task. run registers one
 * handler per order type. The handler builds the task, writes a start line to the journal, raises
 * the hand-trade flag and pushes the task to the automaton. The task's completion callback clears
 * the flag and writes the result line under the same routine id, so both lines of a request are
 * linked in the journal.
 */
#include "algo/universal/hand_trade.hpp"

#include <utility>

#include "adapters/client.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/symbol_state.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

namespace {

// The journal topic of both the start line and the finish line that this module writes.
constexpr JournalRecordTopic HAND_TRADE_TOPIC = 2;
// Stamped as the origin of every task this module builds.
constexpr std::int32_t HAND_TRADE_ORIGIN = 1;

// Any side value other than BUY's integer is shown as SELL.
std::string side_text(std::int32_t side) { return side == static_cast<std::int32_t>(OrderSide::BUY) ? "BUY" : "SELL"; }

std::string price_text(double price) {
    // A price that is not a number is not 0: it is shown as it is.
    return price == 0.0 ? "ACTUAL PRICE" : commons::to_string_with_precision(price, 6) + " USD";
}

}  // namespace

HandTrade::HandTrade(std::shared_ptr<Cloud> cloud_, adapters::Client* client_,
                     std::shared_ptr<OrdersAutomaton> automaton_, std::shared_ptr<SymbolState> symbol_state_)
    : Module(std::move(cloud_)),
      client(client_),
      automaton(std::move(automaton_)),
      symbol_state(std::move(symbol_state_)) {}

void HandTrade::run() {
    // With no client, the letter part of the log line is empty.
    console::log("Module started: Hand Trade " + (client ? LetterHelper::code_to_str(client->letter.load()) : ""));
    take<messaging::ev_place_market_order>(OrderType::MARKET, "MARKET");
    take<messaging::ev_place_limit_order>(OrderType::LIMIT, "LIMIT");
    take<messaging::ev_place_post_only_order>(OrderType::POST_ONLY, "POST ONLY");
    take<messaging::ev_place_ioc_order>(OrderType::IOC, "IMMEDIATE OR CANCEL");
    take<messaging::ev_place_fok_order>(OrderType::FOK, "FILL OR KILL");
}

template <class Request>
void HandTrade::take(OrderType type, std::string const& type_title) {
    on(Request::MT, [this, type, type_title](messaging::record_ptr const& record) {
        Request const request(record);  // throws, changing nothing, when the request does not read
        // Requests for another letter are ignored, and so is every request when no client is set.
        if (!client || request.letter != client->letter.load()) return;
        // Only request types with a price member are priced. The others keep 0, which price_text
        // shows as ACTUAL PRICE.
        constexpr bool priced = requires { request.price; };
        double price = 0.0;
        if constexpr (priced) price = request.price;

        OrderTask task;
        task.letter = request.letter;
        task.side = static_cast<OrderSide>(request.side);
        task.amount = request.amount;
        // A fresh id per request ties together the start line, the task and its finish line.
        task.routine_id = uid();
        task.origin = HAND_TRADE_ORIGIN;
        task.order_type = type;
        task.portions = request.portions;
        task.price = price;
        task.on_complete = while_alive([this](std::shared_ptr<OrderTask> done) { on_order_task_complete(done); });

        std::string text = "Hand trade request " + journal::decorate_value(task.routine_id.as_string()) +
                           " on instrument " + journal::decorate_symbol(LetterHelper::code_to_str(request.letter)) +
                           ": " + journal::decorate_title(type_title) + " " +
                           journal::decorate_title(side_text(request.side)) + " " +
                           journal::decorate_value(task.amount.as_string(true));
        if constexpr (priced) text += " for " + journal::decorate_value(price_text(price));
        text += " with " + journal::decorate_value(std::to_string(request.portions) + " PORTIONS") +
                journal::decorate_start();
        journal::message(text, HAND_TRADE_TOPIC, task.routine_id, "");

        // The flag is raised before the push, so a completion cannot clear it ahead of its own
        // set.
        if (symbol_state) symbol_state->set_hand_trade();
        if (automaton) automaton->push_order_task(task);
    });
}

void HandTrade::on_order_task_complete(std::shared_ptr<OrderTask> task) {
    if (!task) return;
    if (symbol_state) symbol_state->clear_hand_trade();
    std::string result;
    switch (task->result) {
        case OrderTaskResult::DONE: result = journal::decorate_positive("DONE"); break;
        case OrderTaskResult::PARTIALLY_DONE: result = journal::decorate_positive("PARTIALLY DONE"); break;
        case OrderTaskResult::FAILED: result = journal::decorate_negative("FAILED"); break;
        // Any other result leaves the word empty, so the line ends after "is".
        default: break;
    }
    journal::message("Hand trade request " + journal::decorate_value(task->routine_id.as_string()) + " is " + result +
                         journal::decorate_finish(),
                     HAND_TRADE_TOPIC, task->routine_id, "");
}

}  // namespace brisq::algo::universal

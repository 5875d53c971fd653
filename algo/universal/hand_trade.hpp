#pragma once

#include <memory>
#include <string>

#include "algo/order_task.hpp"
#include "cloud/module.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

class OrdersAutomaton;
class SymbolState;

// The dashboard's manual orders on one adapter (141 market, 142 limit, 143 post only, 375
// IOC, 376 FOK): each request becomes one order task of the orders automaton, and the
// adapter's board carries the hand-trade flag from the push to the task's completion. Requests
// are taken whatever the operating mode and the board; their values go into the task as
// received. A request that does not read is refused whole (no task, flag or journal line).
//
// Threads: requests on the Cloud's pipe; completions on the main thread, inside the
// automaton's pass. The module keeps no state between requests.
class HandTrade : public Module {
public:
    HandTrade(std::shared_ptr<Cloud> cloud, adapters::Client* client, std::shared_ptr<OrdersAutomaton> automaton,
              std::shared_ptr<SymbolState> symbol_state);

    void run();

    // The completion callback of every task this module pushes.
    void on_order_task_complete(std::shared_ptr<OrderTask> task);

    adapters::Client* client = nullptr;
    std::shared_ptr<OrdersAutomaton> automaton;
    std::shared_ptr<SymbolState> symbol_state;

private:
    template <class Request>
    void take(OrderType type, std::string const& type_title);
};

}  // namespace brisq::algo::universal

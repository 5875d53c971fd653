#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "algo/universal/ladder_action.hpp"
#include "core/currency.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo {
class OrderTask;
}

namespace brisq::algo::universal {

class OrdersAutomaton;
class SymbolState;

// Reduces the A and B positions, one reduce-only market order on each, after a delay, while the
// unit's liquidation-distance state asks for it, with every other task paused meanwhile; a delay
// after both orders it judges the run by whether the state has left "reduce position". Failed
// runs in a row and judged runs are counted against two caps; the counters are kept across
// restarts. At the end the unfinished A and B tasks of other modules are recalled. The run is
// LadderAction's; this action waits for its two orders in a state of its own (AWAIT_ORDERS).
//
// Threads: routine() and the completion callbacks on the main thread; the commands on the
// Cloud's pipe set fields only.
class ReducePosition : public LadderAction<ReducePosition> {
public:
    using USD = currency::Currency<currency::USD>;
    using PTS = currency::Currency<currency::PTS>;
    using CONT = currency::Currency<currency::CONT>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_BLOCK_SIZE = "repos:block";
    static inline const std::string FIELD_TIMEOUT = "repos:timeout";
    static inline const std::string FIELD_ATTEMPTS_MAX = "repos:attempts_max";
    static inline const std::string FIELD_ATTEMPTS = "repos:attempts";
    static inline const std::string FIELD_TOTAL_MAX = "repos:total_max";
    static inline const std::string FIELD_TOTAL = "repos:total";
    static inline const std::string FIELD_DELAY = "repos:delay";

    // The procedure's states, in the order routine() tests them.
    static constexpr int IDLE = 0, DELAY = 1, PERFORM = 2, AWAIT_ORDERS = 3, AWAIT_RESULT = 4, SUCCEEDED = 5,
                         FAILED = 6, FINISH = 7, END = 8;
    static constexpr int JOURNAL_TOPIC = 10;
    static constexpr int ALARM = 9;
    // The run's signal and texts; the timer shows the executing sentinel while the result is awaited.
    static constexpr LDState SIGNAL = ld_state::REDUCE_POSITION;
    static constexpr char const* NAME = "Reduce position";
    static constexpr char const* TITLE = "Reduce Position";
    static constexpr char const* DELAY_NAME = "repos";
    static constexpr bool COUNTDOWN = false;
    // The orders' origin code: the automaton journals them under this module's topic.
    static constexpr std::int32_t ORDER_ORIGIN = 6;

    // Clients A, B and C; C's symbol state may be null.
    ReducePosition(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
                   adapters::Client* client_c, std::shared_ptr<SymbolState> symbol_state_a,
                   std::shared_ptr<SymbolState> symbol_state_b, std::shared_ptr<SymbolState> symbol_state_c,
                   std::shared_ptr<OrdersAutomaton> automaton);

    // Takes the liquidation distance of A and its value in points.
    void run(std::shared_ptr<CloudField<double>> ld_value_a, std::shared_ptr<CloudField<PTS>> ld_aps_a);

    // One order's size: the block in contracts, down to whole lots.
    static CONT order_amount(USD const& block, USD const& contract_value, double lot_size);

    std::shared_ptr<OrderTask> task_a;
    std::shared_ptr<OrderTask> task_b;
    std::shared_ptr<CloudField<double>> ld_value_a;
    std::shared_ptr<CloudField<PTS>> ld_aps_a;

    std::shared_ptr<CloudField<USD>> block_field;
    std::shared_ptr<CloudField<USD>> contract_value_a, contract_value_b;

private:
    friend class LadderAction<ReducePosition>;
    void perform();
    void await_own();
    void finish();
    void end();
    std::shared_ptr<OrderTask> order_for(adapters::Client* client, USD const& contract_value);
    void set_flags(bool on);
    std::string ld_figures() const;
};

}  // namespace brisq::algo::universal

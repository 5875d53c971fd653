#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/clock.hpp"
#include "core/currency.hpp"
#include "core/uid.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo {
class OrderTask;
}

namespace brisq::algo::universal {

class OrdersAutomaton;
class SymbolState;

// Reduces the A and B positions, one order on each, after a delay, while the unit's
// liquidation-distance state asks for it. Its settings and counters; the counters are kept
// across restarts. Its procedure has not been written yet.
class ReducePosition : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using PTS = currency::Currency<currency::PTS>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_BLOCK_SIZE = "repos:block";
    static inline const std::string FIELD_TIMEOUT = "repos:timeout";
    static inline const std::string FIELD_ATTEMPTS_MAX = "repos:attempts_max";
    static inline const std::string FIELD_ATTEMPTS = "repos:attempts";
    static inline const std::string FIELD_TOTAL_MAX = "repos:total_max";
    static inline const std::string FIELD_TOTAL = "repos:total";
    static inline const std::string FIELD_DELAY = "repos:delay";

    // Clients A, B and C; C's symbol state may be null.
    ReducePosition(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
                   adapters::Client* client_c, std::shared_ptr<SymbolState> symbol_state_a,
                   std::shared_ptr<SymbolState> symbol_state_b, std::shared_ptr<SymbolState> symbol_state_c,
                   std::shared_ptr<OrdersAutomaton> automaton);

    // Takes the liquidation distance of A and its value in points.
    void run(std::shared_ptr<CloudField<double>> ld_value_a, std::shared_ptr<CloudField<PTS>> ld_aps_a);
    void routine() {}

    adapters::Client* const client_a;
    adapters::Client* const client_b;
    adapters::Client* const client_c;
    int state = 0;
    // In the past until the procedure sets it.
    clock::system_time deadline;
    uid run_id;
    std::shared_ptr<OrderTask> task_a;
    std::shared_ptr<OrderTask> task_b;
    std::shared_ptr<OrdersAutomaton> automaton;
    std::shared_ptr<CloudField<double>> ld_value_a;
    std::shared_ptr<CloudField<PTS>> ld_aps_a;
    std::shared_ptr<SymbolState> symbol_state_a;
    std::shared_ptr<SymbolState> symbol_state_b;
    std::shared_ptr<SymbolState> symbol_state_c;

    std::shared_ptr<CloudField<USD>> block_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> timer_field;
    std::shared_ptr<CloudField<int>> attempts_max_field;
    std::shared_ptr<CloudField<int>> attempts_field;
    std::shared_ptr<CloudField<int>> total_max_field;
    std::shared_ptr<CloudField<int>> total_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> delay_field;
};

}  // namespace brisq::algo::universal

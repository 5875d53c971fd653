#pragma once

#include <atomic>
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

namespace brisq::algo::universal {

class OrdersAutomaton;
class SymbolState;

// Closes part of the hedged A/B pair with one vertical, after a delay, while the unit's
// liquidation-distance state asks for it. Its settings; its procedure has not been written yet.
class ForcedVertical : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using CONT = currency::Currency<currency::CONT>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_FV_DELAY = "ld:fv:delay";
    static inline const std::string FIELD_FV_TIMER = "ld:fv:timer";
    static inline const std::string FIELD_FV_MAX_BLOCK = "ld:fv:max_block";

    // The procedure's states; it waits for its trigger in the first.
    static constexpr int STATE_WAITING = 1;
    static constexpr int STATE_DELAY = 2;

    ForcedVertical(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
                   std::shared_ptr<SymbolState> symbol_state_a, std::shared_ptr<SymbolState> symbol_state_b,
                   std::shared_ptr<OrdersAutomaton> automaton);

    void run();
    void routine() {}

    std::shared_ptr<CloudField<std::chrono::seconds>> delay_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> timer_field;
    // Travels as whole dollars both ways.
    std::shared_ptr<CloudField<USD>> max_block_field;
    adapters::Client* const client_a;
    adapters::Client* const client_b;
    std::shared_ptr<SymbolState> symbol_state_a;
    std::shared_ptr<SymbolState> symbol_state_b;
    std::shared_ptr<OrdersAutomaton> automaton;
    // Both also written by the delay command on the Cloud's pipe.
    std::atomic<int> state{STATE_WAITING};
    std::atomic<clock::system_time> deadline;
    clock::system_time placed_at;
    bool leg_a_done = false;
    bool leg_b_done = false;
    bool leg_a_succeeded = false;
    bool leg_b_succeeded = false;
    CONT start_position_a{0.0};
    CONT start_position_b{0.0};
    uid run_id;
};

}  // namespace brisq::algo::universal

#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/clock.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/ld_state.hpp"
#include "core/uid.hpp"
#include "algo/universal/equity_snapshot.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo {
class OrderTask;
}

namespace brisq::algo::universal {

class OrdersAutomaton;
class SymbolState;

// Closes part of the hedged A/B pair with one vertical, after a delay, while the unit's
// liquidation-distance state asks for it: a reduce-only sell on the long instrument and a
// reduce-only buy on the short one, each worth the same USD block. The run reports once both legs
// are over and the positions of the legs that traded have moved.
//
// Threads: routine() and the legs' completion callbacks on the main thread; the delay command
// on the Cloud's pipe reads `state` and writes `deadline`, hence both atomic.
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
    static constexpr int STATE_PLACING = 3;
    static constexpr int STATE_RUNNING = 4;

    static constexpr int JOURNAL_TOPIC = 6;
    static constexpr int ALARM = 8;
    // The legs' origin code: the automaton journals them under this module's topic.
    static constexpr std::int32_t ORDER_ORIGIN = 4;

    ForcedVertical(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
                   std::shared_ptr<SymbolState> symbol_state_a, std::shared_ptr<SymbolState> symbol_state_b,
                   std::shared_ptr<OrdersAutomaton> automaton);

    // Looks up the operating mode, the unit's LD state, the trade mode and order types, the
    // contract values, LD figures and equities of A and B and the NT formula of AB.
    void run();
    void routine();

    // One leg's size: the block in contracts of the letter, to the nearest whole lot.
    static CONT leg_amount(USD const& block, USD const& contract_value, double lot_size);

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

    std::shared_ptr<CloudField<OperatingMode>> operating_mode;
    std::shared_ptr<CloudField<LDState>> unit_state;
    std::shared_ptr<CloudField<brisq::TradeMode>> trade_mode;
    std::shared_ptr<CloudField<OrderType>> order_type_a, order_type_b;
    std::shared_ptr<CloudField<USD>> contract_value_a, contract_value_b;
    std::shared_ptr<CloudField<double>> ld_value_a, ld_value_b;
    std::shared_ptr<CloudField<currency::Currency<currency::PTS>>> ld_aps_a, ld_aps_b;
    std::shared_ptr<CloudField<std::string>> nt_formula_ab;
    EquitySnapshot equities;

private:
    void arm();
    void wait();
    void place();
    void finish_if_over();
    void cancel(std::string const& reason);
    void on_leg_done(std::shared_ptr<OrderTask> const& task, bool sell);
    void note(std::string const& text) const;
    std::string ld_snapshot() const;
};

}  // namespace brisq::algo::universal

#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/order.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

class RuveruduBalance;

// Keeps a short position on exchange adapter A the size of the WETH in the DEX liquidity
// position (client B), rounded up to whole blocks: after a delay it places one post-only order
// for the difference, 200 USD away from the ETH rate, with order moving on, and waits for its
// outcome and for the position to refresh before it looks again. Order outcomes arrive on
// client A's automaton thread, so the state is an atomic and the order id has a lock.
class RuveruduHedger : public Module {
public:
    using ASSET = currency::Currency<currency::ASSET>;
    using CONT = currency::Currency<currency::CONT>;
    using time_point = std::chrono::system_clock::time_point;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_SWITCH_ON = "hh:hedger:switch";
    static inline const std::string FIELD_BLOCK_SIZE = "hh:hedger:block_size";
    static inline const std::string FIELD_DELAY = "hh:hedger:delay";
    static inline const std::string FIELD_TIMER = "hh:hedger:timer";
    static inline const std::string FIELD_STATUS = "hh:hedger:status";

    // How far from the ETH rate the post-only order is priced, in USD.
    static constexpr double PRICE_OFFSET = 200.0;
    // Orders are sized in whole hundredths of a contract.
    static constexpr double QUANTITY_STEP = 0.01;

    enum : int {
        OFF = 0,
        MONITORING = 1,
        DELAYING = 2,
        PLACING = 3,
        AWAITING_PLACEMENT = 4,
        AWAITING_EXECUTION = 5,
        FAILED = 6,
        DONE = 7,
        AWAITING_RESULT = 8,
    };

    // Looks up the ETH rate, so that module comes first.
    RuveruduHedger(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b);

    // Keeps the balance module, looks up adapter A's position and hooks client A's order
    // updates and moving notices.
    void run(std::shared_ptr<RuveruduBalance> balance);
    // One step of the automaton.
    void routine();

    // Positive: buy that much on A; negative: sell; NaN while a value is unknown. The hedge is
    // a short of the target size, so a long position is sold and a too large short bought back.
    static ASSET delta(double position_a, double amount0, double block);
    // The order size for a delta: its size in whole steps, taken at the delta's 8 decimals.
    static CONT quantity(ASSET const& delta);

    void on_order_update(adapters::Client* client, std::shared_ptr<Order> const& order);
    void on_order_moving_initiated(adapters::Client* client, InternalOrderID const& id, ASSET const& old_price,
                                   ASSET const& new_price);
    void on_order_moving_succeed(adapters::Client* client, InternalOrderID const& id, ASSET const& old_price,
                                 ASSET const& new_price);
    void on_order_moving_failed(adapters::Client* client, InternalOrderID const& id, ASSET const& old_price,
                                ASSET const& new_price, std::string const& reason);

    int get_state() const { return state.load(); }
    InternalOrderID get_order_id() const;

    adapters::Client* client_a = nullptr;  // the exchange adapter that carries the hedge
    adapters::Client* client_b = nullptr;  // the DEX adapter
    std::shared_ptr<RuveruduBalance> balance;

    // Other modules' fields.
    std::shared_ptr<CloudField<double>> eth_rate;
    std::shared_ptr<CloudField<CONT>> position_a;

    // Own fields.
    std::shared_ptr<CloudField<bool>> switch_on;
    std::shared_ptr<CloudField<CONT>> block_size;
    std::shared_ptr<CloudField<std::chrono::seconds>> delay;
    std::shared_ptr<CloudField<std::chrono::seconds>> timer;
    std::shared_ptr<CloudField<std::string>> status;

    // The longest wait for adapter A's position to refresh after an order's outcome.
    std::chrono::seconds result_wait{10};

private:
    void place(ASSET const& delta);
    void set_order_id(InternalOrderID id);

    std::atomic<int> state{OFF};
    time_point deadline;     // main thread only
    time_point result_time;  // main thread only
    mutable std::mutex order_id_mutex;
    InternalOrderID order_id;
};

}  // namespace brisq::algo::universal

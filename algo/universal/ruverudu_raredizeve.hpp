#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/uid.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// Liquidity rounds on the DEX adapter (client B): swap the wallet's WETH and USDC to about the
// same USD value, mint a position with nearly all of it, watch it, remove it once the price has
// stayed out of its range for the configured delay, record the round and start the next one.
// Swaps, mints and removals are client B's tasks; their completion callbacks move the round on
// from client B's threads, so the state and its time point are atomics.
class RuveruduRaredizeve : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using ASSET = currency::Currency<currency::ASSET>;
    using PERCENT = currency::Currency<currency::PERCENT>;
    using time_point = std::chrono::system_clock::time_point;

    // USD amounts, and absolute USD differences, at or below it count as balanced (cent precision).
    static inline const currency::Currency<currency::USD> EQUAL_BALANCE_MARGIN{10};
    // How long the balance and position fields must keep refreshing after a task before the
    // round stops waiting for the task's effect.
    static constexpr std::chrono::seconds SETTLE_TIME{15};
    // What a mint leaves in the wallet: the round's own mint, and the dashboard's.
    static constexpr double MINT_RESERVE_WETH = 1e-7;
    static constexpr double MINT_RESERVE_USDC = 0.01;
    static constexpr double MANUAL_MINT_RESERVE_USDC = 0.1;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_SWITCH_ON = "hh:raredizeve:switch";
    static inline const std::string FIELD_SWITCH_OFF_ASAP = "hh:raredizeve:switch_off_asap";
    static inline const std::string FIELD_STATUS = "hh:raredizeve:status";
    static inline const std::string FIELD_TIMER = "hh:raredizeve:timer";
    static inline const std::string FIELD_STABLE_EXIT_DELAY = "hh:raredizeve:stable_exit_delay";
    static inline const std::string FIELD_STABLE_EXIT_OFFSET = "hh:raredizeve:stable_exit_offset";
    static inline const std::string FIELD_VOLATILE_EXIT_DELAY = "hh:raredizeve:volatile_exit_delay";
    static inline const std::string FIELD_VOLATILE_EXIT_OFFSET = "hh:raredizeve:volatile_exit_offset";
    static inline const std::string FIELD_BANDWIDTH = "hh:raredizeve:bandwidth";
    static inline const std::string FIELD_ROUND_START_TIMEPOINT = "hh:raredizeve:round:tp";
    static inline const std::string FIELD_ROUND_START_TOTAL = "hh:raredizeve:round:total";
    static inline const std::string FIELD_ROUND_DURATION = "hh:raredizeve:round:duration";
    static inline const std::string FIELD_ROUND_PROFIT_USD = "hh:raredizeve:round:profit_usd";
    static inline const std::string FIELD_ROUND_PROFIT_PERCENT = "hh:raredizeve:round:profit_percent";
    static inline const std::string FIELD_ROUND_HISTORY = "hh:raredizeve:round:history";
    static inline const std::string FIELD_ROUND_COLLECTED_FEES = "hh:raredizeve:round:collected_fees";
    static inline const std::string FIELD_ROUND_POSITION_ID = "hh:raredizeve:round:position_id";

    // Round states.
    enum : int {
        OFF = 0,
        IDLE = 1,
        EQUALIZING = 2,
        SWAP_WAIT = 3,
        SWAP_SETTLING = 4,
        MONITORING = 5,
        STABLE_OFFSIDE = 6,
        VOLATILE_OFFSIDE = 7,
        REMOVING = 8,
        REMOVE_WAIT = 9,
        REMOVE_SETTLING = 10,
        MINTING = 11,
        MINT_WAIT = 12,
        MINT_SETTLING = 13,
    };

    // One finished round, stored as a six-element JSON array.
    struct RoundRecord {
        int position_id = 0;
        time_point start{};
        time_point end{};
        USD total;
        USD balance;
        USD collected_fees;

        nlohmann::json dump() const;
        // Values that are missing or of another JSON type read as 0, the current time or NaN;
        // an element that is neither an array nor null throws the JSON library's type error.
        static RoundRecord parse(nlohmann::json const& element);
    };

    // Looks up the ETH-rate, DEX-position and balance fields, so those modules come first.
    RuveruduRaredizeve(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b);

    // Restores the round history (a stored text that is not JSON throws) and subscribes the
    // manual actions (724-727).
    void run();
    // One step of the round automaton.
    void routine();
    // Records the finished round at the front of the history and stores the whole history.
    void round();

    // The dashboard's manual actions: each queues at most one task on client B, without a
    // callback, and leaves the round alone.
    void swap_equalize();
    void swap_stabilize();
    void mint_position();
    void remove_position();

    int get_state() const { return state.load(std::memory_order_acquire); }
    std::list<RoundRecord> get_history() const;

    adapters::Client* client_a = nullptr;  // the exchange adapter; not used here
    adapters::Client* client_b = nullptr;  // the DEX adapter

    // Other modules' fields.
    std::shared_ptr<CloudField<int>> position_id;
    std::shared_ptr<CloudField<ASSET>> position_0;
    std::shared_ptr<CloudField<ASSET>> position_1;
    std::shared_ptr<CloudField<USD>> fee_usd;
    std::shared_ptr<CloudField<double>> eth_rate;
    std::shared_ptr<CloudField<double>> stable_coin_rate;
    std::shared_ptr<CloudField<USD>> wallet_usdc_usd;
    std::shared_ptr<CloudField<ASSET>> wallet_usdc_ast;
    std::shared_ptr<CloudField<USD>> wallet_weth_usd;
    std::shared_ptr<CloudField<ASSET>> wallet_weth_ast;
    std::shared_ptr<CloudField<USD>> balance;

    // Own fields.
    std::shared_ptr<CloudField<bool>> switch_on;
    std::shared_ptr<CloudField<bool>> switch_off_asap;
    std::shared_ptr<CloudField<std::string>> status;
    std::shared_ptr<CloudField<std::chrono::seconds>> timer;
    std::shared_ptr<CloudField<std::chrono::seconds>> stable_exit_delay;
    std::shared_ptr<CloudField<int>> stable_exit_offset;
    std::shared_ptr<CloudField<std::chrono::seconds>> volatile_exit_delay;
    std::shared_ptr<CloudField<int>> volatile_exit_offset;
    std::shared_ptr<CloudField<int>> bandwidth;
    std::shared_ptr<CloudField<time_point>> round_start_tp;
    std::shared_ptr<CloudField<USD>> round_start_total;
    std::shared_ptr<CloudField<std::chrono::seconds>> round_duration;
    std::shared_ptr<CloudField<USD>> round_profit_usd;
    std::shared_ptr<CloudField<PERCENT>> round_profit_percent;
    std::shared_ptr<CloudField<std::string>> round_history;
    std::shared_ptr<CloudField<USD>> round_collected_fees;
    std::shared_ptr<CloudField<int>> round_position_id;

private:
    // A callback's claim on its waiting state while it writes the time point; no block runs on it.
    static constexpr int CLAIMED = -1;

    enum class Equalizing { BALANCED, SWAPPING, UNKNOWN };

    void update_round_statistics(time_point now);
    void equalizing_step();
    void mint_step();
    void removal_step();
    void enter_offside(int next, std::chrono::seconds delay, std::string const& side, time_point now);
    void count_down(ASSET const& returning_amount, std::string const& side, time_point now);

    // The swap that brings the wallet's USDC and WETH to about the same USD value; `prefix`
    // starts its journal texts. The round's swap reports back, the dashboard's does not.
    Equalizing equalize(std::string const& prefix, bool for_the_round);
    // The wallet's USDC and WETH, in tokens and in USD, as journal entities.
    std::string wallet_line() const;
    // The id that every journal record about the current position carries.
    uid position_run_id() const;
    // True when both amounts can be minted: finite and above zero at 8 decimals.
    static bool mintable(ASSET const& amount0, ASSET const& amount1);

    void set_state(int s) { state.store(s, std::memory_order_release); }
    void set_tp(time_point t) { tp.store(t.time_since_epoch().count(), std::memory_order_relaxed); }
    time_point get_tp() const { return time_point(time_point::duration(tp.load(std::memory_order_relaxed))); }
    // A guarded completion: moves `from` to `to` with the task's completion time, or does nothing.
    void complete(int from, int to);

    std::atomic<int> state{OFF};
    // Completion time of the last task, or the exit deadline while out of range. Written
    // before the state, which publishes it.
    std::atomic<time_point::rep> tp;
    // The wallet's token amounts when the last equalizing step began (main thread only).
    ASSET usdc_before{0.0};
    ASSET weth_before{0.0};

    mutable std::mutex history_mutex;
    std::list<RoundRecord> history;  // newest first
};

}  // namespace brisq::algo::universal

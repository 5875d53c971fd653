#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "algo/universal/equity_snapshot.hpp"
#include "cloud/module.hpp"
#include "core/clock.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/ld_state.hpp"
#include "core/uid.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

class AdjustmentSBC;
class OrdersAutomaton;
class SymbolState;

// Brings the necessary transaction of the A/B pair back to a small value with one order on A or
// B: while |NT| lies inside the band and both instruments are idle, it counts down the delay,
// chooses instrument and side (fixed, or from the barrier table), sizes the order from the max
// block, the contract value and the lot, hands one task to the orders automaton, waits for it to
// complete and for the position to move, counts the run and reports it to the SBC adjustment.
//
// Threads: routine() and the task's completion callback (the automaton's pass) run on the main
// thread; the dashboard handlers on the Cloud's pipe. The delay deadline is written by the delay
// command on the pipe, hence atomic.
class AdjustPosition : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using CONT = currency::Currency<currency::CONT>;
    using NPTS = currency::Currency<currency::NPTS>;
    using ASSET = currency::Currency<currency::ASSET>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_MAX_NT = "adjpos:max_nt";
    static inline const std::string FIELD_MIN_NT = "adjpos:min_nt";
    static inline const std::string FIELD_DELAY = "adjpos:delay";
    static inline const std::string FIELD_ORDER_TYPE = "adjpos:order_type";
    static inline const std::string FIELD_ATTEMPTS = "adjpos:attempts";
    static inline const std::string FIELD_ATTEMPTS_MAX = "adjpos:attempts_max";
    static inline const std::string FIELD_TOTAL = "adjpos:total";
    static inline const std::string FIELD_TOTAL_MAX = "adjpos:total_max";
    static inline const std::string FIELD_SUCCEED = "adjpos:succeed";
    static inline const std::string FIELD_FAILED = "adjpos:failed";
    static inline const std::string FIELD_MAX_BLOCK = "adjpos:max_block";
    static inline const std::string FIELD_TIMER = "adjpos:timer";
    static inline const std::string FIELD_INSTRUMENT = "adjpos:instrument";

    // Where the order goes: chosen from the barrier table, or always A, or always B.
    enum class AdjustmentInstrument : std::int32_t { BARRIERS = 0, A = 1, B = 2 };

    // The procedure's states.
    static constexpr int IDLE = 0;
    static constexpr int DELAY = 1;
    static constexpr int PLACING = 2;
    static constexpr int AWAITING = 3;
    static constexpr int FINISHING = 4;

    // The origin code of its tasks (the automaton journals them under the adjustment topic).
    static constexpr std::int32_t ORDER_ORIGIN = 8;
    static constexpr std::int32_t JOURNAL_TOPIC = 5;

    AdjustPosition(std::shared_ptr<Cloud> cloud, std::shared_ptr<OrdersAutomaton> automaton,
                   adapters::Client* client_a, adapters::Client* client_b, std::shared_ptr<AdjustmentSBC> sbc,
                   std::shared_ptr<SymbolState> symbol_state_a, std::shared_ptr<SymbolState> symbol_state_b);

    // Takes the AB necessary transaction and the LD states of A and B; looks up the rest by key.
    void run(std::shared_ptr<CloudField<USD>> nt, std::shared_ptr<CloudField<LDState>> ld_state_a,
             std::shared_ptr<CloudField<LDState>> ld_state_b);
    // One step of the procedure.
    void routine();

    // The order size for instrument A or B (NaN or infinite when an input is unusable).
    CONT order_size(Letter instrument) const;

    std::shared_ptr<OrdersAutomaton> automaton;
    adapters::Client* const client_a;
    adapters::Client* const client_b;
    int state = IDLE;
    std::atomic<clock::steady_time> deadline;
    std::atomic<bool> order_completed{false};
    std::atomic<bool> order_succeeded{false};
    uid run_id;
    CONT recorded_position{0.0};
    std::int32_t adjusted_instrument = 0;

    std::shared_ptr<CloudField<USD>> nt;
    std::shared_ptr<CloudField<LDState>> ld_state_a;
    std::shared_ptr<CloudField<LDState>> ld_state_b;
    std::shared_ptr<CloudField<OperatingMode>> operating_mode;
    std::shared_ptr<CloudField<NPTS>> taker_fee_a;
    std::shared_ptr<CloudField<NPTS>> maker_fee_a;
    std::shared_ptr<CloudField<NPTS>> taker_fee_b;
    std::shared_ptr<CloudField<NPTS>> maker_fee_b;
    std::shared_ptr<CloudField<NPTS>> delta_ab;
    std::shared_ptr<CloudField<NPTS>> delta_ba;
    std::shared_ptr<CloudField<OrderType>> trade_order_type_a;
    std::shared_ptr<CloudField<OrderType>> trade_order_type_b;
    std::shared_ptr<CloudField<USD>> contract_value_a;
    std::shared_ptr<CloudField<USD>> contract_value_b;
    std::shared_ptr<CloudField<std::string>> formula_ab;
    std::shared_ptr<CloudField<std::string>> formula_c;  // null when not registered
    std::shared_ptr<CloudField<CONT>> position_a;
    std::shared_ptr<CloudField<CONT>> position_b;
    std::shared_ptr<CloudField<CONT>> position_c;  // null when not registered
    EquitySnapshot equities;
    std::shared_ptr<AdjustmentSBC> sbc;
    std::shared_ptr<SymbolState> symbol_state_a;
    std::shared_ptr<SymbolState> symbol_state_b;

    std::shared_ptr<CloudField<USD>> min_nt_field;
    std::shared_ptr<CloudField<USD>> max_nt_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> delay_field;
    std::shared_ptr<CloudField<OrderType>> order_type_field;
    std::shared_ptr<CloudField<int>> attempts_field;
    std::shared_ptr<CloudField<int>> attempts_max_field;
    std::shared_ptr<CloudField<int>> total_field;
    std::shared_ptr<CloudField<int>> total_max_field;
    std::shared_ptr<CloudField<int>> succeed_field;
    std::shared_ptr<CloudField<int>> failed_field;
    std::shared_ptr<CloudField<USD>> max_block_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> timer_field;
    std::shared_ptr<CloudField<AdjustmentInstrument>> instrument_field;

private:
    // What the placing step decides; instrument and side 0 when not chosen.
    struct choice {
        Letter instrument = Letter::UNDEFINED;
        OrderSide side = OrderSide::UNDEFINED;
        CONT volume;
    };

    void note(std::string const& text) const;
    void cancel(std::string const& text);
    // The choice by barriers; false when it cancelled the run.
    bool choose_by_barriers(choice& c);
    void place();
    void finish();
    void journal_positions() const;
    // |NT| as a double (NaN when not available).
    double abs_nt() const;
    std::int64_t whole_seconds_left() const;
};

}  // namespace brisq::algo::universal

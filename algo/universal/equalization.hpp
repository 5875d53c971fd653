#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/clock.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/ld_state.hpp"
#include "core/uid.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo {
class OrderTask;
}

namespace brisq::algo::universal {

class DifferentialPNL;
class OrdersAutomaton;
class SymbolState;

// Equalizes the differential P&L of a quanto/linear A/B pair. When the differential P&L raises
// its flag it waits the delay, then places up to three order tasks in turn: a primary on A or B
// that works the pair's necessary transaction off, a secondary on the linear instrument (only
// after a quanto primary) and a tertiary on C. Once every filled order shows in its position,
// a fully filled run moves the start prices to the execution prices, re-bases the differential
// P&L, books the realised ("fact") P&L into "diff_pnl:sum" and appends a history record.
//
// Threads: routine() and the three completion callbacks (inside the orders automaton's pass) run
// on the main thread, so the run record needs no lock; the dashboard commands and the reset run
// on the Cloud's pipe and touch only Cloud fields.
class Equalization : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using CONT = currency::Currency<currency::CONT>;
    using PTS = currency::Currency<currency::PTS>;
    using ASSET = currency::Currency<currency::ASSET>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_AUTOMATIC = "equalization:automatic";
    static inline const std::string FIELD_DELAY = "equalization:delay";
    static inline const std::string FIELD_TIMER = "equalization:timer";
    static inline const std::string FIELD_MAX_BLOCK = "equalization:max_block";
    static inline const std::string FIELD_TOTAL = "equalization:total";
    static inline const std::string FIELD_TOTAL_USED = "equalization:total_used";
    static inline const std::string FIELD_ORDER_TYPE = "equalization:order_type";
    static inline const std::string FIELD_VERBOSE_STATUS = "equalization:verbose_status";
    static inline const std::string FIELD_HISTORY = "equalization:history";

    // The dashboard's reset of the used counter, "diff_pnl:sum" and the history; no event class.
    static constexpr messaging::mt RESET{626};

    static constexpr std::int32_t ORDER_ORIGIN = 9;
    static constexpr std::int32_t JOURNAL_TOPIC = 14;
    static constexpr std::int32_t ALARM = 0;
    // Time for the pair's necessary transaction to follow the primary's fill.
    static constexpr std::chrono::milliseconds NT_SETTLING{1500};

    // History records are joined by RECORD_SEPARATOR, a record's fields by FIELD_SEPARATOR.
    static constexpr char RECORD_SEPARATOR = '\x1F';
    static constexpr char FIELD_SEPARATOR = '\x1E';

    // The automaton's states.
    static constexpr int MONITORING = 0;
    static constexpr int DELAY = 1;
    static constexpr int PRIMARY = 2;
    static constexpr int PRIMARY_RUNNING = 3;
    static constexpr int NT_PAUSE = 4;
    static constexpr int SECONDARY = 5;
    static constexpr int SECONDARY_RUNNING = 6;
    static constexpr int TERTIARY = 7;
    static constexpr int TERTIARY_RUNNING = 8;
    static constexpr int FINALIZATION = 9;
    static constexpr int CANCELLATION = 10;
    static constexpr int AWAITING_POSITIONS = 11;

    Equalization(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
                 adapters::Client* client_c, std::shared_ptr<SymbolState> symbol_state_a,
                 std::shared_ptr<SymbolState> symbol_state_b, std::shared_ptr<OrdersAutomaton> automaton);

    // Keeps the differential P&L module, looks up the siblings' fields and subscribes the reset.
    void run(std::shared_ptr<DifferentialPNL> differential_pnl);
    // One step of the automaton.
    void routine();

    // Appends one record (uid, whole seconds since the epoch, fact and plan P&L) to the history.
    void add_history(uid const& run, clock::system_time time, USD const& fact, USD const& plan);

    // The run record (main thread only).
    int state = MONITORING;
    uid run_id{std::uint64_t{0}};
    clock::steady_time trigger_time{};
    std::string cancel_reason;
    USD plan_pnl{0.0};
    std::shared_ptr<OrderTask> primary, secondary, tertiary;
    ContractType primary_contract_type = ContractType::UNDEFINED;
    USD nt_ab_snapshot{0.0};
    USD nt_c_snapshot{0.0};
    CONT position_snapshot_a{0.0}, position_snapshot_b{0.0}, position_snapshot_c{0.0};
    clock::steady_time primary_completed_at{};
    PTS start_price_snapshot_a{0.0}, start_price_snapshot_b{0.0};
    CONT implied_snapshot_a{0.0}, implied_snapshot_b{0.0};

    std::shared_ptr<OrdersAutomaton> automaton;
    std::shared_ptr<SymbolState> symbol_state_a;
    std::shared_ptr<SymbolState> symbol_state_b;
    std::shared_ptr<DifferentialPNL> differential_pnl;
    adapters::Client* const client_a;
    adapters::Client* const client_b;
    adapters::Client* const client_c;

    // Siblings' fields, looked up by run().
    std::shared_ptr<CloudField<USD>> nt_ab;
    std::shared_ptr<CloudField<std::string>> nt_formula_ab;
    std::shared_ptr<CloudField<USD>> nt_c;
    std::shared_ptr<CloudField<std::string>> nt_formula_c;
    std::shared_ptr<CloudField<USD>> upl_a, upl_b;
    std::shared_ptr<CloudField<USD>> cv_a, cv_b, cv_c;
    std::shared_ptr<CloudField<ASSET>> cs_a, cs_b;
    std::shared_ptr<CloudField<double>> lot_a, lot_b, lot_c;
    std::shared_ptr<CloudField<OperatingMode>> operating_mode;
    std::shared_ptr<CloudField<double>> usd_rate_c;
    std::shared_ptr<CloudField<double>> stable_coin_rate;
    std::shared_ptr<CloudField<double>> bm_a, bm_b;
    // One LD state, read in three places: the primary, the secondary and C.
    std::shared_ptr<CloudField<LDState>> ld_state_primary, ld_state_secondary, ld_state_c;
    std::shared_ptr<CloudField<bool>> mm_flag;

    std::shared_ptr<CloudField<bool>> automatic_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> delay_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> timer_field;
    std::shared_ptr<CloudField<USD>> max_block_field;
    std::shared_ptr<CloudField<int>> total_field;
    std::shared_ptr<CloudField<int>> total_used_field;
    std::shared_ptr<CloudField<OrderType>> order_type_field;
    std::shared_ptr<CloudField<std::string>> verbose_status_field;
    std::shared_ptr<CloudField<std::string>> history_field;

private:
    void note(std::string const& text) const;
    void status(std::string const& text) const;
    void monitor();
    void trigger();
    void delay();
    // The placements; false when the call ends with the step (the next state waits a call).
    bool place_primary();
    void place_secondary();
    bool place_tertiary();
    void await_positions();
    void finalize();
    void cancel();
    // Refuses the run: state 10 and the alarm; the cancellation follows in the next call.
    void refuse(std::string const& reason);
    // The first refusal reason that applies to the primary just sized; empty when none.
    std::string refusal(Letter letter, OrderSide side) const;
    // Chooses the primary's instrument; false when no row of the table applies.
    bool choose_primary(bool& on_linear, CONT const& linear, CONT const& quanto, USD const& n) const;
    std::shared_ptr<OrderTask> new_task() const;
    // Hands the task in `slot` to the automaton and waits in `running`; its completion journals
    // "<name> order is ..." and moves to `next`.
    void push(std::shared_ptr<OrderTask> const& task, std::shared_ptr<OrderTask> Equalization::*slot, int running,
              std::string name, int next);
    adapters::Client* client_of(Letter letter) const;
    // The contracts for a necessary transaction on the letter's instrument (its contract value and
    // lot), to the nearest lot or, with `up`, up.
    CONT sized(Letter letter, USD const& nt, bool up) const;
    Letter linear_letter() const;
    void clear_flags() const;
};

}  // namespace brisq::algo::universal

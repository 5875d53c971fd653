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

namespace brisq::algo {
class OrderTask;
}

namespace brisq::algo::universal {

class OrdersAutomaton;
class SymbolState;

// Corrects the necessary transaction of one instrument group ("AB": A and B; "C": C alone) with
// one market order once |NT| has grown past the matching position adjustment's upper bound:
// it arms, counts down its delay, chooses the instrument (by the positions' signs, then by the
// instruments' liquidation-distance states), sizes the order from NT and its block, waits for
// the task and for NT to move, and counts the run SUCCEED or FAILED.
//
// Threads: routine() and the task's completion callback (inside the automaton's pass) run on
// the main thread and alone touch `state` and `nt_at_execution`. The dashboard handlers run on
// the Cloud's pipe; the delay command moves the deadline, hence atomic.
class Correction : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using CONT = currency::Currency<currency::CONT>;
    using PTS = currency::Currency<currency::PTS>;
    using ASSET = currency::Currency<currency::ASSET>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its name ("AB" or "C").
    static inline const std::string FIELD_BLOCK_SIZE = "correction:block:";
    static inline const std::string FIELD_DELAY = "correction:delay:";
    static inline const std::string FIELD_TIMER = "correction:timer:";
    static inline const std::string FIELD_ATTEMPTS_MAX = "correction:attempts_max:";
    static inline const std::string FIELD_TOTAL_MAX = "correction:total_max:";
    static inline const std::string FIELD_ATTEMPTS = "correction:attempts:";
    static inline const std::string FIELD_TOTAL = "correction:total:";
    static inline const std::string FIELD_SUCCEED = "correction:succeed:";
    static inline const std::string FIELD_FAILED = "correction:failed:";

    // The automaton's states.
    static constexpr int IDLE = 0;
    static constexpr int ARMED = 1;
    static constexpr int PLACED = 2;
    static constexpr int ORDER_FINISHED = 3;
    static constexpr int SUCCEED = 4;
    static constexpr int FAILED = 5;

    static constexpr std::int32_t ORDER_ORIGIN = 5;
    static constexpr std::int32_t JOURNAL_TOPIC = 7;

    // A null second client means the first serves both slots (instance "C"); the second symbol
    // state is then empty.
    Correction(std::shared_ptr<Cloud> cloud, std::string const& id, adapters::Client* first,
               adapters::Client* second, std::shared_ptr<SymbolState> first_state,
               std::shared_ptr<SymbolState> second_state, std::shared_ptr<OrdersAutomaton> automaton);

    // The sibling fields it decides on; an empty second LD state, LD aPTS or EQ BEST takes the
    // first one's place. Looks up the contract values, the NT formula, the account snapshot and
    // the positions by key.
    void run(std::shared_ptr<CloudField<OperatingMode>> operating_mode, std::shared_ptr<CloudField<USD>> nt,
             std::shared_ptr<CloudField<USD>> hedge_amount, std::shared_ptr<CloudField<USD>> nt_threshold,
             std::shared_ptr<CloudField<LDState>> first_ld_state, std::shared_ptr<CloudField<LDState>> second_ld_state,
             std::shared_ptr<CloudField<PTS>> first_ld_aps, std::shared_ptr<CloudField<PTS>> second_ld_aps,
             std::shared_ptr<CloudField<USD>> first_eq_best, std::shared_ptr<CloudField<USD>> second_eq_best);
    // One step of the automaton.
    void routine();

    std::string const id;
    uid run_id{std::uint64_t{0}};
    std::shared_ptr<OrdersAutomaton> automaton;

    std::shared_ptr<CloudField<std::chrono::seconds>> delay_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> timer_field;
    std::shared_ptr<CloudField<int>> attempts_max_field;
    std::shared_ptr<CloudField<int>> total_max_field;
    std::shared_ptr<CloudField<int>> attempts_field;
    std::shared_ptr<CloudField<int>> total_field;
    std::shared_ptr<CloudField<int>> succeed_field;
    std::shared_ptr<CloudField<int>> failed_field;

    std::shared_ptr<CloudField<OperatingMode>> operating_mode;
    std::shared_ptr<CloudField<USD>> nt;
    std::shared_ptr<CloudField<USD>> hedge_amount;
    std::shared_ptr<CloudField<USD>> nt_threshold;
    std::shared_ptr<CloudField<LDState>> first_ld_state, second_ld_state;
    std::shared_ptr<CloudField<PTS>> first_ld_aps, second_ld_aps;
    std::shared_ptr<CloudField<USD>> first_eq_best, second_eq_best;

    std::shared_ptr<CloudField<USD>> first_cv, second_cv;
    std::shared_ptr<CloudField<std::string>> nt_formula;
    EquitySnapshot equities;
    std::shared_ptr<CloudField<CONT>> position_a, position_b;
    std::shared_ptr<CloudField<USD>> position_usd_a, position_usd_b;

    std::shared_ptr<SymbolState> first_state;
    std::shared_ptr<SymbolState> second_state;  // empty for "C"

    int state = IDLE;
    std::atomic<clock::steady_time> deadline;
    double nt_at_execution = 0.0;

    adapters::Client* const first;
    adapters::Client* const second;

    std::shared_ptr<CloudField<USD>> block_field;

private:
    void note(std::string const& text) const;
    void cancel(std::string const& text);
    void execute();
    // The result of a run: the counters, the flags and the closing records.
    void judge(bool succeeded);
    double abs_nt() const;
    std::int64_t whole_seconds_left() const;
    std::string letter_of(adapters::Client const* client) const;
};

}  // namespace brisq::algo::universal

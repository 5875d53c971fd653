#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "algo/universal/ladder_action.hpp"
#include "core/currency.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

class OrdersAutomaton;
class SymbolState;

// Asks the adapters A, B and C to close all their positions, after a delay, while the unit's
// liquidation-distance state asks for it, with every task paused meanwhile; the run succeeds when
// the state leaves "kill position" within the same delay again. Failed runs in a row and judged
// runs are counted against two caps; unlike the reduce action's, the counters start at 0 on every
// start. At the end every A and B task is recalled. The run is LadderAction's.
//
// Threads: routine() on the main thread; the commands on the Cloud's pipe set fields only.
class KillPosition : public LadderAction<KillPosition> {
public:
    using USD = currency::Currency<currency::USD>;
    using PTS = currency::Currency<currency::PTS>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_TIMEOUT = "killpos:timeout";
    static inline const std::string FIELD_ATTEMPTS_MAX = "killpos:attempts_max";
    static inline const std::string FIELD_ATTEMPTS = "killpos:attempts";
    static inline const std::string FIELD_TOTAL_MAX = "killpos:total_max";
    static inline const std::string FIELD_TOTAL = "killpos:total";
    static inline const std::string FIELD_DELAY = "killpos:delay";

    // The procedure's states, in the order routine() tests them.
    static constexpr int IDLE = 0, DELAY = 1, PERFORM = 2, AWAIT_RESULT = 3, SUCCEEDED = 4, FAILED = 5, FINISH = 6,
                         END = 7;
    static constexpr int JOURNAL_TOPIC = 11;
    static constexpr int ALARM = 10;
    // The run's signal and texts.
    static constexpr LDState SIGNAL = ld_state::KILL_POSITION;
    static constexpr char const* NAME = "Kill position";
    static constexpr char const* TITLE = "Kill Position";
    static constexpr char const* DELAY_NAME = "killpos";
    static constexpr bool COUNTDOWN = true;

    // Clients A, B and C (C's may be null), their symbol states and the automaton.
    KillPosition(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
                 adapters::Client* client_c, std::shared_ptr<SymbolState> symbol_state_a,
                 std::shared_ptr<SymbolState> symbol_state_b, std::shared_ptr<SymbolState> symbol_state_c,
                 std::shared_ptr<OrdersAutomaton> automaton);

    // Takes the liquidation distance of A, its value in points and the AB necessary
    // transaction; looks up the operating mode.
    void run(std::shared_ptr<CloudField<double>> ld_value_a, std::shared_ptr<CloudField<PTS>> ld_aps_a,
             std::shared_ptr<CloudField<USD>> nt_ab);

    std::shared_ptr<CloudField<double>> ld_value_a;
    std::shared_ptr<CloudField<PTS>> ld_aps_a;
    std::shared_ptr<CloudField<USD>> nt_ab;

private:
    friend class LadderAction<KillPosition>;
    void perform();
    void await_own() {}
    void finish();
    void end();
    void set_flags(bool on);
    std::string ld_figures() const;
};

}  // namespace brisq::algo::universal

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

class OrdersAutomaton;
class SymbolState;

// Keeps the necessary transaction of instrument C from drifting: while |NT C| lies inside its
// band, C's liquidation-distance state allows opening and C is idle, it waits its delay, places
// one order on C toward NT, waits for the order and 1500 ms more for NT to follow, and counts the
// run by NT alone. Its one-line status tells the dashboard where it is.
//
// Threads: routine() and the task's completion callback (inside the automaton's pass) run on the
// main thread and alone touch the procedure's members; the dashboard handlers on the Cloud's
// pipe only set fields.
class AdjustPositionC : public Module {
public:
    using USD = currency::Currency<currency::USD>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_MAX_NT = "adjpos_c:max_nt";
    static inline const std::string FIELD_MIN_NT = "adjpos_c:min_nt";
    static inline const std::string FIELD_DELAY = "adjpos_c:delay";
    static inline const std::string FIELD_TIMER = "adjpos_c:timer";
    static inline const std::string FIELD_ORDER_TYPE = "adjpos_c:order_type";
    static inline const std::string FIELD_MAX_BLOCK = "adjpos_c:max_block";
    static inline const std::string FIELD_ATTEMPTS = "adjpos_c:attempts";
    static inline const std::string FIELD_ATTEMPTS_LIMIT = "adjpos_c:attempts_limit";
    static inline const std::string FIELD_TOTAL = "adjpos_c:total";
    static inline const std::string FIELD_TOTAL_LIMIT = "adjpos_c:total_limit";
    static inline const std::string FIELD_SUCCEED = "adjpos_c:succeed";
    static inline const std::string FIELD_FAILED = "adjpos_c:failed";
    static inline const std::string FIELD_VERBOSE_STATUS = "adjpos_c:verbose_status";

    // The dashboard's counter reset; it has no event class and no payload.
    static constexpr messaging::mt RESET_COUNTERS{650};

    AdjustPositionC(std::shared_ptr<Cloud> cloud, std::shared_ptr<OrdersAutomaton> automaton,
                    adapters::Client* client_c, std::shared_ptr<SymbolState> symbol_state_c);

    // Takes C's liquidation-distance state; looks up the operating mode, C's necessary
    // transaction and its journal formula, and C's contract value.
    void run(std::shared_ptr<CloudField<LDState>> ld_state_c);
    // One step of the procedure.
    void routine();

    // The procedure's states, in the order one routine() handles them: 0, 1, 3, 4, 8, 2, 6, 5, 7.
    static constexpr int IDLE = 0;
    static constexpr int DELAY = 1;
    static constexpr int CANCELLED = 2;
    static constexpr int PLACING = 3;
    static constexpr int ORDER_RUNNING = 4;
    static constexpr int FAILED = 5;
    static constexpr int SUCCEEDED = 6;
    static constexpr int FINISH = 7;
    static constexpr int AWAITING_NT = 8;

    static constexpr std::int32_t ORDER_ORIGIN = 8;
    static constexpr std::int32_t JOURNAL_TOPIC = 5;
    // How long NT C is given to follow a finished order.
    static constexpr std::chrono::milliseconds NT_SETTLING{1500};

    std::shared_ptr<OrdersAutomaton> automaton;
    adapters::Client* const client_c;
    int state = 0;
    uid run_id{std::uint64_t{0}};
    clock::system_time delay_start{};
    std::string cancel_reason;
    std::string failure_reason;
    std::shared_ptr<OrderTask> task;
    clock::system_time completed_at{};
    std::shared_ptr<SymbolState> symbol_state_c;
    std::shared_ptr<CloudField<OperatingMode>> operating_mode;
    std::shared_ptr<CloudField<USD>> nt_c;
    std::shared_ptr<CloudField<std::string>> nt_formula_c;
    std::shared_ptr<CloudField<LDState>> ld_state_c;
    std::shared_ptr<CloudField<USD>> contract_value_c;

    std::shared_ptr<CloudField<USD>> min_nt_field;
    std::shared_ptr<CloudField<USD>> max_nt_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> delay_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> timer_field;
    std::shared_ptr<CloudField<OrderType>> order_type_field;
    std::shared_ptr<CloudField<USD>> max_block_field;
    std::shared_ptr<CloudField<int>> attempts_field;
    std::shared_ptr<CloudField<int>> attempts_limit_field;
    std::shared_ptr<CloudField<int>> total_field;
    std::shared_ptr<CloudField<int>> total_limit_field;
    std::shared_ptr<CloudField<int>> succeed_field;
    std::shared_ptr<CloudField<int>> failed_field;
    std::shared_ptr<CloudField<std::string>> verbose_status_field;

private:
    std::string contract_value_key() const;
    void note(std::string const& text) const;
    void arm();
    void place();
    void count(bool succeeded);
};

}  // namespace brisq::algo::universal

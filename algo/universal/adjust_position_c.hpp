#pragma once

#include <chrono>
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

// Brings the necessary transaction of instrument C back inside its band with one order on C.
// Its settings, counters and the members of its procedure; the procedure has not been written
// yet.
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
    void routine() {}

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
};

}  // namespace brisq::algo::universal

#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/ld_state.hpp"
#include "core/uid.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

class OrdersAutomaton;
class SymbolState;

// Answers the dashboard's recovery command with a report; keeps the AB and C block sizes the
// dashboard sets. Its procedure has not been written yet.
class Recovery : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using PTS = currency::Currency<currency::PTS>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_BLOCK_AB = "recovery::block:AB";
    static inline const std::string FIELD_BLOCK_C = "recovery::block:C";

    Recovery(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
             adapters::Client* client_c, std::shared_ptr<SymbolState> symbol_state_a,
             std::shared_ptr<SymbolState> symbol_state_b, std::shared_ptr<OrdersAutomaton> automaton);

    // The hedge amount, the LD states and LD in points of A and B, and the best equities of A
    // and B in USD. A null B value of LD in points or equity takes A's.
    void run(std::shared_ptr<CloudField<USD>> hedge_amount, std::shared_ptr<CloudField<LDState>> ld_state_a,
             std::shared_ptr<CloudField<LDState>> ld_state_b, std::shared_ptr<CloudField<PTS>> ld_aps_a,
             std::shared_ptr<CloudField<PTS>> ld_aps_b, std::shared_ptr<CloudField<USD>> eq_best_a_usd,
             std::shared_ptr<CloudField<USD>> eq_best_b_usd);

    adapters::Client* const client_a;
    adapters::Client* const client_b;
    adapters::Client* const client_c;
    std::shared_ptr<OrdersAutomaton> automaton;
    uid run_id{std::uint64_t{0}};
    std::shared_ptr<CloudField<USD>> hedge_amount;
    std::shared_ptr<CloudField<LDState>> ld_state_a;
    std::shared_ptr<CloudField<LDState>> ld_state_b;
    std::shared_ptr<CloudField<PTS>> ld_aps_a;
    std::shared_ptr<CloudField<PTS>> ld_aps_b;
    std::shared_ptr<CloudField<USD>> eq_best_a_usd;
    std::shared_ptr<CloudField<USD>> eq_best_b_usd;
    std::shared_ptr<SymbolState> symbol_state_a;
    std::shared_ptr<SymbolState> symbol_state_b;

    std::shared_ptr<CloudField<USD>> block_ab_field;
    std::shared_ptr<CloudField<USD>> block_c_field;
};

}  // namespace brisq::algo::universal

#pragma once

#include <memory>
#include <string>

#include "algo/universal/equity_snapshot.hpp"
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

// Answers the dashboard's recovery command with a report: for the A/B pair the NT formula, the
// positions, the equities and whether an "increase" or a "reduce" operation would restore the
// pair; for C nothing. It places no order. Keeps the AB and C block sizes the dashboard sets.
// Everything runs on the Cloud's pipe.
class Recovery : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using PTS = currency::Currency<currency::PTS>;
    using CONT = currency::Currency<currency::CONT>;

    static constexpr int JOURNAL_TOPIC = 8;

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

    // The report of the A/B pair, under a fresh run uid.
    void recover_ab();
    // Instrument C has no recovery: accepted, and nothing happens.
    void recover_c() {}
    // "increase" when the NT and both positions in USD have one sign, "reduce" otherwise.
    static std::string operation(USD const& nt, USD const& position_a_usd, USD const& position_b_usd);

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

    std::shared_ptr<CloudField<USD>> max_nt_ab;
    std::shared_ptr<CloudField<USD>> nt_ab, nt_c;
    std::shared_ptr<CloudField<std::string>> nt_formula_ab, nt_formula_c;
    EquitySnapshot equities;
    std::shared_ptr<CloudField<CONT>> position_a, position_b, position_c;
    std::shared_ptr<CloudField<USD>> position_a_usd, position_b_usd, position_c_usd;
};

}  // namespace brisq::algo::universal

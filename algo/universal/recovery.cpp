#include "algo/universal/recovery.hpp"

#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/symbol_state.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

Recovery::Recovery(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b, adapters::Client* c,
                   std::shared_ptr<SymbolState> state_a, std::shared_ptr<SymbolState> state_b,
                   std::shared_ptr<OrdersAutomaton> automaton_)
    : Module(std::move(cloud_)),
      client_a(a),
      client_b(b),
      client_c(c),
      automaton(std::move(automaton_)),
      symbol_state_a(std::move(state_a)),
      symbol_state_b(std::move(state_b)) {
    block_ab_field = declare<USD>(
        FIELD_BLOCK_AB, {.initial = 0.0, .persistent = true, .broadcast = with_symbol<m::ev_broadcast_recovery_block>("AB")});
    block_c_field = declare<USD>(
        FIELD_BLOCK_C, {.initial = 0.0, .persistent = true, .broadcast = with_symbol<m::ev_broadcast_recovery_block>("C")});
}

void Recovery::run(std::shared_ptr<CloudField<USD>> hedge, std::shared_ptr<CloudField<LDState>> state_a,
                   std::shared_ptr<CloudField<LDState>> state_b, std::shared_ptr<CloudField<PTS>> aps_a,
                   std::shared_ptr<CloudField<PTS>> aps_b, std::shared_ptr<CloudField<USD>> best_a,
                   std::shared_ptr<CloudField<USD>> best_b) {
    console::log("Module started: Recovery");
    hedge_amount = std::move(hedge);
    ld_state_a = std::move(state_a);
    ld_state_b = std::move(state_b);
    ld_aps_a = std::move(aps_a);
    ld_aps_b = aps_b ? std::move(aps_b) : ld_aps_a;
    eq_best_a_usd = std::move(best_a);
    eq_best_b_usd = best_b ? std::move(best_b) : eq_best_a_usd;
    // One command for both sizes, told apart by its symbol; any other symbol changes nothing.
    on(m::ev_set_recovery_block::MT, [this](m::record_ptr const& r) {
        m::ev_set_recovery_block const event(r);
        if (event.symbol == "AB")
            block_ab_field->set(event.amount);
        else if (event.symbol == "C")
            block_c_field->set(event.amount);
    });
}

}  // namespace brisq::algo::universal

#include "algo/universal/reduce_position.hpp"

#include "algo/order_task.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/symbol_state.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

ReducePosition::ReducePosition(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b,
                               adapters::Client* c, std::shared_ptr<SymbolState> state_a,
                               std::shared_ptr<SymbolState> state_b, std::shared_ptr<SymbolState> state_c,
                               std::shared_ptr<OrdersAutomaton> automaton_)
    : Module(std::move(cloud_)),
      client_a(a),
      client_b(b),
      client_c(c),
      deadline(clock::now() - std::chrono::hours(1)),
      automaton(std::move(automaton_)),
      symbol_state_a(std::move(state_a)),
      symbol_state_b(std::move(state_b)),
      symbol_state_c(std::move(state_c)) {
    using std::chrono::seconds;
    block_field = declare<USD>(FIELD_BLOCK_SIZE, {.initial = 0.0,
                                                  .persistent = true,
                                                  .broadcast = as<m::ev_broadcast_repos_block>,
                                                  .set = from<m::ev_set_repos_block>});
    timer_field = declare<seconds>(FIELD_TIMEOUT,
                                   {.initial = commons::TIMER_VALUE_DISARMED, .broadcast = as<m::ev_broadcast_repos_timer>});
    attempts_max_field = declare<int>(FIELD_ATTEMPTS_MAX, {.initial = 0,
                                                           .persistent = true,
                                                           .broadcast = as<m::ev_broadcast_repos_attempts_max>,
                                                           .set = from<m::ev_set_repos_attempts_max>});
    total_max_field = declare<int>(FIELD_TOTAL_MAX, {.initial = 0,
                                                     .persistent = true,
                                                     .broadcast = as<m::ev_broadcast_repos_total_max>,
                                                     .set = from<m::ev_set_repos_total_max>});
    attempts_field = declare<int>(
        FIELD_ATTEMPTS, {.initial = 0, .persistent = true, .broadcast = as<m::ev_broadcast_repos_attempts_used>});
    total_field =
        declare<int>(FIELD_TOTAL, {.initial = 0, .persistent = true, .broadcast = as<m::ev_broadcast_repos_total_used>});
    delay_field = declare<seconds>(FIELD_DELAY, {.initial = seconds(0),
                                                 .persistent = true,
                                                 .broadcast = as<m::ev_broadcast_repos_delay>,
                                                 .set = from<m::ev_set_repos_delay>});
}

void ReducePosition::run(std::shared_ptr<CloudField<double>> ld_value, std::shared_ptr<CloudField<PTS>> ld_aps) {
    console::log("Module started: Liquidation Distance: Repos");
    ld_value_a = std::move(ld_value);
    ld_aps_a = std::move(ld_aps);
    // The maxima stay.
    on(m::ev_reset_repos_counters::MT, [this](m::record_ptr const&) {
        attempts_field->set(0);
        total_field->set(0);
    });
}

}  // namespace brisq::algo::universal

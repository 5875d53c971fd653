#include "algo/universal/kill_position.hpp"

#include "algo/universal/operating_mode_switch.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/symbol_state.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

KillPosition::KillPosition(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b,
                           adapters::Client* c, std::shared_ptr<SymbolState> state_a,
                           std::shared_ptr<SymbolState> state_b, std::shared_ptr<SymbolState> state_c,
                           std::shared_ptr<OrdersAutomaton> automaton_)
    : Module(std::move(cloud_)),
      client_a(a),
      client_b(b),
      client_c(c),
      automaton(std::move(automaton_)),
      deadline(clock::now() - std::chrono::hours(1)),
      symbol_state_a(std::move(state_a)),
      symbol_state_b(std::move(state_b)),
      symbol_state_c(std::move(state_c)) {
    using std::chrono::seconds;
    timer_field = declare<seconds>(FIELD_TIMEOUT, {.initial = commons::TIMER_VALUE_DISARMED,
                                                   .broadcast = as<m::ev_broadcast_killpos_timer>});
    attempts_max_field = declare<int>(FIELD_ATTEMPTS_MAX, {.initial = 0,
                                                           .persistent = true,
                                                           .broadcast = as<m::ev_broadcast_killpos_attempts_max>,
                                                           .set = from<m::ev_set_killpos_attempts_max>});
    total_max_field = declare<int>(FIELD_TOTAL_MAX, {.initial = 0,
                                                     .persistent = true,
                                                     .broadcast = as<m::ev_broadcast_killpos_total_max>,
                                                     .set = from<m::ev_set_killpos_total_max>});
    // Not kept across restarts: a restarted robot may act again at once.
    attempts_field = declare<int>(FIELD_ATTEMPTS, {.initial = 0, .broadcast = as<m::ev_broadcast_killpos_attempts_used>});
    total_field = declare<int>(FIELD_TOTAL, {.initial = 0, .broadcast = as<m::ev_broadcast_killpos_total_used>});
    delay_field = declare<seconds>(FIELD_DELAY, {.initial = seconds(0),
                                                 .persistent = true,
                                                 .broadcast = as<m::ev_broadcast_killpos_delay>,
                                                 .set = from<m::ev_set_killpos_delay>});
    needs({OperatingModeSwitch::FIELD_OPERATING_MODE});
}

void KillPosition::run(std::shared_ptr<CloudField<double>> ld_value, std::shared_ptr<CloudField<PTS>> ld_aps,
                       std::shared_ptr<CloudField<USD>> nt) {
    console::log("Module started: Liquidation Distance: Killpos");
    ld_value_a = std::move(ld_value);
    ld_aps_a = std::move(ld_aps);
    nt_ab = std::move(nt);
    operating_mode = cloud->get_field<OperatingMode>(OperatingModeSwitch::FIELD_OPERATING_MODE);
    // The maxima stay.
    on(m::ev_reset_killpos_counters::MT, [this](m::record_ptr const&) {
        attempts_field->set(0);
        total_field->set(0);
    });
}

}  // namespace brisq::algo::universal

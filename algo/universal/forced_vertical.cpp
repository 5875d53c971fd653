#include "algo/universal/forced_vertical.hpp"

#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/symbol_state.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

namespace {
// Its second events carry an int.
template <class Ev>
Broadcast<std::chrono::seconds> as_int_seconds() {
    return [](CloudField<std::chrono::seconds>* f) { publish(Ev(static_cast<int>(f->get().count()))); };
}
}  // namespace

ForcedVertical::ForcedVertical(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b,
                               std::shared_ptr<SymbolState> state_a, std::shared_ptr<SymbolState> state_b,
                               std::shared_ptr<OrdersAutomaton> automaton_)
    : Module(std::move(cloud_)),
      client_a(a),
      client_b(b),
      symbol_state_a(std::move(state_a)),
      symbol_state_b(std::move(state_b)),
      automaton(std::move(automaton_)),
      deadline(clock::now()),
      placed_at(clock::now()) {
    using std::chrono::seconds;
    delay_field = declare<seconds>(
        FIELD_FV_DELAY, {.initial = seconds(0),
                         .persistent = true,
                         .broadcast = as_int_seconds<m::ev_broadcast_ld_fv_delay>(),
                         .set = {m::ev_set_ld_fv_delay::MT, [this](CloudField<seconds>& field, m::record_ptr const& r) {
                                     field.set(seconds(m::ev_set_ld_fv_delay(r).value));
                                     // A running delay restarts from the new value.
                                     if (state.load() == STATE_DELAY) deadline.store(clock::now() + field.get());
                                 }}});
    timer_field = declare<seconds>(FIELD_FV_TIMER,
                                   {.initial = commons::TIMER_VALUE_DISARMED, .broadcast = as_int_seconds<m::ev_broadcast_ld_fv_timer>()});
    max_block_field = declare<USD>(FIELD_FV_MAX_BLOCK, {.initial = 0.0,
                                                        .persistent = true,
                                                        .broadcast = as<m::ev_broadcast_ld_max_block>,
                                                        .set = from<m::ev_set_ld_max_block>});
}

void ForcedVertical::run() { console::log("Module started: Forced Vertical"); }

}  // namespace brisq::algo::universal

#include "algo/universal/adjust_position_c.hpp"

#include "adapters/client.hpp"
#include "algo/order_task.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/operating_mode_switch.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/symbol_state.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

namespace {
// Re-sent in an order of its own (on_connect in the constructor), not in declaration order.
template <class T>
FieldSpec<T> stored(T initial, Broadcast<T> broadcast, Setter<T> set = {}) {
    return {.initial = initial, .persistent = true, .broadcast = std::move(broadcast), .set = std::move(set),
            .resend = false};
}
}  // namespace

AdjustPositionC::AdjustPositionC(std::shared_ptr<Cloud> cloud_, std::shared_ptr<OrdersAutomaton> automaton_,
                                 adapters::Client* c, std::shared_ptr<SymbolState> state_c)
    : Module(std::move(cloud_)), automaton(std::move(automaton_)), client_c(c), symbol_state_c(std::move(state_c)) {
    using std::chrono::seconds;
    min_nt_field = declare<USD>(FIELD_MIN_NT, stored<USD>(0.0, as<m::ev_broadcast_adjust_position_c_min_nt>,
                                                          from<m::ev_set_adjust_position_c_min_nt>));
    max_nt_field = declare<USD>(FIELD_MAX_NT, stored<USD>(0.0, as<m::ev_broadcast_adjust_position_c_max_nt>,
                                                          from<m::ev_set_adjust_position_c_max_nt>));
    delay_field = declare<seconds>(FIELD_DELAY, stored<seconds>(seconds(0), as<m::ev_broadcast_adjust_position_c_delay>,
                                                                from<m::ev_set_adjust_position_c_delay>));
    timer_field = declare<seconds>(FIELD_TIMER, {.initial = commons::TIMER_VALUE_DISARMED,
                                                 .broadcast = as<m::ev_broadcast_adjust_position_c_timer>,
                                                 .resend = false});
    order_type_field =
        declare<OrderType>(FIELD_ORDER_TYPE, stored<OrderType>(OrderType::MARKET, as<m::ev_broadcast_adjust_position_c_order_type>,
                                                               from<m::ev_set_adjust_position_c_order_type>));
    max_block_field = declare<USD>(FIELD_MAX_BLOCK, stored<USD>(0.0, as<m::ev_broadcast_adjust_position_c_max_block>,
                                                                from<m::ev_set_adjust_position_c_max_block>));
    attempts_field = declare<int>(FIELD_ATTEMPTS, stored<int>(0, as<m::ev_broadcast_adjust_position_c_attempts>));
    attempts_limit_field = declare<int>(FIELD_ATTEMPTS_LIMIT,
                                        stored<int>(0, as<m::ev_broadcast_adjust_position_c_attempts_limit>,
                                                    from<m::ev_set_adjust_position_c_attempts_limit>));
    total_field = declare<int>(FIELD_TOTAL, stored<int>(0, as<m::ev_broadcast_adjust_position_c_total>));
    total_limit_field = declare<int>(FIELD_TOTAL_LIMIT, stored<int>(0, as<m::ev_broadcast_adjust_position_c_total_limit>,
                                                                    from<m::ev_set_adjust_position_c_total_limit>));
    succeed_field = declare<int>(FIELD_SUCCEED, stored<int>(0, as<m::ev_broadcast_adjust_position_c_succeed>));
    failed_field = declare<int>(FIELD_FAILED, stored<int>(0, as<m::ev_broadcast_adjust_position_c_failed>));
    verbose_status_field = declare<std::string>(
        FIELD_VERBOSE_STATUS,
        {.initial = "", .broadcast = as<m::ev_broadcast_adjust_position_c_verbose_status>, .resend = false});

    on_connect(min_nt_field);
    on_connect(max_nt_field);
    on_connect(delay_field);
    on_connect(order_type_field);
    on_connect(attempts_field);
    on_connect(attempts_limit_field);
    on_connect(total_field);
    on_connect(total_limit_field);
    on_connect(succeed_field);
    on_connect(failed_field);
    on_connect(max_block_field);
    on_connect(timer_field);
    on_connect(verbose_status_field);

    needs({OperatingModeSwitch::FIELD_OPERATING_MODE, NecessaryTransaction::FIELD_NT + "C",
           NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C", contract_value_key()});
}

std::string AdjustPositionC::contract_value_key() const {
    return Positions::FIELD_CV + (client_c ? LetterHelper::code_to_str(client_c->letter.load()) : LetterHelper::code_to_str(Letter::C));
}

void AdjustPositionC::run(std::shared_ptr<CloudField<LDState>> ld_state) {
    console::log("Module started: Adjust Position C");
    ld_state_c = std::move(ld_state);
    operating_mode = cloud->get_field<OperatingMode>(OperatingModeSwitch::FIELD_OPERATING_MODE);
    nt_c = cloud->get_field<USD>(NecessaryTransaction::FIELD_NT + "C");
    nt_formula_c = cloud->get_field<std::string>(NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C");
    contract_value_c = cloud->get_field<USD>(contract_value_key());
    // The limits stay; a run under way is not touched.
    on(RESET_COUNTERS, [this](m::record_ptr const&) {
        attempts_field->set(0);
        total_field->set(0);
        succeed_field->set(0);
        failed_field->set(0);
    });
}

}  // namespace brisq::algo::universal

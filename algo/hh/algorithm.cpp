/*
 * Sets up the HH algorithm on the driver skeleton with slots A and B, starting clients before
 * modules and stopping them one by one. The constructor fetches both client pointers, then builds
 * the module table; the destructor stops the driver's threads while the module fields still exist.
 */
#include "algo/hh/algorithm.hpp"

#include "adapters/client.hpp"
#include "algo/universal/symbol_state.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"

namespace brisq::algo::HH {

algorithm::algorithm(std::shared_ptr<InstanceConfiguration> conf_, ipn::Server* server_, std::string const& host_a_,
                     std::int32_t port_a_, std::string const& host_b_, std::int32_t port_b_,
                     driver_settings settings_)
    : algorithm_driver(std::move(conf_), server_,
                       {.page_name = PAGE_NAME,
                        .class_name = "brisq::algo::HH::algorithm",
                        .clients_before_modules = true,
                        .stop_clients_together = false},
                       {{Letter::A, host_a_, port_a_}, {Letter::B, host_b_, port_b_}}, std::move(settings_)) {
    // Set before build_table(), because build_modules() hands these pointers to the modules it
    // constructs.
    client_a = client(0);
    client_b = client(1);
    build_table();
}

algorithm::~algorithm() { stop_threads(); }

symbol_state_ops algorithm::slot_state(std::size_t slot) {
    // Any slot other than 0 gets B's state; a state module that was not built yields calls that do
    // nothing.
    return symbol_state_of(slot == 0 ? symbol_state_a : symbol_state_b);
}

void algorithm::on_user_connected() {
    broadcast_template("AB");
    messaging::evloop::notify(messaging::ev_broadcast_is_production(conf->production).raw_event());
    publish_adapter_states();
}

}  // namespace brisq::algo::HH

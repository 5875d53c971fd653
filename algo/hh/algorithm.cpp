#include "algo/hh/algorithm.hpp"

#include "adapters/client.hpp"
#include "algo/driver.hpp"
#include "cloud/cloud.hpp"
#include "core/version.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"

namespace brisq::algo::HH {

namespace {
std::string const ROUTINE_FRAME = "brisq::algo::HH::algorithm::routine()";
}

algorithm::algorithm(std::shared_ptr<InstanceConfiguration> conf_, ipn::Server* server_, std::string const& host_a_,
                     std::int32_t port_a_, std::string const& host_b_, std::int32_t port_b_,
                     driver_settings settings_)
    : trade_algorithm(conf_ ? std::move(conf_) : std::make_shared<InstanceConfiguration>(), server_),
      settings(std::move(settings_)) {
    host_a = host_a_;
    port_a = port_a_;
    host_b = host_b_;
    port_b = port_b_;

    cloud = std::make_shared<universal::Cloud>();
    cloud->server = server;

    auto const unit_id = static_cast<double>(conf->unit_id);
    owned_clients[0] = std::make_unique<adapters::Client>(application::CORE, host_a, port_a, conf, Letter::A,
                                                          unit_id, "", "");
    owned_clients[1] = std::make_unique<adapters::Client>(application::CORE, host_b, port_b, conf, Letter::B,
                                                          unit_id, "", "");
    client_a = owned_clients[0].get();
    client_b = owned_clients[1].get();

    journal::init(application::CORE, server, conf->id, conf->log);
    driver::take_lock_file(driver::lock_file_path(settings.root, conf->id));

    table = std::make_unique<module_table>(cloud);
    build_modules();
    driver::report_waiting_modules("[brisq::algo::HH::algorithm] ", *table);
    control = std::make_unique<control_requests>(settings.control_post);
}

algorithm::~algorithm() {
    driver::stop_before_destruction(cloud ? cloud->pipe.get() : nullptr, owned_clients, std::size(owned_clients),
                                    control.get());
}

void algorithm::algo_run() {
    driver::journal_message("Running trade algorithm " + journal::decorate_symbol(PAGE_NAME) + " version " +
                                journal::decorate_symbol(version::as_string()),
                            1);

    hook_client(client_a, symbol_state_a, "A");
    hook_client(client_b, symbol_state_b, "B");

    driver::subscribe_dashboard(
        *cloud->pipe, [this] { on_user_connected(); },
        [this](messaging::record_ptr const& record) { on_control_request(record); });

    // The clients start first: their hooks may fire while the modules are still starting.
    client_a->run();
    client_b->run();

    run_modules();
    compose_cycle();
}

void algorithm::algo_routine() { driver::run_cycle(*table, ROUTINE_FRAME); }

void algorithm::algo_stop() {
    driver::journal_message("Stopping trade algorithm " + journal::decorate_symbol(PAGE_NAME), 1);
    client_a->stop(false);
    client_b->stop(false);
    driver::remove_lock_file(driver::lock_file_path(settings.root, conf->id));
    control->stop();
}

void algorithm::hook_client(adapters::Client* client, std::shared_ptr<universal::SymbolState> const& symbol_state,
                            std::string const& letter) {
    driver::hook_client(*client, letter, driver::symbol_state_of(symbol_state), {});
}

void algorithm::on_user_connected() {
    driver::broadcast_template(server, "AB", PAGE_NAME);
    messaging::evloop::notify(messaging::ev_broadcast_is_production(conf->production).raw_event());
    driver::publish_adapter_state("A", *client_a);
    driver::publish_adapter_state("B", *client_b);
}

void algorithm::on_control_request(messaging::record_ptr const& record) {
    auto const id_of = [](adapters::Client* client) { return [client] { return client->get_server_id(); }; };
    driver::on_control_command(
        record,
        {{"core", conf->address, [this] { return conf->id; }}, {"A", host_a, id_of(client_a)}, {"B", host_b, id_of(client_b)}},
        settings.control_port, *control);
}

}  // namespace brisq::algo::HH

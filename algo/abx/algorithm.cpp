#include "algo/abx/algorithm.hpp"

#include "adapters/client.hpp"
#include "algo/driver.hpp"
#include "algo/universal/data_retention.hpp"
#include "cloud/cloud.hpp"
#include "cloud/module.hpp"
#include "core/version.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"

namespace brisq::algo::ABX {

namespace {
std::string const ROUTINE_FRAME = "brisq::algo::ABX::algorithm::routine()";

std::string const INOP_TEXT =
    "System initialization started: waiting for required adapters and data. Auto actions disabled.";
std::string const OPERATIONAL_TEXT =
    "System operational: initialization completed. Required adapters and data synchronized.";
}  // namespace

algorithm::algorithm(std::shared_ptr<InstanceConfiguration> conf_, ipn::Server* server_, std::string const& host_a_,
                     std::int32_t port_a_, std::string const& host_b_, std::int32_t port_b_,
                     std::string const& host_c_, std::int32_t port_c_, std::string const& host_d_,
                     std::int32_t port_d_, driver_settings settings_)
    : trade_algorithm(conf_ ? std::move(conf_) : std::make_shared<InstanceConfiguration>(), server_),
      settings(std::move(settings_)) {
    host_a = host_a_;
    port_a = port_a_;
    host_b = host_b_;
    port_b = port_b_;
    host_c = host_c_;
    port_c = port_c_;
    host_d = host_d_;
    port_d = port_d_;

    cloud = std::make_shared<universal::Cloud>();
    cloud->server = server;

    auto const unit_id = static_cast<double>(conf->unit_id);
    auto make_client = [&](std::string const& host, std::int32_t port, Letter letter) {
        return std::make_unique<adapters::Client>(application::CORE, host, port, conf, letter, unit_id, "", "");
    };
    owned_clients[0] = make_client(host_a, port_a, Letter::A);
    owned_clients[1] = make_client(host_b, port_b, Letter::B);
    owned_clients[2] = make_client(host_c, port_c, Letter::C);
    owned_clients[3] = make_client(host_d, port_d, Letter::D);
    client_a = owned_clients[0].get();
    client_b = owned_clients[1].get();
    client_c = owned_clients[2].get();
    client_d = owned_clients[3].get();

    journal::init(application::CORE, server, conf->id, conf->log);
    driver::take_lock_file(driver::lock_file_path(settings.root, conf->id));

    inop_field = cloud->register_field<bool>(
        FIELD_INOP, true, false,
        [](CloudField<bool>* field) {
            bool const inop = field->get();
            journal::no_alarms(inop);
            driver::journal_message(inop ? INOP_TEXT : OPERATIONAL_TEXT, 0);
        },
        universal::broadcast_hook<messaging::ev_broadcast_inop, bool>());
    prod_field = cloud->register_field<bool>(FIELD_PRODUCTION_MODE, conf->production, false,
                                             universal::broadcast_hook<messaging::ev_broadcast_is_production, bool>(),
                                             {});
    experimental_field = cloud->register_field<bool>(
        FIELD_EXPERIMENTAL, conf->experimental, false,
        universal::broadcast_hook<messaging::ev_broadcast_is_experimental, bool>(), {});

    table = std::make_unique<module_table>(cloud);
    build_modules();
    driver::report_waiting_modules("[brisq::algo::ABX::algorithm] ", *table);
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
    hook_client(client_c, symbol_state_c, "C");
    hook_client(client_d, symbol_state_d, "D");

    driver::subscribe_dashboard(
        *cloud->pipe, [this] { on_user_connected(); },
        [this](messaging::record_ptr const& record) { on_control_request(record); });

    run_modules();
    compose_cycle();

    client_a->run();
    client_b->run();
    client_c->run();
    client_d->run();
}

void algorithm::algo_routine() { driver::run_cycle(*table, ROUTINE_FRAME); }

void algorithm::algo_stop() {
    driver::journal_message("Stopping trade algorithm " + journal::decorate_symbol(PAGE_NAME), 1);
    client_a->stop_async();
    client_b->stop_async();
    client_c->stop_async();
    client_d->stop_async();
    client_a->wait_until_stopped();
    client_b->wait_until_stopped();
    client_c->wait_until_stopped();
    client_d->wait_until_stopped();
    if (data_retention) data_retention->stop();  // ends its saver once the saves asked for are stored
    driver::remove_lock_file(driver::lock_file_path(settings.root, conf->id));
    control->stop();
}

void algorithm::check_inop() {
    // Two adapters may report at once; one lock makes the last setter see the latest flags.
    std::lock_guard lock(inop_mtx);
    bool inop = false;
    for (auto* client : {client_a, client_b, client_c, client_d})
        if (client->is_available() && !client->is_operative()) inop = true;
    inop_field->set(inop);
}

void algorithm::hook_client(adapters::Client* client, std::shared_ptr<universal::SymbolState> const& symbol_state,
                            std::string const& letter) {
    driver::hook_client(*client, letter, driver::symbol_state_of(symbol_state), [this] { check_inop(); });
}

void algorithm::on_user_connected() {
    std::string quoted = "AB";
    if (client_c->is_available()) quoted += "C";
    if (client_d->is_available()) quoted += "D";

    messaging::evloop::notify(
        messaging::ev_broadcast_version(version::as_string() + "-" + version::commit()).raw_event());
    driver::broadcast_template(server, quoted, PAGE_NAME);

    prod_field->callback();
    experimental_field->callback();
    inop_field->notify();

    driver::publish_adapter_state("A", *client_a);
    driver::publish_adapter_state("B", *client_b);
    driver::publish_adapter_state("C", *client_c);
    driver::publish_adapter_state("D", *client_d);
}

void algorithm::on_control_request(messaging::record_ptr const& record) {
    auto const id_of = [](adapters::Client* client) { return [client] { return client->get_server_id(); }; };
    driver::on_control_command(record,
                               {{"core", conf->address, [this] { return conf->id; }},
                                {"A", host_a, id_of(client_a)},
                                {"B", host_b, id_of(client_b)},
                                {"C", host_c, id_of(client_c)},
                                {"D", host_d, id_of(client_d)}},
                               settings.control_port, *control);
}

}  // namespace brisq::algo::ABX

#include "algo/driver.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "core/exception.hpp"
#include "core/uid.hpp"
#include "core/version.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server.hpp"
#include "journal/journal.hpp"
#include "messaging/event_pipe.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"

namespace brisq::algo {

namespace adapter_events = messaging::adapter;

void driver::journal_message(std::string const& text, std::int32_t topic) {
    journal::message(text, topic, uid(std::uint64_t{0}), "");
}

namespace {

using driver::journal_message;

std::filesystem::path lock_file_path(std::filesystem::path const& root, std::string const& instance_id) {
    return root / instance_id / "brisq.lock";
}

// Writes "0" into the lock file; a file already there means the previous launch did not stop in
// order, which goes to the journal. A file that cannot be written is not reported.
void take_lock_file(std::filesystem::path const& file) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        journal::error("The previous bq-core launch was unexpectedly interrupted, most probably by a system error.", 0,
                       uid(std::uint64_t{0}), "");
    }
    std::ofstream out(file, std::ios::out | std::ios::trunc | std::ios::binary);
    out << '0';
}

void remove_lock_file(std::filesystem::path const& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

// Restart and stop commands are taken only from a session of our own web server, which the
// dashboard logs in to; a frame that arrived on an adapter connection names that adapter.
bool from_dashboard(messaging::raw_event const& record) {
    // A web-server session tags its frames with its own uid and nothing else; an adapter
    // connection adds the adapter's host and port.
    return !record.peer.empty() && record.peer_host.empty() && record.peer_port == 0;
}

// "https://" + host + ":" + port + path, or nothing for an empty host.
std::optional<std::string> control_url(std::string const& host, std::uint16_t port, std::string const& path) {
    if (host.empty()) return std::nullopt;
    return "https://" + host + ":" + std::to_string(port) + path;
}

}  // namespace

algorithm_driver::algorithm_driver(std::shared_ptr<InstanceConfiguration> conf_, ipn::Server* server_,
                                   traits traits_, std::vector<slot> slots_, driver_settings settings_)
    : trade_algorithm(conf_ ? std::move(conf_) : std::make_shared<InstanceConfiguration>(), server_),
      settings(std::move(settings_)),
      shape(std::move(traits_)),
      slots(std::move(slots_)) {
    cloud = std::make_shared<universal::Cloud>();
    cloud->server = server;

    auto const unit_id = static_cast<double>(conf->unit_id);
    for (auto const& s : slots)
        clients.push_back(
            std::make_unique<adapters::Client>(application::CORE, s.host, s.port, conf, s.letter, unit_id, "", ""));

    journal::init(application::CORE, server, conf->id, conf->log);
    take_lock_file(lock_file_path(settings.root, conf->id));
}

algorithm_driver::~algorithm_driver() { stop_threads(); }

void algorithm_driver::build_table() {
    table = std::make_unique<module_table>(cloud);
    build_modules();
    if (!table->waiting.empty())
        console::log("[" + shape.class_name + "] " + std::to_string(table->built.size()) +
                     " modules built, " + std::to_string(table->waiting.size()) + " not available in this build");
    control = std::make_unique<control_requests>(settings.control_post);
}

void algorithm_driver::stop_threads() {
    if (cloud && cloud->pipe) cloud->pipe->stop();
    for (auto const& c : clients)
        if (c && c->is_running()) c->stop(false);
    if (control) control->stop();
}

void algorithm_driver::algo_run() {
    journal_message("Running trade algorithm " + journal::decorate_symbol(shape.page_name) + " version " +
                        journal::decorate_symbol(version::as_string()),
                    1);

    for (std::size_t i = 0; i < slots.size(); ++i) hook_client(i);

    cloud->pipe->subscribe(messaging::mtg::user_connected,
                           [this](messaging::record_ptr const&) { on_user_connected(); });
    auto const on_control = [this](messaging::record_ptr const& record) { on_control_request(record); };
    cloud->pipe->subscribe(messaging::dashboard::ev_dbd_restart_instance::MT, on_control);
    cloud->pipe->subscribe(messaging::dashboard::ev_dbd_stop_instance::MT, on_control);

    // Started first, the clients' hooks may fire while the modules are still starting; started
    // last, none fires before every module has subscribed its topics.
    if (shape.clients_before_modules)
        for (auto const& c : clients) c->run();
    run_modules();
    compose_cycle();
    if (!shape.clients_before_modules)
        for (auto const& c : clients) c->run();
}

// One cycle of the modules; a module's failure is reported (a brisq::exception also to the
// journal, with the routine's frame added) and the loop goes on.
void algorithm_driver::algo_routine() {
    try {
        table->run_cycle();
    } catch (brisq::exception& e) {
        e.where.push_back(shape.class_name + "::routine()");
        journal::error(e.what(), 0, uid(std::uint64_t{0}), "");
        console::exception(e, "");
    } catch (std::runtime_error const& e) {
        console::exception(e, "");
    }
}

void algorithm_driver::algo_stop() {
    journal_message("Stopping trade algorithm " + journal::decorate_symbol(shape.page_name), 1);
    if (shape.stop_clients_together) {
        for (auto const& c : clients) c->stop_async();
        for (auto const& c : clients) c->wait_until_stopped();
    } else {
        for (auto const& c : clients) c->stop(false);
    }
    // Dashboard commands end too (those still queued are dropped), so that what the modules
    // store next is their last word.
    if (cloud && cloud->pipe) cloud->pipe->stop();
    stop_modules();
    remove_lock_file(lock_file_path(settings.root, conf->id));
    control->stop();
}

// The connected, disconnected and operative hooks of one slot.
void algorithm_driver::hook_client(std::size_t slot) {
    auto const letter = LetterHelper::code_to_str(slots[slot].letter);
    auto const state = slot_state(slot);
    auto& c = *clients[slot];
    c.hook_on_connected([letter](adapters::Client*) {
        messaging::evloop::notify(adapter_events::ev_broadcast_adapter_connection_status(letter, true).raw_event());
        journal_message("Connected to adapter on instrument " + journal::decorate_symbol(letter), 1);
    });
    c.hook_on_disconnected([letter, state](adapters::Client*) {
        if (state.is_down()) return;
        state.set_down();
        messaging::evloop::notify(adapter_events::ev_broadcast_adapter_connection_status(letter, false).raw_event());
        journal_message("Disconnected from adapter on instrument " + journal::decorate_symbol(letter), 1);
    });
    c.operative.hook_update_callback([this, state](adapters::Client* client) {
        state.set_idle();
        bool const operative = client->is_operative();
        // The adapter may have renamed its letter since the hook was made.
        auto const own = LetterHelper::code_to_str(client->letter.load());
        messaging::evloop::notify(adapter_events::ev_broadcast_adapter_operative(own, operative).raw_event());
        journal_message("Adapter " + journal::decorate_symbol(own) + " is " +
                            (operative ? journal::decorate_positive("operative")
                                       : journal::decorate_negative("inoperative")),
                        1);
        on_operative_change();
    });
}

void algorithm_driver::broadcast_template(std::string const& quoted_symbols) const {
    if (!server) return;
    server->broadcast(ipn::cores::Broadcast_QuotedSymbols(quoted_symbols).raw_event());
    server->broadcast(ipn::cores::Broadcast_TemplateName(shape.page_name).raw_event());
}

void algorithm_driver::publish_adapter_states() const {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        auto const letter = LetterHelper::code_to_str(slots[i].letter);
        auto const& c = *clients[i];
        messaging::evloop::notify(adapter_events::ev_broadcast_adapter_available(letter, c.is_available()).raw_event());
        messaging::evloop::notify(
            adapter_events::ev_broadcast_adapter_connection_status(letter, c.is_connected()).raw_event());
        messaging::evloop::notify(
            adapter_events::ev_broadcast_adapter_instance_id(letter, c.get_server_id()).raw_event());
        messaging::evloop::notify(adapter_events::ev_broadcast_adapter_operative(letter, c.is_operative()).raw_event());
    }
}

// A restart (316) or stop (315) command of the dashboard: queues the request for the named
// program, "core" or an adapter letter; a command from elsewhere, or naming nothing, sends nothing.
void algorithm_driver::on_control_request(messaging::record_ptr const& record) {
    bool const restart = record->mt == messaging::dashboard::ev_dbd_restart_instance::MT;
    std::string const path = restart ? "/restart" : "/stop";
    if (!from_dashboard(*record)) {
        console::warning("Control command " + path + " from " + record->peer_host + ":" +
                             std::to_string(record->peer_port) + " ignored: only a dashboard session may send it",
                         "WARNING brisq::algo::driver::on_control_command()");
        return;
    }
    std::string const target = restart ? messaging::dashboard::ev_dbd_restart_instance(record).target
                                       : messaging::dashboard::ev_dbd_stop_instance(record).target;
    std::string host;
    std::function<std::string()> id;
    if (target == "core") {
        host = conf->address;
        id = [this] { return conf->id; };
    } else {
        for (std::size_t i = 0; i < slots.size() && !id; ++i) {
            if (LetterHelper::code_to_str(slots[i].letter) != target) continue;
            host = slots[i].host;
            id = [c = clients[i].get()] { return c->get_server_id(); };
        }
    }
    if (!id) return;
    auto const url = control_url(host, settings.control_port, path);
    if (!url) {
        console::warning("Control command " + path + " for " + target + " not sent: it has no host",
                         "WARNING brisq::algo::driver::on_control_command()");
        return;
    }
    control->send(*url, nlohmann::json{{"id", id()}}.dump());
}

}  // namespace brisq::algo

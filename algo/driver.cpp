#include "algo/driver.hpp"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "core/enums.hpp"
#include "core/exception.hpp"
#include "core/uid.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "messaging/event_pipe.hpp"
#include "messaging/evloop.hpp"

namespace brisq::algo::driver {

namespace adapter_events = messaging::adapter;

void journal_message(std::string const& text, std::int32_t topic) {
    journal::message(text, topic, uid(std::uint64_t{0}), "");
}

std::filesystem::path lock_file_path(std::filesystem::path const& root, std::string const& instance_id) {
    return root / instance_id / "brisq.lock";
}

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

void hook_client(adapters::Client& client, std::string const& letter, symbol_state_ops state,
                 std::function<void()> after_operative) {
    client.hook_on_connected([letter](adapters::Client*) {
        messaging::evloop::notify(adapter_events::ev_broadcast_adapter_connection_status(letter, true).raw_event());
        journal_message("Connected to adapter on instrument " + journal::decorate_symbol(letter), 1);
    });
    client.hook_on_disconnected([letter, state](adapters::Client*) {
        if (state.is_down()) return;
        state.set_down();
        messaging::evloop::notify(adapter_events::ev_broadcast_adapter_connection_status(letter, false).raw_event());
        journal_message("Disconnected from adapter on instrument " + journal::decorate_symbol(letter), 1);
    });
    client.operative.hook_update_callback([state, after = std::move(after_operative)](adapters::Client* c) {
        state.set_idle();
        bool const operative = c->is_operative();
        // The adapter may have renamed its letter since the hook was made.
        auto const own = LetterHelper::code_to_str(c->letter.load());
        messaging::evloop::notify(adapter_events::ev_broadcast_adapter_operative(own, operative).raw_event());
        journal_message("Adapter " + journal::decorate_symbol(own) + " is " +
                            (operative ? journal::decorate_positive("operative")
                                       : journal::decorate_negative("inoperative")),
                        1);
        if (after) after();
    });
}

void publish_adapter_state(std::string const& letter, adapters::Client const& client) {
    messaging::evloop::notify(adapter_events::ev_broadcast_adapter_available(letter, client.is_available()).raw_event());
    messaging::evloop::notify(
        adapter_events::ev_broadcast_adapter_connection_status(letter, client.is_connected()).raw_event());
    messaging::evloop::notify(
        adapter_events::ev_broadcast_adapter_instance_id(letter, client.get_server_id()).raw_event());
    messaging::evloop::notify(adapter_events::ev_broadcast_adapter_operative(letter, client.is_operative()).raw_event());
}

void broadcast_template(ipn::Server* server, std::string const& quoted_symbols, std::string const& template_name) {
    if (!server) return;
    server->broadcast(ipn::cores::Broadcast_QuotedSymbols(quoted_symbols).raw_event());
    server->broadcast(ipn::cores::Broadcast_TemplateName(template_name).raw_event());
}

bool from_dashboard(messaging::raw_event const& record) {
    // A web-server session tags its frames with its own uid and nothing else; an adapter
    // connection adds the adapter's host and port.
    return !record.peer.empty() && record.peer_host.empty() && record.peer_port == 0;
}

std::string control_body(std::string const& id) { return nlohmann::json{{"id", id}}.dump(); }

std::optional<std::string> control_url(std::string const& host, std::uint16_t port, std::string const& path) {
    if (host.empty()) return std::nullopt;
    return "https://" + host + ":" + std::to_string(port) + path;
}

void on_control_command(std::shared_ptr<const messaging::raw_event> const& record,
                        std::vector<control_target> const& targets, std::uint16_t port,
                        control_requests& requests) {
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
    for (auto const& t : targets) {
        if (t.name != target) continue;
        auto const url = control_url(t.host, port, path);
        if (!url) {
            console::warning("Control command " + path + " for " + target + " not sent: it has no host",
                             "WARNING brisq::algo::driver::on_control_command()");
            return;
        }
        requests.send(*url, control_body(t.id()));
        return;
    }
}

void run_cycle(module_table const& table, std::string const& frame) {
    try {
        table.run_cycle();
    } catch (brisq::exception& e) {
        e.where.push_back(frame);
        journal::error(e.what(), 0, uid(std::uint64_t{0}), "");
        console::exception(e, "");
    } catch (std::runtime_error const& e) {
        console::exception(e, "");
    }
}

void report_waiting_modules(std::string const& prefix, module_table const& table) {
    if (table.waiting.empty()) return;
    console::log(prefix + std::to_string(table.built.size()) + " modules built, " +
                 std::to_string(table.waiting.size()) + " not available in this build");
}

void subscribe_dashboard(messaging::event_pipe& pipe, std::function<void()> on_user_connected,
                         std::function<void(std::shared_ptr<const messaging::raw_event> const&)> on_control) {
    pipe.subscribe(messaging::mtg::user_connected,
                   [on_user_connected = std::move(on_user_connected)](messaging::record_ptr const&) {
                       on_user_connected();
                   });
    pipe.subscribe(messaging::dashboard::ev_dbd_restart_instance::MT, on_control);
    pipe.subscribe(messaging::dashboard::ev_dbd_stop_instance::MT, std::move(on_control));
}

void stop_before_destruction(messaging::event_pipe* pipe, std::unique_ptr<adapters::Client> const* clients,
                             std::size_t count, control_requests* control) {
    if (pipe) pipe->stop();
    for (std::size_t i = 0; i < count; ++i)
        if (clients[i] && clients[i]->is_running()) clients[i]->stop(false);
    if (control) control->stop();
}

}  // namespace brisq::algo::driver

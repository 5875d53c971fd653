#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algo/control_requests.hpp"
#include "algo/module_table.hpp"
#include "messaging/raw_event.hpp"

#include "algo/universal/symbol_state.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::ipn {
class Server;
}

namespace brisq::messaging {
class event_pipe;
}

namespace brisq::algo::universal {
class SymbolState;
}

// What the 2+X and HH algorithms do alike: the lock file, the client hooks, the adapter
// states re-sent to a dashboard, and the control requests.
namespace brisq::algo::driver {

// Journal texts of the drivers: zero routine id, no tag.
void journal_message(std::string const& text, std::int32_t topic);

// Writes "0" into the lock file; a file already there means the previous launch did not stop
// in order, which goes to the journal. A file that cannot be written is not reported.
void take_lock_file(std::filesystem::path const& file);
void remove_lock_file(std::filesystem::path const& file);
std::filesystem::path lock_file_path(std::filesystem::path const& root, std::string const& instance_id);

// What the client hooks do to the slot's symbol state; nothing until that module has landed
// or when it was not built.
struct symbol_state_ops {
    std::function<bool()> is_down = [] { return false; };
    std::function<void()> set_down = [] {};
    std::function<void()> set_idle = [] {};
};

template <class S>
symbol_state_ops symbol_state_of(std::shared_ptr<S> const& state) {
    symbol_state_ops ops;
    if constexpr (table::landed<S>()) {
        if (state) {
            ops.is_down = [state] { return state->is_down(); };
            ops.set_down = [state] { state->set_down(); };
            ops.set_idle = [state] { state->set_idle(); };
        }
    }
    return ops;
}

// The connected, disconnected and operative hooks of one slot; `after_operative` runs last
// in the operative hook.
void hook_client(adapters::Client& client, std::string const& letter, symbol_state_ops state,
                 std::function<void()> after_operative);

// Available, connected, instance id and operative of one slot, in this order.
void publish_adapter_state(std::string const& letter, adapters::Client const& client);

// The dashboard's Broadcast_QuotedSymbols and Broadcast_TemplateName through the server.
void broadcast_template(ipn::Server* server, std::string const& quoted_symbols, std::string const& template_name);

// Restart and stop commands are taken only from a session of our own web server, which the
// dashboard logs in to; a frame that arrived on an adapter connection names that adapter.
bool from_dashboard(messaging::raw_event const& record);

// The body of a control request: {"id":...}.
std::string control_body(std::string const& id);

// "https://" + host + ":" + port + path, or nothing for an empty host.
std::optional<std::string> control_url(std::string const& host, std::uint16_t port, std::string const& path);

// A program a restart or stop command may name: "core" or an adapter letter, with the host of
// its control endpoint and the id the request carries.
struct control_target {
    std::string name;
    std::string host;
    std::function<std::string()> id;
};

// A restart (316) or stop (315) command of the dashboard: queues the request for the named
// target; a command from elsewhere, or naming no target, sends nothing.
void on_control_command(std::shared_ptr<const messaging::raw_event> const& record,
                        std::vector<control_target> const& targets,
                        std::uint16_t port, control_requests& requests);

// One cycle of the modules; a module's failure is reported (a brisq::exception also to the
// journal, with `frame` added) and the loop goes on.
void run_cycle(module_table const& table, std::string const& frame);

// "<n> modules built, <m> not available in this build" when some rows still wait.
void report_waiting_modules(std::string const& prefix, module_table const& table);

// The dashboard's user-connected, restart and stop records on the Cloud's pipe.
void subscribe_dashboard(messaging::event_pipe& pipe, std::function<void()> on_user_connected,
                         std::function<void(std::shared_ptr<const messaging::raw_event> const&)> on_control);

// Before an algorithm's members go, nothing may call into the modules or the algorithm:
// first the handlers on the Cloud's pipe, then the clients' threads, then the requests.
void stop_before_destruction(messaging::event_pipe* pipe, std::unique_ptr<adapters::Client> const* clients,
                             std::size_t count, control_requests* control);

}  // namespace brisq::algo::driver

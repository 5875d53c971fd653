#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/control_requests.hpp"
#include "algo/driver_settings.hpp"
#include "algo/module_table.hpp"
#include "algo/trade_algorithm.hpp"
#include "core/enums.hpp"
#include "messaging/raw_event.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo {

namespace driver {
// Journal texts of the drivers: zero routine id, no tag.
void journal_message(std::string const& text, std::int32_t topic);
}  // namespace driver

// What a client hook does to its slot's symbol state. The algorithms' modules lie a layer above
// this base, so each algorithm hands the state in as these three calls (symbol_state_of).
struct symbol_state_ops {
    std::function<bool()> is_down = [] { return false; };
    std::function<void()> set_down = [] {};
    std::function<void()> set_idle = [] {};
};

// The calls of a symbol state module; nothing for a slot whose module was not built. The caller
// includes the module's header: an incomplete S does not compile.
template <class S>
symbol_state_ops symbol_state_of(std::shared_ptr<S> const& state) {
    symbol_state_ops ops;
    if (state) {
        ops.is_down = [state] { return state->is_down(); };
        ops.set_down = [state] { state->set_down(); };
        ops.set_idle = [state] { state->set_idle(); };
    }
    return ops;
}

// The skeleton of the 2+X and HH algorithms: the Cloud, one adapter client per slot, the journal,
// the lock file, the control requests and the module table with its three fixed orders (build,
// run, cycle), which a derived algorithm writes in build_modules(), run_modules() and
// compose_cycle(). Running hooks the clients, subscribes the dashboard's user-connected, restart
// and stop handlers and starts the modules and the clients; stopping stops the clients and
// the Cloud's pipe, lets the modules store what is left, and removes the lock file.
//
// Construction: the constructor makes the Cloud, the clients, the journal and the lock file; the
// derived constructor then registers its own fields and calls build_table(), which builds the
// modules. Its destructor calls stop_threads() first, before its modules go.
//
// Threads: run(), routine() and stop() on the main thread; the client hooks (and
// on_operative_change()) on the adapter clients' threads; on_user_connected() and the control
// requests on the Cloud's pipe.
class algorithm_driver : public trade_algorithm {
public:
    // What sets the two algorithms apart in the skeleton.
    struct traits {
        std::string page_name;   // in the journal's running and stopping texts and to the dashboard
        std::string class_name;  // its routine's frame, class_name + "::routine()", and console prefix
        bool clients_before_modules = false;
        // All clients are asked to stop, then each is waited for; otherwise one after the other.
        bool stop_clients_together = true;
    };
    // One adapter slot: its letter, and the host and port of its adapter (empty host or port 0: a
    // client that never connects).
    struct slot {
        Letter letter;
        std::string host;
        std::int32_t port = 0;
    };

    std::shared_ptr<universal::Cloud> cloud;

    // Which modules were built and which rows still wait for their module.
    module_table& modules() { return *table; }

protected:
    algorithm_driver(std::shared_ptr<InstanceConfiguration> conf, ipn::Server* server, traits traits,
                     std::vector<slot> slots, driver_settings settings);
    ~algorithm_driver();

    // The client of a slot, in the order of the slots given to the constructor.
    adapters::Client* client(std::size_t slot) const { return clients[slot].get(); }

    // Builds the modules (build_modules()) and then the control requests.
    void build_table();
    // Stops the Cloud's pipe, the clients and the control requests, so that nothing calls into
    // the modules or the algorithm any more. Idempotent.
    void stop_threads();

    void algo_run() final;
    void algo_stop() final;
    void algo_routine() final;

    // The three fixed orders of the modules.
    virtual void build_modules() = 0;
    virtual void run_modules() = 0;
    virtual void compose_cycle() = 0;
    // The symbol state module of a slot, which the client hooks mark down and idle.
    virtual symbol_state_ops slot_state(std::size_t slot) = 0;
    // A dashboard client connected: what the algorithm re-sends to it.
    virtual void on_user_connected() = 0;
    // Runs last in a client's operative hook.
    virtual void on_operative_change() {}
    // Runs in the orderly stop once the clients and the Cloud's pipe are stopped, before the lock
    // file goes: modules store what came after the last cycle, and those with threads of their
    // own finish what they were asked to store.
    virtual void stop_modules() {}

    // The dashboard's Broadcast_QuotedSymbols and Broadcast_TemplateName (the page name).
    void broadcast_template(std::string const& quoted_symbols) const;
    // Available, connected, instance id and operative of each slot, slot by slot.
    void publish_adapter_states() const;

    driver_settings settings;

private:
    void hook_client(std::size_t slot);
    void on_control_request(std::shared_ptr<const messaging::raw_event> const& record);

    traits shape;
    std::vector<slot> slots;
    std::vector<std::unique_ptr<adapters::Client>> clients;
    std::unique_ptr<module_table> table;
    std::unique_ptr<control_requests> control;
};

}  // namespace brisq::algo

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/barrier_table.hpp"
#include "cloud/cloud_field.hpp"
#include "cloud/set_command.hpp"
#include "core/exception.hpp"
#include "messaging/event_pipe.hpp"

namespace brisq {
class TradeVerticalSignal;
class Barrier;
namespace ipn {
class Server;
}
}  // namespace brisq

namespace brisq::algo::universal {

// The parameter store of one trading algorithm: every field by name, the bus pipe on which
// the algorithm's modules subscribe, the barrier table and the current trade signal.
//
// Fields are registered while the algorithm builds and starts its modules and only looked up
// afterwards; `fields_mtx` still guards the map so that a late registration can never race a
// lookup from another thread. It is held while a persistent field loads its stored value
// (the registry's lock is a leaf) and never while a field hook runs.
class Cloud {
public:
    Cloud();
    // Leaves the pipe registered with the bus, which keeps it and its thread.
    ~Cloud();
    Cloud(Cloud const&) = delete;
    Cloud& operator=(Cloud const&) = delete;

    // Throws "Cloud field with name <name> is already exists" for a name in use; a persistent
    // field is stored under its name and starts from its stored value without a hook running.
    template <class T>
    std::shared_ptr<CloudField<T>> register_field(std::string const& name, T const& default_value,
                                                  bool const& persistent,
                                                  std::function<void(CloudField<T>*)> callback,
                                                  std::function<void(CloudField<T>*)> notify) {
        std::lock_guard lock(fields_mtx);
        if (fields.count(name)) {
            throw brisq::exception("Cloud field with name <" + name + "> is already exists",
                                   "brisq::algo::universal::Cloud::register_field");
        }
        // make_shared records the concrete type, so the last owner destroys a CloudField<T>
        // even when that owner is the map's base pointer.
        auto field = std::make_shared<CloudField<T>>(default_value, persistent ? name : std::string(),
                                                     std::move(callback), std::move(notify));
        fields.emplace(name, field);
        return field;
    }

    // Throws "Cloud field with name <name> is not exists" for an unknown name, and refuses a
    // T other than the one the field was registered with.
    template <class T>
    std::shared_ptr<CloudField<T>> get_field(std::string const& name) const {
        std::shared_ptr<AbstractCloudField> field;
        {
            std::lock_guard lock(fields_mtx);
            auto it = fields.find(name);
            if (it == fields.end()) {
                throw brisq::exception("Cloud field with name <" + name + "> is not exists",
                                       "brisq::algo::universal::Cloud::get_field");
            }
            field = it->second;
        }
        if (field->value_type() != typeid(T)) {
            throw brisq::exception("Cloud field with name <" + name + "> is registered with another value type",
                                   "brisq::algo::universal::Cloud::get_field");
        }
        return std::static_pointer_cast<CloudField<T>>(field);
    }

    bool has_field(std::string const& name) const;

    // The barrier table (see BarrierTable). The row selection reads B's USD position from the
    // field POSITION_B_USD, and throws the lookup's error while that field is not registered.
    static inline const std::string POSITION_B_USD = "positions:pos_usd:B";
    void set_barriers(nlohmann::json table);
    std::string dump_barriers() const;
    // Both lists as they are now, to walk without meeting a replacement.
    std::shared_ptr<BarrierTable::lists const> barrier_lists() const;
    std::shared_ptr<Barrier> current_barrier() const;
    std::shared_ptr<Barrier> next_barrier() const;
    std::shared_ptr<Barrier> prev_barrier() const;

    // The trade signal of the last cycle, empty until the first one. The main thread replaces it
    // while the pipe thread reads it: both go through `signal_mtx`, never held while publishing.
    std::shared_ptr<TradeVerticalSignal> trade_signal() const;
    // Stores the signal and, when it differs from the stored one by direction, amount (a NaN
    // always differs), reason or target row object, publishes it (ev_broadcast_trade_signal).
    void set_trade_signal(std::shared_ptr<TradeVerticalSignal> signal);

private:
    mutable std::mutex fields_mtx;
    mutable std::mutex signal_mtx;

public:
    // Destroyed in reverse order: barrier table, set handlers, pipe, trade signal, fields.
    std::map<std::string, std::shared_ptr<AbstractCloudField>> fields;

private:
    std::shared_ptr<TradeVerticalSignal> current_signal;

public:
    // The web server, not owned; set by the algorithm right after it creates the Cloud.
    ipn::Server* server = nullptr;
    std::shared_ptr<messaging::event_pipe> pipe;
    // The modules' set commands, checked once per command before any handler runs.
    set_path set_handlers;

private:
    double position_b_usd() const;
    BarrierTable barriers;
};

}  // namespace brisq::algo::universal

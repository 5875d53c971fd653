#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cloud/cloud.hpp"
#include "core/console.hpp"
#include "core/hook_list.hpp"
#include "messaging/event.hpp"
#include "messaging/evloop.hpp"
#include "messaging/set_commands.hpp"

namespace brisq::algo::universal {

// A figure not (yet) known: what a number field holds until it is reported or set.
inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Threads, for every module:
// - The constructor runs on the main thread while the algorithm builds its modules: it declares
//   the module's fields (nothing runs on other threads for this module yet).
// - run() runs once on the main thread after every module is built; the declared set handlers
//   and the dashboard-connect re-send are subscribed just before it. run() looks up siblings'
//   fields, subscribes further bus handlers (on()) and hooks the adapter clients (keep()).
// - routine() runs on the main thread, once per cycle.
// - Bus handlers (set commands, the dashboard-connect re-send, on()) run on the Cloud's pipe
//   thread, one at a time, concurrently with routine().
// - Client hooks run on that client's threads (connection thread, automaton thread),
//   concurrently with routine(), the pipe and each other.
// Shared state: Cloud fields may be read and set from any thread. Any other member written on
// one of these threads and read on another is atomic or guarded by the module's own mutex; no
// module lock is held while it sets a field (the field's hooks publish and may re-enter), calls
// a client, or calls another module.
// Lifetime: handlers and hooks wrapped by while_alive() (which on() and declarations use)
// run only while the module is alive: each holds the module for the duration of its call, so a
// module never goes away under its own handler. Hooks kept with keep() are removed when the
// module goes.

class Module;

// Publishes an event on the bus.
template <class Ev>
void publish(Ev const& event) {
    messaging::evloop::notify(event.raw_event());
}

// A change callback (or notify hook) that publishes the field's current value as the
// broadcast event Ev, built from the value.
template <class Ev, class T>
std::function<void(CloudField<T>*)> broadcast_hook() {
    return [](CloudField<T>* field) { messaging::evloop::notify(Ev(field->get()).raw_event()); };
}

namespace field_options {

// How a field announces its value: publishes event Ev built from the value.
template <class Ev>
struct as_t {};
template <class Ev>
inline constexpr as_t<Ev> as{};

// How a field of a lettered or labelled value announces itself: publishes Ev(symbol, value).
template <class Ev>
auto with_symbol(std::string symbol) {
    return [symbol = std::move(symbol)](auto* field) {
        messaging::evloop::notify(Ev(symbol, field->get()).raw_event());
    };
}

// The dashboard command that sets a field: its value (converted to the field's type) is set.
template <class Ev>
struct from_t {};
template <class Ev>
inline constexpr from_t<Ev> from{};

template <class T, class V>
T convert(V const& v) {
    if constexpr (std::is_enum_v<T> && !std::is_enum_v<V>)
        return static_cast<T>(v);
    else if constexpr (std::is_constructible_v<T, V>)
        return T(v);
    else
        return static_cast<T>(v);
}

namespace detail {
template <class T>
struct whole_of {
    using type = T;
};
template <class Rep, class Period>
struct whole_of<std::chrono::duration<Rep, Period>> {
    using type = Rep;
};
}  // namespace detail

// A command's value converted into the field's type, or setting_refused when the type cannot
// hold it: whole numbers (counts, durations, enumerations) within their type, numbers and money
// finite and below 10^15 in magnitude.
template <class T, class V>
T checked(V const& v) {
    if constexpr (std::is_same_v<T, double> || algo::detail::is_currency<T>::value) {
        double const d = static_cast<double>(v);
        if (!std::isfinite(d) || !(std::fabs(d) < 1e15))
            throw setting_refused("not a finite number below 10^15");
    } else if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool> && !std::is_same_v<T, bool>) {
        using W = typename detail::whole_of<T>::type;
        using R = typename std::conditional_t<std::is_enum_v<W>, std::underlying_type<W>, std::type_identity<W>>::type;
        if constexpr (std::is_integral_v<R>)
            if (!std::in_range<R>(v)) throw setting_refused("out of the setting's range");
    }
    return convert<T>(v);
}

// The value a received event carries: `value`, or `amount` for the money events.
template <class Ev>
auto const& carried(Ev const& ev) {
    if constexpr (requires { ev.value; })
        return ev.value;
    else
        return ev.amount;
}

template <class T>
struct Broadcast {
    std::function<void(CloudField<T>*)> fn;

    Broadcast() = default;
    template <class Ev>
    Broadcast(as_t<Ev>)  // NOLINT: implicit on purpose, so a declaration reads `.broadcast = as<Ev>`
        : fn(broadcast_hook<Ev, T>()) {}
    template <class F, class = std::enable_if_t<std::is_invocable_v<F, CloudField<T>*>>>
    Broadcast(F f) : fn(std::move(f)) {}  // NOLINT
};

// The command that sets a field. The shape checks its payload before `apply` runs (see
// set_path); `apply` may still refuse by throwing setting_refused. A keyed command's setter
// with a `symbol` gets only the payloads keyed with that symbol.
template <class T>
struct Setter {
    messaging::mt type{0};
    std::string symbol;
    std::function<void(CloudField<T>&, messaging::record_ptr const&)> apply;

    Setter() = default;
    template <class Ev>
    Setter(from_t<Ev>)  // NOLINT
        : type(Ev::MT), apply([](CloudField<T>& f, messaging::record_ptr const& r) {
              Ev const ev(r);
              f.set(checked<T>(carried(ev)));
          }) {}
    Setter(messaging::mt t, std::function<void(CloudField<T>&, messaging::record_ptr const&)> f)
        : type(t), apply(std::move(f)) {}
    Setter(messaging::mt t, std::string symbol_, std::function<void(CloudField<T>&, messaging::record_ptr const&)> f)
        : type(t), symbol(std::move(symbol_)), apply(std::move(f)) {}
};

// The keyed command that sets the field of one symbol (a letter, a pair, a name).
template <class T, class Ev>
Setter<T> keyed(std::string symbol) {
    Setter<T> s = from<Ev>;
    s.symbol = std::move(symbol);
    return s;
}

}  // namespace field_options

// The options of one field declaration, by name:
//   cloud field "k", stored, announced as ev_broadcast_K and set by ev_set_K:
//   k_field = declare<int>(FIELD_K, {.initial = 1000, .persistent = true,
//                                    .broadcast = as<ev_broadcast_K>, .set = from<ev_set_K>});
template <class T>
struct FieldSpec {
    T initial{};
    // Stored in the registry under the key, and loaded from it at declaration.
    bool persistent = false;
    // Announces every change; also re-sent on every dashboard connection (unless `resend` is
    // false), without running `on_change` again.
    field_options::Broadcast<T> broadcast{};
    // Runs on every change, before the broadcast (journal lines, derived values).
    std::function<void(CloudField<T>*)> on_change{};
    // The command that sets the field, handled on the Cloud's pipe while the module lives, once
    // its payload has passed the set path (cloud/set_command.hpp). A persistent field with a
    // command is a setting: a stored value that is no finite number gives way to the default.
    field_options::Setter<T> set{};
    bool resend = true;
};

// The base of every module: it keeps the algorithm's shared Cloud, the module's dashboard
// re-send list, its declared set handlers and the client hooks it must remove when it goes.
// No virtual operations: modules are held and destroyed as their own type.
class Module : public std::enable_shared_from_this<Module> {
public:
    // The bus types on which a dashboard connection is announced; 42 only arrives from peers.
    static constexpr messaging::mt client_connected{41};

    explicit Module(std::shared_ptr<Cloud> cloud_) : cloud(std::move(cloud_)) {}
    ~Module() {
        for (auto& h : kept) h.remove();
    }
    Module(Module const&) = delete;
    Module& operator=(Module const&) = delete;

    std::shared_ptr<Cloud> cloud;

    // Subscribes the declared set handlers and the re-send on dashboard connect; the algorithm
    // (and the test harness) calls it once, right before run(). A module built outside a
    // shared pointer subscribes nothing.
    void begin() {
        if (begun) return;
        begun = true;
        for (auto& s : pending_setters) s();
        pending_setters.clear();
        if (!resend_list.empty()) {
            on(connect_types, [this](messaging::record_ptr const&) { resend(); });
        }
    }

    // Re-sends every field and item on the re-send list, in order.
    void resend() const {
        for (auto const& r : resend_list) r();
    }

    // The siblings' fields that run() looks up by key; the algorithm starts the module only
    // once they are all registered.
    std::vector<std::string> const& needed_fields() const { return needs_list; }

protected:
    // Registers a field under `key` with the options given; see FieldSpec.
    template <class T>
    std::shared_ptr<CloudField<T>> declare(std::string const& key, FieldSpec<T> spec) {
        auto broadcast = std::move(spec.broadcast.fn);
        std::function<void(CloudField<T>*)> callback;
        std::function<void(CloudField<T>*)> notify;
        if (spec.on_change) {
            callback = std::move(spec.on_change);
            notify = broadcast;
        } else {
            callback = broadcast;
        }
        auto field = cloud->register_field<T>(key, spec.initial, spec.persistent, std::move(callback),
                                              std::move(notify));
        if (broadcast && spec.resend) {
            std::weak_ptr<CloudField<T>> weak = field;
            resend_list.push_back([weak, broadcast] {
                if (auto f = weak.lock()) broadcast(f.get());
            });
        }
        if (spec.set.apply) {
            if (spec.persistent) field->require_finite();
            auto setter = std::move(spec.set);
            pending_setters.push_back([this, field, key, setter] {
                messaging::handler h = [field, apply = setter.apply](messaging::record_ptr const& r) { apply(*field, r); };
                subscribe_set(setter.type, key, setter.symbol, std::move(h));
            });
        }
        return field;
    }

    // Adds an item to the dashboard re-send list (an event the module builds, a field of its own
    // declared with `resend = false` at another place in the order).
    void on_connect(std::function<void()> fn) { resend_list.push_back(std::move(fn)); }
    template <class T>
    void on_connect(std::shared_ptr<CloudField<T>> const& field) {
        std::weak_ptr<CloudField<T>> weak = field;
        resend_list.push_back([weak] {
            if (auto f = weak.lock()) f->callback();
        });
    }

    // Names the siblings' fields that run() looks up by key; set in the constructor.
    void needs(std::vector<std::string> keys) {
        needs_list.insert(needs_list.end(), keys.begin(), keys.end());
    }

    // The bus types that trigger the re-send; set in the constructor.
    void resend_on(std::set<messaging::mt> types) { connect_types = std::move(types); }

    // Wraps a hook or handler so that it runs only while the module lives, holding it meanwhile.
    template <class Fn>
    auto while_alive(Fn fn) {
        return [weak = weak_from_this(), fn = std::move(fn)](auto&&... args) {
            if (auto self = weak.lock()) fn(std::forward<decltype(args)>(args)...);
        };
    }

    // Subscribes a handler on the Cloud's pipe that runs only while the module lives. A set
    // command's handler goes through the set path under the command's name: it runs only for
    // an exact payload.
    void on(messaging::mt type, std::function<void(messaging::record_ptr const&)> fn) {
        subscribe_set(type, {}, {}, std::move(fn));
    }
    // A keyed set command's handler for the payloads of one symbol (a letter, a pair, a name), or
    // of the symbol `symbol` gives when the command comes; a symbol that no handler of the
    // command takes is refused by the set path.
    void on(messaging::mt type, std::string symbol, std::function<void(messaging::record_ptr const&)> fn) {
        subscribe_set(type, {}, std::move(symbol), std::move(fn));
    }
    void on(messaging::mt type, std::function<std::string()> symbol,
            std::function<void(messaging::record_ptr const&)> fn) {
        auto const* command = keyed_command(type);
        // Read only while the module lives: once it has gone, its handler takes nothing.
        auto now = [weak = weak_from_this(), symbol = std::move(symbol)] {
            auto const self = weak.lock();
            return self ? symbol() : std::string();
        };
        cloud->set_handlers.subscribe(*cloud->pipe, *command, std::string(command->name), std::move(now),
                                      while_alive(std::move(fn)));
    }
    void on(std::set<messaging::mt> types, std::function<void(messaging::record_ptr const&)> fn) {
        for (auto it = types.begin(); it != types.end();) {
            if (messaging::find_set_command(*it)) {
                subscribe_set(*it, {}, {}, fn);
                it = types.erase(it);
            } else {
                ++it;
            }
        }
        if (!types.empty()) cloud->pipe->subscribe(std::move(types), while_alive(std::move(fn)));
    }

    // Keeps a client hook's registration, to remove the hook when the module goes.
    void keep(hook_handle h) { kept.push_back(std::move(h)); }

    // Hooks an update of an adapter client's field, and runs the hook once at once when the
    // field has been set before: values the adapter reported before run() are not missed.
    template <class Source, class Fn>
    void follow(Source& source, Fn fn) {
        keep(source.hook_update_callback(while_alive(fn)));
        if (source.last_update_ts() != decltype(source.last_update_ts()){}) fn(source.get_owner());
    }

    // Mirrors an adapter client's field into a Cloud field (converted to the field's type).
    template <class Source, class T>
    void mirror(Source& source, std::shared_ptr<CloudField<T>> const& target) {
        follow(source, [&source, target](auto*) { target->set(field_options::convert<T>(source.get())); });
    }


private:
    // A set command's handler through the set path (`key` empty: the command's name); any other
    // type straight on the pipe.
    void subscribe_set(messaging::mt type, std::string key, std::string symbol,
                       std::function<void(messaging::record_ptr const&)> fn) {
        auto const* command = symbol.empty() ? messaging::find_set_command(type) : keyed_command(type);
        if (!command) {
            cloud->pipe->subscribe(type, while_alive(std::move(fn)));
            return;
        }
        if (key.empty()) key = std::string(command->name);
        cloud->set_handlers.subscribe(*cloud->pipe, *command, std::move(key), std::move(symbol),
                                      while_alive(std::move(fn)));
    }

    // A handler with a symbol is only for a keyed set command.
    static messaging::set_command const* keyed_command(messaging::mt type) {
        auto const* command = messaging::find_set_command(type);
        if (!command || !command->keyed)
            throw std::logic_error("bus type " + std::to_string(type) + " is no keyed set command");
        return command;
    }

    std::vector<std::function<void()>> resend_list;
    std::vector<std::function<void()>> pending_setters;
    std::set<messaging::mt> connect_types{client_connected};
    std::vector<hook_handle> kept;
    std::vector<std::string> needs_list;
    bool begun = false;
};

}  // namespace brisq::algo::universal

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/hook_list.hpp"

namespace brisq::adapters {

class Client;

// One value of an adapter's state as the core mirrors it. Written by the adapter link's
// threads, read from every thread: get() hands out a copy taken under the field's own lock.
//
// A set() always stamps the time; only a change stores the value and then, with no lock
// held, runs the on-change callback and the update hooks in the order they were added.
// What counts as a change is the type's own equality with the stored value on the left:
// a money amount below its precision is no change and two NaN amounts are equal; a double
// NaN never equals itself, so NaN over NaN is a change every time; instrument maps compare
// the pointers they hold; order books ignore their level indexes and text.
//
// Hooks may be added and removed at any time, also while another thread sets the field: the
// list is copied on write and each set() walks the list as it was when the change was made.
template <class T>
class ClientField {
public:
    using Hook = std::function<void(Client*)>;
    using OnChange = std::function<void(ClientField const*)>;

    ClientField(T const& default_value_, Client* owner_, OnChange on_change_ = {})
        : owner(owner_), value(default_value_), default_value(default_value_), on_change(std::move(on_change_)) {}
    ClientField(ClientField const&) = delete;
    ClientField& operator=(ClientField const&) = delete;

    T get() const {
        std::lock_guard lock(mutex);
        return value;
    }

    // Runs fn on the value under the field's lock and returns what it returns: a look at a large
    // value (an order book's best prices) without copying it. fn must be brief and must not reach
    // this field.
    template <class F>
    auto read(F&& fn) const {
        std::lock_guard lock(mutex);
        return std::forward<F>(fn)(std::as_const(value));
    }

    void set(T const& new_value) { assign(new_value); }
    // A decoded report (an order book, an instrument map) is moved in rather than copied.
    void set(T&& new_value) { assign(std::move(new_value)); }

    void reset() { set(default_value); }

    hook_handle hook_update_callback(Hook hook) { return update_hooks.add(std::move(hook)); }

    clock::system_time last_update_ts() const {
        std::lock_guard lock(mutex);
        return last_update;
    }

    Client* get_owner() const { return owner; }

private:
    template <class U>
    void assign(U&& new_value) {
        {
            std::lock_guard lock(mutex);
            last_update = clock::now();
            if (value == new_value) return;
            value = std::forward<U>(new_value);  // a money amount keeps its own precision and unit
        }
        if (on_change) on_change(this);
        update_hooks(owner);
    }

    Client* const owner;
    T value;
    T const default_value;
    OnChange const on_change;
    mutable std::mutex mutex;  // value and last_update
    clock::system_time last_update{};

    HookList<Hook> update_hooks;  // its lock is never held together with `mutex`, nor while a hook runs
};

}  // namespace brisq::adapters

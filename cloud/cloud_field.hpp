#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "cloud/registry.hpp"
#include "cloud/set_command.hpp"
#include "core/clock.hpp"
#include "core/currency.hpp"

namespace brisq::algo {

// The untyped base through which the Cloud keeps fields of every value type. It has no
// virtual operations; it only remembers the value type, so that a lookup with the wrong
// type can be refused instead of misread.
class AbstractCloudField {
public:
    std::type_info const& value_type() const { return *type_; }

protected:
    explicit AbstractCloudField(std::type_info const& type) : type_(&type) {}
    ~AbstractCloudField() = default;

private:
    std::type_info const* type_;
};

namespace detail {

template <class T>
struct is_currency : std::false_type {};
template <class U>
struct is_currency<currency::Currency<U>> : std::true_type {};

template <class T>
struct is_duration : std::false_type {};
template <class Rep, class Period>
struct is_duration<std::chrono::duration<Rep, Period>> : std::true_type {};

// The registry form of each value kind: money and doubles as 8-decimal text, durations as
// their count and time points as milliseconds since the epoch, both as unsigned 64-bit
// (a negative count keeps its bit pattern), enumerations as their integer.
template <class T>
void store(std::string const& key, T const& v) {
    if constexpr (std::is_same_v<T, bool>) {
        registry::setBool(key, v);
    } else if constexpr (std::is_same_v<T, int>) {
        registry::setInt(key, v);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        registry::setUnsignedLongLong(key, v);
    } else if constexpr (std::is_same_v<T, double>) {
        registry::setDouble(key, v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        registry::setString(key, v);
    } else if constexpr (is_currency<T>::value) {
        registry::setDouble(key, static_cast<double>(v));
    } else if constexpr (is_duration<T>::value) {
        registry::setUnsignedLongLong(key, static_cast<std::uint64_t>(static_cast<std::int64_t>(v.count())));
    } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(v.time_since_epoch()).count();
        registry::setUnsignedLongLong(key, static_cast<std::uint64_t>(static_cast<std::int64_t>(ms)));
    } else if constexpr (std::is_enum_v<T>) {
        registry::setEnum<T>(key, v);
    } else {
        static_assert(sizeof(T) == 0, "CloudField: no registry form for this value type");
    }
}

// Loads the stored value into `value`; a money value keeps its precision and unit.
template <class T>
void load(std::string const& key, T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        value = registry::getBool(key);
    } else if constexpr (std::is_same_v<T, int>) {
        value = registry::getInt(key);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        value = registry::getUnsignedLongLong(key);
    } else if constexpr (std::is_same_v<T, double>) {
        value = registry::getDouble(key);
    } else if constexpr (std::is_same_v<T, std::string>) {
        value = registry::getString(key);
    } else if constexpr (is_currency<T>::value) {
        value = registry::getDouble(key);
    } else if constexpr (is_duration<T>::value) {
        value = T(static_cast<typename T::rep>(static_cast<std::int64_t>(registry::getUnsignedLongLong(key))));
    } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
        auto ms = static_cast<std::int64_t>(registry::getUnsignedLongLong(key));
        // A stored time the clock cannot hold is refused like any unreadable value: the
        // conversion of it would overflow.
        using limit = std::chrono::milliseconds;
        if (ms > std::chrono::duration_cast<limit>(T::duration::max()).count() ||
            ms < std::chrono::duration_cast<limit>(T::duration::min()).count())
            throw std::out_of_range("Registry key \"" + key + "\" holds a time beyond the clock's range");
        value = T(std::chrono::duration_cast<typename T::duration>(std::chrono::milliseconds(ms)));
    } else if constexpr (std::is_enum_v<T>) {
        value = registry::getEnum<T>(key);
    } else {
        static_assert(sizeof(T) == 0, "CloudField: no registry form for this value type");
    }
}

}  // namespace detail

// One named, typed cell of the parameter store. A field with a non-empty key is persistent:
// it starts from its stored value and writes every change to the registry. A new value becomes
// the field's own only once it is stored, so what the field shows and what a restart loads never
// differ. A store that fails (after the database's own retries) is reported through
// registry::report_failure with the key; the field keeps its stored value, runs no hook and does
// not throw, and the next set() of the same value tries the store again.
//
// Thread safety: `mtx` guards the value, the time stamp and the NaN rule's switch, and is
// held only to read, compare and assign them. A persistent set() that changes the value holds
// `write_mtx` from its second comparison across the registry write to the assignment, so
// writers reach the registry in the order they change the value, and the value is never one
// that is not stored; readers and unchanged sets never wait for SQLite. Lock order:
// write_mtx, then mtx or the registry's lock (a leaf). No lock of the field is held while a
// hook runs or a failure is reported: hooks may get() and set().
template <class T>
class CloudField : public AbstractCloudField {
public:
    using hook = std::function<void(CloudField<T>*)>;

    const T default_value;
    const std::string key;

    explicit CloudField(const T& default_value_)
        : AbstractCloudField(typeid(T)), default_value(default_value_), value(default_value_),
          tp(brisq::clock::now()) {}

    CloudField(const T& default_value_, const std::string& key_) : CloudField(default_value_, key_, {}, {}) {}

    // The stored value is loaded before the hooks could run, so loading announces nothing.
    CloudField(const T& default_value_, const std::string& key_, hook callback, hook notify)
        : AbstractCloudField(typeid(T)), default_value(default_value_), key(key_), callback_fn(std::move(callback)),
          notify_fn(std::move(notify)), value(default_value_), tp(brisq::clock::now()) {
        if (!key.empty() && registry::contains(key)) detail::load(key, value);
    }

    CloudField(CloudField const&) = delete;
    CloudField& operator=(CloudField const&) = delete;

    T get() const {
        std::lock_guard lock(mtx);
        return value;
    }

    // Stamps the time; a real change is stored under the key, then taken and announced.
    void set(const T& v) {
        if (key.empty()) {
            std::lock_guard lock(mtx);
            if (!stamp_and_test(v)) return;
            value = next_value(v);
        } else {
            {
                // An unchanged value must not wait for another thread's registry write.
                std::lock_guard lock(mtx);
                if (!stamp_and_test(v)) return;
            }
            std::unique_lock writing(write_mtx);
            std::optional<T> next;
            {
                std::lock_guard lock(mtx);
                if (unchanged(value, v)) return;  // another writer got there first
                next.emplace(next_value(v));
            }
            try {
                detail::store(key, *next);
            } catch (std::exception const& e) {
                writing.unlock();
                registry::report_failure(key, e.what());
                return;
            }
            std::lock_guard lock(mtx);
            value = *next;
        }
        callback();
        notify();
    }

    void callback() {
        if (callback_fn) callback_fn(this);
    }

    void notify() {
        if (notify_fn) notify_fn(this);
    }

    // The time of the last set(), changed or not.
    std::chrono::system_clock::time_point update_tp() const {
        std::lock_guard lock(mtx);
        return tp;
    }

    // For in-place changes that bypass set() (no stamp, store or hook), such as raising a
    // money value's precision. Only before the field is shared with other threads.
    T* get_value_ptr() { return &value; }

    // For a setting that must be a finite number: a stored value that is not one (an older
    // registry may hold NaN or an infinity) is reported with its key and gives way to the
    // default (0 when the default is no number either), which is stored in its place. Called
    // once, as the setting is declared.
    void require_finite() {
        if constexpr (std::is_same_v<T, double> || detail::is_currency<T>::value) {
            std::string stored;
            std::string failure;
            {
                std::lock_guard writing(write_mtx);
                std::optional<T> next;
                {
                    std::lock_guard lock(mtx);
                    if (key.empty() || std::isfinite(static_cast<double>(value))) return;
                    next.emplace(value);  // a money value keeps its precision and unit
                    // A default taken from another stored value may be no number either.
                    *next = std::isfinite(static_cast<double>(default_value)) ? default_value : T(0.0);
                    value = *next;
                }
                try {
                    stored = registry::getString(key);
                } catch (std::exception const&) {
                    return;  // nothing stored: the default itself was no number
                }
                try {
                    detail::store(key, *next);
                } catch (std::exception const& e) {
                    failure = e.what();
                }
            }
            universal::report_refusal({key, stored, "not a finite number", {}, true});
            if (!failure.empty()) registry::report_failure(key, failure);
        }
    }

    bool force_valid_values(const bool& on) {
        std::lock_guard lock(mtx);
        force_valid = on;
        return force_valid;
    }

private:
    const hook callback_fn;
    const hook notify_fn;

    mutable std::mutex mtx;
    std::mutex write_mtx;
    T value;
    bool force_valid = false;
    std::chrono::system_clock::time_point tp;

    static bool unchanged(T const& current, T const& v) {
        if constexpr (std::is_same_v<T, double>) {
            return current == v || (std::isnan(current) && std::isnan(v));
        } else {
            // Money compares at the precision of the current value (the left operand).
            return current == v;
        }
    }

    // Under `mtx`: stamps the time; whether `v` is a change.
    bool stamp_and_test(const T& v) {
        tp = brisq::clock::now();
        return !unchanged(value, v);
    }

    // Under `mtx`: the value that `v` makes.
    T next_value(const T& v) const {
        T next(value);  // a money value keeps its precision and unit
        if constexpr (std::is_same_v<T, double>) {
            next = (force_valid && std::isnan(v)) ? default_value : v;
        } else {
            next = v;  // a money value takes the number only
        }
        return next;
    }
};

}  // namespace brisq::algo

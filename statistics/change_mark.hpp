#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

#include "core/record_field.hpp"
#include "core/uid.hpp"

namespace brisq::statistics {

// The records of one table that changed since their owner last wrote them, by slot (a map
// record's key, a list record's sequence number). Records add themselves; the owner reads and
// empties the set under the lock it was given.
class change_log {
public:
    explicit change_log(std::recursive_mutex& lock) : lock_(lock) {}
    change_log(change_log const&) = delete;
    change_log& operator=(change_log const&) = delete;

    void changed(std::uint64_t slot) {
        std::lock_guard guard(lock_);
        slots.insert(slot);
    }

    std::set<std::uint64_t> slots;

private:
    std::recursive_mutex& lock_;
};

// A record's modified flag. While its owner watches it, the flag's rise enters the record's slot
// in the owner's change log, so the owner's save pass visits the changed records only. A copy is
// a plain flag: no owner watches it. The owner may stop watching on another thread than the one
// changing the record (a dashboard removal while a module sets a held record): both are atomic.
class change_mark {
public:
    change_mark() = default;
    change_mark(change_mark const& other) : on_(other.on_.load(std::memory_order_relaxed)) {}
    change_mark& operator=(change_mark const& other) { return *this = other.on_.load(std::memory_order_relaxed); }

    change_mark& operator=(bool on) {
        bool const was = on_.exchange(on, std::memory_order_relaxed);
        if (on && !was)
            if (auto* log = log_.load(std::memory_order_acquire)) log->changed(slot_);
        return *this;
    }
    operator bool() const { return on_.load(std::memory_order_relaxed); }

    // A record entering its owner's table; a flag already up is a change at once.
    void watch(change_log* log, std::uint64_t slot) {
        slot_ = slot;
        log_.store(log, std::memory_order_release);
        if (*this && log) log->changed(slot);
    }
    // A record leaving it: later changes are nobody's.
    void unwatch() { log_.store(nullptr, std::memory_order_release); }
    std::uint64_t slot() const { return slot_; }

private:
    std::atomic<bool> on_{false};
    std::atomic<change_log*> log_{nullptr};
    std::uint64_t slot_ = 0;  // set before the log, read after it
};

// The modified-flag rule of core/record_field.hpp on a watched flag.
template <class T, class A>
inline void store_if_different(T& field, A const& arg, change_mark& modified) {
    bool changed = false;
    store_if_different(field, arg, changed);
    if (changed) modified = true;
}

}  // namespace brisq::statistics

#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace brisq {

// A process-wide hook through which a lower layer reports to a higher one (the journal sets
// itself once it takes records) without including it. Until one is set, or once it is cleared
// again, the caller's fallback runs (the console). Callable from any thread; the reporter runs
// outside the lock, so it may itself set or clear the slot.
template <class Signature>
class reporter_slot {
public:
    using reporter = std::function<Signature>;

    void set(reporter r) {
        std::lock_guard lock(mutex_);
        reporter_ = std::move(r);
    }

    template <class Fallback, class... Args>
    void report(Fallback&& fallback, Args&&... args) {
        reporter r;
        {
            std::lock_guard lock(mutex_);
            r = reporter_;
        }
        if (r)
            r(std::forward<Args>(args)...);
        else
            std::forward<Fallback>(fallback)();
    }

private:
    std::mutex mutex_;
    reporter reporter_;
};

}  // namespace brisq

#pragma once

#include <exception>
#include <functional>
#include <mutex>

#include "core/console.hpp"

namespace brisq {

namespace detail {
// A release callback that throws must neither skip the unlock nor end the process
// (it runs in a destructor), so its failure is reported and the lock still released.
template <class F>
void run_release(F&& f, char const* where) noexcept {
    try {
        f();
    } catch (brisq::exception& e) {
        e.where.push_back(where);
        console::exception(e, where);
    } catch (std::exception const& e) {
        console::exception(e, where);
    } catch (...) {
        console::error("Unknown exception in release callback", where);
    }
}
}  // namespace detail

// Holds the owner's recursive mutex for its whole life; the release callback runs
// just before the unlock, still under the lock. Handed out by value (never copied).
template <class T>
class ThreadSafeObject {
public:
    ThreadSafeObject(std::recursive_mutex* mutex, T* object, std::function<void()> release_callback = {})
        : mutex_(mutex), release_callback_(std::move(release_callback)), object(object) {
        mutex_->lock();
    }
    ~ThreadSafeObject() {
        if (release_callback_) detail::run_release(release_callback_, "brisq::ThreadSafeObject::~ThreadSafeObject()");
        mutex_->unlock();
    }
    ThreadSafeObject(ThreadSafeObject const&) = delete;
    ThreadSafeObject& operator=(ThreadSafeObject const&) = delete;

    T* operator->() const { return object; }
    T& operator*() const { return *object; }

private:
    std::recursive_mutex* mutex_;
    std::function<void()> release_callback_;

public:
    T* object;
};

// The same over a plain mutex, which the holding thread must not take again; the
// callback receives the accessor.
template <class T>
class ExclusiveThreadSafeObject {
public:
    using callback = std::function<void(ExclusiveThreadSafeObject*)>;

    ExclusiveThreadSafeObject(std::mutex* mutex, T* object, callback release_callback = {})
        : mutex_(mutex), release_callback_(std::move(release_callback)), object(object) {
        mutex_->lock();
    }
    ~ExclusiveThreadSafeObject() {
        if (release_callback_)
            detail::run_release([this] { release_callback_(this); },
                                "brisq::ExclusiveThreadSafeObject::~ExclusiveThreadSafeObject()");
        mutex_->unlock();
    }
    ExclusiveThreadSafeObject(ExclusiveThreadSafeObject const&) = delete;
    ExclusiveThreadSafeObject& operator=(ExclusiveThreadSafeObject const&) = delete;

    T* operator->() const { return object; }
    T& operator*() const { return *object; }

private:
    std::mutex* mutex_;
    callback release_callback_;

public:
    T* object;
};

}  // namespace brisq

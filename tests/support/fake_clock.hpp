/*
 * Replaces the program clock with one whose system and steady times change only through advance()
 * or set_system(). It is installed when constructed and uninstalled when destroyed. Both times are
 * atomics, so other threads may read them while the test thread moves them.
 */
#pragma once

#include <atomic>
#include <chrono>

#include "core/clock.hpp"

namespace brisq::test {

// Installs itself as the program clock for its lifetime; time moves only by advance().
class fake_clock : public brisq::clock::source {
public:
    // The system time starts at the given point and the steady time at zero.
    explicit fake_clock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{
                            std::chrono::seconds{1715299200}})  // 10 May 2024 00:00:00 UTC
        : sys_(start.time_since_epoch().count()), steady_(0) {
        brisq::clock::install(this);
    }
    ~fake_clock() override { brisq::clock::install(nullptr); }
    // The installed pointer is this very object, so copies are ruled out.
    fake_clock(fake_clock const&) = delete;
    fake_clock& operator=(fake_clock const&) = delete;

    brisq::clock::system_time system_now() override {
        return brisq::clock::system_time{std::chrono::system_clock::duration{sys_.load()}};
    }
    brisq::clock::steady_time steady_now() override {
        return brisq::clock::steady_time{std::chrono::steady_clock::duration{steady_.load()}};
    }

    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> d) {
        // The same span is added to both clocks, each cast to its own tick; duration_cast
        // truncates, so any part finer than a tick is lost.
        sys_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d).count();
        steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count();
    }

    // Only the system time moves, so it can jump backward while the steady time never does.
    void set_system(std::chrono::system_clock::time_point t) { sys_ = t.time_since_epoch().count(); }

private:
    std::atomic<std::chrono::system_clock::rep> sys_;
    std::atomic<std::chrono::steady_clock::rep> steady_;
};

}  // namespace brisq::test

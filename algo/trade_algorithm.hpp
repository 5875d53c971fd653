#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/instance_configuration.hpp"

namespace brisq::ipn {
class Server;
}

namespace brisq::algo {

// The base through which the entry point drives one trading algorithm: run() once,
// routine() in a loop on the main thread, stop() once. Around each cycle it spaces the
// cycles so that at most `max_cycles` of them end within one wall-clock second, pausing at
// most `max_sleep_ms` per cycle.
//
// Never deleted through a base pointer: the destructor is protected and not virtual.
class trade_algorithm {
public:
    trade_algorithm(std::shared_ptr<InstanceConfiguration> conf, ipn::Server* server);
    trade_algorithm(trade_algorithm const&) = delete;
    trade_algorithm& operator=(trade_algorithm const&) = delete;

    void run();
    void stop();
    // One cycle, then the pause. An exception from the cycle goes to the caller, and that
    // cycle is neither counted nor followed by a pause.
    void routine();

protected:
    ~trade_algorithm() = default;

    virtual void algo_run() = 0;
    virtual void algo_stop() = 0;
    virtual void algo_routine() = 0;

    std::int32_t max_cycles = 100;
    std::int32_t min_sleep_ms = 0;
    std::int32_t max_sleep_ms = 10;
    std::int64_t last_second = 0;
    std::int32_t cycle_count = 0;
    // Written by every routine() before they are read.
    std::chrono::nanoseconds cycle_end{0};
    std::int64_t current_second = 0;
    std::int64_t ms_in_second = 0;
    std::int32_t sleep_ms = 0;

    std::shared_ptr<InstanceConfiguration> conf;
    ipn::Server* server = nullptr;  // owned by the entry point
    bool production = false;

public:
    // How the pause is taken; a test replaces it to move a fake clock instead of sleeping.
    std::function<void(std::chrono::milliseconds)> pause;

private:
    void limit_cycle_rate();
};

}  // namespace brisq::algo

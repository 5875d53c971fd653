#pragma once

#include <chrono>

// The one clock of the program. Every rule that depends on time reads it here,
// so tests can install a fake source and advance it instead of waiting.
namespace brisq::clock {

using system_time = std::chrono::system_clock::time_point;
using steady_time = std::chrono::steady_clock::time_point;

class source {
public:
    virtual ~source() = default;
    virtual system_time system_now() = 0;
    virtual steady_time steady_now() = 0;
};

system_time now();
steady_time steady_now();

// Milliseconds since the epoch of now().
long long now_ms();

// Installs a replacement source; nullptr restores the real clocks. The source must
// outlive its installation.
void install(source* s);

}  // namespace brisq::clock

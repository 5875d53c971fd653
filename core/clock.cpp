#include "core/clock.hpp"

#include <atomic>

namespace brisq::clock {
namespace {
std::atomic<source*> installed{nullptr};
}

system_time now() {
    if (auto* s = installed.load(std::memory_order_acquire)) return s->system_now();
    return std::chrono::system_clock::now();
}

steady_time steady_now() {
    if (auto* s = installed.load(std::memory_order_acquire)) return s->steady_now();
    return std::chrono::steady_clock::now();
}

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

void install(source* s) { installed.store(s, std::memory_order_release); }

}  // namespace brisq::clock

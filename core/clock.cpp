#include "core/clock.hpp"

#include <atomic>
#include <thread>

namespace brisq::clock {
namespace {
std::atomic<source*> installed{nullptr};
// Calls into an installed source under way. install() waits for them, so a source can be
// destroyed right after it is replaced even while other threads are reading the time.
std::atomic<int> readers{0};

template <typename Real, typename Read>
auto read(Real real, Read from_source) {
    // The real clocks need no counting: only an installed source can go away.
    if (installed.load() == nullptr) return real();
    readers.fetch_add(1);
    // Counted out however the read ends, a source's throw included, or install() would wait forever.
    struct reading {
        ~reading() { readers.fetch_sub(1); }
    } counted;
    auto* s = installed.load();
    return s ? from_source(*s) : real();
}
}  // namespace

system_time now() {
    return read([] { return std::chrono::system_clock::now(); }, [](source& s) { return s.system_now(); });
}

steady_time steady_now() {
    return read([] { return std::chrono::steady_clock::now(); }, [](source& s) { return s.steady_now(); });
}

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

void install(source* s) {
    installed.store(s);
    while (readers.load() != 0) std::this_thread::yield();
}

}  // namespace brisq::clock

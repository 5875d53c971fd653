#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cloud/cloud.hpp"
#include "core/clock.hpp"

namespace brisq::algo::universal {

// What the reduce-position and kill-position actions of the liquidation-distance ladder share:
// the run counters against their dashboard caps, and the step of the delay before they act.

// Failed runs in a row ("attempts") and judged runs ("total"), each against its cap.
struct LadderActionCounters {
    std::shared_ptr<CloudField<int>> attempts, attempts_max, total, total_max;

    // Both counters below their caps: a run may start.
    bool below_caps() const;
    // A judged run: a success clears the failures in a row, a failure adds one; both count.
    void count(bool succeeded) const;
    // Counts a judged run and gives its journal verdict: `action` + " is SUCCEED" or " is FAILED".
    std::string judge(std::string const& action, bool succeeded) const;
    // The journal entities "Attempts" and "Total", each "n of cap".
    std::string text() const;
};

// Whole seconds from now to the deadline, truncated toward zero.
std::chrono::seconds whole_seconds_until(clock::system_time deadline);

enum class DelayStep { LOST, WAITING, OVER };

// One step of the delay before an action: LOST when its signal has gone (the caller disarms);
// otherwise the timer shows the whole seconds left (WAITING), or the ready sentinel once less
// than one whole second is left (OVER).
DelayStep delay_step(bool signal, clock::system_time deadline, CloudField<std::chrono::seconds>& timer);

}  // namespace brisq::algo::universal

/*
 * Holds the counter rules and the delay step that LadderAction::routine() uses. below_caps() gates
 * a trigger, judge() counts a run and words its verdict, and text() formats the counters.
 * delay_step() turns the deadline into the timer's value or a change of state on each call.
 */
#include "algo/universal/ladder_action.hpp"

#include "core/commons.hpp"
#include "journal/journal.hpp"

namespace brisq::algo::universal {

bool LadderActionCounters::below_caps() const {
    // Example: attempts 2 of 3 and total 9 of 10 gives true; total 10 of 10 gives false.
    return attempts->get() < attempts_max->get() && total->get() < total_max->get();
}

void LadderActionCounters::count(bool succeeded) const {
    attempts->set(succeeded ? 0 : attempts->get() + 1);
    total->set(total->get() + 1);
}

std::string LadderActionCounters::judge(std::string const& action, bool succeeded) const {
    count(succeeded);
    return action + " is " +
           (succeeded ? journal::decorate_positive("SUCCEED") : journal::decorate_negative("FAILED")) +
           journal::decorate_finish();
}

std::string LadderActionCounters::text() const {
    auto const of = [](auto const& used, auto const& cap) {
        return std::to_string(used->get()) + " of " + std::to_string(cap->get());
    };
    return journal::decorate_entity("Attempts", of(attempts, attempts_max)) +
           journal::decorate_entity("Total", of(total, total_max));
}

std::chrono::seconds whole_seconds_until(clock::system_time deadline) {
    // duration_cast truncates toward zero, so 1.9 s left gives 1 and 0.9 s gives 0. delay_step()
    // then reports OVER.
    return std::chrono::duration_cast<std::chrono::seconds>(deadline - clock::now());
}

DelayStep delay_step(bool signal, clock::system_time deadline, CloudField<std::chrono::seconds>& timer) {
    if (!signal) return DelayStep::LOST;
    if (auto const left = whole_seconds_until(deadline); left.count() > 0) {
        timer.set(left);
        return DelayStep::WAITING;
    }
    timer.set(commons::TIMER_VALUE_READY);
    return DelayStep::OVER;
}

}  // namespace brisq::algo::universal

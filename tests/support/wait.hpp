#pragma once

#include <chrono>
#include <thread>

namespace brisq::test {

// Polls a condition until it holds or the deadline passes; returns the last result.
// This is the only way tests wait: never a bare sleep standing in for synchronisation.
template <class Pred>
bool wait_until(Pred&& pred, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace brisq::test

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brisq::test {

// A gate another thread can wait at, opened from the test thread. The wait is bounded, so a
// test that never opens it fails instead of hanging.
class gate {
public:
    void open() {
        {
            std::lock_guard lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace brisq::test

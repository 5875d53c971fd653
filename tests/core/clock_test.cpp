#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/clock.hpp"

namespace brisq::test {
namespace {

// A source that notices being read after its replacement began: readers on other threads (the
// journal writer reads the time whenever it stores) must never call into a source that is going.
std::atomic<bool> replaced{false};
std::atomic<bool> read_while_replaced{false};

class watched_source : public brisq::clock::source {
public:
    watched_source() {
        replaced = false;
        brisq::clock::install(this);
    }
    ~watched_source() override {
        brisq::clock::install(nullptr);
        replaced = true;
    }
    brisq::clock::system_time system_now() override {
        if (replaced) read_while_replaced = true;
        return brisq::clock::system_time{};
    }
    brisq::clock::steady_time steady_now() override {
        if (replaced) read_while_replaced = true;
        return brisq::clock::steady_time{};
    }
};

TEST(Clock, ASourceIsNotReadOnceItsReplacementReturns) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                (void)brisq::clock::now();
                (void)brisq::clock::steady_now();
            }
        });
    for (int i = 0; i < 20000 && !read_while_replaced; ++i) watched_source source;
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_FALSE(read_while_replaced);
}

}  // namespace
}  // namespace brisq::test

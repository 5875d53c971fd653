// The list publisher stopped while another thread keeps announcing: every list's last text still
// goes out, after its older ones, and nothing waits for a thread that has ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "statistics/list_publisher.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {
namespace {

constexpr int first_list = 0xFE01, second_list = 0xFE02;

// The numbers the texts of one list carried, in the order they were published.
std::vector<int> published(module_harness& h, int mt) {
    std::vector<int> out;
    for (auto const& p : h.payloads(mt)) out.push_back(std::stoi(p));
    return out;
}

TEST(ListPublisher, StoppedWhileAnotherThreadAnnouncesItStrandsNothing) {
    module_harness h;
    for (int round = 0; round < 20; ++round) {
        h.clear_bus();
        constexpr int last = 400;
        statistics::list_publisher publisher;
        std::atomic<int> announced{0};
        std::thread announcer([&] {
            for (int i = 0; i <= last; ++i) {
                publisher.announce(messaging::mt{first_list}, std::to_string(i));
                publisher.announce(messaging::mt{second_list}, std::to_string(i));
                announced = i;
            }
        });
        // The stop falls somewhere within the announcements, at a different place each round.
        ASSERT_TRUE(wait_until([&] { return announced.load() >= round * (last / 20); }));
        publisher.stop();
        announcer.join();
        auto flushed = std::async(std::launch::async, [&] { publisher.flush(); });
        ASSERT_EQ(flushed.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;

        for (int mt : {first_list, second_list}) {
            auto const texts = published(h, mt);
            ASSERT_FALSE(texts.empty()) << "round " << round;
            EXPECT_EQ(texts.back(), last) << "round " << round << ", list " << mt;
            EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end())) << "round " << round << ", list " << mt;
        }
    }
}

}  // namespace
}  // namespace brisq::test

/*
 * Tests LoadGraph, which counts main-loop cycles per clock second and publishes the counts as a
 * bracketed list, both in a field and under 744 with a "main" prefix. A second's count appears
 * only once a later cycle falls past it, seconds without cycles show as 0, and the list keeps the
 * newest 120 seconds. The fixture starts the module, then calls routine_main directly while
 * advancing the harness clock between calls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "algo/universal/load_graph.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::LoadGraph;
using std::chrono::milliseconds;
using std::chrono::seconds;
using strings = std::vector<std::string>;

struct LoadGraphModule : ::testing::Test {
    module_harness h;
    std::shared_ptr<LoadGraph> m = h.make<LoadGraph>();

    void SetUp() override { h.start(m); }
    // n cycles spread over the current second, then on to the next one.
    void second_with(int n) {
        for (int i = 0; i < n; ++i) {
            m->routine_main();
            // Integer steps: for n = 97 each step is 10 ms, reaching 970 ms.
            h.clock.advance(milliseconds(1000 / n));
        }
        // The remainder, 1000 % 97 = 30 ms, lands the clock exactly on the next second.
        if (1000 % n != 0) h.clock.advance(milliseconds(1000 % n));
    }
    // Builds a list of n zeros with tail placed before the closing bracket, so zeros(2, ",1")
    // gives [0,0,1].
    static std::string zeros(int n, std::string tail = "") {
        std::string s = "[";
        for (int i = 0; i < n; ++i) s += (i ? ",0" : "0");
        return s + tail + "]";
    }
};

TEST_F(LoadGraphModule, CountsEachCompleteSecondAndShowsSecondsWithoutCyclesAsZero) {
    h.clock.advance(milliseconds(300));
    m->routine_main();
    // The cycle at 300 ms lies in a second not yet finished, so the list is still empty.
    EXPECT_EQ(m->main_field->get(), "[]");
    h.clock.advance(milliseconds(700));
    second_with(97);
    second_with(100);
    second_with(3);
    // The main loop stalls for four seconds.
    h.clock.advance(seconds(4));
    m->routine_main();
    // The lone cycle at 300 ms counts as 1. After the last three-cycle second, the 4 s stall adds
    // four empty seconds.
    EXPECT_EQ(m->main_field->get(), "[1,97,100,3,0,0,0,0]");
    // The list is published each time it changes, so each second_with adds the previous second on
    // its first cycle.
    EXPECT_EQ(h.payloads(744), (strings{"main" + US + "[]", "main" + US + "[1]", "main" + US + "[1,97]",
                                        "main" + US + "[1,97,100]", "main" + US + "[1,97,100,3,0,0,0,0]"}));
}

TEST_F(LoadGraphModule, KeepsTheNewest120Seconds) {
    second_with(5);
    for (int i = 0; i < 130; ++i) second_with(2);
    m->routine_main();
    std::string expected = "[";
    for (int i = 0; i < 120; ++i) expected += (i ? ",2" : "2");
    // One second of 5 and 130 seconds of 2 were completed, so the 5 and the ten oldest twos fell
    // off the front.
    EXPECT_EQ(m->main_field->get(), expected + "]");
}

TEST_F(LoadGraphModule, AForwardClockJumpShowsOnlyTheLastWindowOfEmptySeconds) {
    second_with(50);
    second_with(60);
    h.clock.advance(seconds(30));
    m->routine_main();
    // The 30 empty seconds follow the two counted ones.
    EXPECT_EQ(m->main_field->get(), "[50,60," + zeros(30).substr(1));
    // Years ahead: the counter holds one window, not one entry per skipped second.
    h.clock.advance(std::chrono::hours(24 * 365 * 20));
    m->routine_main();
    EXPECT_EQ(m->main_field->get(), zeros(120));
    h.clock.advance(seconds(1));
    m->routine_main();
    // The cycle made right after the jump counts 1 in its second, which completes a second later
    // and pushes out the oldest zero.
    EXPECT_EQ(m->main_field->get(), zeros(119, ",1"));
}

TEST_F(LoadGraphModule, DashboardConnectSendsMainThenTheEmptyPriorityGraph) {
    second_with(4);
    m->routine_main();
    h.clear_bus();
    h.dashboard_connects();
    // Main goes first with its current list, then priority with an empty list that matches its
    // field.
    EXPECT_EQ(h.payloads(744), (strings{"main" + US + "[4]", "priority" + US}));
    EXPECT_EQ(m->priority_field->get(), "");
}

}  // namespace
}  // namespace brisq::test

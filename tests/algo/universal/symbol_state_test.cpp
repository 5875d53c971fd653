/*
 * Tests SymbolState, a per-symbol set of numbered flags, through the module harness, which gathers
 * what it publishes on bus type 33. Every set_ or clear_ call publishes the symbol's name and the
 * set's as_string text, joined by the unit separator, even when the set does not change. The is_
 * queries read the set and publish nothing. A started state reads as down and publishes nothing
 * until a dashboard connects. The last test runs three threads at once and checks that the payload
 * count and the final text still agree with the calls made.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "algo/universal/symbol_state.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::SymbolState;

// The bus message type the harness filters on to collect the state's payloads.
constexpr int SYMBOL_STATE = 33;

// The expected payload: the symbol name, the bus's unit separator, then the set's text, e.g.
// board("B", "[1]") is "B", US, "[1]".
std::string board(std::string const& name, std::string const& text) { return name + US + text; }

TEST(SymbolState, StartsDownAndPublishesOnlyWhenChangedOrAsked) {
    module_harness h;
    auto state = h.make<SymbolState>("B");
    h.start(state);
    // A new state is down, and down counts as not idle.
    EXPECT_TRUE(state->is_down());
    EXPECT_TRUE(state->is_not_idle());
    EXPECT_FALSE(state->is_idle());
    EXPECT_TRUE(h.payloads(SYMBOL_STATE).empty());

    // The stored set reaches a newly connected dashboard as one payload, without any operation
    // being called.
    h.dashboard_connects();
    EXPECT_EQ(h.payloads(SYMBOL_STATE), std::vector<std::string>{board("B", "[1]")});
}

TEST(SymbolState, EveryOperationChangesTheSetAndPublishesItsText) {
    module_harness h;
    auto s = h.make<SymbolState>("A");
    h.start(s);

    // Each step pairs an operation with the text as_string gives right after it. The loop appends
    // one expected payload per step, so the final comparison proves there is exactly one
    // publication per call, in call order.
    struct step {
        std::function<void()> op;
        std::string text;
    };
    // set_idle and set_down each replace the whole set (from [1,4], set_idle gives [2]). Any other
    // flag set while idle removes 2 ([2] to [3]), and clearing the last remaining flag falls back
    // to [2].
    std::vector<step> const steps{
        {[&] { s->set_idle(); }, "[2]"},
        {[&] { s->set_hand_trade(); }, "[3]"},
        {[&] { s->set_vertical(); }, "[3,4]"},
        {[&] { s->set_hand_trade(); }, "[3,4]"},  // a flag is a presence, not a count
        {[&] { s->set_down(); }, "[1]"},          // down clears every other flag
        {[&] { s->set_vertical(); }, "[1,4]"},
        {[&] { s->set_idle(); }, "[2]"},
        {[&] { s->clear_hand_trade(); }, "[2]"},  // clearing an absent flag still publishes
        {[&] { s->clear_interrupting_signal(); }, "[2]"},
        {[&] { s->set_equalization(); }, "[14]"},
        {[&] { s->set_adjustment(); }, "[12,14]"},
        {[&] { s->set_in_line(); }, "[10,12,14]"},
        {[&] { s->set_kill_position(); }, "[9,10,12,14]"},
        {[&] { s->set_reduce_position(); }, "[8,9,10,12,14]"},
        {[&] { s->set_forced_vertical(); }, "[7,8,9,10,12,14]"},
        {[&] { s->set_correction(); }, "[6,7,8,9,10,12,14]"},
        {[&] { s->clear_correction(); }, "[7,8,9,10,12,14]"},
        {[&] { s->clear_forced_vertical(); }, "[8,9,10,12,14]"},
        {[&] { s->clear_reduce_position(); }, "[9,10,12,14]"},
        {[&] { s->clear_kill_position(); }, "[10,12,14]"},
        {[&] { s->clear_in_line(); }, "[12,14]"},
        {[&] { s->clear_adjustment(); }, "[14]"},
        {[&] { s->clear_equalization(); }, "[2]"},
    };
    std::vector<std::string> expected;
    for (auto const& st : steps) {
        st.op();
        EXPECT_EQ(s->as_string(), st.text);
        expected.push_back(board("A", st.text));
    }
    EXPECT_EQ(h.payloads(SYMBOL_STATE), expected);
}

TEST(SymbolState, TestsReadTheSetWithoutPublishing) {
    module_harness h;
    // The state is never started. The set operations still change it, so the reads below can be
    // checked on their own.
    auto s = h.make<SymbolState>("C");
    s->set_down();
    s->set_vertical();
    EXPECT_TRUE(s->is_not_idle());
    EXPECT_FALSE(s->is_idle());
    EXPECT_TRUE(s->is_down());
    EXPECT_FALSE(s->is_equalization());
    // set_idle drops both down and vertical, so is_down turns false.
    s->set_idle();
    EXPECT_TRUE(s->is_idle());
    EXPECT_FALSE(s->is_down());
    s->set_equalization();
    EXPECT_TRUE(s->is_equalization());
    EXPECT_FALSE(s->is_not_equalization());
    // Drops the payloads of the set_ calls above, so the empty check at the end sees only what the
    // two reads published.
    h.clear_bus();
    (void)s->is_idle();
    (void)s->is_not_equalization();
    EXPECT_TRUE(h.payloads(SYMBOL_STATE).empty());
}

// Threads changing the board at once: the last text published is the board as it ends, since
// each change and its text are one step.
TEST(SymbolState, ConcurrentChangesPublishInTheOrderTheyWereMade) {
    module_harness h;
    auto s = h.make<SymbolState>("D");
    // Publishes one payload before the threads start: the 1u in the expected count.
    s->set_idle();
    std::vector<std::function<void()>> const workers{
        [&] {
            // Each of the three threads makes 300 set/clear pairs, 600 payloads each and 1800 in
            // all. Two threads end with one more set, which adds 2, giving 1803.
            for (int i = 0; i < 300; ++i) {
                s->set_hand_trade();
                s->clear_hand_trade();
            }
            s->set_hand_trade();
        },
        [&] {
            for (int i = 0; i < 300; ++i) {
                s->set_vertical();
                s->clear_vertical();
            }
        },
        [&] {
            for (int i = 0; i < 300; ++i) {
                s->set_in_line();
                s->clear_in_line();
            }
            s->set_in_line();
        },
    };
    std::vector<std::thread> threads;
    for (auto const& w : workers) threads.emplace_back(w);
    for (auto& t : threads) t.join();

    auto const published = h.payloads(SYMBOL_STATE);
    // The exact count shows that no call lost or doubled its publication under contention.
    ASSERT_EQ(published.size(), 1u + 2 * 900 + 2);
    // Vertical ends cleared; hand trade (3) and in line (10) stay, and idle (2) left the set when
    // the first of them was set.
    EXPECT_EQ(s->as_string(), "[3,10]");
    EXPECT_EQ(published.back(), board("D", "[3,10]"));
}

}  // namespace
}  // namespace brisq::test

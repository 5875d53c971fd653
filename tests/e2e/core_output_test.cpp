// What an end-to-end failure shows of the core's output: its sanitizer reports whole, each
// from its first line to its summary, among the program's own lines; else its last lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace brisq::test {
namespace {

// The framing "=" lines are not part of what is expected; the extracted report starts at the
// WARNING line.
std::string const tsan_report =
    "==================\n"
    "WARNING: ThreadSanitizer: data race (pid=42)\n"
    "  Read of size 4 at 0x7b0c000 by thread T7:\n"
    "    #0 brisq::Order::is_done() const core/order.hpp:101\n"
    "SUMMARY: ThreadSanitizer: data race core/order.hpp:101 in brisq::Order::is_done() const\n";
std::string const ubsan_report =
    "algo/x.cpp:10:5: runtime error: signed integer overflow\n"
    "    #0 f() algo/x.cpp:10\n"
    "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior algo/x.cpp:10:5\n";

TEST(CoreOutput, SanitizerReportsAreFoundWholeAmongTheProgramsLines) {
    struct Case {
        std::string name, output, reports;
    };
    std::vector<Case> const cases{
        {"none", "[[i1]] started\nbye\n", ""},
        {"tsan", "[[i1]] started\n" + tsan_report + "==================\n[[i1]] more\n",
         tsan_report.substr(tsan_report.find("WARNING"))},
        {"two kinds", tsan_report + "between\n" + ubsan_report,
         tsan_report.substr(tsan_report.find("WARNING")) + ubsan_report},
        {"asan cut off by the end of the output", "x\n==1==ERROR: AddressSanitizer: heap-use-after-free\n  #0 g()",
         "==1==ERROR: AddressSanitizer: heap-use-after-free\n  #0 g()\n"},
        {"leak", "==2==ERROR: LeakSanitizer: detected memory leaks\nSUMMARY: AddressSanitizer: 8 byte(s)\ntail\n",
         "==2==ERROR: LeakSanitizer: detected memory leaks\nSUMMARY: AddressSanitizer: 8 byte(s)\n"},
    };
    for (auto const& c : cases) EXPECT_EQ(sanitizer_reports(c.output), c.reports) << c.name;
}

TEST(CoreOutput, LastLinesAreWhole) {
    // Only whole lines are returned, with their newlines kept; an unterminated last line counts as
    // one line.
    EXPECT_EQ(last_lines("a\nb\nc\n", 2), "b\nc\n");
    EXPECT_EQ(last_lines("a\nb\nc", 1), "c");
    // When fewer lines exist than were asked for, the whole text comes back.
    EXPECT_EQ(last_lines("a\nb\n", 5), "a\nb\n");
    EXPECT_EQ(last_lines("", 3), "");
}

}  // namespace
}  // namespace brisq::test

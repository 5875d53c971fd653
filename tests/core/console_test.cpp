/*
 * Checks the console printer's exact output, escape sequences included, by redirecting it to a
 * string stream. It covers style codes, wrapping, carriage returns, millisecond timestamps, the
 * layouts of log, warning, error and exception blocks, and blocks that stay whole under concurrent
 * writers. Expected timestamps are read from a fake clock before printing.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/console.hpp"
#include "tests/support/fake_clock.hpp"

namespace {

// TearDown passes nullptr so the console no longer holds this fixture's stream once the stream is
// destroyed.
class ConsoleCapture : public ::testing::Test {
protected:
    std::ostringstream out;
    void SetUp() override { brisq::console::set_output(&out); }
    void TearDown() override { brisq::console::set_output(nullptr); }
};

std::string const ESC = "\033";

// An empty list still writes the reset "0", while several codes share one sequence, joined by ';'.
TEST_F(ConsoleCapture, StyleWritesResetForEmptyListAndJoinsCodes) {
    brisq::console::style({});
    brisq::console::style({"41", "97"});
    EXPECT_EQ(out.str(), ESC + "[0m" + ESC + "[41;97m");
}

// A word plus its space takes 10 columns. After the 2-column indent, nine words reach 92 and a
// tenth would end at 101 of the 96, so 20 words split 9, 9 and 2. Only the first line gets the
// style sequence.
TEST_F(ConsoleCapture, WrapsNineLetterWordsNinePerLine) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += (i ? " " : "") + std::string("abcdefghi");
    brisq::console::bounded_print(text, 2, 96, {}, false);
    std::string line9;
    for (int i = 0; i < 9; ++i) line9 += "abcdefghi ";
    std::string expected = "  " + ESC + "[0m" + line9 + "\n  " + line9 + "\n  abcdefghi abcdefghi" + ESC + "[0m";
    EXPECT_EQ(out.str(), expected);
}

// A carriage return closes the segment with a reset, starts an indented line and writes the style
// again. A trailing one adds no line, while two in a row leave a line holding bare style and
// reset.
TEST_F(ConsoleCapture, CarriageReturnBreaksResetAndRestyle) {
    brisq::console::bounded_print("a\rb", 1, 96, {"97"}, false);
    EXPECT_EQ(out.str(), " " + ESC + "[97ma" + ESC + "[0m\n " + ESC + "[97mb" + ESC + "[0m");
    out.str("");
    brisq::console::bounded_print("a\r", 1, 96, {}, false);
    EXPECT_EQ(out.str(), " " + ESC + "[0ma" + ESC + "[0m");
    out.str("");
    brisq::console::bounded_print("a\r\rb", 0, 96, {}, false);
    EXPECT_EQ(out.str(), ESC + "[0ma" + ESC + "[0m\n" + ESC + "[0m" + ESC + "[0m\n" + ESC + "[0mb" + ESC + "[0m");
}

// Only the milliseconds are checked: 5 prints as ".005", and adding 37 gives ".042", always with
// three digits.
TEST_F(ConsoleCapture, TimestampHasThreeDigitMilliseconds) {
    brisq::test::fake_clock clk(std::chrono::system_clock::time_point{std::chrono::milliseconds{1700000000005}});
    auto ts = brisq::console::timestamp();
    EXPECT_EQ(ts.substr(ts.size() - 4), ".005");
    clk.advance(std::chrono::milliseconds(37));
    ts = brisq::console::timestamp();
    EXPECT_EQ(ts.substr(ts.size() - 4), ".042");
}

// An empty location still yields the STACKTRACE heading and one frame line holding only two
// resets.
TEST_F(ConsoleCapture, ErrorWithEmptyWhereWritesStacktraceAndEmptyFrame) {
    brisq::test::fake_clock clk;
    auto ts = brisq::console::timestamp();
    brisq::console::error(brisq::error("boom", ""), "T");
    std::string const R = ESC + "[0m";
    std::string expected = "\n " + ESC + "[41;97m T " + R + " " + ts + ":\n" +  // head
                           "  " + ESC + "[97mboom" + R + "\n\n" +                // message, empty line
                           " " + R + "STACKTRACE:" + R + "\n" +                    // heading
                           "  " + R + R + "\n\n";                                 // one empty frame
    EXPECT_EQ(out.str(), expected);
}

// The heading is written even with no frames.
TEST_F(ConsoleCapture, UnhandledExceptionAlwaysWritesStacktraceHeading) {
    brisq::exception e("bad", "");
    EXPECT_TRUE(e.where.empty());
    brisq::console::exception(e, "main");
    auto s = out.str();
    EXPECT_NE(s.find(" UNHANDLED EXCEPTION " + ESC + "[0m in main on "), std::string::npos);
    EXPECT_NE(s.find("STACKTRACE:"), std::string::npos);
}

// A log line has no head or indent. A warning's message, unlike an error's, is unstyled.
TEST_F(ConsoleCapture, LogAndWarningLayouts) {
    brisq::test::fake_clock clk;
    auto const ts = brisq::console::timestamp();
    std::string const R = ESC + "[0m";
    brisq::console::log("hello");
    EXPECT_EQ(out.str(), R + ts + R + " " + ESC + "[97mhello" + R + "\n");
    out.str("");
    brisq::console::warning("careful", "WARN");
    EXPECT_EQ(out.str(), "\n " + ESC + "[43;97m WARN " + R + " " + ts + ":\n  " + R + "careful" + R + "\n\n");
}

// An original text adds its own section before the frames, which keep their insertion order, and
// an empty context drops the "in" part. A plain std::runtime_error gets only head and message.
TEST_F(ConsoleCapture, UnhandledExceptionWithOriginalMessageAndFrames) {
    brisq::test::fake_clock clk;
    auto const ts = brisq::console::timestamp();
    std::string const R = ESC + "[0m";
    brisq::exception e("parse failed", "{bad", "inner()");
    e.where.push_back("outer()");
    brisq::console::exception(e, "");
    EXPECT_EQ(out.str(), "\n " + ESC + "[41;97m UNHANDLED EXCEPTION " + R + " on " + ts + ":\n" +
                             "  " + ESC + "[97mparse failed" + R + "\n" +
                             "\n " + R + "ORIGINAL MESSAGE:" + R + "\n  " + R + "{bad" + R + "\n" +
                             "\n " + R + "STACKTRACE:" + R + "\n  " + R + "inner()" + R + "\n  " + R +
                             "outer()" + R + "\n\n");
    out.str("");
    brisq::console::exception(std::runtime_error("plain"), "main()");
    EXPECT_EQ(out.str(), "\n " + ESC + "[41;97m UNHANDLED EXCEPTION " + R + " in main() on " + ts + ":\n" +
                             "  " + ESC + "[97mplain" + R + "\n\n");
}

// A word wider than 96 columns stays whole on the current line rather than moving to a new one.
TEST_F(ConsoleCapture, OverlongWordStaysOnItsLineWithoutAnEmptyLineBefore) {
    std::string const word(100, 'x');
    brisq::console::bounded_print(word + " y", 1, 96, {}, false);
    EXPECT_EQ(out.str(), " " + ESC + "[0m" + word + " \n y" + ESC + "[0m");
}

TEST_F(ConsoleCapture, BlocksFromThreadsNeverInterleave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            std::string body;
            for (int w = 0; w < 15; ++w) body += std::string(9, static_cast<char>('a' + t)) + " ";
            for (int i = 0; i < 200; ++i) brisq::console::error(body, "T" + std::to_string(t));
        });
    for (auto& th : threads) th.join();
    // Every block is: empty line, head line, two wrapped body lines, empty line; each
    // body line must carry the letter of its own head.
    std::istringstream in(out.str());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // 4 threads × 200 blocks × 5 lines = 4000; interleaving would change this count or mismatch
    // the letters.
    ASSERT_EQ(lines.size(), 4u * 200u * 5u);
    for (std::size_t b = 0; b < lines.size(); b += 5) {
        ASSERT_EQ(lines[b], "");
        auto const tpos = lines[b + 1].find(" T");
        ASSERT_NE(tpos, std::string::npos) << lines[b + 1];
        // Thread t wrote letter 'a' + t, so the head "T2" expects words of "ccccccccc".
        char const letter = static_cast<char>('a' + (lines[b + 1][tpos + 2] - '0'));
        std::string const word = std::string(9, letter) + " ";
        // Fifteen words wrap as nine and then six.
        EXPECT_NE(lines[b + 2].find(word + word + word + word + word + word + word + word + word), std::string::npos);
        EXPECT_NE(lines[b + 3].find(word + word + word + word + word + word), std::string::npos);
        ASSERT_EQ(lines[b + 4], "");
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/console.hpp"
#include "tests/support/fake_clock.hpp"

namespace {

class ConsoleCapture : public ::testing::Test {
protected:
    std::ostringstream out;
    void SetUp() override { brisq::console::set_output(&out); }
    void TearDown() override { brisq::console::set_output(nullptr); }
};

std::string const ESC = "\033";

TEST_F(ConsoleCapture, StyleWritesResetForEmptyListAndJoinsCodes) {
    brisq::console::style({});
    brisq::console::style({"41", "97"});
    EXPECT_EQ(out.str(), ESC + "[0m" + ESC + "[41;97m");
}

TEST_F(ConsoleCapture, WrapsNineLetterWordsNinePerLine) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += (i ? " " : "") + std::string("abcdefghi");
    brisq::console::bounded_print(text, 2, 96, {}, false);
    std::string line9;
    for (int i = 0; i < 9; ++i) line9 += "abcdefghi ";
    std::string expected = "  " + ESC + "[0m" + line9 + "\n  " + line9 + "\n  abcdefghi abcdefghi" + ESC + "[0m";
    EXPECT_EQ(out.str(), expected);
}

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

TEST_F(ConsoleCapture, TimestampHasThreeDigitMilliseconds) {
    brisq::test::fake_clock clk(std::chrono::system_clock::time_point{std::chrono::milliseconds{1700000000005}});
    auto ts = brisq::console::timestamp();
    EXPECT_EQ(ts.substr(ts.size() - 4), ".005");
    clk.advance(std::chrono::milliseconds(37));
    ts = brisq::console::timestamp();
    EXPECT_EQ(ts.substr(ts.size() - 4), ".042");
}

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

TEST_F(ConsoleCapture, UnhandledExceptionAlwaysWritesStacktraceHeading) {
    brisq::exception e("bad", "");
    EXPECT_TRUE(e.where.empty());
    brisq::console::exception(e, "main");
    auto s = out.str();
    EXPECT_NE(s.find(" UNHANDLED EXCEPTION " + ESC + "[0m in main on "), std::string::npos);
    EXPECT_NE(s.find("STACKTRACE:"), std::string::npos);
}

}  // namespace

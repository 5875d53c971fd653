#include <gtest/gtest.h>

#include <string>

#include "core/utf8.hpp"

namespace {

struct repair_case {
    std::string in;
    std::string out;
};

// U+FFFD once for each maximal ill-formed subpart, as browsers' decoders replace them.
TEST(Utf8, ReplacesEachIllFormedSubpartOnceAndKeepsWellFormedText) {
    std::string const r = "\xEF\xBF\xBD";
    repair_case const cases[] = {
        {"", ""},
        {"plain ascii, longer than eight bytes", "plain ascii, longer than eight bytes"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"<\xff\xfe|\xc3\x28|\x80|\xc0\xaf>", "<" + r + r + "|" + r + "(|" + r + "|" + r + r + ">"},
        {"\xE2\x82", r},                        // truncated at the end: one subpart
        {"\xE2\x82x", r + "x"},                 // truncated before ASCII
        {"\xED\xA0\x80", r + r + r},            // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},    // above U+10FFFF
        {"\xE0\x80\xAF", r + r + r},            // overlong
        {"\xF0\x9F\x98", r},                    // truncated four-byte sequence
        {"abcdefgh\x80ijklmnop", "abcdefgh" + r + "ijklmnop"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(brisq::utf8::repaired(c.in), c.out);
        EXPECT_EQ(brisq::utf8::valid(c.in), c.in == c.out);
        EXPECT_TRUE(brisq::utf8::valid(c.out));
    }
}

}  // namespace

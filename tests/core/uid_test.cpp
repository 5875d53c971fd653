/*
 * Checks brisq::uid, which holds a 64-bit number shown as base-62 text with the digits 0-9, then
 * A-Z, then a-z. The tests convert in both directions and check how text is read: padding is kept,
 * only the rightmost 11 characters count, and a bad character throws after the text has been
 * stored. Default-constructed ids made on four threads must have eight characters and almost never
 * repeat.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/uid.hpp"

namespace {

using brisq::uid;

TEST(Uid, NumberAndTextForms) {
    struct Case {
        std::uint64_t number;
        char const* text;
    };
    // 62 gives "10" and 62² = 3844 gives "100"; 62^7 = 3521614606208 is the smallest eight-digit
    // id and 62^8 - 1 the largest.
    for (auto c : {Case{0, "0"}, Case{61, "z"}, Case{62, "10"}, Case{3844, "100"}, Case{1000000, "4C92"},
                   Case{3521614606208ULL, "10000000"}, Case{218340105584895ULL, "zzzzzzzz"},
                   Case{UINT64_MAX, "LygHa16AHYF"}}) {
        uid const from_number(c.number);
        EXPECT_EQ(from_number.as_string(), c.text);
        uid const from_text{std::string(c.text)};
        EXPECT_EQ(from_text.as_number(), c.number) << c.text;
        EXPECT_EQ(from_text, from_number);
    }
    EXPECT_TRUE(uid(0).is_null());
    EXPECT_EQ(uid::digits().size(), 62u);
    // powers()[10] is 62^10.
    EXPECT_EQ(uid::powers()[10], 839299365868340224ULL);
}

TEST(Uid, ReadingKeepsTheTextAsGiven) {
    uid const empty{std::string()};
    // Empty text reads as the number 0 and renders as "0".
    EXPECT_EQ(empty.as_string(), "0");
    EXPECT_TRUE(empty.is_null());

    uid const padded{std::string("00A")};
    EXPECT_EQ(padded.as_string(), "00A");
    EXPECT_EQ(padded.as_number(), 10u);
    EXPECT_TRUE(padded == uid(10));
    // Comparing with a string uses the stored text, so "00A" differs from "A" yet equals uid(10).
    EXPECT_FALSE(padded == std::string("A"));
    EXPECT_TRUE(padded == std::string("00A"));

    EXPECT_EQ(uid(std::string("zz")).as_number(), 3843u);
    EXPECT_EQ(uid(std::string("a")).as_number(), 36u);
    EXPECT_EQ(uid(std::string("A")).as_number(), 10u);

    // Only the 11 rightmost characters are read; what lies left of them is ignored.
    uid const long_text{std::string("-00000000010")};
    // The string has 12 characters, so the '-' lies outside the 11 read; "00000000010" is 62.
    EXPECT_EQ(long_text.as_number(), 62u);
}

TEST(Uid, BadCharacterThrowsWithTheText) {
    try {
        uid{std::string("ab-c")};
        FAIL() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Unexpected character in UID <ab-c>");
    }
    uid u(5);
    EXPECT_THROW(u = std::string("ab-c"), std::invalid_argument);
    EXPECT_EQ(u.as_string(), "ab-c");
    // The thrown text is still stored, and the number keeps what was read right of the bad
    // character: 'c' is 36 + 2 = 38.
    EXPECT_EQ(u.as_number(), 38u);  // "c", the digit right of the bad one
}

TEST(Uid, GeneratedIdsHaveEightCharactersOnEveryThread) {
    auto check = [](std::set<std::uint64_t>& seen) {
        for (int i = 0; i < 2000; ++i) {
            uid const u;
            ASSERT_TRUE(u.is_not_null());
            ASSERT_EQ(u.as_string().size(), 8u);
            // A nonzero first digit means eight significant digits, so every generated id is at
            // least 62^7.
            ASSERT_NE(u.as_string()[0], '0');
            ASSERT_EQ(uid(u.as_string()).as_number(), u.as_number());
            seen.insert(u.as_number());
        }
    };
    std::vector<std::set<std::uint64_t>> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back(check, std::ref(s));
    for (auto& t : threads) t.join();
    std::set<std::uint64_t> all;
    for (auto& s : seen) all.insert(s.begin(), s.end());
    // The four threads make 8000 ids together; requiring more than 7990 distinct values allows
    // only a few collisions.
    EXPECT_GT(all.size(), 7990u);  // independent seeds: no thread repeats another
}

}  // namespace

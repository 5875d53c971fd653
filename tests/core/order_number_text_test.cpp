// The quick number reading of the order and order-book decoders against the C library's
// reading that sets their verdicts, on generated texts around every form it treats apart.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "core/number_text.hpp"
#include "tests/core/order_number_texts.hpp"

namespace {

using namespace brisq::test::number_texts;

// The verdict and value of the C library on the whole text.
template <class T>
struct Reading {
    verdict outcome = verdict::value;
    T value{};
};

Reading<double> c_double(std::string const& text) {
    char* end = nullptr;
    errno = 0;
    double const v = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return {verdict::invalid};
    if (errno == ERANGE) return {verdict::range};
    return {verdict::value, v};
}

Reading<std::uint64_t> c_uint64(std::string const& text) {
    char* end = nullptr;
    errno = 0;
    unsigned long long const v = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return {verdict::invalid};
    if (errno == ERANGE) return {verdict::range};
    return {verdict::value, v};
}

template <class T, class Read>
Reading<T> quick(Read&& read) {
    try {
        return {verdict::value, read()};
    } catch (std::invalid_argument const&) {
        return {verdict::invalid};
    } catch (std::out_of_range const&) {
        return {verdict::range};
    }
}

bool same(Reading<double> const& a, Reading<double> const& b) {
    if (a.outcome != b.outcome) return false;
    if (a.outcome != verdict::value) return true;
    if (std::isnan(a.value) || std::isnan(b.value))
        return std::isnan(a.value) && std::isnan(b.value) && std::signbit(a.value) == std::signbit(b.value);
    return std::memcmp(&a.value, &b.value, sizeof(double)) == 0;  // -0 apart from 0
}

bool same(Reading<std::uint64_t> const& a, Reading<std::uint64_t> const& b) {
    return a.outcome == b.outcome && (a.outcome != verdict::value || a.value == b.value);
}

// Texts near the forms the quick reading passes on: signs, blanks, hex, nan/inf, points,
// exponents at and past the range, zeros, long mantissas, trailing bytes.
class TextMaker {
public:
    explicit TextMaker(std::uint32_t seed) : rng(seed) {}

    std::string next() {
        switch (pick(4)) {
            case 0: return noise();
            case 1: return decimal();
            case 2: return prefix() + decimal() + suffix();
            default: return prefix() + noise() + decimal();
        }
    }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

    std::string digits(std::size_t max) {
        std::string out;
        for (std::size_t n = pick(max + 1); n > 0; --n) out += static_cast<char>('0' + (pick(3) == 0 ? 0 : pick(10)));
        return out;
    }

    std::string decimal() {
        std::string out;
        if (pick(3) == 0) out += pick(2) ? '-' : '+';
        out += pick(8) == 0 ? digits(40) : digits(8);
        if (pick(2)) out += '.' + digits(pick(6) == 0 ? 30 : 8);
        if (pick(3) == 0) {
            out += pick(2) ? 'e' : 'E';
            if (pick(2)) out += pick(2) ? '-' : '+';
            static int const exponents[] = {0, 1, 5, 22, 23, 290, 307, 308, 309, 310, 320, 323, 324, 325, 330, 400, 99999};
            if (pick(5)) out += std::to_string(exponents[pick(std::size(exponents))]);
        }
        return out;
    }

    std::string noise() {
        static char const alphabet[] = "0123456789.-+eExXpPnaNAifIFty()_ \t,";
        std::string out;
        for (std::size_t n = pick(7); n > 0; --n) out += alphabet[pick(sizeof alphabet - 1)];
        return out;
    }

    std::string prefix() {
        static char const* const prefixes[] = {"", "", " ", "\t", "+", "-", "0x", "-0X", "0", "00", ".", "-."};
        return prefixes[pick(std::size(prefixes))];
    }

    std::string suffix() {
        static char const* const suffixes[] = {"", "", "x", "e", "e+", ".", "abc", " 1", "p3", "(", "\n"};
        return suffixes[pick(std::size(suffixes))];
    }

    std::mt19937 rng;
};

// Each text is read alone and as a field before a separator and more text, as a book line
// holds it; both must give the C library's verdict on the text alone.
TEST(OrderNumberText, QuickReadingGivesTheCLibrarysVerdicts) {
    TextMaker make(20240510);
    std::size_t mismatches = 0;
    for (int i = 0; i < 200000 && mismatches < 20; ++i) {
        std::string const text = make.next();
        std::string const line = text + "\x1F" "7\x1E" "8";
        char const* const field_end = line.data() + text.size();

        auto const expected = c_double(text);
        auto const alone = quick<double>([&] { return brisq::number_text::read_double(text); });
        auto const field = quick<double>([&] { return brisq::number_text::read_double(line.data(), field_end); });
        if (!same(alone, expected) || !same(field, expected)) {
            ++mismatches;
            ADD_FAILURE() << "double \"" << text << "\"";
        }

        auto const expected_stamp = c_uint64(text);
        auto const stamp = quick<std::uint64_t>([&] { return brisq::number_text::read_uint64(line.data(), field_end); });
        if (!same(stamp, expected_stamp)) {
            ++mismatches;
            ADD_FAILURE() << "stamp \"" << text << "\"";
        }
    }
}

// The table's texts, read straight, and the conversions' own names in the errors.
TEST(OrderNumberText, EdgeTextsAndErrorNames) {
    for (auto const& c : amount_cases()) expect_verdict(c, [&] { return brisq::number_text::read_double(c.text); });
    for (auto const& c : stamp_cases()) expect_verdict(c, [&] { return brisq::number_text::read_uint64(c.text); });
    try {
        brisq::number_text::read_double(std::string("x"));
        FAIL();
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "stod");
    }
    try {
        brisq::number_text::read_uint64(std::string("99999999999999999999"));
        FAIL();
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "stoull");
    }
    errno = EDOM;
    EXPECT_EQ(brisq::number_text::read_double(std::string(" 1")), 1.0);  // through the C library
    EXPECT_EQ(errno, EDOM) << "errno is left as the caller had it";
}

}  // namespace

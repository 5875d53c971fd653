/*
 * Keeps each identifier's number and base-62 text in step: every constructor and assignment goes
 * through set_numeric_value or set_string_value, which rewrite both. Digit values follow the
 * alphabet's order, and place_values holds the weight of each position counted from the right.
 * generate draws a random number and stores it the same way.
 */
#include "core/uid.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace brisq {

namespace {
constexpr std::string_view alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

constexpr std::array<std::uint64_t, 11> make_powers() {
    std::array<std::uint64_t, 11> p{};
    std::uint64_t v = 1;
    for (auto& e : p) {
        e = v;
        v *= 62;
    }
    return p;
}
constexpr std::array<std::uint64_t, 11> place_values = make_powers();

// Inverse of the alphabet: '0' to '9' give 0 to 9, 'A' to 'Z' give 10 to 35, and 'a' to 'z' give
// 36 to 61; anything else gives -1, which set_string_value rejects.
constexpr int digit_of(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 36;
    return -1;
}
}  // namespace

uid::uid() { generate(); }

uid::uid(std::uint64_t number) { set_numeric_value(number); }

uid::uid(std::string const& text) { set_string_value(text); }

uid& uid::operator=(std::uint64_t number) {
    set_numeric_value(number);
    return *this;
}

uid& uid::operator=(std::string const& text) {
    set_string_value(text);
    return *this;
}

std::string_view uid::digits() { return alphabet; }

std::array<std::uint64_t, 11> const& uid::powers() { return place_values; }

void uid::generate() {
    // One generator per thread, seeded once from the OS: no lock on this path.
    thread_local std::mt19937 engine{std::random_device{}()};
    thread_local std::uniform_int_distribution<std::uint64_t> range{3521614606208ULL, 218340105584895ULL};
    set_numeric_value(range(engine));
}

void uid::set_numeric_value(std::uint64_t number) {
    value_ = number;
    if (number == 0) {
        text_ = "0";
        return;
    }
    char buf[11];  // 2^64 needs 11 base-62 digits
    std::size_t pos = sizeof buf;
    // Digits are written backwards from the end of the buffer, least significant first; for 62 the
    // loop writes '0' and then '1', giving "10".
    while (number != 0) {
        buf[--pos] = alphabet[number % 62];
        number /= 62;
    }
    text_.assign(buf + pos, sizeof buf - pos);
}

void uid::set_string_value(std::string const& text) {
    text_ = text.empty() ? std::string("0") : text;
    value_ = 0;
    // Read from the right; only the 11 rightmost characters count (wrapping past 2^64).
    std::size_t const n = std::min<std::size_t>(text_.size(), place_values.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Example: "10" gives 0 × 1 + 1 × 62 = 62, the same number set_numeric_value turns back
        // into "10"; characters to the left of the 11 rightmost are neither checked nor counted.
        int const d = digit_of(text_[text_.size() - 1 - i]);
        if (d < 0) throw std::invalid_argument("Unexpected character in UID <" + text + ">");
        value_ += static_cast<std::uint64_t>(d) * place_values[i];
    }
}

}  // namespace brisq

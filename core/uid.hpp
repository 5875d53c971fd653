#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brisq {

// A 64-bit identifier with its base-62 text. Default construction draws a fresh
// random 8-character one; uid(0) is the null identifier.
class uid {
public:
    uid();
    explicit uid(std::uint64_t number);
    // Throws std::invalid_argument for a character outside the digit alphabet.
    explicit uid(std::string const& text);
    uid(uid const&) = default;
    uid(uid&&) = default;
    uid& operator=(uid const&) = default;
    uid& operator=(uid&&) = default;
    uid& operator=(std::uint64_t number);
    uid& operator=(std::string const& text);

    static std::string_view digits();
    static std::array<std::uint64_t, 11> const& powers();

    void generate();
    void set_numeric_value(std::uint64_t number);
    void set_string_value(std::string const& text);

    std::string const& as_string() const { return text_; }
    std::uint64_t as_number() const { return value_; }
    explicit operator std::string() const { return text_; }
    explicit operator std::uint64_t() const { return value_; }

    bool is_null() const { return value_ == 0; }
    bool is_not_null() const { return value_ != 0; }

    // Identifiers match by number; against a text the stored text is compared as is.
    bool operator==(uid const& other) const { return value_ == other.value_; }
    bool operator==(std::string const& text) const { return text_ == text; }
    bool operator==(char const* text) const { return text_ == text; }
    bool operator<(uid const& other) const { return value_ < other.value_; }

private:
    std::uint64_t value_ = 0;
    std::string text_ = "0";
};

}  // namespace brisq

template <>
struct std::hash<brisq::uid> {
    std::size_t operator()(brisq::uid const& u) const noexcept { return std::hash<std::uint64_t>{}(u.as_number()); }
};

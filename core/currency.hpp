#pragma once

// Typed money amounts. Included nearly everywhere: keep the includes small and
// put the text formatting in currency.cpp.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace brisq::currency {

// Unit tags: each fixes the default precision and unit text of its amounts.
struct USD {
    static constexpr std::uint8_t precision = 2;
    static constexpr std::string_view unit = "USD";
};
struct ASSET {
    static constexpr std::uint8_t precision = 8;
    static constexpr std::string_view unit = "NTN";
};
struct CONT {
    static constexpr std::uint8_t precision = 8;
    static constexpr std::string_view unit = "NTN";
};
struct PTS {
    static constexpr std::uint8_t precision = 8;
    static constexpr std::string_view unit = "PTS";
};
struct NPTS {
    static constexpr std::uint8_t precision = 8;
    static constexpr std::string_view unit = "NPTS";
};
struct PERCENT {
    static constexpr std::uint8_t precision = 8;
    static constexpr std::string_view unit = "%";
};

namespace titles {
// Relabels asset amounts that are prices in dollars.
inline constexpr std::string_view USD = "USD";
}  // namespace titles

namespace detail {

// 10^p converted toward zero; from 10 decimals on the power leaves 32 bits, so the
// multiplier stops at 10^9 (printing still uses the full precision).
constexpr std::int32_t multiplier_for(std::uint8_t precision) {
    std::int32_t m = 1;
    for (std::uint8_t i = 0; i < precision && i < 9; ++i) m *= 10;
    return m;
}

// Fixed notation in the classic locale: "nan"/"-nan", "inf"/"-inf" for the specials.
std::string fixed(double value, int precision);

// x and y are finite. Both are scaled by the left multiplier and truncated toward zero.
// Inside the signed 64-bit range this is the integer comparison; outside it the
// truncated doubles are compared, which orders the same way and stays defined.
enum class cmp : std::uint8_t { eq, lt, le, gt, ge };

inline bool scaled_compare(double x, double y, std::int32_t m, cmp op) {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    double const sx = x * static_cast<double>(m);
    double const sy = y * static_cast<double>(m);
    double a, b;
    if (sx < limit && sx >= -limit && sy < limit && sy >= -limit) {
        a = static_cast<double>(static_cast<std::int64_t>(sx));
        b = static_cast<double>(static_cast<std::int64_t>(sy));
    } else {
        a = std::trunc(sx);
        b = std::trunc(sy);
    }
    switch (op) {
        case cmp::eq: return a == b;
        case cmp::lt: return a < b;
        case cmp::le: return a <= b;
        case cmp::gt: return a > b;
        case cmp::ge: return a >= b;
    }
    return false;
}

inline bool compare(double x, double y, std::int32_t m, cmp op) {
    if (std::isfinite(x) && std::isfinite(y)) return scaled_compare(x, y, m, op);
    bool const xn = std::isnan(x), yn = std::isnan(y);
    if (xn || yn) return xn && yn && (op == cmp::eq || op == cmp::le || op == cmp::ge);
    switch (op) {
        case cmp::eq: return x == y;
        case cmp::lt: return x < y;
        case cmp::le: return x <= y;
        case cmp::gt: return x > y;
        case cmp::ge: return x >= y;
    }
    return false;
}

}  // namespace detail

template <class N>
concept arithmetic = std::integral<N> || std::floating_point<N>;

// A double amount carrying the precision it is compared and printed at, and the unit
// text it prints after itself. The unit text is not owned: only texts with static
// lifetime are given to it. Assignment from another amount copies the value only.
template <class T>
class Currency {
public:
    Currency() = default;
    Currency(double v) : value_(v == 0.0 ? 0.0 : v) {}
    template <std::integral N>
    Currency(N v) : value_(static_cast<double>(v) == 0.0 ? 0.0 : static_cast<double>(v)) {}
    Currency(Currency const&) = default;
    explicit Currency(Currency const* other)
        : value_(other->value_), precision_(other->precision_), multiplier_(other->multiplier_),
          unit_(other->unit_) {}
    // Units don't mix: an amount of one tag never becomes an amount of another.
    template <class U>
    Currency(Currency<U> const&) = delete;

    Currency& operator=(Currency const& other) {
        value_ = other.value_;
        return *this;
    }
    Currency& operator=(double v) {
        value_ = v;
        return *this;
    }
    template <class U>
    Currency& operator=(Currency<U> const&) = delete;

    void set_precision(std::uint8_t p) {
        precision_ = p;
        multiplier_ = detail::multiplier_for(p);
    }
    void set_unit(std::string_view unit) { unit_ = unit; }

    std::uint8_t precision() const { return precision_; }
    std::int32_t multiplier() const { return multiplier_; }
    std::string_view unit() const { return unit_; }
    double value() const { return value_; }

    operator double() const { return value_; }
    // Halves away from zero. NaN gives 0 and values beyond the 32-bit range saturate:
    // a plain cast of either is undefined.
    explicit operator std::int32_t() const {
        if (std::isnan(value_)) return 0;
        double const r = std::round(value_);
        if (r >= 2147483647.0) return INT32_MAX;
        if (r <= -2147483648.0) return INT32_MIN;
        return static_cast<std::int32_t>(r);
    }
    explicit operator std::string() const { return detail::fixed(value_, precision_); }

    std::string as_string(bool const& with_unit = false) const {
        std::string s = detail::fixed(value_, precision_);
        if (with_unit) {
            s += ' ';
            s.append(unit_.data(), unit_.size());
        }
        return s;
    }

    bool isNaN() const { return std::isnan(value_); }
    bool isInfinity() const { return std::isinf(value_); }
    bool isValidNumber() const { return std::isfinite(value_); }
    bool isZero() const {
        return std::isfinite(value_) && std::round(value_ * static_cast<double>(multiplier_)) == 0.0;
    }
    bool isNotZero() const { return !isZero(); }

    Currency operator+(Currency const& r) const { return with(value_ + r.value_); }
    Currency operator-(Currency const& r) const { return with(value_ - r.value_); }
    template <arithmetic N>
    Currency operator+(N r) const { return with(value_ + static_cast<double>(r)); }
    template <arithmetic N>
    Currency operator-(N r) const { return with(value_ - static_cast<double>(r)); }
    template <arithmetic N>
    Currency operator*(N r) const { return with(value_ * static_cast<double>(r)); }
    template <arithmetic N>
    Currency operator/(N r) const { return with(value_ / static_cast<double>(r)); }
    Currency operator/(Currency const& r) const { return with(value_ / r.value_); }
    Currency abs() const { return with(std::fabs(value_)); }
    Currency operator+=(Currency const& r) {
        value_ += r.value_;
        return Currency(this);
    }
    Currency operator-=(Currency const& r) {
        value_ -= r.value_;
        return Currency(this);
    }
    template <class U>
    Currency operator+(Currency<U> const&) const = delete;
    template <class U>
    Currency operator-(Currency<U> const&) const = delete;
    template <class U>
    Currency operator/(Currency<U> const&) const = delete;

    // Only the right operand's value counts; the left one's precision decides.
    bool operator==(Currency const& r) const { return detail::compare(value_, r.value_, multiplier_, detail::cmp::eq); }
    bool operator<(Currency const& r) const { return detail::compare(value_, r.value_, multiplier_, detail::cmp::lt); }
    bool operator<=(Currency const& r) const { return detail::compare(value_, r.value_, multiplier_, detail::cmp::le); }
    bool operator>(Currency const& r) const { return detail::compare(value_, r.value_, multiplier_, detail::cmp::gt); }
    bool operator>=(Currency const& r) const { return detail::compare(value_, r.value_, multiplier_, detail::cmp::ge); }
    template <arithmetic N>
    bool operator==(N r) const { return detail::compare(value_, static_cast<double>(r), multiplier_, detail::cmp::eq); }
    template <arithmetic N>
    bool operator<(N r) const { return detail::compare(value_, static_cast<double>(r), multiplier_, detail::cmp::lt); }
    template <arithmetic N>
    bool operator<=(N r) const { return detail::compare(value_, static_cast<double>(r), multiplier_, detail::cmp::le); }
    template <arithmetic N>
    bool operator>(N r) const { return detail::compare(value_, static_cast<double>(r), multiplier_, detail::cmp::gt); }
    template <arithmetic N>
    bool operator>=(N r) const { return detail::compare(value_, static_cast<double>(r), multiplier_, detail::cmp::ge); }
    template <class U>
    bool operator==(Currency<U> const&) const = delete;
    template <class U>
    bool operator<(Currency<U> const&) const = delete;
    template <class U>
    bool operator>(Currency<U> const&) const = delete;

private:
    Currency with(double v) const {
        Currency c(this);
        c.value_ = v;
        return c;
    }

    double value_ = 0.0;
    std::uint8_t precision_ = T::precision;
    std::int32_t multiplier_ = detail::multiplier_for(T::precision);
    std::string_view unit_ = T::unit;
};

}  // namespace brisq::currency

namespace brisq::commons {

// The amount's value with `precision` decimals (its own precision when negative);
// both infinities write "Infinity". The unit is never appended.
template <class T>
std::string to_string_with_precision(currency::Currency<T> const& amount, int const& precision) {
    double const v = static_cast<double>(amount);
    if (std::isinf(v)) return "Infinity";
    return currency::detail::fixed(v, precision < 0 ? amount.precision() : precision);
}

}  // namespace brisq::commons

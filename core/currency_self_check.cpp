/*
 * Checks at start that Currency<USD> compares against a plain double the way a fixed table of 36
 * rows says, NaN and both infinities included, and reports each row that disagrees as a readable
 * line. start_up_cases exposes the table. check_comparisons runs any rows through evaluate and
 * formats the failures with text. self_check joins the two.
 */
#include "core/currency_self_check.hpp"

#include <array>
#include <limits>
#include <string_view>

#include "core/currency.hpp"

namespace brisq::currency {

namespace {
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Every row uses "==" or "<="; the specials follow compare's own rules, so NaN == NaN and NaN <=
// NaN hold while NaN against any number or infinity is false.
constexpr std::array<comparison_case, 36> cases{{
    {10.0, "==", 10.0, true},   {10.0, "==", 0.0, false},   {0.0, "==", 0.0, true},
    {0.0, "==", 10.0, false},   {10.0, "==", NaN, false},   {NaN, "==", 10.0, false},
    {10.0, "==", INF, false},   {INF, "==", 10.0, false},   {10.0, "==", -INF, false},
    {-INF, "==", 10.0, false},  {NaN, "==", NaN, true},     {INF, "==", INF, true},
    {-INF, "==", -INF, true},   {INF, "==", -INF, false},   {-INF, "==", INF, false},
    {INF, "==", NaN, false},    {-INF, "==", NaN, false},   {NaN, "==", INF, false},
    {NaN, "==", -INF, false},   {10.0, "<=", 100.0, true},  {100.0, "<=", 10.0, false},
    {10.0, "<=", INF, true},    {INF, "<=", 10.0, false},   {10.0, "<=", -INF, false},
    {-INF, "<=", 10.0, true},   {NaN, "<=", NaN, true},     {NaN, "<=", INF, false},
    {INF, "<=", NaN, false},    {NaN, "<=", -INF, false},   {-INF, "<=", NaN, false},
    {NaN, "<=", 10.0, false},   {10.0, "<=", NaN, false},   {-INF, "<=", INF, true},
    {INF, "<=", -INF, false},   {INF, "<=", INF, true},     {-INF, "<=", -INF, true},
}};

bool evaluate(comparison_case const& c, bool& known) {
    Currency<USD> const left(c.left);
    std::string_view const op = c.op;
    known = true;
    if (op == "==") return left == c.right;
    if (op == "<=") return left <= c.right;
    if (op == "<") return left < c.right;
    if (op == ">=") return left >= c.right;
    if (op == ">") return left > c.right;
    if (op == "!=") return left != c.right;
    known = false;
    return false;
}

// Specials are spelled out here instead of going through as_string; finite values print at USD's 2
// decimals, so 10.0 shows as "10.00".
std::string text(double v) {
    if (v != v) return "NaN";
    if (v == INF) return "+inf";
    if (v == -INF) return "-inf";
    return Currency<USD>(v).as_string();
}
}  // namespace

std::span<comparison_case const> start_up_cases() { return cases; }

std::string check_comparisons(std::span<comparison_case const> rows) {
    std::string failures;
    for (auto const& c : rows) {
        bool known = false;
        bool const got = evaluate(c, known);
        // A row passes only when its operator was known and the result matches, so an unknown
        // operator always counts as a failure.
        if (known && got == c.expected) continue;
        if (!failures.empty()) failures += '\n';
        failures += "Currency<USD>(" + text(c.left) + ") " + c.op + " " + text(c.right) + " gave " +
                    (known ? (got ? "true" : "false") : "an unknown operator") + ", expected " +
                    (c.expected ? "true" : "false");
    }
    return failures;
}

std::string self_check() { return check_comparisons(start_up_cases()); }

}  // namespace brisq::currency

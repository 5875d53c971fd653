#pragma once

#include <span>
#include <string>

namespace brisq::currency {

// One row of the comparison rules that must hold for Currency<USD> before the program
// trades: the left amount is built from `left`, the right operand is the plain double.
struct comparison_case {
    double left;
    char const* op;  // "==" or "<="
    double right;
    bool expected;
};

// The rows checked at start.
std::span<comparison_case const> start_up_cases();

// Evaluates the rows; returns an empty text when all hold, else one line per failing row.
std::string check_comparisons(std::span<comparison_case const> cases);

// The start-up check: check_comparisons(start_up_cases()).
std::string self_check();

}  // namespace brisq::currency

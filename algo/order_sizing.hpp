#pragma once

#include <cmath>

#include "core/currency.hpp"

namespace brisq::algo {

// How a count of contracts becomes whole lots.
enum class LotRounding { DOWN, NEAREST, UP };

// The contracts of an order worth `usd`: usd / contract value / lot size, rounded to whole lots
// (NEAREST: halves away from zero), times the lot size. Not a finite number when the contract
// value or the lot size is 0 or not available; OrderTask::valid_amount() tells whether the
// result may become a task.
inline currency::Currency<currency::CONT> contracts_in_lots(double usd, double contract_value, double lot_size,
                                                            LotRounding rounding) {
    double const lots = usd / contract_value / lot_size;
    double whole = lots;
    switch (rounding) {
        case LotRounding::DOWN: whole = std::floor(lots); break;
        case LotRounding::NEAREST: whole = std::round(lots); break;
        case LotRounding::UP: whole = std::ceil(lots); break;
    }
    return currency::Currency<currency::CONT>(whole * lot_size);
}

}  // namespace brisq::algo

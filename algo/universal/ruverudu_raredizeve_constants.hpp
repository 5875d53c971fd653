#pragma once

#include "core/currency.hpp"

namespace brisq::algo::universal {

// RuveruduRaredizeve derives from this, so the margin reads as
// RuveruduRaredizeve::EQUAL_BALANCE_MARGIN.
struct RuveruduRaredizeveConstants {
    // USD amounts, and absolute USD differences, at or below it count as balanced (cent precision).
    static inline const currency::Currency<currency::USD> EQUAL_BALANCE_MARGIN{10};
};

}  // namespace brisq::algo::universal

#pragma once

#include <limits>

#include "core/time_ms.hpp"

namespace brisq::statistics {

// Positions and USD rates of the adapters at one moment. NaN: not available;
// a default snapshot is what the reader gives when it finds none.
struct PositionSnapshot {
    time_point time{};
    double cont_a = std::numeric_limits<double>::quiet_NaN();
    double usd_a = std::numeric_limits<double>::quiet_NaN();
    double cont_b = std::numeric_limits<double>::quiet_NaN();
    double usd_b = std::numeric_limits<double>::quiet_NaN();
    double cont_c = std::numeric_limits<double>::quiet_NaN();
    double usd_c = std::numeric_limits<double>::quiet_NaN();
    double usd_rate_ab = std::numeric_limits<double>::quiet_NaN();
    double usd_rate_c = std::numeric_limits<double>::quiet_NaN();
    bool found = false;
};

}  // namespace brisq::statistics

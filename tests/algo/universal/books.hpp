#pragma once

#include <cmath>

#include "core/orderbook.hpp"

namespace brisq::test {

// A one-line book on each side; NaN leaves that side empty.
inline Orderbook bid_ask_book(double bid, double ask) {
    Orderbook b;
    if (!std::isnan(bid)) b.bids[bid] = {bid, 1.0, 1};
    if (!std::isnan(ask)) b.asks[ask] = {ask, 1.0, 1};
    return b;
}

}  // namespace brisq::test

#pragma once

#include <cstdint>

#include "core/orderbook.hpp"

namespace brisq::test {

// A book of one line a side; stamps are the adapter's milliseconds since the epoch.
inline Orderbook book(double ask, double bid, std::uint64_t ask_stamp = 0, std::uint64_t bid_stamp = 0) {
    Orderbook b;
    if (ask > 0) b.asks[ask] = {ask, 1.0, ask_stamp};
    if (bid > 0) b.bids[bid] = {bid, 1.0, bid_stamp};
    return b;
}

}  // namespace brisq::test

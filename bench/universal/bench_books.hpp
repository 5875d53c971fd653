#pragma once

#include <cstdint>

#include "core/orderbook.hpp"

namespace brisq::bench {

// A book of `depth` lines a side around `mid`, one tick apart, as an adapter reports it.
inline Orderbook deep_book(double mid, int depth) {
    Orderbook b;
    for (int i = 0; i < depth; ++i) {
        double const ask = mid + 0.5 + i, bid = mid - 0.5 - i;
        b.asks[ask] = {ask, 1.0 + i, static_cast<std::uint64_t>(i)};
        b.bids[bid] = {bid, 1.0 + i, static_cast<std::uint64_t>(i)};
    }
    return b;
}

}  // namespace brisq::bench

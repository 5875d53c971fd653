#pragma once

#include "adapters/client.hpp"
#include "core/orderbook.hpp"

namespace brisq::algo::universal {

// The top of an adapter's order book as the per-cycle price modules need it, read under the
// mirror's lock: copying a deep book for two prices each cycle would cost more than the rest
// of the module.
struct BookTop {
    bool consistent = false;
    double best_bid = 0.0;
    double best_ask = 0.0;
    double average = 0.0;
};

inline BookTop book_top(adapters::Client const& client) {
    return client.orderbook.read([](Orderbook const& book) {
        return BookTop{book.consistent(), book.best_bid(), book.best_ask(), book.average()};
    });
}

}  // namespace brisq::algo::universal

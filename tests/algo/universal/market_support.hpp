#pragma once

#include <cstdint>
#include <string>

#include "core/orderbook.hpp"
#include "tests/support/ipn/adapter_script.hpp"

namespace brisq::test {

// A book of one line a side; stamps are the adapter's milliseconds since the epoch.
inline Orderbook book(double ask, double bid, std::uint64_t ask_stamp = 0, std::uint64_t bid_stamp = 0) {
    Orderbook b;
    if (ask > 0) b.asks[ask] = {ask, 1.0, ask_stamp};
    if (bid > 0) b.bids[bid] = {bid, 1.0, bid_stamp};
    return b;
}

// An instrument of the adapter's list whose id is its ticker (the client finds the current
// instrument by ticker).
inline script::InstrumentEntry instrument(std::string const& ticker, ContractType type, double multiplier = 1,
                                          bool favourite = false) {
    return {.id = ticker,
            .ticker = ticker,
            .tick_size = 0.5,
            .lot_size = 1,
            .contract_type = type,
            .multiplier = multiplier,
            .is_futures = true,
            .favorite = favourite,
            .currency = "USD"};
}

}  // namespace brisq::test

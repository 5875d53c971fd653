#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace brisq {

// The core's copy of one adapter's order book. Books are values: the adapter link
// replaces its book only when a new one differs, and modules work on copies.
class Orderbook {
public:
    struct line {
        double price = 0.0;
        double amount = 0.0;
        std::uint64_t stamp = 0;  // the adapter's own stamp; kept and compared, never interpreted
    };

    std::map<double, line> asks;                       // lowest ask first
    std::map<double, line, std::greater<double>> bids;  // highest bid first

    // Same lines on both sides, floats compared plainly (a NaN never equals itself).
    bool operator==(Orderbook const& other) const;

    double best_ask() const;  // NaN without asks
    double best_bid() const;  // NaN without bids

    // Both best prices above zero; a crossed book still counts.
    bool consistent() const;
    double average() const;

    // The compact text relayed to the dashboard: fields split by 0x1D, lines ended by 0x1E,
    // the sides split by 0x1F. depth <= 0 writes every line.
    std::string dump_bytes(int depth) const;

    // A readable form from the top of the asks down to the bids, best levels marked "*".
    std::string dump(int depth) const;
};

}  // namespace brisq

#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace brisq {

// Running count, sum, minimum, maximum and average of the finite values pushed.
class Counter {
public:
    std::uint64_t count = 0;
    double sum = 0.0;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();

    // NaN and infinities are ignored.
    void push(double const& v);
    void reset();
    double average() const;

    // Tagged text: the count alone, or sum, min, max and average with 8 decimals.
    std::string dump(bool const& count_only) const;
    void dump_to(std::string& out, bool count_only) const;
};

}  // namespace brisq

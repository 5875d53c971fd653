#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/barrier.hpp"
#include "core/clock.hpp"
#include "core/enums.hpp"

namespace brisq {

// One trade signal, built anew every cycle and shared by pointer: a held signal keeps the
// values of its own cycle.
class TradeVerticalSignal {
public:
    clock::system_time created{clock::now()};
    TradeVerticalSignalDirection direction{TradeVerticalSignalDirection::UNDEFINED};
    TradeVerticalWay way{TradeVerticalWay::UNDEFINED};
    double amount{0.0};              // the vertical's amount in USD
    std::vector<std::string> lines;  // notes on the decision
    std::shared_ptr<Barrier> current_barrier;
    std::shared_ptr<Barrier> target_barrier;
    double price_a{0.0};
    double price_b{0.0};
    std::string reason;  // why no vertical is signalled; empty otherwise
    double threshold{0.0};  // the final level of the target row that was crossed
};

}  // namespace brisq

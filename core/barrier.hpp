#pragma once

#include <atomic>
#include <cstdint>

namespace brisq {

// List of a barrier row: 1 the AB list, 2 the BA list, 0 the zero barrier of a flat position.
enum class BarrierDirection : std::int32_t {};

// One row of the barrier table. Every member is atomic: a trade signal reads a row on one
// thread while the barriers module writes its final thresholds on another.
class Barrier {
public:
    std::atomic<BarrierDirection> direction{BarrierDirection{0}};
    std::atomic<std::uint32_t> level{0};  // position in its list, from 0
    std::atomic<double> open{0.0};
    std::atomic<double> close{0.0};
    std::atomic<double> open_f{0.0};  // final thresholds, 0 until first computed
    std::atomic<double> close_f{0.0};
    std::atomic<double> limit{0.0};
    std::atomic<bool> enabled{true};
    std::atomic<bool> calculated{false};

    Barrier(BarrierDirection direction_, std::uint8_t level_, double open_, double close_, double limit_,
            bool enabled_) {
        direction.store(direction_);
        level.store(level_);
        open.store(open_);
        close.store(close_);
        limit.store(limit_);
        enabled.store(enabled_);
    }
};

}  // namespace brisq

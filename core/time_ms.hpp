#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

// Millisecond times arrive from adapters, the database and the dashboard as
// 64-bit counts; a nanosecond time point holds only about ±292 years of them.
// Out-of-range counts saturate at the largest whole millisecond that fits
// rather than wrapping into a time in the distant past.
namespace brisq::statistics {

using time_point = std::chrono::system_clock::time_point;

namespace detail {
using tp_duration = time_point::duration;
inline constexpr std::int64_t max_ms =
    std::chrono::duration_cast<std::chrono::milliseconds>(tp_duration::max()).count();
inline constexpr std::int64_t min_ms =
    std::chrono::duration_cast<std::chrono::milliseconds>(tp_duration::min()).count();
}  // namespace detail

// Largest and smallest time points that are whole milliseconds.
inline constexpr time_point max_ms_time_point() {
    return time_point{std::chrono::duration_cast<detail::tp_duration>(std::chrono::milliseconds{detail::max_ms})};
}
inline constexpr time_point min_ms_time_point() {
    return time_point{std::chrono::duration_cast<detail::tp_duration>(std::chrono::milliseconds{detail::min_ms})};
}

inline constexpr time_point time_from_ms(std::uint64_t ms) {
    if (ms > static_cast<std::uint64_t>(detail::max_ms)) return max_ms_time_point();
    return time_point{std::chrono::duration_cast<detail::tp_duration>(
        std::chrono::milliseconds{static_cast<std::int64_t>(ms)})};
}

inline constexpr time_point time_from_signed_ms(std::int64_t ms) {
    if (ms > detail::max_ms) return max_ms_time_point();
    if (ms < detail::min_ms) return min_ms_time_point();
    return time_point{std::chrono::duration_cast<detail::tp_duration>(std::chrono::milliseconds{ms})};
}

// Whole milliseconds since the epoch, truncated toward zero.
inline constexpr std::int64_t ms_since_epoch(time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// t + d without overflowing the time point's range (d is never negative here).
inline constexpr time_point saturating_add(time_point t, std::chrono::milliseconds d) {
    auto const dn = std::chrono::duration_cast<detail::tp_duration>(d);
    if (t.time_since_epoch() > detail::tp_duration::max() - dn) return time_point{detail::tp_duration::max()};
    return t + dn;
}

}  // namespace brisq::statistics

#pragma once

#include <cstdint>
#include <string>

namespace brisq {

// Liquidation-distance state (0 none, 1 open allow, 2 close only, 3 forced vertical,
// 4 reduce position, 5 kill position); travels and is stored as its integer.
enum class LDState : std::int32_t {};

// The rungs of the ladder by name; 0 stays "not yet evaluated".
namespace ld_state {
inline constexpr LDState NONE{0};
inline constexpr LDState OPEN_ALLOW{1};
inline constexpr LDState CLOSE_ONLY{2};
inline constexpr LDState FORCED_VERTICAL{3};
inline constexpr LDState REDUCE_POSITION{4};
inline constexpr LDState KILL_POSITION{5};
}  // namespace ld_state

struct LDState_helper {
    // The journal text of a state; empty for 0 and for any value outside the ladder.
    static std::string code_to_str(LDState code) {
        switch (static_cast<std::int32_t>(code)) {
            case 1: return "open allow";
            case 2: return "close only";
            case 3: return "forced vertical";
            case 4: return "reduce position";
            case 5: return "kill position";
            default: return "";
        }
    }
};

}  // namespace brisq

#pragma once

#include <cstdint>

namespace brisq {

// Liquidation-distance state (0 none, 1 open allow, 2 close only, 3 forced vertical,
// 4 reduce position, 5 kill position); travels and is stored as its integer.
enum class LDState : std::int32_t {};

}  // namespace brisq

#pragma once

#include <cstdint>

namespace brisq::algo {

// Order-execution timing of a vertical's two tasks (0 simultaneous, 1 consequent);
// travels and is stored as its integer.
enum class ExecTiming : std::int32_t {};

}  // namespace brisq::algo

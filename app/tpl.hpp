#pragma once

#include <cstdint>

namespace brisq::algo {

// The algorithm an instance runs, as the instance configuration's "tpl" names it.
enum class tpl : std::int32_t {
    none = 0,
    HH = 1,
    ABX = 8,
};

}  // namespace brisq::algo

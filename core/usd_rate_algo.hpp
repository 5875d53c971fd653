#pragma once

#include <cstdint>

namespace brisq::algo {

// Selector of the way a USD rate is obtained; travels and is stored as its integer.
enum class usd_rate_algo : std::int32_t {};

}  // namespace brisq::algo

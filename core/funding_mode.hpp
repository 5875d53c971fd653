#pragma once

#include <cstdint>

namespace brisq::algo {

// Mode of a funding window; travels and is stored as its integer.
enum class funding_mode : std::int32_t {};

}  // namespace brisq::algo

#pragma once

#include <cstddef>
#include <optional>

namespace brisq::descriptors {

// The process's limit on open descriptors (the soft one), or nothing when it cannot be read.
std::optional<std::size_t> limit();

// Raises the soft limit to the hard one and returns the limit now in force (the same as
// limit() when it could not be raised).
std::optional<std::size_t> raise_limit();

// How many descriptors the process holds open now, or nothing when that cannot be read.
std::optional<std::size_t> open_count();

}  // namespace brisq::descriptors

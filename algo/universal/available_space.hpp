#pragma once

#include <chrono>
#include <string>

namespace brisq::algo::universal {

class AvailableSpace {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_VALUE = "available_space::value";
    static inline const std::string FIELD_FLAG = "available_space::flag";
    static inline const std::string FIELD_TIMESTAMP = "available_space::timestamp";

    // Time between two free-space measurements.
    static constexpr std::chrono::minutes AVAILABLE_SPACE_CHECK_INTERVAL{5};
};

}  // namespace brisq::algo::universal

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cloud/module.hpp"

namespace brisq::algo::universal {

// Watches the free disk space of the working directory every 5 minutes, with a low-space flag
// raised at 2 GiB or less and dropped above 1.01 times that; each flag change is journaled.
// Every cycle it also stamps the time of the cycle, in whole seconds.
class AvailableSpace : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_VALUE = "available_space::value";
    static inline const std::string FIELD_FLAG = "available_space::flag";
    static inline const std::string FIELD_TIMESTAMP = "available_space::timestamp";

    // Time between two free-space measurements.
    static constexpr std::chrono::minutes AVAILABLE_SPACE_CHECK_INTERVAL{5};
    // The flag is raised at or below the limit and dropped only above the clearing threshold.
    static constexpr std::uint64_t SPACE_LIMIT = std::uint64_t{1} << 31;
    static constexpr double CLEARING_THRESHOLD = 1.01 * static_cast<double>(SPACE_LIMIT);

    // Bytes available to an unprivileged process; throws when the file system cannot tell.
    using space_probe = std::function<std::uint64_t()>;
    static std::uint64_t working_directory_space();

    explicit AvailableSpace(std::shared_ptr<Cloud> cloud, space_probe probe = working_directory_space);

    // The three fields are re-sent on every dashboard connection.
    void run();

    // A failed measurement keeps the value and the flag, is journaled once until a measurement
    // succeeds again, and is retried after the usual interval.
    void routine();

    std::shared_ptr<CloudField<std::uint64_t>> value_field;
    std::shared_ptr<CloudField<bool>> flag_field;
    std::shared_ptr<CloudField<std::chrono::system_clock::time_point>> timestamp_field;

private:
    void decide_flag(std::uint64_t bytes);

    space_probe const probe;
    // Main thread only.
    std::chrono::system_clock::time_point next_check;
    bool failing = false;
};

}  // namespace brisq::algo::universal

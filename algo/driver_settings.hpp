#pragma once

#include <cstdint>
#include <filesystem>

#include "algo/control_requests.hpp"
#include "core/commons.hpp"

namespace brisq::algo {

// What an algorithm takes from its surroundings besides the instance configuration; the
// defaults are those of an installed instance.
struct driver_settings {
    // The installation root: the lock file lies in root / instance id / "brisq.lock".
    std::filesystem::path root = commons::PATH;
    // The control service's port on the core's host and on each adapter's host.
    std::uint16_t control_port = 45000;
    // How a control request is posted; http::post_json when empty.
    control_requests::poster control_post;
};

}  // namespace brisq::algo

#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace brisq {

// Filled once at start from the command line and the two configuration files;
// everything else holds the same shared instance and only reads it.
struct InstanceConfiguration {
    std::string id;
    std::string address;
    std::string device;
    std::string os;
    std::string comment;
    std::int32_t unit_id = 0;
    bool production = false;
    bool experimental = false;
    std::chrono::days log{0};  // log-file retention
};

}  // namespace brisq

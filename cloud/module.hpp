#pragma once

#include <memory>

#include "cloud/cloud.hpp"

namespace brisq::algo::universal {

// The base of every module: it keeps the algorithm's shared Cloud. Modules register their
// fields in their constructors, look up their siblings' fields and subscribe their bus
// handlers on cloud->pipe in run().
class Module {
public:
    explicit Module(std::shared_ptr<Cloud> cloud_) : cloud(std::move(cloud_)) {}
    ~Module() = default;

    std::shared_ptr<Cloud> cloud;
};

}  // namespace brisq::algo::universal

#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/enums.hpp"

namespace brisq::algo::universal {

// The operator's switch between automatic and manual operation, which the trading modules
// read before they act on their own.
class OperatingModeSwitch : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_OPERATING_MODE = "operating_mode";

    explicit OperatingModeSwitch(std::shared_ptr<Cloud> cloud);

    // Re-sends the mode on every dashboard connection (bus types 41 and 42) and takes the
    // dashboard's set command (36) on the Cloud's pipe.
    void run();

    std::shared_ptr<CloudField<OperatingMode>> mode_field;
};

}  // namespace brisq::algo::universal

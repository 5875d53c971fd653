#pragma once

#include <memory>
#include <string>

#include "cloud/field_keys.hpp"
#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::algo::universal {

// The scale of the normalised-point unit and the maximum position, both set from the dashboard
// and kept in the registry. Many modules read them; this one only holds and announces them.
class K : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // The statistics store reads FIELD_K by its key in cloud/field_keys.hpp.
    static inline const std::string FIELD_K{field_keys::k};
    static inline const std::string FIELD_MAX_POSITION = "max_pos_usd";

    explicit K(std::shared_ptr<Cloud> cloud);

    // Both values are re-sent on every dashboard connection and set by the dashboard's commands
    // (85 for k, 764 for the maximum position), unchecked: any int is a valid k.
    void run();

    // A relative price difference times k is a difference in normalised points.
    std::shared_ptr<CloudField<int>> k_field;
    std::shared_ptr<CloudField<currency::Currency<currency::USD>>> max_position_field;
};

}  // namespace brisq::algo::universal

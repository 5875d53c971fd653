#pragma once

#include <string>

namespace brisq::algo::universal {

class RuveruduAccount {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" or "B").
    static inline const std::string FIELD_POSITION = "hh:position:";
    static inline const std::string FIELD_WALLET = "hh:wallet:";
    static inline const std::string FIELD_EQ_MARK = "hh:eq_mark:";
    static inline const std::string FIELD_LOT_SIZE = "hh:lot_size:";
    static inline const std::string FIELD_CV = "hh:cv:";
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class InstrumentSelector {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "D"; "A" and "B" under HH).
    static inline const std::string FIELD_INSTRUMENT = "instrument:";
    static inline const std::string FIELD_CONTRACT_TYPE = "contract_type:";
    static inline const std::string FIELD_INSTRUMENTS_LIST = "instruments_list:";
};

}  // namespace brisq::algo::universal

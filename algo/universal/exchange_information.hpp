#pragma once

#include <string>

namespace brisq::algo::universal {

class ExchangeInformation {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "D"; "A" and "B" under HH).
    static inline const std::string FIELD_EXCHANGE = "exchange::name::";
    static inline const std::string FIELD_ACCOUNT = "exchange::acc::";
};

}  // namespace brisq::algo::universal

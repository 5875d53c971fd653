#pragma once

#include <string>

namespace brisq::algo::ABX {

class algorithm {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Fields of the 2+X algorithm driver itself; none of them is stored.
    static inline const std::string FIELD_PRODUCTION_MODE = "prod";
    static inline const std::string FIELD_EXPERIMENTAL = "experimental";
    static inline const std::string FIELD_INOP = "inop";
};

}  // namespace brisq::algo::ABX

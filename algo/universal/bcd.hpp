#pragma once

#include <string>

namespace brisq::algo::universal {

class BCD {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_BCD = "bcd::value";
    static inline const std::string FIELD_BCD_AUTO = "bcd::auto";
    static inline const std::string FIELD_BCD_AB_ADD = "bcd::ab_add";
    static inline const std::string FIELD_BCD_AB_ADD_AUTO = "bcd::ab_add_auto";
    static inline const std::string FIELD_BCD_BA_ADD = "bcd::ba_add";
    static inline const std::string FIELD_BCD_BA_ADD_AUTO = "bcd::ba_add_auto";
    static inline const std::string FIELD_BCD_PREM = "bcd::prem";
    static inline const std::string FIELD_BCD_PREM_AB = "bcd::prem_ab";
    static inline const std::string FIELD_BCD_PREM_BA = "bcd::prem_ba";
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class Fees {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_TAKER_FEE_A = "fee::taker::a";
    static inline const std::string FIELD_TAKER_FEE_A_NPTS = "fee::taker::a::npts";
    static inline const std::string FIELD_TAKER_FEE_B = "fee::taker::b";
    static inline const std::string FIELD_TAKER_FEE_B_NPTS = "fee::taker::b::npts";
    static inline const std::string FIELD_MAKER_FEE_A = "fee::maker::a";
    static inline const std::string FIELD_MAKER_FEE_A_NPTS = "fee::maker::a::npts";
    static inline const std::string FIELD_MAKER_FEE_B = "fee::maker::b";
    static inline const std::string FIELD_MAKER_FEE_B_NPTS = "fee::maker::b::npts";
    static inline const std::string FIELD_TAKER_FEE_SUM = "fee::taker::sum";
    static inline const std::string FIELD_MAKER_FEE_SUM = "fee::maker::sum";
};

}  // namespace brisq::algo::universal

#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::algo::universal {

// Estimates the position of adapters A and B in USD, each as its own absolute position plus the
// absolute necessary transaction of the pair, and raises "mm_thr:flag" while both estimates lie
// below their thresholds. Equalization looks the flag up by key.
class MM_Threshold : public Module {
public:
    using USD = currency::Currency<currency::USD>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_FLAG = "mm_thr:flag";
    static inline const std::string FIELD_ESTIMATED_POSITION_A = "mm_thr:est_pos:a";
    static inline const std::string FIELD_ESTIMATED_POSITION_B = "mm_thr:est_pos:b";
    static inline const std::string FIELD_THRESHOLD_A = "mm_thr:thresholds:a";
    static inline const std::string FIELD_THRESHOLD_B = "mm_thr:thresholds:b";

    // The journal code of a flag change.
    static constexpr int ALARM_CODE = 13;

    explicit MM_Threshold(std::shared_ptr<Cloud> cloud);

    // Looks up the positions in USD of A and B and the necessary transaction of AB.
    void run();
    // The two estimates, then the flag.
    void routine();

    std::shared_ptr<CloudField<bool>> flag_field;
    std::shared_ptr<CloudField<USD>> threshold_a_field;
    std::shared_ptr<CloudField<USD>> threshold_b_field;
    std::shared_ptr<CloudField<USD>> estimate_a_field;
    std::shared_ptr<CloudField<USD>> estimate_b_field;

private:
    std::shared_ptr<CloudField<USD>> position_usd_a;
    std::shared_ptr<CloudField<USD>> position_usd_b;
    std::shared_ptr<CloudField<USD>> nt_ab;
};

}  // namespace brisq::algo::universal

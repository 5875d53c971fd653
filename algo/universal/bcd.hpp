#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::algo::universal {

// The BCD term and its AB and BA add-ons: each typed in from the dashboard or, while its switch is
// on, recomputed every cycle as the current taker-fee sum plus its premium. The trade mode reads
// the term by key; the barrier module adds the add-ons to the AB and BA barriers.
class BCD : public Module {
public:
    using NPTS = currency::Currency<currency::NPTS>;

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

    explicit BCD(std::shared_ptr<Cloud> cloud);

    // Looks up the taker-fee sum. All nine fields are re-sent on every dashboard connection and
    // set by the dashboard's commands (160-165, 168-170).
    void run();
    // The automatic values, in the order term, AB add-on, BA add-on.
    void routine();

    std::shared_ptr<CloudField<NPTS>> value_field;
    std::shared_ptr<CloudField<bool>> auto_field;
    std::shared_ptr<CloudField<NPTS>> ab_add_field;
    std::shared_ptr<CloudField<bool>> ab_add_auto_field;
    std::shared_ptr<CloudField<NPTS>> ba_add_field;
    std::shared_ptr<CloudField<bool>> ba_add_auto_field;
    std::shared_ptr<CloudField<NPTS>> prem_field;
    std::shared_ptr<CloudField<NPTS>> prem_ab_field;
    std::shared_ptr<CloudField<NPTS>> prem_ba_field;

private:
    std::shared_ptr<CloudField<NPTS>> taker_sum;
};

}  // namespace brisq::algo::universal

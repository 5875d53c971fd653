/*
 * Declares the nine persistent BCD fields and, each cycle, rewrites those whose automatic switch
 * is on as the taker-fee sum under the Fees key plus the matching premium. run must precede
 * routine, because routine dereferences the taker-sum field that run looks up. The term is written
 * whatever the sum is. The two add-ons are written only when the result is finite, so a non-finite
 * sum or premium leaves the last add-on in place.
 */
#include "algo/universal/bcd.hpp"

#include <cmath>

#include "algo/universal/fees.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

namespace {
// Shorthand for a persistent field that starts at initial, is broadcast as Broadcast and set from
// Set.
template <class Broadcast, class Set, class T>
FieldSpec<T> stored(T initial) {
    return {.initial = initial, .persistent = true, .broadcast = as<Broadcast>, .set = from<Set>};
}
}  // namespace

BCD::BCD(std::shared_ptr<Cloud> cloud_) : Module(std::move(cloud_)) {
    value_field = declare<NPTS>(FIELD_BCD, stored<m::ev_broadcast_bcd, m::ev_set_bcd>(NPTS(0.0)));
    auto_field = declare<bool>(FIELD_BCD_AUTO, stored<m::ev_broadcast_bcd_auto, m::ev_set_bcd_auto>(false));
    // The add-ons move the AB and BA barrier levels: a typed-in value must be a number.
    ab_add_field = declare<NPTS>(FIELD_BCD_AB_ADD, {.initial = 0.0,
                                                    .persistent = true,
                                                    .broadcast = as<m::ev_broadcast_bcd_ab_add>,
                                                    .set = from<m::ev_set_bcd_ab_add>});
    ab_add_auto_field =
        declare<bool>(FIELD_BCD_AB_ADD_AUTO, stored<m::ev_broadcast_bcd_ab_add_auto, m::ev_set_bcd_ab_add_auto>(false));
    ba_add_field = declare<NPTS>(FIELD_BCD_BA_ADD, {.initial = 0.0,
                                                    .persistent = true,
                                                    .broadcast = as<m::ev_broadcast_bcd_ba_add>,
                                                    .set = from<m::ev_set_bcd_ba_add>});
    ba_add_auto_field =
        declare<bool>(FIELD_BCD_BA_ADD_AUTO, stored<m::ev_broadcast_bcd_ba_add_auto, m::ev_set_bcd_ba_add_auto>(false));
    prem_field = declare<NPTS>(FIELD_BCD_PREM, stored<m::ev_broadcast_bcd_prem, m::ev_set_bcd_prem>(NPTS(0.0)));
    prem_ab_field =
        declare<NPTS>(FIELD_BCD_PREM_AB, stored<m::ev_broadcast_bcd_prem_ab, m::ev_set_bcd_prem_ab>(NPTS(0.0)));
    prem_ba_field =
        declare<NPTS>(FIELD_BCD_PREM_BA, stored<m::ev_broadcast_bcd_prem_ba, m::ev_set_bcd_prem_ba>(NPTS(0.0)));
    // The taker-fee sum is named here and looked up in run.
    needs({Fees::FIELD_TAKER_FEE_SUM});
}

void BCD::run() {
    console::log("Module started: BCD");
    taker_sum = cloud->get_field<NPTS>(Fees::FIELD_TAKER_FEE_SUM);
}

void BCD::routine() {
    NPTS const fees = taker_sum->get();
    // Example: a fee sum of 3 and a premium of 0.5 give a term of 3.5; the term is written without
    // the finiteness check the add-ons get.
    if (auto_field->get()) value_field->set(fees + prem_field->get());
    // The add-ons move the AB and BA barrier levels: an unknown fee sum or premium must not
    // reach them, so they keep their last value until the sum is a number again.
    auto add_on = [&](CloudField<NPTS>& target, CloudField<NPTS> const& premium) {
        NPTS const sum = fees + premium.get();
        if (std::isfinite(static_cast<double>(sum))) target.set(sum);
    };
    // fees is read once above, so the term and both add-ons use the same sum within a cycle.
    if (ab_add_auto_field->get()) add_on(*ab_add_field, *prem_ab_field);
    if (ba_add_auto_field->get()) add_on(*ba_add_field, *prem_ba_field);
}

}  // namespace brisq::algo::universal

/*
 * Keeps the normalised-point scale k (starting at 1000) and the maximum position (starting at 0
 * USD) as persistent fields. Each field is announced by its broadcast event and changed by its set
 * event. run() only logs the start.
 */
#include "algo/universal/k.hpp"

#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;

K::K(std::shared_ptr<Cloud> cloud_) : Module(std::move(cloud_)) {
    // Declared in the constructor, so other modules can find it by FIELD_K when their run() looks
    // it up.
    k_field = declare<int>(FIELD_K, {.initial = 1000,
                                     .persistent = true,
                                     .broadcast = as<messaging::ev_broadcast_K>,
                                     .set = from<messaging::ev_set_K>});
    max_position_field = declare<currency::Currency<currency::USD>>(
        FIELD_MAX_POSITION, {.initial = 0,
                             .persistent = true,
                             .broadcast = as<messaging::ev_broadcast_max_position>,
                             .set = from<messaging::ev_set_max_position>});
}

void K::run() { console::log("Module started: K"); }

}  // namespace brisq::algo::universal

/*
 * Each routine cycle sets the sampled price to the mean of the two adapters' book-top averages, or
 * to NaN when either top is not consistent. run only logs the start.
 */
#include "algo/universal/gen_sam_price.hpp"

#include <limits>

#include "algo/universal/book_top.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;

GenSamPrice::GenSamPrice(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b)
    : Module(std::move(cloud_)), client_a(a), client_b(b) {
    price_field = declare<double>(FIELD_GEN_SAM_PRICE, {.initial = std::numeric_limits<double>::quiet_NaN(),
                                                        .broadcast = as<messaging::ev_broadcast_gen_sam_price>});
}

void GenSamPrice::run() { console::log("Module started: Gen SAM Price"); }

void GenSamPrice::routine() {
    // For example, if A averages 100.0 and B averages 102.0, the price is 101.0. If B is not
    // consistent, the field gets NaN.
    auto const a = book_top(*client_a);
    auto const b = book_top(*client_b);
    // NaN over NaN is no change, so a missing book is announced once.
    price_field->set(a.consistent && b.consistent ? (a.average + b.average) / 2
                                                  : std::numeric_limits<double>::quiet_NaN());
}

}  // namespace brisq::algo::universal

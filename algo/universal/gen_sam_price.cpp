#include "algo/universal/gen_sam_price.hpp"

#include <limits>

#include "adapters/client.hpp"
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
    auto const book_a = client_a->orderbook.get();
    auto const book_b = client_b->orderbook.get();
    // NaN over NaN is no change, so a missing book is announced once.
    price_field->set(book_a.consistent() && book_b.consistent() ? (book_a.average() + book_b.average()) / 2
                                                                : std::numeric_limits<double>::quiet_NaN());
}

}  // namespace brisq::algo::universal

/*
 * Turns the taker and maker fee percentages of A and B into points. The four percentages are
 * persistent fields the dashboard can set. The six point fields are recomputed by routine() from
 * each order book's average price, the reference price given to run() and the K multiplier. run()
 * must precede routine(), because price and k are bound only there.
 */
#include "algo/universal/fees.hpp"

#include "adapters/client.hpp"
#include "algo/universal/k.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

// Only the four percentage fields persist and accept set events; the point and sum fields are
// derived again on every routine().
Fees::Fees(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b)
    : Module(std::move(cloud_)), client_a(a), client_b(b) {
    taker_a = declare<PERCENT>(FIELD_TAKER_FEE_A, {.initial = 0.0, .persistent = true,
                                                   .broadcast = as<m::ev_broadcast_taker_fee_a>,
                                                   .set = from<m::ev_set_taker_fee_a>});
    taker_a_npts = declare<NPTS>(FIELD_TAKER_FEE_A_NPTS, {.initial = 0.0, .broadcast = as<m::ev_broadcast_taker_fee_a_npts>});
    maker_a = declare<PERCENT>(FIELD_MAKER_FEE_A, {.initial = 0.0, .persistent = true,
                                                   .broadcast = as<m::ev_broadcast_maker_fee_a>,
                                                   .set = from<m::ev_set_maker_fee_a>});
    maker_a_npts = declare<NPTS>(FIELD_MAKER_FEE_A_NPTS, {.initial = 0.0, .broadcast = as<m::ev_broadcast_maker_fee_a_npts>});
    taker_b = declare<PERCENT>(FIELD_TAKER_FEE_B, {.initial = 0.0, .persistent = true,
                                                   .broadcast = as<m::ev_broadcast_taker_fee_b>,
                                                   .set = from<m::ev_set_taker_fee_b>});
    taker_b_npts = declare<NPTS>(FIELD_TAKER_FEE_B_NPTS, {.initial = 0.0, .broadcast = as<m::ev_broadcast_taker_fee_b_npts>});
    maker_b = declare<PERCENT>(FIELD_MAKER_FEE_B, {.initial = 0.0, .persistent = true,
                                                   .broadcast = as<m::ev_broadcast_maker_fee_b>,
                                                   .set = from<m::ev_set_maker_fee_b>});
    maker_b_npts = declare<NPTS>(FIELD_MAKER_FEE_B_NPTS, {.initial = 0.0, .broadcast = as<m::ev_broadcast_maker_fee_b_npts>});
    taker_sum = declare<NPTS>(FIELD_TAKER_FEE_SUM, {.initial = 0.0, .broadcast = as<m::ev_broadcast_taker_fee_sum>});
    maker_sum = declare<NPTS>(FIELD_MAKER_FEE_SUM, {.initial = 0.0, .broadcast = as<m::ev_broadcast_maker_fee_sum>});
    // K's field is listed as a requirement here and fetched by run().
    needs({K::FIELD_K});
}

void Fees::run(std::shared_ptr<CloudField<double>> gen_sam_price) {
    price = std::move(gen_sam_price);
    console::log("Module started: Fees");
    k = cloud->get_field<int>(K::FIELD_K);
}

void Fees::routine() {
    // Both books and the price are read once, so all six results come from one snapshot. On an
    // inconsistent book or a zero price the step returns and the previous points stay, which also
    // avoids dividing by zero.
    auto const book_a = client_a->orderbook.get();
    auto const book_b = client_b->orderbook.get();
    double const p = price->get();
    // A NaN price goes through: the points then show that the price is unknown.
    if (!book_a.consistent() || !book_b.consistent() || p == 0.0) return;
    double const multiplier = static_cast<double>(k->get());
    double const avg_a = book_a.average();
    double const avg_b = book_b.average();
    // points = k × (fee / 100) × avg / p. For example, fee 0.05, avg 30000, p 30000 and k 10000
    // give q = 1, then 0.0005, then 5 points.
    auto points = [&](double fee, double avg) {
        double q = avg / p;
        q = (fee / 100.0) * q;
        return NPTS(multiplier * q);
    };

    taker_a_npts->set(points(taker_a->get(), avg_a));
    taker_b_npts->set(points(taker_b->get(), avg_b));
    // Each sum adds the two point values as stored in their fields just above, so the A and B
    // sides must be set first.
    taker_sum->set(taker_a_npts->get() + taker_b_npts->get());
    maker_a_npts->set(points(maker_a->get(), avg_a));
    maker_b_npts->set(points(maker_b->get(), avg_b));
    maker_sum->set(maker_a_npts->get() + maker_b_npts->get());
}

}  // namespace brisq::algo::universal

/*
 * Works out, each cycle, what buying at X's best ask and selling at Y's best bid would gain, as a
 * price difference and as a difference relative to the ask scaled by k, and keeps the highest and
 * lowest of each. The constructor declares the six fields: the two current values are broadcast
 * only, and the four extremes are also persistent. run() has to come before routine(), which reads
 * k_field. A reset naming this pair sets the extremes to NaN, so the next valid delta sets them
 * again.
 */
#include "algo/universal/deltas.hpp"

#include <limits>
#include <utility>

#include "algo/universal/book_top.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

namespace {


// Announces the field's value with the pair name as symbol.
template <class Ev, class T>
std::function<void(CloudField<T>*)> announce(std::string const& pair) {
    return [pair](CloudField<T>* f) { messaging::evloop::notify(Ev(pair, f->get()).raw_event()); };
}

// Stores the delta, then, when the stored value is a finite number, widens the extremes to it.
template <class T>
void record(CloudField<T>& current, CloudField<T>& max, CloudField<T>& min, double delta) {
    current.set(delta);
    // Reads back what the field holds after set(), so each extreme takes exactly the stored value
    // and not the raw delta.
    auto const stored = current.get();
    if (!stored.isValidNumber()) return;
    auto const highest = max.get();
    // A comparison with NaN is always false, so without the isNaN test an extreme cleared by a
    // reset would never take a value again.
    if (stored > highest || highest.isNaN()) max.set(stored);
    auto const lowest = min.get();
    if (stored < lowest || lowest.isNaN()) min.set(stored);
}

}  // namespace

Deltas::Deltas(std::shared_ptr<Cloud> cloud_, std::string pair_, adapters::Client* x, adapters::Client* y)
    : Module(std::move(cloud_)), pair(std::move(pair_)), client_x(x), client_y(y) {
    using namespace messaging;
    npts_field = declare<NPTS>(FIELD_DELTA_NPTS + pair, {.broadcast = announce<ev_broadcast_delta_npts, NPTS>(pair)});
    npts_max_field = declare<NPTS>(FIELD_DELTA_NPTS_MAX + pair,
                                   {.persistent = true, .broadcast = announce<ev_broadcast_delta_npts_max, NPTS>(pair)});
    npts_min_field = declare<NPTS>(FIELD_DELTA_NPTS_MIN + pair,
                                   {.persistent = true, .broadcast = announce<ev_broadcast_delta_npts_min, NPTS>(pair)});
    pts_field = declare<PTS>(FIELD_DELTA_PTS + pair, {.broadcast = announce<ev_broadcast_delta_pts, PTS>(pair)});
    pts_max_field = declare<PTS>(FIELD_DELTA_PTS_MAX + pair,
                                 {.persistent = true, .broadcast = announce<ev_broadcast_delta_pts_max, PTS>(pair)});
    pts_min_field = declare<PTS>(FIELD_DELTA_PTS_MIN + pair,
                                 {.persistent = true, .broadcast = announce<ev_broadcast_delta_pts_min, PTS>(pair)});
}

void Deltas::run(std::shared_ptr<CloudField<int>> k) {
    console::log("Module started: Delta " + pair);
    k_field = std::move(k);
    // Every instance hears every reset; only the one it names acts.
    on(messaging::ev_reset_delta_stats::MT, [this](messaging::record_ptr const& record) {
        if (messaging::ev_reset_delta_stats(record).symbol != pair) return;
        npts_max_field->set(NaN);
        npts_min_field->set(NaN);
        pts_max_field->set(NaN);
        pts_min_field->set(NaN);
    });
}

void Deltas::routine() {
    auto const x = book_top(*client_x);
    auto const y = book_top(*client_y);
    // A book without a consistent top leaves every field, and measured_, as they were.
    if (!x.consistent || !y.consistent) return;
    double const ask_x = x.best_ask;
    double const bid_y = y.best_bid;
    record(*npts_field, *npts_max_field, *npts_min_field,
           (bid_y - ask_x) / ask_x * static_cast<double>(k_field->get()));
    record(*pts_field, *pts_max_field, *pts_min_field, bid_y - ask_x);
    // Set only after both deltas have been recorded.
    measured_ = true;
}

}  // namespace brisq::algo::universal

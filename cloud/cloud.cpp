/*
 * Forwards barrier calls to the table, choosing rows from the current value of the B USD position
 * field. Holds the latest trade signal under signal_mtx and publishes it on the bus only when it
 * differs from the one it replaces.
 */
#include "cloud/cloud.hpp"

#include <nlohmann/json.hpp>

#include "core/currency.hpp"
#include "core/trade_vertical_signal.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"

namespace brisq::algo::universal {

// The pipe is registered with the bus at construction, so modules can subscribe while the
// algorithm builds.
Cloud::Cloud() : pipe(messaging::evloop::register_pipe()) {}

Cloud::~Cloud() = default;

bool Cloud::has_field(std::string const& name) const {
    std::lock_guard lock(fields_mtx);
    return fields.count(name) != 0;
}

void Cloud::set_barriers(nlohmann::json table) { barriers.set(std::move(table)); }

std::string Cloud::dump_barriers() const { return barriers.dump(); }

std::shared_ptr<BarrierTable::lists const> Cloud::barrier_lists() const { return barriers.snapshot(); }

double Cloud::position_b_usd() const {
    // get_field throws while the field is missing or registered with another type; the money value
    // is read as a plain double.
    return static_cast<double>(get_field<currency::Currency<currency::USD>>(POSITION_B_USD)->get());
}

std::shared_ptr<Barrier> Cloud::current_barrier() const { return barriers.current(position_b_usd()); }

std::shared_ptr<Barrier> Cloud::next_barrier() const { return barriers.next(position_b_usd()); }

std::shared_ptr<Barrier> Cloud::prev_barrier() const { return barriers.prev(position_b_usd()); }

std::shared_ptr<TradeVerticalSignal> Cloud::trade_signal() const {
    std::lock_guard lock(signal_mtx);
    return current_signal;
}

namespace {

bool signal_changed(TradeVerticalSignal const* before, TradeVerticalSignal const& now) {
    // With no stored signal, the first one is always published.
    if (!before) return true;
    // Doubles compared as they are: a NaN on either side is a change.
    bool const same_amount = before->amount == now.amount;
    return before->direction != now.direction || !same_amount || before->reason != now.reason ||
           before->target_barrier != now.target_barrier;
}

}  // namespace

void Cloud::set_trade_signal(std::shared_ptr<TradeVerticalSignal> signal) {
    // A null signal keeps the stored one and publishes nothing.
    if (!signal) return;
    bool changed = false;
    {
        std::lock_guard lock(signal_mtx);
        changed = signal_changed(current_signal.get(), *signal);
        // Stored even when unchanged, so trade_signal() returns the latest object.
        current_signal = signal;
    }
    // Published after the lock is released, so publishing never runs with signal_mtx held.
    if (changed) messaging::evloop::notify(messaging::ev_broadcast_trade_signal(signal).raw_event());
}

}  // namespace brisq::algo::universal

/*
 * Drives the hedge automaton. routine compares adapter A's position with the block-rounded WETH
 * amount of client B's liquidity position, waits out the configured delay, then place() sends one
 * post-only order on client A. Order updates arrive through the hooks set in run and move the
 * atomic state on from AWAITING_PLACEMENT. routine turns DONE or FAILED into AWAITING_RESULT, then
 * returns to MONITORING once the position field updates or result_wait runs out. run must come
 * before routine, because routine reads position_a, which run looks up.
 */
#include "algo/universal/ruverudu_hedger.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "adapters/client.hpp"
#include "algo/universal/ruverudu_account.hpp"
#include "algo/universal/ruverudu_balance.hpp"
#include "algo/universal/ruverudu_eth_rate.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
using namespace std::chrono_literals;
using commons::TIMER_VALUE_DISARMED;
using commons::TIMER_VALUE_EXECUTING;
using commons::TIMER_VALUE_READY;

namespace {


// Journal notices carry the null uid and no extra text.
void note(std::string const& text) { journal::message(text, 0, uid(std::uint64_t{0}), ""); }

std::string E(std::string const& name, std::string const& value) { return journal::decorate_entity(name, value); }

// The part the succeeded and failed notices share; " moving " and " from " stand side by side.
std::string moved(InternalOrderID const& id, RuveruduHedger::ASSET const& old_price,
                  RuveruduHedger::ASSET const& new_price) {
    return "Order " + E("Int. ID", id) + " moving " + " from " + E("Old Price", old_price.as_string(true)) + " to " +
           E("New Price", new_price.as_string(true)) + " is ";
}

}  // namespace

// deadline and result_time start at construction time, and each is overwritten before routine
// reads it. needs() names adapter A's position field, which run looks up later, so client_a is
// dereferenced here already.
RuveruduHedger::RuveruduHedger(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b)
    : Module(std::move(cloud_)), client_a(a), client_b(b), deadline(clock::now()), result_time(clock::now()) {
    eth_rate = cloud->get_field<double>(RuveruduETHRate::FIELD_ETH_RATE);
    needs({RuveruduAccount::FIELD_POSITION + LetterHelper::code_to_str(client_a->letter.load())});

    // The three settings are persistent and can be set from dashboard events; timer and status are
    // only broadcast.
    switch_on = declare<bool>(FIELD_SWITCH_ON, {.initial = false,
                                                .persistent = true,
                                                .broadcast = as<messaging::ev_broadcast_hh_hedger_switch_on>,
                                                .set = from<messaging::ev_set_hh_hedger_switch_on>});
    block_size = declare<CONT>(FIELD_BLOCK_SIZE, {.initial = 0.0,
                                                  .persistent = true,
                                                  .broadcast = as<messaging::ev_broadcast_hh_hedger_block_size>,
                                                  .set = from<messaging::ev_set_hh_hedger_block_size>});
    delay = declare<std::chrono::seconds>(FIELD_DELAY, {.initial = 0s,
                                                        .persistent = true,
                                                        .broadcast = as<messaging::ev_broadcast_hh_hedger_delay>,
                                                        .set = from<messaging::ev_set_hh_hedger_delay>});
    timer = declare<std::chrono::seconds>(
        FIELD_TIMER, {.initial = TIMER_VALUE_DISARMED, .broadcast = as<messaging::ev_broadcast_hh_hedger_timer>});
    status = declare<std::string>(FIELD_STATUS,
                                  {.initial = "IDLE", .broadcast = as<messaging::ev_broadcast_hh_hedger_status>});
}

void RuveruduHedger::run(std::shared_ptr<RuveruduBalance> balance_) {
    console::log("Module started: Ruverudu Hedger");
    balance = std::move(balance_);
    position_a = cloud->get_field<CONT>(RuveruduAccount::FIELD_POSITION + LetterHelper::code_to_str(client_a->letter.load()));
    // Each hook's handle goes to keep; the callbacks only forward to the member handlers below.
    keep(client_a->hook_order_update_callback(
        while_alive([this](adapters::Client* c, std::shared_ptr<Order> const& o) { on_order_update(c, o); })));
    keep(client_a->hook_on_order_moving_initiated(while_alive(
        [this](adapters::Client* c, InternalOrderID const& id, ASSET const& from, ASSET const& to, MovingMethod const&) {
            on_order_moving_initiated(c, id, from, to);
        })));
    keep(client_a->hook_on_order_moving_succeed(while_alive(
        [this](adapters::Client* c, InternalOrderID const& id, ASSET const& from, ASSET const& to) {
            on_order_moving_succeed(c, id, from, to);
        })));
    keep(client_a->hook_on_order_moving_failed(while_alive([this](adapters::Client* c, InternalOrderID const& id,
                                                                  ASSET const& from, ASSET const& to,
                                                                  std::string const& reason) {
        on_order_moving_failed(c, id, from, to, reason);
    })));
}

RuveruduHedger::ASSET RuveruduHedger::delta(double position, double amount0, double block) {
    // Either input unknown gives a NaN delta, which routine reports as "Delta is NaN".
    if (!std::isfinite(position) || !std::isfinite(amount0)) return ASSET(NaN);
    double const exposure = std::fabs(amount0);
    // A whole number of blocks still gets one block more; a block of 0 gives NaN.
    double const target = exposure > 0 ? std::floor(exposure / block) * block + block : 0.0;
    // Example: amount0 2.35 with block 1 gives target 3. A position of -1 then gives delta -2
    // (sell 2), and a position of -3 gives 0.
    return ASSET(-target - position);
}

RuveruduHedger::CONT RuveruduHedger::quantity(ASSET const& delta) {
    // Taken at 8 decimals first, so a delta of 0.29 is not 0.28999999... and one step short.
    double const units = std::round(std::fabs(delta.value()) * 1e8);
    // Example: delta -0.296 gives 29600000 units and 29 steps, so 0.29 contracts. The sign is
    // dropped, and place takes the side from the delta.
    double const steps = std::floor(units / (QUANTITY_STEP * 1e8));
    return CONT(steps / (1.0 / QUANTITY_STEP));
}

InternalOrderID RuveruduHedger::get_order_id() const {
    // The lock is needed because on_order_update reads the id on client A's thread while place
    // sets it on the main thread.
    std::lock_guard lock(order_id_mutex);
    return order_id;
}

void RuveruduHedger::set_order_id(InternalOrderID id) {
    std::lock_guard lock(order_id_mutex);
    order_id = std::move(id);
}

void RuveruduHedger::routine() {
    // Order moving on client A is turned on again every cycle.
    client_a->set_moving_enabled(true);
    ASSET const d = delta(position_a->get().value(), client_b->position_amount0.get().value(), block_size->get().value());
    auto const now = clock::now();
    bool const on = switch_on->get();

    // Switching off takes any state to OFF, even while an order is outstanding.
    if (state.load() != OFF && !on) {
        state.store(OFF);
        timer->set(TIMER_VALUE_DISARMED);
    }
    // The blocks test the state as it stands at that moment. Switching on therefore passes
    // straight into the MONITORING checks in the same call.
    if (state.load() == OFF) {
        status->set("Switched off");
        if (on) state.store(MONITORING);
    }
    // The checks run in a fixed priority. Only a valid nonzero delta, with both adapters operative
    // and a finite ETH rate, starts the delay.
    if (state.load() == MONITORING) {
        timer->set(TIMER_VALUE_DISARMED);
        if (!client_a->is_operative()) {
            status->set("Adapter A is INOP");
        } else if (!client_b->is_operative()) {
            status->set("Adapter B is INOP");
        } else if (!d.isValidNumber()) {
            status->set("Delta is NaN");
        } else if (!std::isfinite(eth_rate->get())) {
            // An order needs a price: wait for the rate instead of running delays for nothing.
            status->set("ETH rate is NaN");
        } else {
            status->set("Monitoring");
            if (d.isNotZero()) {
                deadline = now + delay->get();
                state.store(DELAYING);
            }
        }
    }
    if (state.load() == DELAYING) {
        status->set("Delaying");
        // Example: a delay of 30 s first shows 30 and falls back to MONITORING if the delta
        // reaches zero meanwhile. A delay of 0 s leaves nothing remaining, so placing happens in
        // the same call.
        auto const remaining = std::chrono::duration_cast<std::chrono::seconds>(deadline - now);
        if (remaining > 0s) {
            timer->set(remaining);
            if (d.isZero()) state.store(MONITORING);
        } else {
            timer->set(TIMER_VALUE_READY);
            state.store(PLACING);
        }
    }
    if (state.load() == PLACING) {
        // place leaves the state at AWAITING_PLACEMENT or back at MONITORING. An exception from
        // the client resets the state to MONITORING and propagates out of routine.
        timer->set(TIMER_VALUE_EXECUTING);
        place(d);
    }
    if (state.load() == AWAITING_PLACEMENT) status->set("Awaiting order placement");
    if (state.load() == AWAITING_EXECUTION) status->set("Awaiting order execution");
    if (state.load() == FAILED) {
        status->set("Hedging is failed");
        note("Hedging is failed");
        result_time = now;
        state.store(AWAITING_RESULT);
    }
    if (state.load() == DONE) {
        status->set("Hedging is done");
        note("Hedging is done");
        result_time = now;
        state.store(AWAITING_RESULT);
    }
    if (state.load() == AWAITING_RESULT) {
        status->set("Awaiting result");
        // Example: with result_wait 10 s, 4 s after the outcome the timer shows 6 s. A position
        // update later than result_time ends the wait early.
        auto const remaining = result_wait - std::chrono::duration_cast<std::chrono::seconds>(now - result_time);
        if (position_a->update_tp() > result_time || remaining <= 0s) {
            timer->set(TIMER_VALUE_DISARMED);
            state.store(MONITORING);
        } else {
            timer->set(remaining);
        }
    }
}

void RuveruduHedger::place(ASSET const& d) {
    CONT const size = quantity(d);
    OrderSide side = OrderSide::UNDEFINED;
    double price = 0.0;
    // A delta that is neither positive nor negative leaves price 0 and a zero or NaN size, which
    // the check below sends back to MONITORING.
    if (d > 0) {
        status->set("Decreasing hedge");
        side = OrderSide::BUY;
        // Buys sit PRICE_OFFSET below the ETH rate and sells PRICE_OFFSET above it.
        price = eth_rate->get() - PRICE_OFFSET;
    } else if (d < 0) {
        status->set("Increasing hedge");
        side = OrderSide::SELL;
        price = eth_rate->get() + PRICE_OFFSET;
    }
    // A delta under one step rounds to size 0, so nothing is placed. With the delta still nonzero,
    // the next MONITORING pass starts a delay again.
    if (!(size > 0) || !std::isfinite(price)) {
        state.store(MONITORING);
        return;
    }
    // Each order gets a fresh id, and updates for any other id are ignored.
    InternalOrderID id(uid().as_string());
    set_order_id(id);
    // The state moves before the order exists: its first update may come at once.
    state.store(AWAITING_PLACEMENT);
    try {
        client_a->place_post_only_order(id, side, size, ASSET(price), false);
    } catch (...) {
        state.store(MONITORING);
        throw;
    }
}

void RuveruduHedger::on_order_update(adapters::Client*, std::shared_ptr<Order> const& order) {
    // Null orders, updates before any order was placed, and orders with another id all return
    // here.
    if (!order) return;
    auto const ours = get_order_id();
    if (ours.empty() || order->id != ours) return;
    if (order->is_done()) {
        // A rejection counts as failure only while the state is still AWAITING_PLACEMENT; in any
        // other state it is dropped.
        if (order->is_rejected()) {
            int placing = AWAITING_PLACEMENT;
            state.compare_exchange_strong(placing, FAILED);
        } else if (order->is_partially_filled()) {
            state.store(DONE);
        } else if (order->is_cancelled()) {
            state.store(FAILED);
        }
    } else if (order->is_accepted()) {
        // Acceptance only advances from AWAITING_PLACEMENT, so a late acceptance cannot undo DONE
        // or FAILED.
        int placing = AWAITING_PLACEMENT;
        state.compare_exchange_strong(placing, AWAITING_EXECUTION);
    }
}

void RuveruduHedger::on_order_moving_initiated(adapters::Client*, InternalOrderID const& id, ASSET const& old_price,
                                               ASSET const& new_price) {
    // Moving notices only go to the journal; they never touch the state.
    note("Moving order " + E("Int. ID", id) + " from " + E("Old Price", old_price.as_string(true)) + " to " +
         E("New Price", new_price.as_string(true)));
}

void RuveruduHedger::on_order_moving_succeed(adapters::Client*, InternalOrderID const& id, ASSET const& old_price,
                                             ASSET const& new_price) {
    note(moved(id, old_price, new_price) + journal::decorate_positive("SUCCEED"));
}

void RuveruduHedger::on_order_moving_failed(adapters::Client*, InternalOrderID const& id, ASSET const& old_price,
                                            ASSET const& new_price, std::string const& reason) {
    note(moved(id, old_price, new_price) + journal::decorate_negative("FAILED") + " with " + E("Reason", reason));
}

}  // namespace brisq::algo::universal

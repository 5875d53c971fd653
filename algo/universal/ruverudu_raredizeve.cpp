/*
 * Runs rounds of liquidity provision on client B's DEX. With the switch on and no position, it
 * records the balance as the round's baseline, swaps the wallet's USDC and WETH toward equal USD
 * value, and mints a WETH/USDC position with the bandwidth setting. It then watches the position;
 * when one token amount falls to zero, it waits that side's exit delay, removes the position and
 * adds the round to a persistent JSON history. routine drives an atomic state, and client B's
 * swap, mint and remove callbacks move it on from the wait states. The dashboard's manual actions
 * make the same client calls without touching the state.
 */
#include "algo/universal/ruverudu_raredizeve.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "adapters/client.hpp"
#include "algo/universal/ruverudu_balance.hpp"
#include "algo/universal/ruverudu_eth_rate.hpp"
#include "algo/universal/ruverudu_position_dex.hpp"
#include "blockchain/token.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
using namespace std::chrono_literals;
using blockchain::Tokens;
using json = nlohmann::json;

namespace {

constexpr std::chrono::seconds DISARMED{-1};   // TIMER_VALUE_DISARMED
constexpr std::chrono::seconds EXECUTING{-2};  // TIMER_VALUE_EXECUTING

template <class U>
std::string E(std::string const& name, currency::Currency<U> const& amount) {
    return journal::decorate_entity(name, amount.as_string(true));
}
std::string E(std::string const& name, int value) { return journal::decorate_entity(name, std::to_string(value)); }

// Notes go to the journal under the given run id: the null uid by default, or the id from
// position_run_id for notes about a position.
void round_note(std::string const& text, uid const& run = uid(std::uint64_t{0})) { journal::message(text, 0, run, ""); }

// History records store their times as milliseconds since the epoch.
std::int64_t epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Whether the field was last set more than the settle time after `since`.
template <class T>
bool settled(CloudField<T> const& field, std::chrono::system_clock::time_point since) {
    // This is the fallback when a swap, mint or removal shows no visible effect. A field not set
    // again after `since` never counts as settled, because its update time stays earlier.
    return field.update_tp() - since > RuveruduRaredizeve::SETTLE_TIME;
}

}  // namespace

json RuveruduRaredizeve::RoundRecord::dump() const {
    // Each record is a six-element array: id, start ms, end ms, start total, end balance,
    // collected fees. parse reads the same order.
    return json::array({position_id, epoch_ms(start), epoch_ms(end), total.value(), balance.value(),
                        collected_fees.value()});
}

RuveruduRaredizeve::RoundRecord RuveruduRaredizeve::RoundRecord::parse(json const& element) {
    json const e = element;
    // Anything but an array or null is refused the way the JSON library refuses it.
    if (!e.is_null() && !e.is_array()) (void)e.at(0);
    // Missing elements and a null record read as null, so short arrays yield the defaults below.
    auto item = [&e](std::size_t i) { return e.is_null() || i >= e.size() ? json() : e.at(i); };
    auto time = [&item](std::size_t i) {
        json const v = item(i);
        // A time that is not an integer, null included, falls back to the current time.
        if (!v.is_number_integer()) return clock::now();
        return time_point(std::chrono::duration_cast<time_point::duration>(
            std::chrono::milliseconds(static_cast<std::int64_t>(v.get<std::uint64_t>()))));
    };
    auto amount = [&item](std::size_t i) {
        json const v = item(i);
        // Only floats are kept; an amount stored as an integer, as well as null or a missing
        // value, reads as NaN.
        return USD(v.is_number_float() ? v.get<double>() : NaN);
    };
    RoundRecord r;
    json const id = item(0);
    // A missing or non-integer id becomes 0.
    r.position_id = id.is_number_integer() ? id.get<int>() : 0;
    r.start = time(1);
    r.end = time(2);
    r.total = amount(3);
    r.balance = amount(4);
    r.collected_fees = amount(5);
    return r;
}

RuveruduRaredizeve::RuveruduRaredizeve(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b)
    : Module(std::move(cloud_)), client_a(a), client_b(b), tp(clock::now().time_since_epoch().count()) {
    // These fields belong to the position, ETH-rate and balance modules, so those modules are
    // constructed first.
    position_id = cloud->get_field<int>(RuveruduPositionDEX::FIELD_POSITION_ID);
    position_0 = cloud->get_field<ASSET>(RuveruduPositionDEX::FIELD_POSITION_0);
    position_1 = cloud->get_field<ASSET>(RuveruduPositionDEX::FIELD_POSITION_1);
    fee_usd = cloud->get_field<USD>(RuveruduPositionDEX::FIELD_FEE_USD);
    eth_rate = cloud->get_field<double>(RuveruduETHRate::FIELD_ETH_RATE);
    stable_coin_rate = cloud->get_field<double>(RuveruduETHRate::FIELD_STABLE_COIN_RATE);
    wallet_usdc_usd = cloud->get_field<USD>(RuveruduBalance::FIELD_WALLET_USDC_USD);
    wallet_usdc_ast = cloud->get_field<ASSET>(RuveruduBalance::FIELD_WALLET_USDC_AST);
    wallet_weth_usd = cloud->get_field<USD>(RuveruduBalance::FIELD_WALLET_WETH_USD);
    wallet_weth_ast = cloud->get_field<ASSET>(RuveruduBalance::FIELD_WALLET_WETH_AST);
    balance = cloud->get_field<USD>(RuveruduBalance::FIELD_BALANCE);

    switch_on = declare<bool>(FIELD_SWITCH_ON, {.initial = false,
                                                .persistent = true,
                                                .broadcast = as<messaging::ev_broadcast_hh_raredizeve_switch_on>,
                                                .set = from<messaging::ev_set_hh_raredizeve_switch_on>});
    switch_off_asap = declare<bool>(
        FIELD_SWITCH_OFF_ASAP,
        {.initial = false,
         .persistent = true,
         .broadcast = as<messaging::ev_broadcast_hh_raredizeve_switch_off_asap>,
         .set = {messaging::ev_set_hh_raredizeve_switch_off_asap::MT,
                 [this](CloudField<bool>& field, messaging::record_ptr const& record) {
                     field.set(messaging::ev_set_hh_raredizeve_switch_off_asap(record).value);
                     // Only a running automaton can be asked to stop after its round.
                     if (!switch_on->get()) field.set(false);
                 }}});
    status = declare<std::string>(FIELD_STATUS,
                                  {.initial = "", .broadcast = as<messaging::ev_broadcast_hh_raredizeve_status>});
    timer = declare<std::chrono::seconds>(
        FIELD_TIMER, {.initial = DISARMED, .broadcast = as<messaging::ev_broadcast_hh_raredizeve_timer>});

    // The delays and offsets of both sides share one command each, told apart by the symbol.
    auto delay_of = [](std::string side) {
        return keyed<std::chrono::seconds, messaging::ev_set_hh_raredizeve_delay>(std::move(side));
    };
    auto offset_of = [](std::string side) { return keyed<int, messaging::ev_set_hh_raredizeve_offset>(std::move(side)); };
    stable_exit_delay = declare<std::chrono::seconds>(
        FIELD_STABLE_EXIT_DELAY, {.initial = 0s,
                                  .persistent = true,
                                  .broadcast = with_symbol<messaging::ev_broadcast_hh_raredizeve_delay>("S"),
                                  .set = delay_of("S")});
    stable_exit_offset =
        declare<int>(FIELD_STABLE_EXIT_OFFSET, {.initial = 0,
                                                .persistent = true,
                                                .broadcast = with_symbol<messaging::ev_broadcast_hh_raredizeve_offset>("S"),
                                                .set = offset_of("S")});
    volatile_exit_delay = declare<std::chrono::seconds>(
        FIELD_VOLATILE_EXIT_DELAY, {.initial = 0s,
                                    .persistent = true,
                                    .broadcast = with_symbol<messaging::ev_broadcast_hh_raredizeve_delay>("V"),
                                    .set = delay_of("V")});
    volatile_exit_offset = declare<int>(
        FIELD_VOLATILE_EXIT_OFFSET, {.initial = 0,
                                     .persistent = true,
                                     .broadcast = with_symbol<messaging::ev_broadcast_hh_raredizeve_offset>("V"),
                                     .set = offset_of("V")});
    bandwidth = declare<int>(FIELD_BANDWIDTH, {.initial = 0,
                                               .persistent = true,
                                               .broadcast = as<messaging::ev_broadcast_hh_raredizeve_bandwidth>,
                                               .set = from<messaging::ev_set_hh_raredizeve_bandwidth>});
    // The round's start time and total persist, so a restart keeps the current round's baseline;
    // the profit and duration fields do not persist.
    round_start_tp = declare<time_point>(FIELD_ROUND_START_TIMEPOINT, {.initial = clock::now(), .persistent = true});
    round_start_total = declare<USD>(FIELD_ROUND_START_TOTAL, {.initial = NaN, .persistent = true});
    round_duration = declare<std::chrono::seconds>(
        FIELD_ROUND_DURATION, {.initial = 0s, .broadcast = as<messaging::ev_broadcast_hh_raredizeve_round_duration>});
    round_profit_usd = declare<USD>(FIELD_ROUND_PROFIT_USD,
                                    {.initial = NaN, .broadcast = as<messaging::ev_broadcast_hh_raredizeve_round_profit_usd>});
    round_profit_percent = declare<PERCENT>(
        FIELD_ROUND_PROFIT_PERCENT,
        {.initial = NaN, .broadcast = as<messaging::ev_broadcast_hh_raredizeve_round_profit_percent>});
    round_history = declare<std::string>(FIELD_ROUND_HISTORY,
                                         {.initial = "[]",
                                          .persistent = true,
                                          .broadcast = as<messaging::ev_broadcast_hh_raredizeve_round_history>});
    // The fees and the id are captured at removal and read back when round() records the round.
    round_collected_fees = declare<USD>(FIELD_ROUND_COLLECTED_FEES, {.initial = NaN});
    round_position_id = declare<int>(FIELD_ROUND_POSITION_ID, {.initial = 0});
}

void RuveruduRaredizeve::run() {
    console::log("Module started: Ruverudu Raredizeve");
    {
        // The stored history is parsed once, at start. A text that is not JSON makes json::parse
        // throw out of run, as does an element that is neither an array nor null.
        auto const stored = json::parse(round_history->get());
        std::lock_guard lock(history_mutex);
        for (auto const& element : stored) history.push_back(RoundRecord::parse(element));
    }
    // The manual commands call the client directly and leave the state alone.
    on(messaging::ev_hh_raredizeve_swap_equalize::MT, [this](messaging::record_ptr const&) { swap_equalize(); });
    on(messaging::ev_hh_raredizeve_swap_stabilize::MT, [this](messaging::record_ptr const&) { swap_stabilize(); });
    on(messaging::ev_hh_raredizeve_mint_position::MT, [this](messaging::record_ptr const&) { mint_position(); });
    on(messaging::ev_hh_raredizeve_remove_position::MT, [this](messaging::record_ptr const&) { remove_position(); });
}

std::list<RuveruduRaredizeve::RoundRecord> RuveruduRaredizeve::get_history() const {
    std::lock_guard lock(history_mutex);
    // A copy is returned, so callers need no lock.
    return history;
}

void RuveruduRaredizeve::round() {
    // The record pairs the start total with the balance now; the fees and id come from what
    // removal_step captured.
    RoundRecord record;
    record.position_id = round_position_id->get();
    record.start = round_start_tp->get();
    record.end = clock::now();
    record.total = round_start_total->get();
    record.balance = balance->get();
    record.collected_fees = round_collected_fees->get();
    std::string text;
    {
        std::lock_guard lock(history_mutex);
        // Newest first. The whole list is serialized again under the lock.
        history.push_front(record);
        json out = json::array();
        for (auto const& r : history) out.push_back(r.dump());
        text = out.dump();
    }
    // Set outside the lock: the field's hooks publish. Only the automaton calls round(), so
    // texts cannot be stored out of order.
    round_history->set(text);
}

// --- the round automaton ---

void RuveruduRaredizeve::complete(int from, int to) {
    // The callback first claims the wait state, then stamps the time, then moves on. If the state
    // is no longer `from` when the callback arrives, it does nothing.
    int expected = from;
    if (!state.compare_exchange_strong(expected, CLAIMED, std::memory_order_acq_rel)) return;
    set_tp(clock::now());
    expected = CLAIMED;
    // A switch-off in between has taken the state to 0, which stays.
    state.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
}

void RuveruduRaredizeve::update_round_statistics(time_point now) {
    // Example: a start total of 10000 and a balance of 10150 give 150 USD and 1.5 %. With no start
    // total (NaN), both are NaN and the duration shows 0.
    double const total = round_start_total->get().value();
    double const profit = balance->get().value() - total;
    round_profit_usd->set(profit);
    round_profit_percent->set(profit / total * 100.0);
    round_duration->set(round_profit_usd->get().isValidNumber()
                            ? std::chrono::duration_cast<std::chrono::seconds>(now - round_start_tp->get())
                            : 0s);
}

void RuveruduRaredizeve::routine() {
    auto const now = clock::now();
    // Statistics update before the NaN check below, so they keep running while the position is
    // unknown.
    update_round_statistics(now);

    ASSET const amount0 = position_0->get();
    ASSET const amount1 = position_1->get();
    // Until the position module reports both amounts, the automaton does not step, and that
    // includes switching off.
    if (!amount0.isValidNumber() || !amount1.isValidNumber()) return;

    // A switch-off can land while a swap or removal is pending; complete then leaves OFF in place.
    if (get_state() != OFF && !switch_on->get()) {
        set_state(OFF);
        timer->set(DISARMED);
    }

    // Each block runs when the state has its value at that moment, so one call may pass
    // several states; a state whose block comes earlier waits for the next call.
    if (get_state() == OFF) {
        status->set("Switched off");
        timer->set(DISARMED);
        if (switch_on->get()) set_state(IDLE);
    }
    if (get_state() == IDLE) {
        status->set("IDLE");
        timer->set(DISARMED);
        // Switching off ASAP only acts here, between rounds. It clears both switches, and the
        // switch-off check at the top of routine takes the state to OFF on the next call.
        if (switch_off_asap->get()) {
            round_note("Switching off ASAP");
            switch_on->set(false);
            switch_off_asap->set(false);
        } else if (amount0.isNotZero() || amount1.isNotZero()) {
            int const id = position_id->get();
            console::log("Monitoring position " + std::to_string(id));
            round_note("Monitoring " + E("Position", id), position_run_id());
            set_state(MONITORING);
        } else {
            // With no position, a new round starts, using the current balance as its baseline.
            round_start_total->set(balance->get());
            round_start_tp->set(now);
            set_state(EQUALIZING);
        }
    }
    if (get_state() == EQUALIZING) {
        status->set("Equalizing assets");
        equalizing_step();
    }
    if (get_state() == SWAP_SETTLING) {
        auto const since = get_tp();
        // A swap counts as seen once both wallet fields were refreshed after the swap callback and
        // both values differ from those taken before it. Failing that, both fields settling is
        // enough. Either way, equalization is checked again.
        bool const refreshed = wallet_usdc_ast->update_tp() > since && wallet_weth_ast->update_tp() > since;
        if ((refreshed && wallet_usdc_ast->get() != usdc_before && wallet_weth_ast->get() != weth_before) ||
            (settled(*wallet_usdc_ast, since) && settled(*wallet_weth_ast, since)))
            set_state(EQUALIZING);
    }
    if (get_state() == MINTING) {
        status->set("Minting position");
        mint_step();
    }
    if (get_state() == MINT_SETTLING) {
        auto const since = get_tp();
        // Any nonzero amount shows the minted position, and IDLE then starts monitoring it.
        if (amount0.isNotZero() || amount1.isNotZero() || (settled(*position_0, since) && settled(*position_1, since)))
            set_state(IDLE);
    }
    if (get_state() == MONITORING) {
        status->set("Monitoring position");
        timer->set(DISARMED);
        // All in token 1 is the stable side and all in token 0 the volatile side; each has its own
        // exit delay. Both amounts at zero mean the position is gone.
        if (amount0.isZero() && amount1.isNotZero())
            enter_offside(STABLE_OFFSIDE, stable_exit_delay->get(), "stable coin side", now);
        else if (amount1.isZero() && amount0.isNotZero())
            enter_offside(VOLATILE_OFFSIDE, volatile_exit_delay->get(), "volatile coin side", now);
        else if (amount0.isZero() && amount1.isZero())
            set_state(IDLE);
    }
    if (get_state() == STABLE_OFFSIDE) {
        status->set("Stable offside");
        // count_down watches the amount that fell to zero; its return ends the offside.
        count_down(amount0, "stable coin side", now);
    }
    if (get_state() == VOLATILE_OFFSIDE) {
        status->set("Volatile offside");
        count_down(amount1, "volatile coin side", now);
    }
    if (get_state() == REMOVING) {
        status->set("Removing position");
        timer->set(EXECUTING);
        removal_step();
    }
    if (get_state() == REMOVE_SETTLING) {
        auto const since = get_tp();
        // Both amounts at zero: the round is recorded and the next one starts from IDLE. If the
        // fields settle with the position still there, removal is sent again.
        if (amount0.isZero() && amount1.isZero()) {
            round();
            set_state(IDLE);
        } else if (settled(*position_0, since) && settled(*position_1, since)) {
            set_state(REMOVING);  // the position is still there: remove it again
        }
    }
}

void RuveruduRaredizeve::equalizing_step() {
    console::log("[Raredizeve] Equalizing assets...");
    round_note("[Raredizeve] Wallet balances before equalization: " + wallet_line());
    // These amounts from before the swap are what SWAP_SETTLING compares against.
    usdc_before = wallet_usdc_ast->get();
    weth_before = wallet_weth_ast->get();
    // Unknown values (NaN) leave the state at 2: the step runs again next call.
    if (equalize("[Raredizeve] ", true) == Equalizing::BALANCED) set_state(MINTING);
}

RuveruduRaredizeve::Equalizing RuveruduRaredizeve::equalize(std::string const& prefix, bool for_the_round) {
    USD const usdc_usd = wallet_usdc_usd->get();
    USD const weth_usd = wallet_weth_usd->get();
    // Example: USDC worth 6000 USD and WETH worth 4000 USD differ by more than the margin. Half
    // the gap, 1000 USD, of USDC is then swapped, noted as 0.333 WETH at an ETH rate of 3000.
    if ((usdc_usd - weth_usd).abs() <= EQUAL_BALANCE_MARGIN) {
        round_note(prefix + "No equalization needed because assets are balanced perfectly");
        return Equalizing::BALANCED;
    }
    bool from_usdc = false;
    // NaN on either side fails the margin check and both comparisons, so the result is UNKNOWN.
    if (usdc_usd > weth_usd)
        from_usdc = true;
    else if (!(weth_usd > usdc_usd))
        return Equalizing::UNKNOWN;
    USD const delta = (from_usdc ? usdc_usd - weth_usd : weth_usd - usdc_usd) / 2;
    // Both amounts come from the same USD delta. Only the given amount is sent to the swap; the
    // received amount is for the note.
    ASSET const usdc_amount = delta.value() / stable_coin_rate->get();
    ASSET const weth_amount = delta.value() / eth_rate->get();
    auto const& given = from_usdc ? Tokens::USDC : Tokens::WETH;
    auto const& received = from_usdc ? Tokens::WETH : Tokens::USDC;
    ASSET const amount_given = from_usdc ? usdc_amount : weth_amount;
    ASSET const amount_received = from_usdc ? weth_amount : usdc_amount;
    round_note(prefix + "Swapping " + E("Delta", delta) + ": " + E(given->symbol, amount_given) + " to " +
         E(received->symbol, amount_received));
    if (for_the_round) {
        // The state moves before the task exists: its callback may come at once.
        set_state(SWAP_WAIT);
        client_b->swap(given, received, amount_given,
                       while_alive([this](std::shared_ptr<blockchain::SwapTask> const&) {
                           complete(SWAP_WAIT, SWAP_SETTLING);
                       }));
    } else {
        client_b->swap(given, received, amount_given, {});
    }
    return Equalizing::SWAPPING;
}

bool RuveruduRaredizeve::mintable(ASSET const& amount0, ASSET const& amount1) {
    // A NaN, zero or negative amount on either side fails.
    return amount0.isValidNumber() && amount1.isValidNumber() && amount0.isNotZero() && amount1.isNotZero() &&
           amount0.value() > 0 && amount1.value() > 0;
}

void RuveruduRaredizeve::mint_step() {
    console::log("[Raredizeve] Minting new position...");
    round_note("Wallet balances before minting: " + wallet_line());
    // The reserves stay in the wallet. The automaton keeps MINT_RESERVE_USDC, while the manual
    // mint keeps MANUAL_MINT_RESERVE_USDC.
    ASSET const amount0 = wallet_weth_ast->get() - MINT_RESERVE_WETH;
    ASSET const amount1 = wallet_usdc_ast->get() - MINT_RESERVE_USDC;
    if (!mintable(amount0, amount1)) {
        // Minting again would only fail again, at the price of gas, round after round.
        journal::error("[Raredizeve] No position is minted: the wallet leaves " + E("WETH", amount0) +
                           E("USDC", amount1) + " to mint. Switching off",
                       0, uid(std::uint64_t{0}), "");
        switch_on->set(false);
        set_state(OFF);
        status->set("Switched off");
        timer->set(DISARMED);
        return;
    }
    // The state moves before the call, so an immediate callback is not overwritten. The callback
    // sets MINT_SETTLING directly rather than through complete.
    set_state(MINT_WAIT);
    client_b->mint(Tokens::WETH, Tokens::USDC, amount0, amount1, bandwidth->get(),
                   while_alive([this](std::shared_ptr<blockchain::MintTask> const&) {
                       set_tp(clock::now());
                       set_state(MINT_SETTLING);
                   }));
}

void RuveruduRaredizeve::enter_offside(int next, std::chrono::seconds delay, std::string const& side, time_point now) {
    // The deadline, not the current time, goes to set_tp; count_down reads it back with get_tp.
    auto const deadline = now + delay;
    set_tp(deadline);
    std::string const when = commons::time_point_to_str(deadline);
    console::log("We are in offside (" + side + "), awaiting if things change till " + when);
    round_note("We are in offside (" + journal::decorate_positive(side) + "), awaiting if things change till " +
             journal::decorate_entity("TP", when),
         position_run_id());
    set_state(next);
}

void RuveruduRaredizeve::count_down(ASSET const& returning_amount, std::string const& side, time_point now) {
    if (returning_amount.isNotZero()) {
        std::string const text = "We are recovered from the offside (" + side + ")";
        console::log(text);
        round_note(text, position_run_id());
        set_state(MONITORING);
        return;
    }
    auto const left = get_tp() - now;
    // The clock has always moved on since the deadline was set, so an exact whole second left
    // counts as just under it: a delay of N s first shows N - 1, and 1 s removes at once.
    auto const seconds = left > time_point::duration::zero()
                             ? std::chrono::duration_cast<std::chrono::seconds>(left - time_point::duration(1))
                             : 0s;
    // While seconds remain, the timer shows them; at zero the position goes to removal.
    if (seconds > 0s)
        timer->set(seconds);
    else
        set_state(REMOVING);
}

void RuveruduRaredizeve::removal_step() {
    int const id = position_id->get();
    console::log("Trying to remove position \"" + std::to_string(id) + "\"");
    round_note("Trying to remove" + E("Position", id), position_run_id());
    // The fee sum is captured before removal, as the round's collected fees.
    round_collected_fees->set(fee_usd->get());
    round_position_id->set(id);
    // The state moves first, as with the swap, so an immediate callback finds REMOVE_WAIT.
    set_state(REMOVE_WAIT);
    client_b->remove(id, while_alive([this](std::shared_ptr<blockchain::RemoveTask> const&) {
                         complete(REMOVE_WAIT, REMOVE_SETTLING);
                     }));
}

std::string RuveruduRaredizeve::wallet_line() const {
    // Each token gets its amount, then its USD value, both labelled by symbol.
    return E("USDC", wallet_usdc_ast->get()) + E("USDC", wallet_usdc_usd->get()) + E("WETH", wallet_weth_ast->get()) +
           E("WETH", wallet_weth_usd->get());
}

uid RuveruduRaredizeve::position_run_id() const {
    int const id = position_id->get();
    // A negative id has no uid text; its records carry the null id.
    if (id < 0) return uid(std::uint64_t{0});
    try {
        // Example: id 42 gives the uid text "42". If uid rejects the text with invalid_argument,
        // the null id is used.
        return uid(std::to_string(id));
    } catch (std::invalid_argument const&) {
        return uid(std::uint64_t{0});
    }
}

// --- the dashboard's manual actions ---

void RuveruduRaredizeve::swap_equalize() {
    console::log("Equalizing funds in wallet");
    round_note("Equalizing funds in wallet");
    round_note("Wallet balances before equalization: " + wallet_line());
    equalize("", false);
}

void RuveruduRaredizeve::swap_stabilize() {
    console::log("Stabilizing funds in wallet");
    round_note("Stabilizing funds in wallet");
    round_note("Wallet balances before stabilization: " + wallet_line());
    // Stabilizing swaps the wallet's WETH to USDC, less the reserve.
    if (wallet_weth_usd->get() <= EQUAL_BALANCE_MARGIN) {
        round_note("No stabilization needed because we have too low WETH to bother about it");
        return;
    }
    // The wallet amount goes through force_round with 7 decimals, and then the reserve is
    // subtracted.
    ASSET const amount = commons::force_round(wallet_weth_ast->get().value(), 7) - MINT_RESERVE_WETH;
    if (!amount.isValidNumber() || !(amount.value() > 0)) {
        journal::error("No stabilization: the wallet leaves " + E("WETH", amount) + " to swap", 0,
                       uid(std::uint64_t{0}), "");
        return;
    }
    round_note("Stabilizing " + E("WETH", amount));
    client_b->swap(Tokens::WETH, Tokens::USDC, amount, {});
}

void RuveruduRaredizeve::mint_position() {
    console::log("Minting position");
    round_note("Minting position");
    round_note("Wallet balances before minting: " + wallet_line());
    ASSET const amount0 = wallet_weth_ast->get() - MINT_RESERVE_WETH;
    // The manual mint keeps its own USDC reserve.
    ASSET const amount1 = wallet_usdc_ast->get() - MANUAL_MINT_RESERVE_USDC;
    if (!mintable(amount0, amount1)) {
        journal::error("No position is minted: the wallet leaves " + E("WETH", amount0) + E("USDC", amount1) +
                           " to mint",
                       0, uid(std::uint64_t{0}), "");
        return;
    }
    client_b->mint(Tokens::WETH, Tokens::USDC, amount0, amount1, bandwidth->get(), {});
}

void RuveruduRaredizeve::remove_position() {
    int const id = position_id->get();
    console::log("Removing position \"" + std::to_string(id) + "\"...");
    round_note("Removing position " + E("ID", id));
    // This removes whatever id the position field holds, with no state change and no callback.
    client_b->remove(id, {});
}

}  // namespace brisq::algo::universal

/*
 * Stands between the core and one adapter process: it keeps that link, mirrors what the adapter
 * reports, and carries the modules' requests, orders and blockchain tasks to it. The constructor
 * gives every mirror its default, then init() builds the IPN client, routes its link events to
 * on_link_operative and on_link_closed, and subscribes the message handlers. run() starts the IPN
 * client and the automaton thread; stop() and the destructor flag that thread, wake it and join
 * it. Requests each send one frame through send(). place() and the task methods append to lists
 * under their own locks, and anything the caller's thread does not send itself is left for the
 * automaton, which is woken at once.
 */
#include "adapters/client.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "core/console.hpp"
#include "core/exception.hpp"
#include "ipn/adapter_messages.hpp"
#include "ipn/client.hpp"
#include "journal/journal.hpp"

namespace brisq::adapters {

namespace {
// Default for every double and amount mirror, and the answer for an asset missing from a per-asset
// map.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
}  // namespace

// Members are built in declaration order, and each field gets `this`; init() runs only after all
// of them exist, because the callbacks and handlers it registers write those fields.
Client::Client(application const& application, std::string const& host_, int const& port_,
               std::shared_ptr<InstanceConfiguration> configuration_, Letter const& letter_, double const& unit_id_,
               std::string const& user_, std::string const& password_)
    : application_kind(application),
      configuration(configuration_ ? std::move(configuration_) : std::make_shared<InstanceConfiguration>()),
      unit_id(unit_id_),
      host(host_),
      port(port_),
      user(user_),
      password(password_),
      letter(letter_),
      adapter_unit_id(nan, this),
      operative(false, this,
                [this](ClientField<bool> const* field) {
                    // Runs whenever the operative field changes; a change to false (the link
                    // closed) puts the mirrors back to their defaults on the thread that called
                    // set().
                    if (!field->get()) set_to_default();
                }),
      exchange(Exchange::UNDEFINED, this),
      exchange_account("", this),
      ticker("", this),
      instruments({}, this),
      moving_enabled(false, this),
      moving_method(MovingMethod::UNDEFINED, this),
      orderbook_channel("", this),
      orderbook_channels({}, this),
      emergency_mode(false, this),
      orderbook({}, this),
      position(nan, this),
      position_id(0, this),
      position_amount0(nan, this),
      position_amount1(nan, this),
      position_fee0(nan, this),
      position_fee1(nan, this),
      cv(nan, this),
      cs(nan, this),
      withdrawable_margin(nan, this),
      wallet(nan, this),
      upl_best(nan, this),
      upl_mark(nan, this),
      equity_mark(nan, this),
      avl(nan, this),
      entry_price(nan, this),
      liquidation_price(nan, this),
      tick_size(nan, this),
      lot_size(nan, this),
      leverage(nan, this),
      max_leverage(nan, this),
      max_price(nan, this),
      min_price(nan, this),
      index_price(nan, this),
      last_price(nan, this),
      mark_price(nan, this),
      max_buy_order_quantity(nan, this),
      max_sell_order_quantity(nan, this),
      first_funding_rate(nan, this),
      second_funding_rate(nan, this),
      opened_positions_quantity(nan, this),
      free_margin(nan, this),
      margin_equity(nan, this),
      locked_margin(nan, this),
      bxbt(nan, this),
      maintenance_margin_ratio(nan, this),
      frozen_margin(nan, this),
      adjusted_equity(nan, this),
      margin_ratio(nan, this),
      base_fee_per_gas(nan, this) {
    // Registers callbacks and handlers only; run() is what starts the IPN client and the
    // automaton.
    init();
}

// Same order as stop(): flag the automaton and wake it, join it, flush the order lines, and only
// then drop the IPN client.
Client::~Client() {
    try {
        running = false;
        automaton_stop = true;
        // Without this the thread would finish its wait of up to AUTOMATON_PERIOD (50 ms) before
        // it saw automaton_stop.
        wake_automaton();
        {
            std::lock_guard lock(automaton_thread_mutex);
            if (automaton_thread.joinable()) automaton_thread.join();
        }
        // The automaton has been joined by now, so no other thread can still be adding lines.
        write_order_lines();  // what a pass that threw left queued
        // Stops the connection and joins its threads while every member they use still exists.
        ipn_client.reset();
    } catch (std::exception const& e) {
        // A destructor is implicitly noexcept, and an exception leaving it would call
        // std::terminate, so it is only logged.
        console::exception(brisq::exception(e.what(), "brisq::adapters::Client::~Client()"), "");
    }
}

// Read on every call: the adapter may overwrite the letter at any time.
std::string Client::letter_text() const { return LetterHelper::code_to_str(letter.load()); }

// The IPN client takes the letter text as it is at construction; a later change of the letter does
// not reach it.
void Client::init() {
    ipn_client = std::make_shared<ipn::Client>(application_kind, letter_text(), host, port, configuration->id, user,
                                               password);
    // Both callbacks run on the IPN connection thread and capture `this`, so the destructor ends
    // the IPN client before members go away.
    ipn_client->hook_on_operative_callback([this](ipn::Client*) { on_link_operative(); });
    ipn_client->hook_on_disconnected_callback([this](ipn::Client*) { on_link_closed(); });
    subscribe_handlers();
}

// Only a client built for the CORE application pushes its settings, in this order: letter, unit
// id, core address, core id, then the funding interval. The connected hooks run after these frames
// are queued, so any request a hook sends follows the settings on the wire.
void Client::on_link_operative() {
    using namespace ipn::adapters;
    if (application_kind == application::CORE) {
        send(Set_Letter(letter.load()).raw_event());
        send(Set_UnitID(unit_id).raw_event());
        send(Set_CoreAddress(configuration->address).raw_event());
        send(Set_CoreID(configuration->id).raw_event());
        // The interval starts at -1 s, so nothing is pushed until set_fundings_request_interval()
        // stores 0 s or more; from then on it is pushed on every connect.
        auto const interval = fundings_request_interval.load();
        if (interval >= std::chrono::seconds(0)) send(Set_FundingsRequestInterval(interval).raw_event());
    }
    on_connected_hooks(this);
}

void Client::on_link_closed() {
    // The disconnected hooks below therefore see mirrors that are already back at their defaults.
    operative.set(false);  // a change resets the mirrors before set() returns
    on_disconnected_hooks(this);
}

// Each guarded member is reset under its own lock, one lock at a time, so no two locks are ever
// held together. emergency_mode, which only the core sets, and operative, whose change leads here,
// are left as they are.
void Client::set_to_default() {
    {
        std::lock_guard lock(state_mutex);
        instrument.reset();
    }
    exchange.reset();
    exchange_account.reset();
    ticker.reset();
    instruments.reset();
    moving_enabled.reset();
    moving_method.reset();
    orderbook.reset();
    orderbook_channel.reset();
    orderbook_channels.reset();
    position.reset();
    free_margin.reset();
    locked_margin.reset();
    margin_equity.reset();
    bxbt.reset();
    maintenance_margin_ratio.reset();
    withdrawable_margin.reset();
    frozen_margin.reset();
    adjusted_equity.reset();
    wallet.reset();
    equity_mark.reset();
    upl_best.reset();
    upl_mark.reset();
    avl.reset();
    lot_size.reset();
    tick_size.reset();
    max_buy_order_quantity.reset();
    max_sell_order_quantity.reset();
    cv.reset();
    cs.reset();
    index_price.reset();
    last_price.reset();
    mark_price.reset();
    leverage.reset();
    max_leverage.reset();
    max_price.reset();
    min_price.reset();
    entry_price.reset();
    liquidation_price.reset();
    opened_positions_quantity.reset();
    first_funding_rate.reset();
    second_funding_rate.reset();
    {
        std::lock_guard lock(wallets_mutex);
        wallets.clear();
    }
    // The map is empty and not yet reported again, so readers are told not to rely on it until the
    // next report.
    wallets_consistent = false;
    {
        std::lock_guard lock(equity_marks_mutex);
        equity_marks.clear();
    }
    equity_marks_consistent = false;
    {
        std::lock_guard lock(upl_marks_mutex);
        upl_marks.clear();
    }
    upl_marks_consistent = false;
    {
        std::lock_guard lock(avls_mutex);
        avls.clear();
    }
    avls_consistent = false;
    position_id.reset();
    position_amount0.reset();
    position_amount1.reset();
    position_fee0.reset();
    position_fee1.reset();
}

void Client::run() {
    // exchange() returns the earlier value, so a second run() while the client is running does
    // nothing.
    if (running.exchange(true)) return;
    ipn_client->run();
    std::lock_guard lock(automaton_thread_mutex);
    // A thread of an earlier run stopped without waiting may still be finishing its pass.
    if (automaton_thread.joinable() && automaton_thread.get_id() != std::this_thread::get_id())
        automaton_thread.join();
    // Cleared only after the old thread has been joined; cleared sooner, that thread could see
    // false and keep going.
    automaton_stop = false;
    automaton_thread = std::thread([this] { automaton_body(); });
}

void Client::stop(bool const& async) {
    // Built on each call, so the prefix carries the letter as it is now.
    std::string const prefix = "[brisq::adapters::Client[" + letter_text() + "]::stop()] ";
    // Only one of several concurrent stop() calls passes this check.
    if (!running.exchange(false)) {
        console::log(prefix + "Ignoring stop command because we're not running");
        return;
    }
    console::log(prefix + "Stopping adapter client...");
    ipn_client->stop(async);
    automaton_stop = true;
    wake_automaton();
    // With async true the threads are left running here; wait_until_stopped(), run() or the
    // destructor joins them later.
    if (!async) wait_until_stopped();
    console::log(prefix + "Adapter client stopped...");
}

void Client::wait_until_stopped() {
    // The IPN client is waited on first, and the automaton is joined after it.
    ipn_client->wait_until_stopped();
    console::log("[brisq::adapters::Client[" + letter_text() + "]::stop()] Awaiting Worker Thread to finish...");
    std::lock_guard lock(automaton_thread_mutex);
    // A hook on the automaton thread that stops its own client must not wait for itself.
    if (automaton_thread.joinable() && automaton_thread.get_id() != std::this_thread::get_id())
        automaton_thread.join();
}

void Client::wake_automaton() {
    {
        std::lock_guard lock(automaton_wait_mutex);
        // The flag is set under the wait mutex, so a wakeup that comes between the automaton's
        // check of the flag and its wait is not lost; notify is called after the lock is released.
        automaton_kick = true;
    }
    automaton_wakeup.notify_one();
}

bool Client::is_connected() const { return ipn_client->is_connected(); }

std::string Client::get_server_id() const { return ipn_client->get_server_id(); }

// While the link is not open, the frame is dropped rather than queued.
void Client::send(std::shared_ptr<ipn::RawEvent> const& frame) const { ipn_client->notify(frame); }

// Each registration returns a handle; the hook list copies on write, so it can change while hooks
// run.
hook_handle Client::hook_on_connected(ClientHook hook) { return on_connected_hooks.add(std::move(hook)); }
hook_handle Client::hook_on_disconnected(ClientHook hook) { return on_disconnected_hooks.add(std::move(hook)); }
hook_handle Client::hook_order_update_callback(OrderUpdateHook hook) { return order_update_hooks.add(std::move(hook)); }
hook_handle Client::hook_on_trade(TradeHook hook) { return trade_hooks.add(std::move(hook)); }
hook_handle Client::hook_on_funding(FundingHook hook) { return funding_hooks.add(std::move(hook)); }
hook_handle Client::hook_on_order_cancellation_request_sent(CancellationSentHook hook) { return order_cancellation_request_sent_hooks.add(std::move(hook)); }
hook_handle Client::hook_on_order_cancellation_request_accepted(CancellationAcceptedHook hook) { return order_cancellation_request_accepted_hooks.add(std::move(hook)); }
hook_handle Client::hook_on_order_cancellation_request_rejected(CancellationRejectedHook hook) { return order_cancellation_request_rejected_hooks.add(std::move(hook)); }
hook_handle Client::hook_on_order_moving_initiated(MovingInitiatedHook hook) { return order_moving_initiated_hooks.add(std::move(hook)); }
hook_handle Client::hook_on_order_moving_succeed(MovingSucceedHook hook) { return order_moving_succeed_hooks.add(std::move(hook)); }
hook_handle Client::hook_on_order_moving_failed(MovingFailedHook hook) { return order_moving_failed_hooks.add(std::move(hook)); }
hook_handle Client::hook_on_mam_conversion(MamConversionHook hook) { return mam_conversion_hooks.add(std::move(hook)); }
hook_handle Client::on_order_amend_succeed(AmendSucceedHook hook) { return order_amend_succeed_hooks.add(std::move(hook)); }
hook_handle Client::on_order_amend_failed(AmendFailedHook hook) { return order_amend_failed_hooks.add(std::move(hook)); }

// The copy is made while the lock is still held, so the caller never reads a string that a handler
// is halfway through rewriting.
std::string Client::reported_text(std::string const& member) const {
    std::lock_guard lock(state_mutex);
    return member;
}

void Client::set_reported_text(std::string& member, std::string const& text) {
    std::lock_guard lock(state_mutex);
    member = text;
}

std::string Client::get_core_id() const { return reported_text(core_id); }
std::string Client::get_core_address() const { return reported_text(core_address); }
std::string Client::get_eg_rest_api_address() const { return reported_text(eg_rest_api_address); }
std::string Client::get_eg_ws_api_public_address() const { return reported_text(eg_ws_api_public_address); }
std::string Client::get_eg_ws_api_private_address() const { return reported_text(eg_ws_api_private_address); }

// Requests.

void Client::set_fundings_request_interval(std::chrono::seconds const& interval) {
    // Stored even if the frame below is dropped, so the next connect pushes it anyway.
    fundings_request_interval = interval;
    send(ipn::adapters::Set_FundingsRequestInterval(interval).raw_event());
}

// The moving_enabled mirror changes only when the adapter broadcasts its new state.
void Client::set_moving_enabled(bool const& value) { send(ipn::adapters::Set_MovingEnabled(value).raw_event()); }

void Client::set_moving_method(MovingMethod const& method) {
    send(ipn::adapters::Set_MovingMethod(method).raw_event());
}

void Client::set_ticker(std::string const& ticker_) const { send(ipn::adapters::Set_Instrument(ticker_).raw_event()); }

void Client::set_orderbook_channel(std::string const& channel) const {
    send(ipn::adapters::Set_OrderbookChannel(channel).raw_event());
}

void Client::set_leverage(double const& leverage_) const {
    // std::to_string prints six decimals: leverage 5 is logged as "5.000000". The frame itself
    // carries the double.
    std::string const text = std::to_string(leverage_);
    std::string const l = letter_text();
    console::log("[brisq::adapters::Client::set_leverage()] Setting leverage on adapter \"" + l + "\" to \"" + text +
                 "\"");
    journal::verbose("[brisq::adapters::Client::set_leverage()] Setting " + journal::decorate_entity("Leverage", text) +
                         " on adapter " + journal::decorate_symbol(l),
                     0, uid(std::uint64_t{0}), "");
    send(ipn::adapters::Set_Leverage(leverage_).raw_event());
}

void Client::cancel_order(ExternalOrderID const& id, uid const& request_id) {
    // An empty internal id tells the adapter to match on the external id; the overload below does
    // the reverse.
    send(ipn::adapters::CancelOrder(InternalOrderID(""), id, request_id).raw_event());
}

void Client::cancel_order(InternalOrderID const& id, uid const& request_id) {
    send(ipn::adapters::CancelOrder(id, ExternalOrderID(""), request_id).raw_event());
}

void Client::cancel_all_orders() { send(ipn::adapters::CancelAllOrders().raw_event()); }

void Client::close_all_positions() {
    // In emergency mode the call returns without sending anything.
    if (emergency_mode.get()) return;
    send(ipn::adapters::CloseAllPositions().raw_event());
}

void Client::request_funding_history(clock::system_time const& from, clock::system_time const& to,
                                     FundingHistoryCallback callback) {
    // A new request id for each request.
    uid const request_id;
    {
        std::lock_guard lock(state_mutex);
        // The earlier callback is replaced, so replies to an earlier request that arrive after
        // this line go to the new callback.
        funding_history_callback = std::move(callback);
    }
    send(ipn::adapters::RequestFundingHistory(request_id, from, to).raw_event());
}

// Orders.

void Client::place_market_order(InternalOrderID const& id, OrderSide const& side, CONT size, bool reduce_only) {
    // A null price means set_price() is never called for a market order.
    place(id, OrderType::MARKET, side, size, nullptr, reduce_only);
}

void Client::place_limit_order(InternalOrderID const& id, OrderSide const& side, CONT size, ASSET price,
                               bool reduce_only) {
    // Points at the by-value parameter; it lives long enough, because place() reads it before
    // returning.
    place(id, OrderType::LIMIT, side, size, &price, reduce_only);
}

void Client::place_post_only_order(InternalOrderID const& id, OrderSide const& side, CONT size, ASSET price,
                                   bool reduce_only) {
    place(id, OrderType::POST_ONLY, side, size, &price, reduce_only);
}

void Client::place_immediate_or_cancel_order(InternalOrderID const& id, OrderSide const& side, CONT size,
                                             ASSET price, bool reduce_only) {
    place(id, OrderType::IOC, side, size, &price, reduce_only);
}

void Client::place_fill_or_kill_order(InternalOrderID const& id, OrderSide const& side, CONT size, ASSET price,
                                      bool reduce_only) {
    place(id, OrderType::FOK, side, size, &price, reduce_only);
}

std::shared_ptr<Order> Client::get_order(InternalOrderID const& id) const {
    std::lock_guard lock(order_list_mutex);
    return order_list.find(id);
}

bool Client::has_order(InternalOrderID const& id) const {
    std::lock_guard lock(order_list_mutex);
    return order_list.contains(id);
}

void Client::add_order(std::shared_ptr<Order> const& order) {
    std::lock_guard lock(order_list_mutex);
    // A new (1) or checked (2) order still waits to be sent, so later placements must queue behind
    // it to keep frames in list order.
    if (order->status == 1 || order->status == 2) orders_await_automaton = true;
    order_list.append(order);
}

// Example with three placements: A passes its checks and is sent on the caller's thread, and the
// flag stays false. B fails a check and is left to the automaton, which sets the flag. C passes
// its checks but still waits, because of B, until the automaton has dealt with the orders ahead of
// it.
void Client::place(InternalOrderID const& id, OrderType type, OrderSide side, CONT const& size, ASSET const* price,
                   bool reduce_only) {
    auto order = std::make_shared<Order>();
    order->id = id;
    order->type = type;
    order->size = size;  // the value only: the order's amount keeps its own precision
    if (price) order->set_price(*price);
    order->side = side;
    order->reduce_only = reduce_only;
    // 1 is new; send_checked_order() moves an order from 2 to 3, or to rejected.
    order->status = 1;
    order->placed_by_core = true;

    bool send_now = false;
    {
        std::lock_guard lock(order_list_mutex);
        if (order_list.contains(id)) {
            // Thrown before the append, with the lock released as the stack unwinds, so the list
            // is unchanged and the new order is dropped.
            throw brisq::exception("Order with Int.ID \"" + id + "\" is already exists in orders list", "");
        }
        // Sent from here rather than by the automaton: waking that thread to send it cost a
        // hand-over on the way to the wire. An order that fails a check is left to the
        // automaton, which rejects it as it always has.
        send_now = !orders_await_automaton && !new_order_fault(*order);
        order_list.append(order);
        if (send_now) {
            order->status = 2;
            send_checked_order(order, true);
        } else {
            orders_await_automaton = true;
        }
    }
    // Written before the caller goes on, so its own later lines follow them, but with the
    // list free: the frame has left and other placements need not wait for the console.
    write_order_lines();
    // Only an order left to the automaton wakes it. A sent one waits for the next periodic
    // pass to reach the hooks: waking that thread here cost the caller a system call and the
    // link another thread in the way of its io thread, for every order.
    if (!send_now) wake_automaton();
}

// Lookups.

Client::ASSET Client::get_asset_equity_mark(std::string const& asset) {
    std::lock_guard lock(equity_marks_mutex);
    auto const it = equity_marks.find(asset);
    // A NaN amount, not an exception, for an asset that is missing.
    if (it == equity_marks.end()) return ASSET(nan);
    return it->second;
}

std::shared_ptr<Instrument> Client::current_instrument() const {
    std::lock_guard lock(state_mutex);
    // Hands out the shared pointer, so the caller's instrument stays valid after a handler
    // replaces the member.
    return instrument;
}

ContractType Client::get_contract_type() const {
    auto const current = current_instrument();
    return current ? current->contract_type : ContractType::UNDEFINED;
}

std::uint8_t Client::get_tick_precision() const {
    double t = tick_size.get();
    // Every comparison with NaN is false, so this test also catches NaN.
    if (!(t > 0.0)) return 0;  // NaN, 0 and below have no decimals to count
    std::uint8_t count = 0;
    // Counts multiplications by 10 until the value reaches 1: 0.5 gives 1, and 0.05 goes to 0.5
    // and then 5.0, giving 2. The cap stops the loop for values small enough to need more than 255
    // steps.
    while (t < 1.0 && count < std::numeric_limits<std::uint8_t>::max()) {
        ++count;
        t *= 10.0;
    }
    return count;
}

// Blockchain task requests.

std::shared_ptr<blockchain::SwapTaskOnClient> Client::swap(std::shared_ptr<blockchain::Token> const& token_in,
                                                           std::shared_ptr<blockchain::Token> const& token_out,
                                                           ASSET const& amount, blockchain::SwapTask::Callback callback) {
    // Unlike an order, a task is never sent on the caller's thread. It enters as state 1 with a
    // fresh uid, and the list holds the same object the caller gets back, so the caller sees the
    // automaton's changes to it.
    auto task = std::make_shared<blockchain::SwapTaskOnClient>();
    task->id = uid();
    task->state = 1;
    task->token_in = token_in;
    task->token_out = token_out;
    task->amount = amount;
    task->callback = std::move(callback);
    {
        std::lock_guard lock(swap_tasks_mutex);
        swap_tasks.push_back(task);
    }
    wake_automaton();
    return task;
}

// Same pattern as swap(), with its own list and lock, so tasks of different kinds never wait on
// each other's lock.
std::shared_ptr<blockchain::MintTask> Client::mint(std::shared_ptr<blockchain::Token> const& token0,
                                                   std::shared_ptr<blockchain::Token> const& token1,
                                                   ASSET const& amount0, ASSET const& amount1, int const& bandwidth,
                                                   blockchain::MintTask::Callback callback) {
    auto task = std::make_shared<blockchain::MintTask>();
    task->id = uid();
    task->state = 1;
    task->token0 = token0;
    task->token1 = token1;
    task->amount0 = amount0;
    task->amount1 = amount1;
    task->bandwidth = bandwidth;
    task->callback = std::move(callback);
    {
        std::lock_guard lock(mint_tasks_mutex);
        mint_tasks.push_back(task);
    }
    wake_automaton();
    return task;
}

// The trailing underscore keeps the parameter apart from the position_id mirror, which it would
// otherwise shadow.
std::shared_ptr<blockchain::RemoveTask> Client::remove(int const& position_id_, blockchain::RemoveTask::Callback callback) {
    auto task = std::make_shared<blockchain::RemoveTask>();
    task->id = uid();
    task->state = 1;
    task->position_id = position_id_;
    task->callback = std::move(callback);
    {
        std::lock_guard lock(remove_tasks_mutex);
        remove_tasks.push_back(task);
    }
    wake_automaton();
    return task;
}

}  // namespace brisq::adapters

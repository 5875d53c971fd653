// The adapter's messages into the client: one handler per topic, run one at a time on the
// IPN client's connection thread. A payload that does not decode throws out of its handler;
// the IPN client reports it and goes on with the next message, and nothing here has changed.

#include <exception>

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "ipn/adapter_messages.hpp"
#include "ipn/client.hpp"
#include "journal/journal.hpp"

namespace brisq::adapters {

namespace {

using RawPtr = std::shared_ptr<ipn::RawEvent>;

// Builds the message from the raw event and stores its public `value` member. A decode failure in
// the constructor throws before the field is touched, so the field keeps both its old value and
// its timestamp.
template <class Message, class Value>
void set_field(ClientField<Value>& field, RawPtr const& raw) {
    field.set(Message(raw).value);
}

// Same as set_field, but for messages that expose their payload through get_value(); the handlers
// use this for the amount-typed fields.
template <class Message, class Value>
void set_amount(ClientField<Value>& field, RawPtr const& raw) {
    field.set(Message(raw).get_value());
}

}  // namespace

// Registers one handler per adapter topic with the IPN client. Each handler decodes its message
// and then does one of three things: stores it in a ClientField, updates the order or task lists
// under their locks, or passes the decoded values to a hook list.
void Client::subscribe_handlers() {
    using namespace ipn::adapters;
    // Each handler is wrapped once, straight into the IPN client's handler type.
    auto on = [this](std::uint16_t topic, auto handler) {
        // The adapter handler is moved into the wrapper, which drops the ipn::Client pointer and
        // passes only the raw event on.
        ipn_client->subscribe(topic, [h = std::move(handler)](ipn::Client*, RawPtr const& raw) { h(raw); });
    };

    // In the order of the adapter's message table.
    on(Broadcast_ExchangeOperative::topic, [this](RawPtr const& r) { set_field<Broadcast_ExchangeOperative>(operative, r); });
    // The exchange code arrives as a number and is cast to Exchange as it stands.
    on(Broadcast_ExchangeCode::topic,
       [this](RawPtr const& r) { exchange.set(static_cast<Exchange>(Broadcast_ExchangeCode(r).get_value())); });
    on(Broadcast_ExchangeAccount::topic, [this](RawPtr const& r) { set_field<Broadcast_ExchangeAccount>(exchange_account, r); });
    // The channel list replaces the whole stored list; whether it is a change is judged by the
    // list type's own equality.
    on(Broadcast_OrderbookChannelsList::topic,
       [this](RawPtr const& r) { orderbook_channels.set(Broadcast_OrderbookChannelsList(r).get_list()); });
    on(Broadcast_OrderbookChannel::topic, [this](RawPtr const& r) { set_field<Broadcast_OrderbookChannel>(orderbook_channel, r); });
    on(Broadcast_InstrumentsList::topic, [this](RawPtr const& r) { handle_instruments_list(r); });
    on(Broadcast_Instrument::topic, [this](RawPtr const& r) { handle_instrument(r); });
    on(Broadcast_Orderbook::topic, [this](RawPtr const& r) { handle_orderbook(r); });
    on(Broadcast_Leverage::topic, [this](RawPtr const& r) { set_field<Broadcast_Leverage>(leverage, r); });
    on(Broadcast_MaxLeverage::topic, [this](RawPtr const& r) { set_field<Broadcast_MaxLeverage>(max_leverage, r); });
    // Here the raw value is wrapped as a USD amount. The other amounts come already typed from
    // get_value().
    on(Broadcast_CV::topic, [this](RawPtr const& r) { cv.set(USD(Broadcast_CV(r).value)); });
    on(Broadcast_CS::topic, [this](RawPtr const& r) { set_amount<Broadcast_CS>(cs, r); });
    // The equity marks, UPL marks and AVLs are whole-map reports. Each one replaces its map under
    // its own recursive lock and marks it consistent.
    on(Broadcast_EquityMarks::topic, [this](RawPtr const& r) {
        handle_asset_map(equity_marks_mutex, equity_marks, equity_marks_consistent, Broadcast_EquityMarks(r).get());
    });
    on(Broadcast_Equity_Mark::topic, [this](RawPtr const& r) { set_amount<Broadcast_Equity_Mark>(equity_mark, r); });
    on(Broadcast_MaxPrice::topic, [this](RawPtr const& r) { set_field<Broadcast_MaxPrice>(max_price, r); });
    on(Broadcast_MinPrice::topic, [this](RawPtr const& r) { set_field<Broadcast_MinPrice>(min_price, r); });
    on(Broadcast_IndexPrice::topic, [this](RawPtr const& r) { set_field<Broadcast_IndexPrice>(index_price, r); });
    on(Broadcast_LastPrice::topic, [this](RawPtr const& r) { set_field<Broadcast_LastPrice>(last_price, r); });
    on(Broadcast_MarkPrice::topic, [this](RawPtr const& r) { set_field<Broadcast_MarkPrice>(mark_price, r); });
    on(Broadcast_OpenedPositionsQuantity::topic,
       [this](RawPtr const& r) { set_field<Broadcast_OpenedPositionsQuantity>(opened_positions_quantity, r); });
    on(Broadcast_Position::topic, [this](RawPtr const& r) { set_amount<Broadcast_Position>(position, r); });
    on(Broadcast_PositionTokens::topic, [this](RawPtr const& r) {
        Broadcast_PositionTokens const m(r);
        // Every item is read before the first field changes: a bad item leaves all five as they were.
        auto const id = m.id();
        auto const amount0 = m.amount0();
        auto const amount1 = m.amount1();
        auto const fee0 = m.fee0();
        auto const fee1 = m.fee1();
        // Each set runs its own hooks straight away, so a hook on position_id still sees the other
        // four fields holding the previous report's values.
        position_id.set(id);
        position_amount0.set(amount0);
        position_amount1.set(amount1);
        position_fee0.set(fee0);
        position_fee1.set(fee1);
    });
    on(Broadcast_Wallet::topic, [this](RawPtr const& r) { set_amount<Broadcast_Wallet>(wallet, r); });
    on(Broadcast_Wallets::topic, [this](RawPtr const& r) { handle_wallets(r); });
    on(Broadcast_UPL_Mark::topic, [this](RawPtr const& r) { handle_upl_mark(r); });
    on(Broadcast_UPL_Marks::topic, [this](RawPtr const& r) {
        handle_asset_map(upl_marks_mutex, upl_marks, upl_marks_consistent, Broadcast_UPL_Marks(r).get());
    });
    on(Broadcast_UPL_Best::topic, [this](RawPtr const& r) { set_amount<Broadcast_UPL_Best>(upl_best, r); });
    on(Broadcast_AVL::topic, [this](RawPtr const& r) { set_amount<Broadcast_AVL>(avl, r); });
    on(Broadcast_AVLS::topic,
       [this](RawPtr const& r) { handle_asset_map(avls_mutex, avls, avls_consistent, Broadcast_AVLS(r).get()); });
    on(Broadcast_EntryPrice::topic, [this](RawPtr const& r) { set_amount<Broadcast_EntryPrice>(entry_price, r); });
    on(Broadcast_LiquidationPrice::topic,
       [this](RawPtr const& r) { set_amount<Broadcast_LiquidationPrice>(liquidation_price, r); });
    on(Broadcast_MarginRatio::topic, [this](RawPtr const& r) { set_field<Broadcast_MarginRatio>(margin_ratio, r); });
    on(Broadcast_WithdrawableMargin::topic,
       [this](RawPtr const& r) { set_amount<Broadcast_WithdrawableMargin>(withdrawable_margin, r); });
    on(Broadcast_FreeMargin::topic, [this](RawPtr const& r) { set_amount<Broadcast_FreeMargin>(free_margin, r); });
    on(Broadcast_LockedMargin::topic, [this](RawPtr const& r) { set_amount<Broadcast_LockedMargin>(locked_margin, r); });
    on(Broadcast_MarginEquity::topic, [this](RawPtr const& r) { set_amount<Broadcast_MarginEquity>(margin_equity, r); });
    on(Broadcast_FrozenMargin::topic, [this](RawPtr const& r) { set_amount<Broadcast_FrozenMargin>(frozen_margin, r); });
    on(Broadcast_AdjustedEquity::topic,
       [this](RawPtr const& r) { set_amount<Broadcast_AdjustedEquity>(adjusted_equity, r); });
    on(Broadcast_BXBT::topic, [this](RawPtr const& r) { set_amount<Broadcast_BXBT>(bxbt, r); });
    on(Broadcast_FirstFundingRate::topic,
       [this](RawPtr const& r) { set_amount<Broadcast_FirstFundingRate>(first_funding_rate, r); });
    on(Broadcast_MaintenanceMarginRatio::topic,
       [this](RawPtr const& r) { set_amount<Broadcast_MaintenanceMarginRatio>(maintenance_margin_ratio, r); });
    on(Broadcast_SecondFundingRate::topic,
       [this](RawPtr const& r) { set_amount<Broadcast_SecondFundingRate>(second_funding_rate, r); });
    // The message is fully decoded before order_list_mutex is taken, so a bad payload throws
    // without the lock held. An id with no order in the list is ignored.
    on(Broadcast_OrderAccepted::topic, [this](RawPtr const& r) {
        Broadcast_OrderAccepted const m(r);
        auto const id = m.get_order_id();
        auto const external = m.get_order_ext_id();
        std::lock_guard lock(order_list_mutex);  // held over the change: the automaton sees it whole
        if (auto order = get_order(id)) order->mark_accepted(external);
    });
    on(Broadcast_OrderRejected::topic, [this](RawPtr const& r) {
        Broadcast_OrderRejected const m(r);
        auto const id = m.get_order_id();
        auto const reason = m.get_reason();
        auto const note = m.get_note();
        std::lock_guard lock(order_list_mutex);
        if (auto order = get_order(id)) order->mark_rejected(reason, note);
    });
    // Conversion reports are not stored; they go straight to the hooks with the decoded assets and
    // price.
    on(Broadcast_MAM_Autoconversion::topic, [this](RawPtr const& r) {
        Broadcast_MAM_Autoconversion const m(r);
        auto const from = m.asset_from();
        auto const to = m.asset_to();
        auto const price = m.price();
        mam_conversion_hooks(this, from, to, price);
    });
    // Amend results only go to hooks; no order in the list is touched here.
    on(Broadcast_AmendOrderSucceed::topic, [this](RawPtr const& r) {
        Broadcast_AmendOrderSucceed const m(r);
        order_amend_succeed_hooks(this, m.get_order_id(), m.get_order_external_id(), m.get_request_id());
    });
    on(Broadcast_Trade::topic, [this](RawPtr const& r) {
        auto const trade = Broadcast_Trade(r).get();
        trade_hooks(this, trade);
    });
    on(Broadcast_AmendOrderFailed::topic, [this](RawPtr const& r) {
        Broadcast_AmendOrderFailed const m(r);
        order_amend_failed_hooks(this, m.get_order_id(), m.get_order_external_id(), m.get_request_id(), m.get_reason());
    });
    on(Broadcast_OrderCancellationRequestSent::topic, [this](RawPtr const& r) {
        // The cancellation request id is built as a uid from the message's raw value.
        uid const request_id(Broadcast_OrderCancellationRequestSent(r).value);
        order_cancellation_request_sent_hooks(this, request_id);
    });
    on(Broadcast_OrderCancellationRequestAccepted::topic, [this](RawPtr const& r) {
        Broadcast_OrderCancellationRequestAccepted const m(r);
        auto const request_id = m.get_req_id();
        auto const internal = m.get_int_id();
        auto const external = m.get_ext_id();
        order_cancellation_request_accepted_hooks(this, request_id, internal, external);
    });
    on(Broadcast_OrderCancellationRequestRejected::topic, [this](RawPtr const& r) {
        Broadcast_OrderCancellationRequestRejected const m(r);
        auto const request_id = m.get_req_id();
        auto const reason = m.get_reason();
        order_cancellation_request_rejected_hooks(this, request_id, reason);
    });
    on(Broadcast_OrderInfo::topic, [this](RawPtr const& r) { handle_order_info(r); });
    on(Broadcast_OrderGone::topic, [](RawPtr const& r) { Broadcast_OrderGone const gone(r); });
    // As with accepted and rejected, all eight items are read before the lock. The cancellation
    // and its fill data are applied only if the id is known.
    on(Broadcast_OrderCancelled::topic, [this](RawPtr const& r) {
        Broadcast_OrderCancelled const m(r);
        auto const id = m.get_order_id();
        auto const filled = m.get_filled();
        auto const price = m.get_fill_price();
        auto const role = m.get_market_role();
        auto const fee = m.get_fee();
        auto const rpl = m.get_rpl();
        auto const reason = m.get_reason();
        auto const note = m.get_note();
        std::lock_guard lock(order_list_mutex);
        if (auto order = get_order(id)) order->mark_cancelled(filled, price, role, fee, rpl, reason, note);
    });
    on(Broadcast_TickSize::topic, [this](RawPtr const& r) { set_field<Broadcast_TickSize>(tick_size, r); });
    on(Broadcast_LotSize::topic, [this](RawPtr const& r) { set_field<Broadcast_LotSize>(lot_size, r); });
    on(Broadcast_UnitID::topic, [this](RawPtr const& r) { set_field<Broadcast_UnitID>(adapter_unit_id, r); });
    on(Broadcast_Letter::topic, [this](RawPtr const& r) { handle_letter(r); });
    on(Broadcast_CoreID::topic, [this](RawPtr const& r) { set_reported_text(core_id, Broadcast_CoreID(r).value); });
    on(Broadcast_CoreAddress::topic,
       [this](RawPtr const& r) { set_reported_text(core_address, Broadcast_CoreAddress(r).value); });
    on(Broadcast_SymbolApiKey::topic,
       [this](RawPtr const& r) { set_reported_text(symbol_api_key, Broadcast_SymbolApiKey(r).value); });
    on(Broadcast_SymbolApiSecret::topic,
       [this](RawPtr const& r) { set_reported_text(symbol_api_secret, Broadcast_SymbolApiSecret(r).value); });
    on(Broadcast_SymbolApiPassphrase::topic,
       [this](RawPtr const& r) { set_reported_text(symbol_api_passphrase, Broadcast_SymbolApiPassphrase(r).value); });
    on(Broadcast_EG_RestApiAddress::topic,
       [this](RawPtr const& r) { set_reported_text(eg_rest_api_address, Broadcast_EG_RestApiAddress(r).value); });
    on(Broadcast_EG_WSApiPrivateAddress::topic, [this](RawPtr const& r) {
        set_reported_text(eg_ws_api_private_address, Broadcast_EG_WSApiPrivateAddress(r).value);
    });
    on(Broadcast_EG_WSApiPublicAddress::topic, [this](RawPtr const& r) {
        set_reported_text(eg_ws_api_public_address, Broadcast_EG_WSApiPublicAddress(r).value);
    });
    // Funding reports are not stored; they only reach the hooks.
    on(Broadcast_Funding::topic, [this](RawPtr const& r) {
        Broadcast_Funding const m(r);
        auto const time = m.get_timestamp();
        auto const rate = m.get_rate();
        auto const cost = m.get_cost();
        funding_hooks(this, time, rate, cost);
    });
    on(Broadcast_MaxBuyOrderQuantity::topic,
       [this](RawPtr const& r) { set_amount<Broadcast_MaxBuyOrderQuantity>(max_buy_order_quantity, r); });
    on(Broadcast_MaxSellOrderQuantity::topic,
       [this](RawPtr const& r) { set_amount<Broadcast_MaxSellOrderQuantity>(max_sell_order_quantity, r); });
    on(Broadcast_FundingHistory::topic, [this](RawPtr const& r) {
        // The callback is copied under state_mutex and called after the lock is released, so it
        // runs without state_mutex held.
        FundingHistoryCallback callback;
        {
            std::lock_guard lock(state_mutex);
            callback = funding_history_callback;  // stays stored for later replies
        }
        // With no callback stored, the reply is not decoded at all.
        if (!callback) return;
        // The reply is a local copy passed by pointer, and it lives only until the callback
        // returns.
        std::string reply = Broadcast_FundingHistory(r).value;
        callback(this, &reply);
    });
    on(Broadcast_JournalRecord::topic, [this](RawPtr const& r) { handle_journal_record(r); });
    on(Broadcast_OrderMovingInitiated::topic, [this](RawPtr const& r) { handle_order_moving_initiated(r); });
    on(Broadcast_OrderMovingSucceed::topic, [this](RawPtr const& r) {
        Broadcast_OrderMovingSucceed const m(r);
        auto const id = m.get_order_id();
        auto const old_price = m.get_old_price();
        auto const new_price = m.get_new_price();
        order_moving_succeed_hooks(this, id, old_price, new_price);
    });
    on(Broadcast_OrderMovingFailed::topic, [this](RawPtr const& r) {
        Broadcast_OrderMovingFailed const m(r);
        auto const id = m.get_order_id();
        auto const old_price = m.get_old_price();
        auto const new_price = m.get_new_price();
        auto const reason = m.get_reason();
        order_moving_failed_hooks(this, id, old_price, new_price, reason);
    });
    on(Broadcast_MovingEnabled::topic, [this](RawPtr const& r) { set_field<Broadcast_MovingEnabled>(moving_enabled, r); });
    // The moving method arrives as a number and is cast to MovingMethod as it stands.
    on(Broadcast_MovingMethod::topic,
       [this](RawPtr const& r) { moving_method.set(static_cast<MovingMethod>(Broadcast_MovingMethod(r).get())); });
    // The three kinds of task update all go through update_task below, each with its own list and
    // lock.
    on(BlockchainSwapTaskUpdate::topic, [this](RawPtr const& r) { handle_swap_task_update(r); });
    on(BlockchainMintTaskUpdate::topic, [this](RawPtr const& r) { handle_mint_task_update(r); });
    on(BlockchainRemoveTaskUpdate::topic, [this](RawPtr const& r) { handle_remove_task_update(r); });
    on(Broadcast_BaseFeePerGas::topic, [this](RawPtr const& r) { set_amount<Broadcast_BaseFeePerGas>(base_fee_per_gas, r); });
}

// Every instrument is wrapped in a new shared_ptr, and instrument maps compare the pointers they
// hold. So each list report counts as a change and runs the field's hooks even when its content
// repeats, unless the old and new maps are both empty.
void Client::handle_instruments_list(RawPtr const& raw) {
    auto const decoded = ipn::adapters::Broadcast_InstrumentsList(raw).decode();
    InstrumentMap map;
    for (auto const& [id, instrument_] : decoded) map[id] = std::make_shared<Instrument>(instrument_);
    instruments.set(std::move(map));
    // The current instrument is looked up again only when the adapter names one.
}

// The ticker is stored first, then looked up in the current instrument map. A ticker the map does
// not hold leaves instrument null until a later instrument report names a known one.
void Client::handle_instrument(RawPtr const& raw) {
    ticker.set(ipn::adapters::Broadcast_Instrument(raw).value);
    auto const map = instruments.get();
    auto const current = ticker.get();
    auto const it = map.find(current);
    // Only the instrument pointer is written under state_mutex; the map and ticker reads before it
    // use the fields' own locks.
    std::lock_guard lock(state_mutex);
    instrument = it == map.end() ? nullptr : it->second;
}

// Unlike the other handlers, this one catches and logs a parse failure, so the IPN client never
// sees it and the stored order book stays as it was.
void Client::handle_orderbook(RawPtr const& raw) {
    try {
        orderbook.set(ipn::adapters::Broadcast_Orderbook(raw).orderbook);
    } catch (std::exception const& e) {
        console::error("Failed to parse orderbook: " + std::string(e.what()), "ERROR");
    }
}

// decoded is taken by value, so the message is decoded while the caller builds the argument,
// before the lock. A failed decode therefore throws with the map untouched.
void Client::handle_asset_map(std::recursive_mutex& mutex, AssetMap& map, std::atomic<bool>& consistent,
                              AssetMap decoded) {
    std::lock_guard lock(mutex);
    map = std::move(decoded);
    consistent = true;
}

void Client::handle_wallets(RawPtr const& raw) {
    // Decoded before the map is touched: a report that does not decode leaves the last
    // complete one in place rather than an empty map still marked complete.
    auto decoded = ipn::adapters::Broadcast_Wallets(raw).decode();
    std::lock_guard lock(wallets_mutex);
    wallets.clear();
    // If decoding yields no report, the cleared map is flagged not consistent; otherwise the new
    // map replaces it and is flagged consistent.
    if (!decoded) {
        wallets_consistent = false;
        return;
    }
    wallets = std::move(*decoded);
    wallets_consistent = true;
}

// While the stored position is zero, any reported UPL mark is stored as ASSET(0). For example, a
// report of 12.5 stores 0 with position 0 and stores 12.5 with position 3.
void Client::handle_upl_mark(RawPtr const& raw) {
    auto const reported = ipn::adapters::Broadcast_UPL_Mark(raw).get_value();
    if (position.get() == 0) {
        upl_mark.set(ASSET(0));
    } else {
        upl_mark.set(reported);
    }
}

// Applies an order report under order_list_mutex; the whole message is decoded before the lock is
// taken.
void Client::handle_order_info(RawPtr const& raw) {
    ipn::adapters::Broadcast_OrderInfo const info(raw);
    Order const& report = info.order;
    std::lock_guard lock(order_list_mutex);
    auto order = get_order(report.id);
    // An id the list does not hold is adopted: a copy of the report is appended live, with status
    // 6 if it has no result yet and 9 if it has one.
    if (!order) {
        auto adopted = std::make_shared<Order>(report);
        adopted->status = report.result == OrderResult::NONE ? 6 : 9;
        order_list.append(std::move(adopted));
        return;
    }
    // Every report for a known order updates its execution data, but status and result change only
    // once.
    order->update_exec_data(report);
    // An order that already has a result keeps it. For example, a FILLED order later reported
    // CANCELLED takes the new execution data but stays FILLED.
    if (order->result != OrderResult::NONE) return;
    int status = 0;
    // FILLED, CANCELLED and REJECTED give statuses 7, 8 and 4. Any other result leaves the order's
    // status, result and updated_ts as they were.
    switch (report.result) {
        case OrderResult::FILLED: status = 7; break;
        case OrderResult::CANCELLED: status = 8; break;
        case OrderResult::REJECTED: status = 4; break;
        default: return;
    }
    order->status = status;
    order->set_result(report.result);
    // updated_ts is set to now; the order list files an archived order by this time plus its erase
    // delay.
    order->updated_ts = clock::now();
}

// An UNDEFINED letter never replaces a defined one, while a defined report always overwrites. For
// example, with letter B stored, an UNDEFINED report is dropped.
void Client::handle_letter(RawPtr const& raw) {
    auto const reported = static_cast<Letter>(ipn::adapters::Broadcast_Letter(raw).get());
    if (reported == Letter::UNDEFINED && letter.load() != Letter::UNDEFINED) return;
    letter = reported;
}

// Journal records are dropped while the journal is not initialized. Types 0, 1 and 2 go to
// message, warning and error; any other type is dropped.
void Client::handle_journal_record(RawPtr const& raw) {
    if (!journal::is_initialized()) return;
    ipn::adapters::Broadcast_JournalRecord const m(raw);
    auto const text = m.message();
    // Each entry is tagged with the client's letter text and a zero uid.
    auto const tag = letter_text();
    uid const none(std::uint64_t{0});
    switch (m.type()) {
        case 0: journal::message(text, 0, none, tag); break;
        case 1: journal::warning(text, 0, none, tag); break;
        case 2: journal::error(text, 0, none, tag); break;
        default: break;
    }
}

// The move is logged at verbose level before the hooks run, so the log entry comes before anything
// the hooks do.
void Client::handle_order_moving_initiated(RawPtr const& raw) {
    ipn::adapters::Broadcast_OrderMovingInitiated const m(raw);
    auto const id = m.get_order_id();
    auto const old_price = m.get_old_price();
    auto const new_price = m.get_new_price();
    auto const method = m.get_method();
    journal::verbose("[brisq::adapters::Client::Broadcast_OrderMovingInitiated] Order moving initiated " +
                         journal::decorate_entity("Adapter", letter_text()) + journal::decorate_entity("Order", id) +
                         journal::decorate_entity("Old Price", old_price.as_string(true)) +
                         journal::decorate_entity("New Price", new_price.as_string(true)) +
                         journal::decorate_entity("Method", MovingMethodHelper::code_to_str(method)),
                     0, uid(std::uint64_t{0}), "");
    order_moving_initiated_hooks(this, id, old_price, new_price, method);
}

namespace {

// Finds the task of the record's id and folds the record in; a completion reported by the
// adapter runs the matching operation, with the list still locked.
template <class List, class Record, class Succeed, class Failed>
void update_task(std::mutex& mutex, List& list, Record const& record, Succeed&& succeed, Failed&& failed) {
    // The list lock is held through the search, the update and the success or failure call, so
    // those calls run with it held.
    std::lock_guard lock(mutex);
    // Only the first task with the record's id is updated; a record with no matching task changes
    // nothing.
    for (auto const& task : list) {
        if (!(task->id == record.id)) continue;
        auto const before = task->state;
        task->update(record);
        // The operation runs only on the update that moves the task into state 7, so a repeated
        // record for a task already in state 7 runs nothing. Result 1 calls succeed, result 2
        // calls failed with the task's reason and a copy of its note, and any other result runs
        // neither.
        if (task->state != before && task->state == 7) {
            if (task->result == 1) succeed(task);
            else if (task->result == 2) failed(task, task->fail_reason, std::string(task->note));
        }
        return;
    }
}

}  // namespace

// Decodes the swap record before any lock is taken, then folds it into swap_tasks.
void Client::handle_swap_task_update(RawPtr const& raw) {
    auto const record = ipn::adapters::BlockchainSwapTaskUpdate(raw).get();
    update_task(
        swap_tasks_mutex, swap_tasks, record, [this](auto const& task) { mark_swap_task_succeed(task); },
        [this](auto const& task, auto reason, std::string note) { mark_swap_task_failed(task, reason, std::move(note)); });
}

void Client::handle_mint_task_update(RawPtr const& raw) {
    auto const record = ipn::adapters::BlockchainMintTaskUpdate(raw).get();
    update_task(
        mint_tasks_mutex, mint_tasks, record, [this](auto const& task) { mark_mint_task_succeed(task); },
        [this](auto const& task, auto reason, std::string note) { mark_mint_task_failed(task, reason, std::move(note)); });
}

void Client::handle_remove_task_update(RawPtr const& raw) {
    auto const record = ipn::adapters::BlockchainRemoveTaskUpdate(raw).get();
    update_task(remove_tasks_mutex, remove_tasks, record,
                [this](auto const& task) { mark_remove_task_succeed(task); },
                [this](auto const& task, auto reason, std::string note) {
                    mark_remove_task_failed(task, reason, std::move(note));
                });
}

}  // namespace brisq::adapters

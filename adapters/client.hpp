#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/client_field.hpp"
#include "adapters/client_order_list.hpp"
#include "blockchain/mint_task.hpp"
#include "blockchain/remove_task.hpp"
#include "blockchain/swap_task.hpp"
#include "blockchain/token.hpp"
#include "core/clock.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/hook_list.hpp"
#include "core/instance_configuration.hpp"
#include "core/instrument.hpp"
#include "core/order.hpp"
#include "core/orderbook.hpp"
#include "core/thread_safe_object.hpp"
#include "core/uid.hpp"
#include "core/trade.hpp"

namespace brisq::ipn {
class Client;
class RawEvent;
}  // namespace brisq::ipn

namespace brisq::adapters {

// The core's proxy of one exchange adapter process. It owns the IPN connection to the
// adapter, mirrors what the adapter reports in its ClientField members and locked per-asset
// maps, pushes its settings each time the link becomes operative, sends the modules' requests,
// and drives orders and blockchain tasks through their statuses on an automaton thread of
// its own. Modules hear of every change through hooks.
//
// Threads that enter a client: the modules' threads (requests, reads, hook registration);
// the IPN client's connection thread, which is its transport's io thread (every adapter
// message handler, one at a time, and link operative / closed); the automaton thread.
//
// Locks. Each field, map, task list and the order list has its own lock, and no operation
// holds two of them at once, except that the task-update handlers run the completion
// callbacks with their task list locked, and the orders automaton may run the order
// requests of its hooks' callers after it has released the order list. `state_mutex` guards
// the plain members the adapter reports (current instrument, adapter-side strings, funding
// history callback); it is not held while anything else is locked or any callback runs.
// Hooks may be added and removed at any time (each list copies on write).
class Client {
public:
    using CONT = currency::Currency<currency::CONT>;
    using ASSET = currency::Currency<currency::ASSET>;
    using USD = currency::Currency<currency::USD>;
    using PERCENT = currency::Currency<currency::PERCENT>;

    using InstrumentMap = std::map<std::string, std::shared_ptr<Instrument>>;
    using AssetMap = std::map<std::string, ASSET>;
    using OrderList = ClientOrderList;

    using ClientHook = std::function<void(Client*)>;
    using OrderUpdateHook = std::function<void(Client*, std::shared_ptr<Order> const&)>;
    using TradeHook = std::function<void(Client*, statistics::Trade)>;
    using FundingHook =
        std::function<void(Client*, clock::system_time const&, PERCENT const& rate, ASSET const& cost)>;
    using CancellationSentHook = std::function<void(Client*, uid const& request_id)>;
    using CancellationAcceptedHook =
        std::function<void(Client*, uid const& request_id, InternalOrderID const&, ExternalOrderID const&)>;
    using CancellationRejectedHook = std::function<void(Client*, uid const& request_id, std::string const& reason)>;
    using MovingInitiatedHook = std::function<void(Client*, InternalOrderID const&, ASSET const& old_price,
                                                   ASSET const& new_price, MovingMethod const&)>;
    using MovingSucceedHook =
        std::function<void(Client*, InternalOrderID const&, ASSET const& old_price, ASSET const& new_price)>;
    using MovingFailedHook = std::function<void(Client*, InternalOrderID const&, ASSET const& old_price,
                                                ASSET const& new_price, std::string const& reason)>;
    using MamConversionHook =
        std::function<void(Client*, std::string const& from, std::string const& to, ASSET const& price)>;
    using AmendSucceedHook = std::function<void(Client*, std::string const& order_id,
                                                std::string const& external_order_id, std::string const& request_id)>;
    using AmendFailedHook =
        std::function<void(Client*, std::string const& order_id, std::string const& external_order_id,
                           std::string const& request_id, std::string const& reason)>;
    // The reply text of a funding-history request, as the adapter sent it.
    using FundingHistoryCallback = std::function<void(Client*, std::string*)>;

    static constexpr std::chrono::nanoseconds ADAPTER_ORDER_RECEIVE_CONFIRMATION_TIMEOUT = std::chrono::seconds(60);
    static constexpr std::chrono::nanoseconds ADAPTER_SWAP_TASK_RECEIVE_CONFIRMATION_TIMEOUT = std::chrono::seconds(60);
    static constexpr std::chrono::nanoseconds ADAPTER_MINT_TASK_RECEIVE_CONFIRMATION_TIMEOUT = std::chrono::seconds(60);
    static constexpr std::chrono::nanoseconds ADAPTER_REMOVE_TASK_RECEIVE_CONFIRMATION_TIMEOUT =
        std::chrono::seconds(60);
    static constexpr std::chrono::nanoseconds COMPLETED_ORDER_ARCHIVING_TIMEOUT = std::chrono::seconds(60);
    static constexpr std::chrono::nanoseconds COMPLETED_ORDER_ERASING_TIMEOUT = std::chrono::seconds(86400);
    // The automaton's period; an order or task left to it wakes it at once.
    static constexpr std::chrono::milliseconds AUTOMATON_PERIOD{50};

    // Builds the IPN client and subscribes the message handlers; connects nothing and
    // starts no thread. A null configuration stands for an empty one.
    Client(application const& application, std::string const& host, int const& port,
           std::shared_ptr<InstanceConfiguration> configuration, Letter const& letter, double const& unit_id,
           std::string const& user, std::string const& password);
    // Stops the client and joins every thread it started.
    ~Client();
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    // Starts the IPN client (which stays down for a slot without host or port) and the
    // automaton thread; does nothing while running.
    void run();
    // With async false, returns once the IPN client's threads and the automaton have ended.
    void stop(bool const& async);
    void stop_async() { stop(true); }
    void wait_until_stopped();

    bool is_running() const { return running.load(); }
    bool is_connected() const;
    bool is_operative() const { return operative.get(); }
    // False for a slot without host or port: it is run like any other but never connects.
    bool is_available() const { return !host.empty() && port != 0; }
    bool is_wallets_consistent() const { return wallets_consistent.load(); }
    bool is_equity_marks_consistent() const { return equity_marks_consistent.load(); }
    bool is_upl_marks_consistent() const { return upl_marks_consistent.load(); }
    bool is_avls_consistent() const { return avls_consistent.load(); }
    // The instance id the adapter's IPN server named in its handshake.
    std::string get_server_id() const;

    // The per-asset maps, locked for as long as the view lives.
    ThreadSafeObject<AssetMap> consistent_equity_marks() { return {&equity_marks_mutex, &equity_marks}; }
    ThreadSafeObject<AssetMap> consistent_upl_marks() { return {&upl_marks_mutex, &upl_marks}; }
    ThreadSafeObject<AssetMap> consistent_wallets() { return {&wallets_mutex, &wallets}; }
    ThreadSafeObject<AssetMap> consistent_avls() { return {&avls_mutex, &avls}; }

    // The order list, locked for as long as the view lives. Only the client adds, changes
    // and erases orders; the view reads them.
    ThreadSafeObject<OrderList const> orders() { return {&order_list_mutex, &order_list}; }

    // Only told to the client: blocks close_all_positions() and new orders; nothing is sent.
    void set_emergency_mode(bool const& value) { emergency_mode.set(value); }

    // Requests. Each sends one message and returns; while the connection is not open the
    // message is dropped. The adapter's answers arrive as its broadcasts.
    // A negative interval is not pushed on connect; 0 s or more is, on every connect.
    void set_fundings_request_interval(std::chrono::seconds const& interval);
    void set_moving_enabled(bool const& value);
    void set_moving_method(MovingMethod const& method);
    void set_ticker(std::string const& ticker) const;
    void set_orderbook_channel(std::string const& channel) const;
    void set_leverage(double const& leverage) const;
    void cancel_order(ExternalOrderID const& id, uid const& request_id);
    void cancel_order(InternalOrderID const& id, uid const& request_id);
    void cancel_all_orders();
    // Sends nothing in emergency mode.
    void close_all_positions();
    // Replaces the stored callback, which then receives every reply until the next request.
    void request_funding_history(clock::system_time const& from, clock::system_time const& to,
                                 FundingHistoryCallback callback);

    // Order placement: adds a new order to the list. An order that passes its checks is sent
    // at once, on the caller's thread, unless orders queued before it still wait for the
    // automaton; any other waits for the automaton, which checks, rejects or sends it. Either
    // way the automaton reports it to the order hooks (a sent order in its next periodic
    // pass), and frames leave in list order.
    // Each throws brisq::exception when an order with this id is still in the list, in
    // whatever status; the list is then unchanged.
    void place_market_order(InternalOrderID const& id, OrderSide const& side, CONT size, bool reduce_only);
    void place_limit_order(InternalOrderID const& id, OrderSide const& side, CONT size, ASSET price,
                           bool reduce_only);
    void place_post_only_order(InternalOrderID const& id, OrderSide const& side, CONT size, ASSET price,
                               bool reduce_only);
    void place_immediate_or_cancel_order(InternalOrderID const& id, OrderSide const& side, CONT size,
                                         ASSET price, bool reduce_only);
    void place_fill_or_kill_order(InternalOrderID const& id, OrderSide const& side, CONT size, ASSET price,
                                  bool reduce_only);

    // The first order with this id, or an empty pointer.
    std::shared_ptr<Order> get_order(InternalOrderID const& id) const;
    bool has_order(InternalOrderID const& id) const;
    // Adopts an order as it is; the id is not checked.
    void add_order(std::shared_ptr<Order> const& order);

    // NaN for an asset missing from the last report.
    ASSET get_asset_equity_mark(std::string const& asset);
    // Empty while the adapter has not named an instrument it listed.
    std::shared_ptr<Instrument> current_instrument() const;
    ContractType get_contract_type() const;
    // Decimals of the tick size: 0 for 1 or more and for NaN; at most 255, and 0 for a
    // tick size of 0 or below, which has no decimals to count.
    std::uint8_t get_tick_precision() const;

    // Blockchain tasks (DEX adapter): each queues a new task for the automaton and returns it.
    // The client works on the returned task; its callback runs once the task completes.
    std::shared_ptr<blockchain::SwapTaskOnClient> swap(std::shared_ptr<blockchain::Token> const& token_in,
                                                       std::shared_ptr<blockchain::Token> const& token_out,
                                                       ASSET const& amount, blockchain::SwapTask::Callback callback);
    std::shared_ptr<blockchain::MintTask> mint(std::shared_ptr<blockchain::Token> const& token0,
                                               std::shared_ptr<blockchain::Token> const& token1, ASSET const& amount0,
                                               ASSET const& amount1, int const& bandwidth,
                                               blockchain::MintTask::Callback callback);
    std::shared_ptr<blockchain::RemoveTask> remove(int const& position_id, blockchain::RemoveTask::Callback callback);

    // Completion of a task: status 7 with its result, a console line and a journal record,
    // then the task's callback. Called with the task's list locked.
    void mark_swap_task_succeed(std::shared_ptr<blockchain::SwapTaskOnClient> const& task);
    void mark_swap_task_failed(std::shared_ptr<blockchain::SwapTaskOnClient> const& task,
                               blockchain::SwapTask::FailReason reason, std::string note);
    void mark_mint_task_succeed(std::shared_ptr<blockchain::MintTask> const& task);
    void mark_mint_task_failed(std::shared_ptr<blockchain::MintTask> const& task,
                               blockchain::MintTask::FailReason reason, std::string note);
    void mark_remove_task_succeed(std::shared_ptr<blockchain::RemoveTask> const& task);
    void mark_remove_task_failed(std::shared_ptr<blockchain::RemoveTask> const& task,
                                 blockchain::RemoveTask::FailReason reason, std::string note);

    // Hook registrations; hooks run in registration order on the thread named.
    hook_handle hook_on_connected(ClientHook hook);     // link operative, after the settings (connection thread)
    hook_handle hook_on_disconnected(ClientHook hook);  // connection closed, after the reset (connection thread)
    // Each changed order, once a pass (automaton), as a copy taken under the order list's lock
    // at the end of the pass: it stays as the pass left it, and changing it changes nothing.
    hook_handle hook_order_update_callback(OrderUpdateHook hook);
    hook_handle hook_on_trade(TradeHook hook);
    hook_handle hook_on_funding(FundingHook hook);
    hook_handle hook_on_order_cancellation_request_sent(CancellationSentHook hook);
    hook_handle hook_on_order_cancellation_request_accepted(CancellationAcceptedHook hook);
    hook_handle hook_on_order_cancellation_request_rejected(CancellationRejectedHook hook);
    hook_handle hook_on_order_moving_initiated(MovingInitiatedHook hook);
    hook_handle hook_on_order_moving_succeed(MovingSucceedHook hook);
    hook_handle hook_on_order_moving_failed(MovingFailedHook hook);
    hook_handle hook_on_mam_conversion(MamConversionHook hook);
    hook_handle on_order_amend_succeed(AmendSucceedHook hook);
    hook_handle on_order_amend_failed(AmendFailedHook hook);

    // What the adapter reported about itself and the core.
    std::string get_core_id() const;
    std::string get_core_address() const;
    std::string get_eg_rest_api_address() const;
    std::string get_eg_ws_api_public_address() const;
    std::string get_eg_ws_api_private_address() const;
    std::chrono::seconds get_fundings_request_interval() const { return fundings_request_interval.load(); }

private:
    application const application_kind;
    std::shared_ptr<InstanceConfiguration const> const configuration;
    double const unit_id;
    std::string const host;
    std::int32_t const port;
    std::string const user;
    std::string const password;

public:
    // The adapter letter; the adapter may overwrite it.
    std::atomic<Letter> letter;

    // The mirrors. Every one defaults to NaN (doubles and amounts), false, 0 or empty.
    ClientField<double> adapter_unit_id;
    ClientField<bool> operative;  // false on every disconnect; a change to false resets the mirrors
    ClientField<Exchange> exchange;
    ClientField<std::string> exchange_account;
    ClientField<std::string> ticker;
    ClientField<InstrumentMap> instruments;
    ClientField<bool> moving_enabled;
    ClientField<MovingMethod> moving_method;
    ClientField<std::string> orderbook_channel;
    ClientField<std::map<std::string, std::string>> orderbook_channels;
    ClientField<bool> emergency_mode;
    ClientField<Orderbook> orderbook;
    ClientField<CONT> position;
    ClientField<std::int32_t> position_id;
    ClientField<ASSET> position_amount0;
    ClientField<ASSET> position_amount1;
    ClientField<ASSET> position_fee0;
    ClientField<ASSET> position_fee1;
    ClientField<USD> cv;
    ClientField<ASSET> cs;
    ClientField<ASSET> withdrawable_margin;
    ClientField<ASSET> wallet;
    ClientField<ASSET> upl_best;
    ClientField<ASSET> upl_mark;  // 0 while the position is 0
    ClientField<ASSET> equity_mark;
    ClientField<ASSET> avl;
    ClientField<USD> entry_price;
    ClientField<USD> liquidation_price;
    ClientField<double> tick_size;
    ClientField<double> lot_size;
    ClientField<double> leverage;
    ClientField<double> max_leverage;
    ClientField<double> max_price;
    ClientField<double> min_price;
    ClientField<double> index_price;
    ClientField<double> last_price;
    ClientField<double> mark_price;
    ClientField<ASSET> max_buy_order_quantity;
    ClientField<ASSET> max_sell_order_quantity;
    ClientField<PERCENT> first_funding_rate;
    ClientField<PERCENT> second_funding_rate;
    ClientField<double> opened_positions_quantity;
    ClientField<USD> free_margin;
    ClientField<USD> margin_equity;
    ClientField<USD> locked_margin;
    ClientField<USD> bxbt;
    ClientField<PERCENT> maintenance_margin_ratio;
    ClientField<USD> frozen_margin;
    ClientField<USD> adjusted_equity;
    ClientField<double> margin_ratio;
    ClientField<ASSET> base_fee_per_gas;

private:
    friend struct ClientInspector;  // tests and benchmarks only


    void init();
    void subscribe_handlers();
    void on_link_operative();
    void on_link_closed();
    // Every mirror the adapter's exchange connection feeds, back to its default.
    void set_to_default();
    void send(std::shared_ptr<ipn::RawEvent> const& frame) const;
    void wake_automaton();


    // Message handlers, one per adapter topic.
    void handle_instruments_list(std::shared_ptr<ipn::RawEvent> const& raw);
    void handle_instrument(std::shared_ptr<ipn::RawEvent> const& raw);
    void handle_orderbook(std::shared_ptr<ipn::RawEvent> const& raw);
    void handle_asset_map(std::recursive_mutex& mutex, AssetMap& map, std::atomic<bool>& consistent,
                          AssetMap decoded);
    void handle_wallets(std::shared_ptr<ipn::RawEvent> const& raw);
    void handle_upl_mark(std::shared_ptr<ipn::RawEvent> const& raw);
    void handle_order_info(std::shared_ptr<ipn::RawEvent> const& raw);
    void handle_letter(std::shared_ptr<ipn::RawEvent> const& raw);
    void handle_journal_record(std::shared_ptr<ipn::RawEvent> const& raw);
    void handle_order_moving_initiated(std::shared_ptr<ipn::RawEvent> const& raw);
    void handle_swap_task_update(std::shared_ptr<ipn::RawEvent> const& raw);
    void handle_mint_task_update(std::shared_ptr<ipn::RawEvent> const& raw);
    void handle_remove_task_update(std::shared_ptr<ipn::RawEvent> const& raw);
    void set_reported_text(std::string& member, std::string const& text);
    std::string reported_text(std::string const& member) const;

    // The automaton thread and its sections.
    void automaton_body();
    void orders_automaton();
    void swaps_automaton();
    void mints_automaton();
    void removes_automaton();
    // Runs one section; what escapes it is reported under the section's frame name.
    template <class Section>
    void guarded_section(Section&& section, char const* frame);

    void place(InternalOrderID const& id, OrderType type, OrderSide side, CONT const& size, ASSET const* price,
               bool reduce_only);
    // The first check a new order fails, with its rejection reason and note.
    struct OrderFault {
        OrderRejectionReason reason;
        char const* note;
    };
    std::optional<OrderFault> new_order_fault(Order const& order) const;
    void log_new_order(Order const& order) const;
    // Sends a checked order (status 2): 3 once the frame is queued, rejected when it could not
    // be; then queues its lines, with the "new order" line when `is_new`. Called with the list locked.
    void send_checked_order(std::shared_ptr<Order> const& order, bool is_new);
    std::string letter_text() const;

    std::shared_ptr<ipn::Client> ipn_client;

    std::atomic<bool> running{false};
    std::atomic<std::chrono::seconds> fundings_request_interval{std::chrono::seconds(-1)};

    mutable std::mutex state_mutex;
    std::shared_ptr<Instrument> instrument;
    std::string core_id;
    std::string core_address;
    std::string symbol_api_key;  // the adapter's exchange credentials: kept, shown to nobody
    std::string symbol_api_secret;
    std::string symbol_api_passphrase;
    std::string eg_rest_api_address;
    std::string eg_ws_api_public_address;
    std::string eg_ws_api_private_address;
    FundingHistoryCallback funding_history_callback;

    // Recursive: the automaton holds it for a whole pass, and a module holding the list
    // may still place orders.
    mutable std::recursive_mutex order_list_mutex;
    // In the order the orders were added. Mutable: handing an archived order out
    // (get_order) brings it back among the live ones, whatever the caller then does to it.
    mutable OrderList order_list;
    // Some order in the list is new or checked and waits for the automaton to send it; a
    // placement then waits too, so that frames leave in list order. Under order_list_mutex.
    bool orders_await_automaton = false;

    // Order lines are queued in the order they are made under order_list_mutex and written
    // once it is released: stdout may be a slow pipe, and the list must not wait for it.
    struct OrderLine {
        bool console;  // else the journal's verbose line
        std::string text;
    };
    void order_line(bool console, std::string text) const;
    void write_order_lines();
    mutable std::mutex order_lines_mutex;  // taken last, briefly
    mutable std::vector<OrderLine> order_lines;
    std::mutex order_lines_writer;  // one writer at a time keeps the lines in their order

    std::recursive_mutex equity_marks_mutex;
    AssetMap equity_marks;
    std::atomic<bool> equity_marks_consistent{false};
    std::recursive_mutex upl_marks_mutex;
    AssetMap upl_marks;
    std::atomic<bool> upl_marks_consistent{false};
    std::recursive_mutex wallets_mutex;
    AssetMap wallets;
    std::atomic<bool> wallets_consistent{false};
    std::recursive_mutex avls_mutex;
    AssetMap avls;
    std::atomic<bool> avls_consistent{false};

    HookList<ClientHook> on_connected_hooks;
    HookList<ClientHook> on_disconnected_hooks;
    HookList<OrderUpdateHook> order_update_hooks;
    HookList<AmendSucceedHook> order_amend_succeed_hooks;
    HookList<AmendFailedHook> order_amend_failed_hooks;
    HookList<TradeHook> trade_hooks;
    HookList<CancellationSentHook> order_cancellation_request_sent_hooks;
    HookList<CancellationAcceptedHook> order_cancellation_request_accepted_hooks;
    HookList<CancellationRejectedHook> order_cancellation_request_rejected_hooks;
    HookList<FundingHook> funding_hooks;
    HookList<MovingInitiatedHook> order_moving_initiated_hooks;
    HookList<MovingSucceedHook> order_moving_succeed_hooks;
    HookList<MovingFailedHook> order_moving_failed_hooks;
    HookList<MamConversionHook> mam_conversion_hooks;

    std::mutex swap_tasks_mutex;
    std::vector<std::shared_ptr<blockchain::SwapTaskOnClient>> swap_tasks;
    std::mutex mint_tasks_mutex;
    std::vector<std::shared_ptr<blockchain::MintTask>> mint_tasks;
    std::mutex remove_tasks_mutex;
    std::vector<std::shared_ptr<blockchain::RemoveTask>> remove_tasks;

    // The automaton sleeps on `automaton_wakeup` for at most one period; an order or task
    // left to it, or stop(), ends the sleep early.
    std::mutex automaton_wait_mutex;
    std::condition_variable automaton_wakeup;
    bool automaton_kick = false;  // under automaton_wait_mutex
    std::atomic<bool> automaton_stop{false};
    std::mutex automaton_thread_mutex;  // the handle below
    std::thread automaton_thread;
};

}  // namespace brisq::adapters

/*
 * The constructor links A and B to scripted adapters and gives both the same ticker, tick, lot and
 * book. It then registers the sibling fields the module reads, creates and starts the modules it
 * depends on and the module itself, and clears the journal and bus. Tests drive the rig in a fixed
 * pattern. signal stores a trade signal and cycle runs the module. accepted, fill and cancelled
 * answer for the exchange through the adapter script, and finishes or live step the orders
 * automaton until a task gets there. records_of, journaled and stored_topics read back what a run
 * wrote.
 */
#pragma once

// The verticals module on the module harness with everything it works with; shared by its tests
// and its benchmark.

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/universal/account.hpp"
#include "algo/universal/barriers.hpp"
#include "algo/universal/deltas.hpp"
#include "algo/universal/emergency_mode.hpp"
#include "algo/universal/fees.hpp"
#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/operating_mode_switch.hpp"
#include "algo/universal/order_book.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/post_only_settings.hpp"
#include "algo/universal/symbol_state.hpp"
#include "algo/universal/trade_mode.hpp"
#include "algo/universal/usd_rate.hpp"
#include "algo/universal/verticals.hpp"
#include "cloud/registry.hpp"
#include "ipn/adapter_messages.hpp"
#include "statistics/statistics.hpp"
#include "tests/support/adapter_link.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {

// Names shared by the tests and the benchmark of the verticals.
namespace verticals {

namespace U = algo::universal;
using U::Verticals;
using USD = currency::Currency<currency::USD>;
using CONT = currency::Currency<currency::CONT>;
using ASSET = currency::Currency<currency::ASSET>;
using PERCENT = currency::Currency<currency::PERCENT>;
using NPTS = currency::Currency<currency::NPTS>;
using Direction = TradeVerticalSignalDirection;
using Way = TradeVerticalWay;
using ms = std::chrono::milliseconds;
using namespace ipn::adapters;

// The value the tests expect from a side on which no close limit applies.
inline double const inf = std::numeric_limits<double>::infinity();

// Builds the same decorated name-and-text fragment the module writes, so expected journal texts
// can be assembled piece by piece.
inline std::string E(std::string const& name, std::string const& text) { return journal::decorate_entity(name, text); }

// Equal, or both the same infinity.
inline bool same(double x, double y) { return x == y || std::fabs(x - y) < 1e-6; }

// The module with everything it works with: clients A and B linked to simulated adapters
// (operative, lot size 1, contract value 10 USD), an offline C, the real orders automaton,
// statistics store and symbol states, and the siblings' fields registered as their owners would.
struct verticals_rig {

    // The harness is the first member, so it is built before and destroyed after everything below
    // that comes from it.
    module_harness h;
    // These point into links the harness hands out by reference.
    adapter_link* la = nullptr;
    adapter_link* lb = nullptr;
    adapters::Client* a = nullptr;
    adapters::Client* b = nullptr;
    adapters::Client* c = nullptr;
    std::shared_ptr<U::EmergencyMode> emergency;
    std::vector<std::shared_ptr<U::PostOnlySettings>> post_only;
    std::shared_ptr<U::OrdersAutomaton> automaton;
    std::shared_ptr<U::Statistics> stats;
    std::shared_ptr<U::SymbolState> board_a, board_b;
    std::shared_ptr<Verticals> v;
    // Counter behind the fresh instrument ids I1, I2 and so on.
    int instruments = 0;

    // Order matters here. Clients get ticker, tick 0.5, lot 1 and a book before any module exists,
    // and siblings registers the fields first so the modules made afterwards find these values.
    verticals_rig() {
        la = &h.linked_client(Letter::A);
        lb = &h.linked_client(Letter::B);
        la->set_operative(true);
        lb->set_operative(true);
        a = la->client.get();
        b = lb->client.get();
        c = h.offline_client(Letter::C);
        for (auto* cl : {a, b}) {
            cl->ticker.set("XBT");
            cl->tick_size.set(0.5);
            cl->lot_size.set(1.0);
            quote(cl, 99.5, 100.5);
        }
        // A is long 5 and B short 5 contracts; the arming journal reports these as Position A and
        // Position B.
        a->position.set(CONT(5.0));
        b->position.set(CONT(-5.0));
        siblings();
        // Emergency mode is made with no clients.
        emergency = h.make<U::EmergencyMode>(nullptr, nullptr, nullptr);
        for (auto const* name : {"A", "B", "C", "D"}) post_only.push_back(h.make<U::PostOnlySettings>(name));
        automaton = h.make<U::OrdersAutomaton>(U::OrderStatistics{}, a, b, c, nullptr);
        stats = h.make<U::Statistics>(a, b, c);
        board_a = h.make<U::SymbolState>("A");
        board_b = h.make<U::SymbolState>("B");
        v = h.make<Verticals>(automaton, stats, a, b, c, board_a, board_b);
        h.start(emergency);
        for (auto const& p : post_only) h.start(p);
        // The automaton gets the four post-only settings in order, so post_only[0] is the one made
        // for A.
        h.start(automaton, post_only[0], post_only[1], post_only[2], post_only[3]);
        h.start(stats);
        h.start(board_a);
        h.start(board_b);
        // Both boards start idle so a vertical finds them free; the tests check they turn busy
        // during a vertical and idle after it.
        board_a->set_idle();
        board_b->set_idle();
        h.start(v);
        // Clearing drops everything written during startup, so each test sees only its own records
        // and payloads.
        h.clear_journal();
        h.clear_bus();
    }

    // Typed access to any field of the harness cloud by key.
    template <class T>
    std::shared_ptr<algo::CloudField<T>> field(std::string const& key) {
        return h.cloud->get_field<T>(key);
    }
    // Registers only when the key is absent, so a field its owner already registered keeps the
    // owner's value and a repeated key is ignored.
    template <class T>
    void reg(std::string const& key, T initial) {
        if (!h.cloud->has_field(key)) h.cloud->register_field<T>(key, initial, false, nullptr, nullptr);
    }
    // Values the tests rely on: 10000 USD fixed blocks, no signal delay, market orders on both
    // sides and flat mode. The AB USD rate is 1.5, which later shows up in statistics, and the two
    // formula strings appear word for word in the arming journal.
    void siblings() {
        using namespace algo::universal;
        double const nan = std::numeric_limits<double>::quiet_NaN();
        reg<int>(K::FIELD_K, 1000);
        reg(OperatingModeSwitch::FIELD_OPERATING_MODE, OperatingMode::AUTOMATIC);
        reg(U::TradeMode::FIELD_BLOCK_SIZE, USD(10000.0));
        reg(U::TradeMode::FIELD_BLOCK_SIZE_AUTO, false);
        reg(U::TradeMode::FIELD_SIGNAL_DELAY, ms(0));
        reg(U::TradeMode::FIELD_ORDER_TYPE_A, OrderType::MARKET);
        reg(U::TradeMode::FIELD_ORDER_TYPE_B, OrderType::MARKET);
        reg(U::TradeMode::FIELD_TRADE_MODE, brisq::TradeMode::FLAT);
        reg(Barriers::FIELD_EXEC_TIMING, algo::ExecTiming{0});
        reg(Barriers::FIELD_AFFORDABLE_SLIP, NPTS(0.0));
        reg(UsdRate::FIELD_USD_RATE_AB, 1.5);
        reg(UsdRate::FIELD_USD_RATE_C, nan);
        reg(UsdRate::FIELD_STABLE_COIN_RATE, 1.0);
        reg(Deltas::FIELD_DELTA_NPTS + "AB", NPTS(0.0));
        reg(Deltas::FIELD_DELTA_NPTS + "BA", NPTS(0.0));
        reg(NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "AB", std::string("NT AB formula"));
        reg(NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C", std::string("NT C formula"));
        reg(LiquidationDistanceState::FIELD_STATE, ld_state::OPEN_ALLOW);
        // Per letter, CV is 10 USD, so 1000 USD is 100 contracts. Position, entry and mark start
        // NaN and the USD position starts at 0.
        for (std::string const l : {"A", "B", "C"}) {
            reg(Positions::FIELD_POSITION + l, CONT(nan));
            reg(Positions::FIELD_POSITION_USD + l, USD(0.0));
            reg(Positions::FIELD_CV + l, USD(10.0));
            reg(Positions::FIELD_CS + l, ASSET(0.001));
            reg(Positions::FIELD_ENTRY_PRICE + l, USD(nan));
            reg(OrderBook::FIELD_MARK_PRICE + l, ASSET(nan));
        }
        for (auto const* key : {"eq_best:a", "eq_best:b", "eq_mark:a", "eq_mark:b", "wallet:a", "wallet:b"})
            reg(key, ASSET(1.0));
        for (auto const* key : {"eq_best:a:usd", "eq_best:b:usd", "eq_best:sum:usd", "eq_mark:a:usd", "eq_mark:b:usd",
                                "eq_mark:sum:usd", "wallet:a:usd", "wallet:b:usd", "sym:upl:best:a:usd",
                                "sym:upl:best:b:usd"})
            reg(key, USD(100.0));
        for (auto const* key : {&Fees::FIELD_TAKER_FEE_A, &Fees::FIELD_MAKER_FEE_A, &Fees::FIELD_TAKER_FEE_B,
                                &Fees::FIELD_MAKER_FEE_B})
            reg(*key, PERCENT(0.0));
        reg(GenSamPrice::FIELD_GEN_SAM_PRICE, nan);
    }

    // One level on each side, size 1; 99.5/100.5 gives a mid of 100.
    static void quote(adapters::Client* cl, double bid, double ask) {
        Orderbook book;
        book.bids[bid] = {bid, 1.0, 1};
        book.asks[ask] = {ask, 1.0, 1};
        cl->orderbook.set(book);
    }

    // Stores a signal as the trade-signal module would; barriers of the signal's list.
    std::shared_ptr<TradeVerticalSignal> signal(Direction d, double amount, Way way = Way::OPEN) {
        // The threshold 5 shows up as the target final barrier and as max_bar. The two lines are
        // journaled when a vertical in delay is cancelled. Barriers at levels 1 and 2 with limits
        // 1000 and 2000 become the current and target position levels in the journal.
        auto s = std::make_shared<TradeVerticalSignal>();
        s->direction = d;
        s->way = way;
        s->amount = amount;
        s->price_a = 100.0;
        s->price_b = 101.0;
        s->threshold = 5.0;
        s->lines = {"reason one", "reason two"};
        // The barrier list is the direction's numeric value.
        auto const list = BarrierDirection{static_cast<std::int32_t>(d)};
        s->current_barrier = std::make_shared<Barrier>(list, 1, 1.0, 0.5, 1000.0, true);
        s->target_barrier = std::make_shared<Barrier>(list, 2, 2.0, 1.0, 2000.0, true);
        s->target_barrier->open_f.store(7.0);
        s->target_barrier->close_f.store(3.0);
        h.cloud->set_trade_signal(s);
        return s;
    }

    // Runs the verticals module n times through the harness.
    void cycle(int n = 1) { h.cycle(v, n); }

    // Reads under the automaton's lock (adapter threads change the tasks).
    template <class F>
    auto read(F f) {
        // The view stays alive until f returns, so f runs while it is held.
        auto const view = automaton->get_order_tasks();
        return f();
    }
    // Steps the automaton until the task has its result.
    bool finishes(std::shared_ptr<algo::OrderTask> const& t) {
        // Each poll first steps the automaton, so adapter replies already queued are handled
        // before the task is checked.
        return wait_until([&] {
            automaton->routine();
            return read([&] { return t->is_done(); });
        });
    }
    // Steps the automaton until the exchange's acceptance of the task's order has reached it.
    bool live(std::shared_ptr<algo::OrderTask> const& t) {
        return wait_until([&] {
            automaton->routine();
            return read([&] { return !t->external_id.empty(); });
        });
    }
    // The n-th order the core placed on the adapter; accepted by the exchange.
    Order accepted(adapter_link& l, std::size_t n) {
        // Takes the n-th placement on that link and replies with its id and external id X followed
        // by n; live waits for that external id.
        auto const placed = l.script().expect<PlaceOrder>(n);
        l.script().send<Broadcast_OrderAccepted>({placed.id, ExternalOrderID("X" + std::to_string(n))});
        return placed;
    }
    // Reports the whole quantity filled at 100 in a single info message.
    void fill(adapter_link& l, Order const& placed, double quantity) {
        Order info;
        info.id = placed.id;
        info.result = OrderResult::FILLED;
        info.filled = quantity;
        info.fill_price = 100.0;
        l.script().send<Broadcast_OrderInfo>(info);
    }
    // The exchange takes the cancellation of a recalled order that filled `filled`.
    void cancelled(adapter_link& l, Order const& placed, double filled) {
        // The cancel request must already be on the script. The exchange accepts the request, then
        // reports the order cancelled with `filled` at 100 as maker on user request.
        auto const request = l.script().expect<CancelOrder>();
        l.script().send<Broadcast_OrderCancellationRequestAccepted>({request.request_id, placed.id, ExternalOrderID("X")});
        l.script().send<Broadcast_OrderCancelled>(
            {placed.id, filled, 100.0, MarketRole::MAKER, 0, 0, OrderCancellationReason::USER_REQUEST, "recalled"});
    }

    // The adapter names its instrument, of the contract type given.
    void instrument(adapter_link& l, ContractType type, double multiplier = 0.0) {
        // Each call lists a fresh instrument as the only one, selects it, then syncs the link;
        // quanto cases pass a multiplier, others default to 0.
        std::string const id = "I" + std::to_string(++instruments);
        script::InstrumentEntry e;
        e.id = id;
        e.ticker = "XBT";
        e.tick_size = 0.5;
        e.lot_size = 1.0;
        e.contract_type = type;
        e.multiplier = multiplier;
        e.currency = "USD";
        l.script().send<Broadcast_InstrumentsList>({e});
        l.script().send<Broadcast_Instrument>(id);
        l.sync();
    }

    // Entries of one vertical in journal order, matched by its id as text.
    std::vector<journal_entry> records_of(uid const& id) {
        std::vector<journal_entry> out;
        for (auto const& e : h.journal())
            if (e.routine_id == id.as_string()) out.push_back(e);
        return out;
    }
    // Matches the whole message text only.
    bool journaled(std::string const& text) {
        for (auto const& t : h.journal_texts())
            if (t == text) return true;
        return false;
    }
    // The topics of the stored records of the run, once every queued item is written.
    std::vector<JournalRecordTopic> stored_topics(uid const& id) {
        // Queued items are written first, or the newest records would be absent from the page.
        journal::flush_queue();
        std::set<JournalRecordType> const types{JournalRecordType::MESSAGE, JournalRecordType::WARNING,
                                                JournalRecordType::ERROR, JournalRecordType::VERBOSE};
        std::set<JournalRecordTopic> topics;
        // Asking for topics 0 through 20 lets the result show any topic the run used.
        for (int t = 0; t <= 20; ++t) topics.insert(t);
        std::vector<JournalRecordTopic> out;
        // The query spans all time; each record's routine id is checked again before its topic is
        // kept.
        for (auto const& r : journal::get_journal_page(0, -1, std::chrono::system_clock::time_point{},
                                                        std::chrono::system_clock::time_point::max(), types, topics,
                                                        id.as_string()))
            if (r.routine_id == id) out.push_back(r.topic);
        return out;
    }
};

}  // namespace verticals
}  // namespace brisq::test

/*
 * Unit tests for the equalization module, which runs a triggered sequence of primary, secondary
 * and tertiary orders and books the fact P&L into the differential P&L module. The fixture wires
 * the real orders automaton, emergency mode, post-only settings and P&L module to simulated
 * adapters for A and B and an offline C, and registers every other field the module reads. A run
 * passes through DELAY, PRIMARY_RUNNING, NT_PAUSE, SECONDARY_RUNNING, TERTIARY_RUNNING and
 * AWAITING_POSITIONS back to MONITORING, one state step per cycle, with the automaton cycled
 * separately by pass(). Helpers fill orders either over the adapter wire or directly through the
 * automaton, and the tests compare the journal, status, timer, counters and history.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "adapters/client.hpp"
#include "algo/order_task.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/differential_pnl.hpp"
#include "algo/universal/emergency_mode.hpp"
#include "algo/universal/equalization.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/post_only_settings.hpp"
#include "algo/universal/symbol_state.hpp"
#include "algo/universal/usd_rate.hpp"
#include "messaging/events.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/algo/universal/books.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::OrderTask;
using algo::OrderTaskResult;
using algo::universal::DifferentialPNL;
using algo::universal::Equalization;
using algo::universal::SymbolState;
using ipn::adapters::Broadcast_OrderAccepted;
using ipn::adapters::Broadcast_OrderInfo;
using ipn::adapters::Broadcast_Position;
using ipn::adapters::PlaceOrder;
using USD = currency::Currency<currency::USD>;
using CONT = currency::Currency<currency::CONT>;
using ASSET = currency::Currency<currency::ASSET>;
using PTS = currency::Currency<currency::PTS>;
using std::chrono::milliseconds;
using std::chrono::seconds;
using strings = std::vector<std::string>;


// Builds the exact cancellation message the tests compare journal records against; the reason is
// decorated as a value.
std::string cancelled(std::string const& reason) {
    return "Equalization " + journal::decorate_negative("cancelled") + " with reason : " +
           journal::decorate_value(reason) + journal::decorate_finish();
}
// The last journal line of a finished run: one for success, one for failure.
std::string const succeeded = "Operation " + journal::decorate_positive("succeed") + journal::decorate_finish();
std::string const failed = "Operation " + journal::decorate_negative("failed") + journal::decorate_finish();

// The module on clients A (quanto) and B (linear) linked to simulated adapters, an offline
// client C, the real orders automaton and differential P&L module, and the other siblings'
// fields registered as their owners would. Armed: automatic, automatic trading mode, one run
// allowed, max block 100, no delay, every check open, both instruments idle.
struct EqualizationModule : ::testing::Test {
    // Registers a sibling field under key with its initial value, as the field's owner would.
    template <class T>
    std::shared_ptr<CloudField<T>> field(std::string const& key, T initial) {
        return sibling_field(h, key, initial);
    }

    module_harness h;
    adapter_link& a = h.linked_client(Letter::A);
    adapter_link& b = h.linked_client(Letter::B);
    adapters::Client* c = h.offline_client(Letter::C);

    // NT AB decides the primary's side and size and, after the pause, the secondary's size; NT C
    // decides the tertiary's side and size.
    std::shared_ptr<CloudField<USD>> nt_ab = field(std::string("nt:val:AB"), USD(0.0));
    std::shared_ptr<CloudField<std::string>> formula_ab = field<std::string>("nt:journal_formula:AB", "NT AB formula");
    std::shared_ptr<CloudField<USD>> nt_c = field(std::string("nt:val:C"), USD(0.0));
    std::shared_ptr<CloudField<std::string>> formula_c = field<std::string>("nt:journal_formula:C", "NT C formula");
    // The UPLs of A and B that pick, with the positions and NT, the primary's instrument.
    std::shared_ptr<CloudField<USD>> upl_a = field(std::string("sym:upl:best:a:usd"), USD(0.0));
    std::shared_ptr<CloudField<USD>> upl_b = field(std::string("sym:upl:best:b:usd"), USD(0.0));
    // Contract values: 30 for A and 10 for B and C, so a 100 USD block is 100 / 30 lots on A and
    // 10 on B.
    std::shared_ptr<CloudField<USD>> cv_a = field(std::string("positions:cv:A"), USD(30.0));
    std::shared_ptr<CloudField<USD>> cv_b = field(std::string("positions:cv:B"), USD(10.0));
    std::shared_ptr<CloudField<USD>> cv_c = field(std::string("positions:cv:C"), USD(10.0));
    std::shared_ptr<CloudField<ASSET>> cs_a = field(std::string("positions:cs:A"), ASSET(0.01));
    std::shared_ptr<CloudField<ASSET>> cs_b = field(std::string("positions:cs:B"), ASSET(0.01));
    std::shared_ptr<CloudField<double>> lot_a = field(std::string("positions:lot_size:A"), 1.0);
    std::shared_ptr<CloudField<double>> lot_b = field(std::string("positions:lot_size:B"), 1.0);
    std::shared_ptr<CloudField<double>> lot_c = field(std::string("positions:lot_size:C"), 1.0);
    // A's 0.001 is the quanto factor in the full run's fact P&L, (101 − 99) × −6 × 0.001.
    std::shared_ptr<CloudField<double>> bm_a = field(std::string("positions:bm:A"), 0.001);
    std::shared_ptr<CloudField<double>> bm_b = field(std::string("positions:bm:B"), 0.001);
    std::shared_ptr<CloudField<OperatingMode>> mode = field(std::string("operating_mode"), OperatingMode::AUTOMATIC);
    std::shared_ptr<CloudField<double>> rate_c = field(std::string("usd_rate:c::val"), 1.0);
    std::shared_ptr<CloudField<double>> stable = field(std::string("stable_coin_rate::val"), 1.0);
    // LD open and the MM flag true keep every increase check open.
    std::shared_ptr<CloudField<LDState>> ld = field(std::string("ld:state:unit"), ld_state::OPEN_ALLOW);
    std::shared_ptr<CloudField<bool>> mm = field(std::string("mm_thr:flag"), true);

    std::shared_ptr<algo::universal::EmergencyMode> emergency;
    std::vector<std::shared_ptr<algo::universal::PostOnlySettings>> post_only;
    std::shared_ptr<algo::universal::OrdersAutomaton> automaton;
    std::shared_ptr<SymbolState> state_a = h.make<SymbolState>("A");
    std::shared_ptr<SymbolState> state_b = h.make<SymbolState>("B");
    std::shared_ptr<DifferentialPNL> pnl;
    std::shared_ptr<Equalization> m;

    // Registers the remaining siblings' fields, gives the instruments and books, then builds the
    // modules: emergency mode and post-only settings before the automaton that takes them, and the
    // P&L module before equalization, which takes it and the automaton.
    void SetUp() override {
        for (auto const* l : {"A", "B", "C"}) {
            field(algo::universal::Positions::FIELD_POSITION + l, CONT(0.0));
            field(algo::universal::Positions::FIELD_POSITION_USD + l, USD(0.0));
        }
        field(algo::universal::UsdRate::FIELD_USD_RATE_AB, 1.0);
        field(algo::universal::K::FIELD_K, 1000);
        field(algo::universal::K::FIELD_MAX_POSITION, USD(50000.0));
        field(algo::universal::AlarmSettings::FIELD_FLAG_HYSTERESIS, 10);
        give_instrument(a, ContractType::QUANTO, "XBT");
        give_instrument(b, ContractType::LINEAR, "USDT");
        a.set_operative(true);
        b.set_operative(true);
        // Book averages are 100 for A, 200 for B and 30 for C.
        a.client->orderbook.set(bid_ask_book(99.5, 100.5));
        b.client->orderbook.set(bid_ask_book(199.5, 200.5));
        c->orderbook.set(bid_ask_book(29.5, 30.5));
        // A quanto is short 5, B linear is long 5, C is flat.
        positions(-5, 5, 0);

        emergency = h.make<algo::universal::EmergencyMode>(nullptr, nullptr, nullptr);
        for (auto const* name : {"A", "B", "C", "D"}) post_only.push_back(h.make<algo::universal::PostOnlySettings>(name));
        automaton = h.make<algo::universal::OrdersAutomaton>(algo::universal::OrderStatistics{}, a.client.get(),
                                                              b.client.get(), c, nullptr);
        h.start(emergency);
        for (auto const& p : post_only) h.start(p);
        h.start(automaton, post_only[0], post_only[1], post_only[2], post_only[3]);
        pnl = h.make<DifferentialPNL>(a.client.get(), b.client.get(), c, state_a, state_b);
        h.start(pnl);
        state_a->set_idle();
        state_b->set_idle();
        m = h.make<Equalization>(a.client.get(), b.client.get(), c, state_a, state_b, automaton);
        h.start(m, pnl);
        m->automatic_field->set(true);
        m->total_field->set(1);
        m->max_block_field->set(USD(100.0));
        // The setup's own journal and bus traffic is dropped so each test sees only its own.
        h.clear_journal();
        h.clear_bus();
    }

    void positions(double pa, double pb, double pc) {
        a.client->position.set(CONT(pa));
        b.client->position.set(CONT(pb));
        c->position.set(CONT(pc));
    }
    // cycle() steps the equalization module; pass() steps the automaton, which does the placing
    // and finishing of tasks.
    void cycle(int times = 1) { h.cycle(m, times); }
    void pass(int times = 1) { h.cycle(automaton, times); }
    // Triggers a run (no delay): the primary placement runs in the same call.
    void trigger() {
        pnl->flag_field->set(true);
        cycle();
    }
    // Copies the task list out of the automaton's view so the caller holds no view afterwards.
    std::vector<std::shared_ptr<OrderTask>> tasks() {
        auto const view = automaton->get_order_tasks();
        return *view;
    }
    // Runs f while the automaton's view is held, so a task's state is read under it.
    template <class F>
    auto locked(F f) {
        auto const view = automaton->get_order_tasks();
        return f();
    }
    std::string status() { return m->verbose_status_field->get(); }
    strings texts() { return h.journal_texts(); }
    bool journaled(std::string const& text) {
        auto const all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    // The adapter fills the order the core sent it, then the automaton finishes the task.
    // Fills the whole order unless a smaller quantity is given.
    void fill_on_wire(adapter_link& link, std::size_t nth, std::shared_ptr<OrderTask> const& task, double price,
                      double quantity = nan) {
        auto const placed = link.script().expect<PlaceOrder>(nth);
        link.script().send<Broadcast_OrderAccepted>({placed.id, ExternalOrderID("E" + placed.id)});
        Order info;
        info.id = placed.id;
        info.result = OrderResult::FILLED;
        // A NaN quantity fills the whole placed size.
        info.filled = std::isnan(quantity) ? placed.size : CONT(quantity);
        info.fill_price = price;
        link.script().send<Broadcast_OrderInfo>(info);
        // The fill arrives asynchronously: wait for the task's portion to be done, then two
        // automaton passes finish the task.
        ASSERT_TRUE(wait_until([&] { return locked([&] { return task->state == algo::OrderTaskState::PORTION_DONE; }); }));
        pass(2);
        ASSERT_TRUE(locked([&] { return task->is_done(); }));
    }
    // The order's outcome handed to the automaton as the client would (C is offline); a
    // quantity of 0 is a rejection.
    void finish_directly(adapters::Client* client, std::shared_ptr<OrderTask> const& task, double quantity,
                         double price) {
        // The task's internal id names the order the automaton placed through this client; the
        // test fails if the client has none.
        auto o = client->get_order(task->internal_id);
        ASSERT_TRUE(o);
        o->status = 9;
        o->result = quantity > 0 ? OrderResult::FILLED : OrderResult::REJECTED;
        o->rejection_reason = OrderRejectionReason{1};
        o->filled = quantity;
        o->fill_price = price;
        // An offline client gets no wire update, so the order goes straight to the automaton;
        // three passes finish the task.
        automaton->on_order_update(client, o);
        pass(3);
        ASSERT_TRUE(locked([&] { return task->is_done(); }));
    }
    // Sends a position update from the adapter and syncs so the client shows it before the next
    // cycle.
    void moved_on_wire(adapter_link& link, double position) {
        link.script().send<Broadcast_Position>(script::CONT(position));
        link.sync();
    }
};

TEST_F(EqualizationModule, CommandsSetTheirFieldsAndAConnectionReceivesTheNineInOrder) {
    h.send(messaging::ev_set_equalization_delay::MT, "7");
    h.send(messaging::ev_set_equalization_total::MT, "4");
    h.send(messaging::ev_set_equalization_automatic::MT, "0");
    h.send(messaging::ev_set_equalization_order_type::MT, "3");
    EXPECT_EQ(m->order_type_field->get(), OrderType::POST_ONLY);
    h.send(messaging::ev_set_equalization_order_type::MT, "9");  // no type has it: stored as sent
    EXPECT_EQ(static_cast<int>(m->order_type_field->get()), 9);
    EXPECT_EQ(m->delay_field->get(), seconds(7));
    EXPECT_EQ(m->total_field->get(), 4);
    EXPECT_FALSE(m->automatic_field->get());
    h.clear_bus();
    h.send(messaging::ev_set_equalization_max_block::MT, "100.004");  // 100.00 at USD precision
    EXPECT_TRUE(h.payloads(619).empty());

    h.clear_bus();
    h.dashboard_connects();
    // A connecting dashboard receives these nine types, in this order.
    EXPECT_EQ(h.types({614, 616, 618, 619, 621, 623, 624, 627, 664}),
              (std::vector<int>{614, 616, 618, 619, 621, 623, 624, 627, 664}));
    EXPECT_EQ(h.payloads(616), strings{"7"});
    EXPECT_EQ(h.payloads(618), strings{"-1"});
}

TEST_F(EqualizationModule, TheResetClearsCountersSumAndHistoryAndAnAllZeroResetPublishesNothing) {
    h.clear_bus();
    // With counters, sum and history all zero, the reset publishes none of these types.
    h.send(Equalization::RESET, "");
    EXPECT_TRUE(h.types({623, 663, 664}).empty());

    m->total_used_field->set(3);
    pnl->sum_field->set(USD(12.5));
    m->add_history(uid(std::uint64_t{1}), clock::now(), USD(1.0), USD(2.0));
    m->state = Equalization::NT_PAUSE;  // a run under way goes on
    h.send(Equalization::RESET, "ignored");
    EXPECT_EQ(m->total_used_field->get(), 0);
    EXPECT_EQ(pnl->sum_field->get(), USD(0.0));
    EXPECT_EQ(m->history_field->get(), "");
    EXPECT_EQ(m->state, Equalization::NT_PAUSE);
}

TEST_F(EqualizationModule, HistoryRecordsAreJoinedBySeparatorsWithSixDecimals) {
    uid const first("Abc12345");
    uid const second("Zz000001");
    // The 999 ms are dropped: a record keeps whole seconds only.
    auto const at = clock::system_time{seconds(1715299200)} + milliseconds(999);
    m->add_history(first, at, USD(-12.34), USD(-50.0));
    // Fields within a record are split by \x1e and records by \x1f; amounts have six decimals.
    EXPECT_EQ(m->history_field->get(), "Abc12345\x1e" "1715299200\x1e-12.340000\x1e-50.000000");
    m->add_history(second, at + seconds(1), USD(0.1), USD(3.0));
    EXPECT_EQ(m->history_field->get(), "Abc12345\x1e" "1715299200\x1e-12.340000\x1e-50.000000\x1f"
                                       "Zz000001\x1e" "1715299201\x1e" "0.100000\x1e" "3.000000");
}

TEST_F(EqualizationModule, StoredFieldsSurviveARestartButTimerAndStatusStartAfresh) {
    m->total_field->set(5);
    m->total_used_field->set(2);
    m->add_history(uid(std::uint64_t{7}), clock::now(), USD(1.0), USD(1.0));
    cycle();  // a status
    EXPECT_EQ(status(), "Monitoring");
    auto const history = m->history_field->get();
    // Every module and state is released before the restart, so the module made next reads only
    // what was stored.
    m.reset();
    pnl.reset();
    automaton.reset();
    emergency.reset();
    post_only.clear();
    state_a.reset();
    state_b.reset();
    h.restart();
    // Made with null states and no automaton: construction alone must restore the stored fields.
    auto again = h.make<Equalization>(a.client.get(), b.client.get(), c, nullptr, nullptr, nullptr);
    EXPECT_EQ(again->history_field->get(), history);
    EXPECT_EQ(again->total_used_field->get(), 2);
    EXPECT_EQ(again->total_field->get(), 5);
    EXPECT_TRUE(again->automatic_field->get());
    EXPECT_EQ(again->max_block_field->get(), USD(100.0));
    // Timer −1 and an empty status are what a module starts with, not what it stored.
    EXPECT_EQ(again->timer_field->get(), seconds(-1));
    EXPECT_EQ(again->verbose_status_field->get(), "");
}

TEST_F(EqualizationModule, MonitoringShowsTheFirstConditionThatHoldsItBack) {
    struct row {
        std::function<void(EqualizationModule&)> set;
        std::string status;
    };
    std::vector<row> const rows{
        {[](auto& t) { t.mode->set(OperatingMode::MANUAL); }, "Disabled due to the manual trading mode"},
        {[](auto& t) { t.m->automatic_field->set(false); }, "Disabled"},
        {[](auto& t) { give_instrument(t.a, ContractType::LINEAR, "USDT"); }, "Not applicable to instrument setup"},
        {[](auto& t) { take_instrument(t.b); }, "Not applicable to instrument setup"},
        {[](auto& t) { t.m->total_used_field->set(1); }, "Total counter reached its maximum"},
        {[](auto& t) { t.m->total_field->set(0); }, "Total counter reached its maximum"},
        {[](auto& t) { t.state_a->set_vertical(); }, "Adapter A is not IDLE"},
        {[](auto& t) { t.state_b->set_correction(); }, "Adapter B is not IDLE"},
        {[](auto& t) { t.m->max_block_field->set(USD(0.0)); }, "Max block size is zero"},
        {[](auto&) {}, "Monitoring"},
    };
    // Each row puts one condition on the armed setup. The cycle must then show that condition's
    // status and stay in MONITORING even with the flag raised. The last row, with the flag down,
    // shows plain monitoring.
    for (auto const& r : rows) {
        SCOPED_TRACE(r.status);
        r.set(*this);
        pnl->flag_field->set(r.status != "Monitoring");  // raised, it is held back all the same
        cycle();
        EXPECT_EQ(status(), r.status);
        EXPECT_EQ(m->state, Equalization::MONITORING);
        // Back to the armed setup.
        mode->set(OperatingMode::AUTOMATIC);
        m->automatic_field->set(true);
        give_instrument(a, ContractType::QUANTO, "XBT");
        give_instrument(b, ContractType::LINEAR, "USDT");
        m->total_used_field->set(0);
        m->total_field->set(1);
        state_a->set_idle();
        state_b->set_idle();
        m->max_block_field->set(USD(100.0));
    }
    // No row got far enough to place an order or write to the journal.
    EXPECT_TRUE(tasks().empty());
    EXPECT_TRUE(texts().empty());
}

TEST_F(EqualizationModule, TheDelayCountsDownWholeSecondsThenPlacesAndTheTimerShowsExecuting) {
    h.send(messaging::ev_set_equalization_delay::MT, "10");
    pnl->value_field->set(USD(-60.0));
    pnl->threshold_field->set(USD(-50.0));
    nt_ab->set(USD(20.0));
    upl_a->set(USD(1.0));
    upl_b->set(USD(1.0));
    pnl->flag_field->set(true);
    cycle();
    ASSERT_EQ(m->state, Equalization::DELAY);
    EXPECT_EQ(status(), "Awaiting signal delay");
    auto const run = m->run_id.as_string();
    std::vector<int> shown;
    // Starting half a second in, each cycle sees n.5 s left and shows n, from 9 down to 0 over ten
    // seconds.
    h.clock.advance(milliseconds(500));
    for (int i = 0; i < 10; ++i) {
        cycle();
        shown.push_back(static_cast<int>(m->timer_field->get().count()));
        h.clock.advance(seconds(1));
    }
    EXPECT_EQ(shown, (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(tasks().empty());
    cycle();  // 10.5 s
    EXPECT_EQ(m->state, Equalization::PRIMARY_RUNNING);
    // −2 is shown once the delay is over and the primary is placed.
    EXPECT_EQ(m->timer_field->get(), seconds(-2));
    EXPECT_EQ(status(), "Awaiting primary order execution");
    ASSERT_EQ(tasks().size(), 1u);
    EXPECT_EQ(tasks()[0]->routine_id.as_string(), run);
    auto const all = texts();
    ASSERT_GE(all.size(), 2u);
    // The journal opens with the trigger (value −60 at or below threshold −50), then the delay.
    // Every record of the run is on topic 14 and carries the run's id.
    EXPECT_EQ(all[0], "Equalization triggered by " + entity("Diff P&L plan", "-60.00 USD") + " is less or equal than " +
                          entity("Diff P&L threshold", "-50.00 USD") + journal::decorate_start());
    EXPECT_EQ(all[1], "Awaiting " + entity("Delay", "10 sec."));
    for (auto const& e : h.journal()) {
        EXPECT_EQ(e.topic, 14);
        EXPECT_EQ(e.routine_id, run);
    }
}

TEST_F(EqualizationModule, LosingAConditionDuringTheDelayCancelsTheRunWithItsReason) {
    struct row {
        std::function<void(EqualizationModule&)> lose;
        std::string reason;
    };
    std::vector<row> const rows{
        {[](auto& t) { t.m->automatic_field->set(false); }, "automatic mode were switched off during signal delay"},
        {[](auto& t) { t.mode->set(OperatingMode::MANUAL); }, "trading mode were switched to MANUAL during signal delay"},
        {[](auto& t) { t.pnl->flag_field->set(false); }, "Diff P&L flag switched to FALSE"},
        {[](auto& t) { t.state_a->set_hand_trade(); }, "Adapter A is not IDLE"},
        {[](auto& t) { t.state_b->set_vertical(); }, "Adapter B is not IDLE"},
    };
    h.send(messaging::ev_set_equalization_delay::MT, "5");
    for (auto const& r : rows) {
        SCOPED_TRACE(r.reason);
        h.clear_journal();
        // With the 5 s delay, trigger() leaves the run in DELAY with a fresh run id.
        trigger();
        ASSERT_EQ(m->state, Equalization::DELAY);
        auto const run = m->run_id.as_string();
        r.lose(*this);
        cycle();  // the cancellation is journaled in the same call
        EXPECT_EQ(m->state, Equalization::MONITORING);
        EXPECT_EQ(status(), "Cancellation");
        EXPECT_EQ(m->timer_field->get(), seconds(-1));
        EXPECT_FALSE(m->run_id.is_not_null());
        EXPECT_EQ(m->total_used_field->get(), 0);
        auto const j = h.journal();
        ASSERT_FALSE(j.empty());
        EXPECT_EQ(j.back().message, cancelled(r.reason));
        EXPECT_EQ(j.back().routine_id, run);
        // Restore the armed setup for the next row.
        m->automatic_field->set(true);
        mode->set(OperatingMode::AUTOMATIC);
        state_a->set_idle();
        state_b->set_idle();
    }
    EXPECT_TRUE(tasks().empty());
}

// The primary's instrument by the positions of the linear (B) and quanto (A) instruments, the
// pair's NT and the two UPLs.
TEST_F(EqualizationModule, ThePrimaryGoesWhereTheChoiceTableSays) {
    enum outcome { LINEAR, QUANTO, NONE, SKIP };
    struct row {
        double l, q, n, ul, uq;
        outcome expected;
    };
    std::vector<row> const rows{
        // Q < 0, L > 0
        {5, -5, 20, 1, -1, LINEAR},
        {5, -5, -20, 1, 1, LINEAR},
        {5, -5, 20, -1, 1, LINEAR},
        {5, -5, 20, 1, 1, QUANTO},
        {5, -5, 20, -1, -1, LINEAR},
        {5, -5, -20, -1, 1, QUANTO},
        {5, -5, 20, 0.004, 1, NONE},  // |UL| below a cent: no row applies
        // Q > 0, L < 0
        {-5, 5, 20, -1, 1, QUANTO},
        {-5, 5, -20, 1, 0, QUANTO},
        {-5, 5, -20, 1, -1, LINEAR},
        // Q > 0, L > 0
        {5, 5, -20, 0, 1, LINEAR},
        {5, 5, -20, -1, -1, LINEAR},
        {5, 5, -20, -1, 1, QUANTO},
        {5, 5, 20, 1, 1, QUANTO},
        // Q < 0, L < 0
        {-5, -5, 20, 0, -1, LINEAR},
        {-5, -5, 20, -1, -1, LINEAR},
        {-5, -5, 20, -1, 1, QUANTO},
        {-5, -5, -20, 1, 1, QUANTO},
        // one side flat
        {5, 0, 20, 1, 1, LINEAR},
        {5, 0, 20, -1, 1, QUANTO},
        {-5, 0, 20, -1, 1, QUANTO},
        {-5, 0, -20, -1, 1, LINEAR},
        {0, 5, -20, 1, -1, LINEAR},
        {0, 5, 20, 1, -1, QUANTO},
        {0, -5, 20, 1, -1, LINEAR},
        {0, -5, -20, 1, -1, QUANTO},
        {0, 0, 20, 1, 1, SKIP},
        {nan, 5, 20, 1, 1, NONE},
        // -0.004 counts as N >= 0 (N >= 0 rows) while the side is sell
        {5, -5, -0.004, 1, 1, QUANTO},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(testing::Message() << "L " << r.l << " Q " << r.q << " N " << r.n << " UL " << r.ul << " UQ " << r.uq);
        h.clear_journal();
        // A is the quanto, so Q goes to A and L to B.
        positions(r.q, r.l, 0);
        nt_ab->set(USD(r.n));
        ASSERT_DOUBLE_EQ(nt_ab->get().value(), r.n);
        upl_b->set(USD(r.ul));
        upl_a->set(USD(r.uq));
        trigger();
        auto const all = texts();
        if (r.expected == SKIP) {
            EXPECT_EQ(m->state, Equalization::TERTIARY);
            EXPECT_TRUE(journaled("Skipping primary order because positions on both instruments are null"));
        } else if (r.expected == NONE) {
            EXPECT_EQ(m->state, Equalization::MONITORING);
            EXPECT_EQ(all.back(), cancelled("Can't define an adapter to place a primary order"));
            for (auto const& t : all) EXPECT_EQ(t.find("Equalization failed"), std::string::npos);  // no alarm
        } else {
            ASSERT_TRUE(m->primary);
            EXPECT_EQ(m->primary->letter, r.expected == LINEAR ? Letter::B : Letter::A);
            EXPECT_EQ(m->primary_contract_type, r.expected == LINEAR ? ContractType::LINEAR : ContractType::QUANTO);
            // The side follows NT: BUY from 0.01 up, else SELL. So −0.004 sells, though it picks
            // its row as N ≥ 0.
            EXPECT_EQ(m->primary->side, r.n >= 0.01 ? OrderSide::BUY : OrderSide::SELL);
        }
        // Drop the run: nothing the automaton holds is ever placed here.
        m->state = Equalization::MONITORING;
        state_a->set_idle();
        state_b->set_idle();
    }
}

TEST_F(EqualizationModule, ThePrimaryIsSizedFromTheBlockLinearToTheNearestLotQuantoUp) {
    nt_ab->set(USD(250.0));
    upl_a->set(USD(1.0));
    upl_b->set(USD(1.0));
    cv_b->set(USD(10.0));
    positions(0, 5, 0);  // Q = 0, L > 0, N >= 0, UL >= 0: linear B
    trigger();
    ASSERT_EQ(m->state, Equalization::PRIMARY_RUNNING);
    EXPECT_EQ(m->primary->letter, Letter::B);
    EXPECT_EQ(m->primary->side, OrderSide::BUY);
    // The 100 USD max block bounds NT 250, and 100 / CV 10 = 10 contracts.
    EXPECT_EQ(m->primary->amount, CONT(10.0));
    EXPECT_EQ(m->primary->origin, 9);
    EXPECT_EQ(m->primary->order_type, OrderType::MARKET);
    EXPECT_EQ(state_a->as_string(), "[14]");
    EXPECT_EQ(state_b->as_string(), "[14]");
    EXPECT_TRUE(journaled("Primary order parameters is " + entity("Adapter", "B") + entity("Contract", "linear") +
                          entity("Size", "10.00000000 NTN")));

    m->state = Equalization::MONITORING;
    state_a->set_idle();
    state_b->set_idle();
    upl_b->set(USD(-1.0));  // now the quanto A: 100 / 30 = 3.33 lots, taken up
    trigger();
    ASSERT_EQ(m->state, Equalization::PRIMARY_RUNNING);
    EXPECT_EQ(m->primary->letter, Letter::A);
    EXPECT_EQ(m->primary->amount, CONT(4.0));
    EXPECT_EQ(m->primary->side, OrderSide::BUY);
}

TEST_F(EqualizationModule, AQuantoPrimaryWithAZeroNtGetsNoOrderRatherThanALotOnTheWrongSide) {
    // A necessary transaction below a cent reads as 0: taken up it would make a full lot to sell.
    nt_ab->set(USD(1.0));
    nt_ab->set(USD(0.004));  // a field takes a change below its precision only from another value
    ASSERT_DOUBLE_EQ(nt_ab->get().value(), 0.004);
    upl_a->set(USD(1.0));
    upl_b->set(USD(-1.0));
    positions(0, 5, 0);  // quanto A
    trigger();
    ASSERT_TRUE(m->primary);
    EXPECT_EQ(m->primary->letter, Letter::A);
    EXPECT_EQ(m->primary->amount, CONT(0.0));
    // Nothing placed: the secondary step runs at once, sized 0 too, then the tertiary skips.
    EXPECT_TRUE(tasks().empty());
    EXPECT_TRUE(journaled("Secondary order parameters is " + entity("Adapter", "B") + entity("Size", "0.00000000 NTN")));
    // The missing order does not stop the run: in the same call it reaches the wait for positions.
    EXPECT_EQ(m->state, Equalization::AWAITING_POSITIONS);
}

TEST_F(EqualizationModule, EachRefusalRaisesAnAlarmAndCancelsTheRunInTheNextCall) {
    struct row {
        std::function<void(EqualizationModule&)> set;
        std::string reason;
    };
    // Primary on the quanto A (Q < 0, L > 0, N >= 0, UQ >= 0, UL > 0), side buy, A short.
    std::vector<row> const rows{
        {[](auto& t) {
             t.mm->set(false);
             t.positions(5, 5, 0);  // Q > 0, L > 0, N >= 0: quanto A, long and buying
         },
         "Can't increase position on primary instrument due to the account MM Tier status"},
        {[](auto& t) {
             t.ld->set(ld_state::NONE);  // its default counts as not open
             t.positions(5, 5, 0);
         },
         "Can't increase position due to the account LD State on primary instrument"},
        {[](auto& t) { t.mm->set(false); }, "Can't increase position on secondary instrument due to the account MM Tier status"},
        {[](auto& t) { t.ld->set(ld_state::CLOSE_ONLY); }, "Can't increase position due to the account LD State on secondary instrument"},
        {[](auto& t) {
             t.ld->set(ld_state::CLOSE_ONLY);
             t.positions(-5, -5, -2);  // the linear B short buys: only C's check is left
             t.upl_b->set(USD(-1.0));
             t.upl_a->set(USD(-1.0));
             t.nt_c->set(USD(0.0));  // C short with NT C 0: refused though nothing would be placed
         },
         "Can't increase position due to the account LD State on instrument C"},
    };
    // Each row starts from the default primary, quanto A short and buying, changes one thing, and
    // expects an alarm and CANCELLATION in the same call, then the cancellation itself in the next
    // cycle. With only MM off, the primary shrinks A's short and passes, and the secondary on B,
    // long and buying, is refused.
    for (auto const& r : rows) {
        SCOPED_TRACE(r.reason);
        h.clear_journal();
        positions(-5, 5, 0);
        nt_ab->set(USD(20.0));
        nt_c->set(USD(0.0));
        upl_a->set(USD(1.0));
        upl_b->set(USD(1.0));
        r.set(*this);
        trigger();
        EXPECT_EQ(m->state, Equalization::CANCELLATION);
        EXPECT_EQ(status(), "Placing primary order");
        auto const j = h.journal();
        ASSERT_FALSE(j.empty());
        EXPECT_EQ(j.back().type, JournalRecordType::MESSAGE);  // an alarm of code 0
        EXPECT_EQ(j.back().alarm, 0);
        EXPECT_EQ(j.back().message, "Equalization failed: " + r.reason);
        cycle();
        EXPECT_EQ(status(), "Cancellation");
        EXPECT_EQ(h.journal().back().message, cancelled(r.reason));
        EXPECT_EQ(m->state, Equalization::MONITORING);
        EXPECT_EQ(state_a->as_string(), "[2]");
        mm->set(true);
        ld->set(ld_state::OPEN_ALLOW);
    }
    EXPECT_TRUE(tasks().empty());
    // A refused run is not counted.
    EXPECT_EQ(m->total_used_field->get(), 0);
}

// A quanto primary on A, the secondary on the linear B after the pause, the tertiary on C, the
// wait for the positions, and the finalization at the fill prices.
TEST_F(EqualizationModule, AFullRunPlacesThreeOrdersAndBooksTheFactResult) {
    m->total_field->set(2);
    positions(-5, 5, 2);
    nt_ab->set(USD(100.0));
    nt_c->set(USD(-25.0));
    upl_a->set(USD(1.0));
    upl_b->set(USD(1.0));  // quanto A (Q < 0, L > 0, N >= 0, UQ >= 0, UL > 0)
    pnl->start_price_a_field->set(PTS(99.0));
    pnl->start_price_b_field->set(PTS(198.0));
    pnl->implied_a_field->set(CONT(-6.0));
    pnl->implied_b_field->set(CONT(3.0));
    pnl->value_field->set(USD(-8.0));
    pnl->sum_field->set(USD(1.0));
    trigger();
    auto const run = m->run_id;
    ASSERT_EQ(m->state, Equalization::PRIMARY_RUNNING);
    auto const primary = m->primary;
    EXPECT_EQ(primary->amount, CONT(4.0));  // 100 / 30 up
    pass();
    fill_on_wire(a, 1, primary, 101.0);
    cycle();
    EXPECT_EQ(m->state, Equalization::NT_PAUSE);
    EXPECT_EQ(status(), "Awaiting AB NT update");
    nt_ab->set(USD(35.0));
    // The pause is 1.5 s: at 1499 ms it still holds, and at 1500 ms the secondary is placed.
    h.clock.advance(milliseconds(1499));
    cycle();
    EXPECT_EQ(m->state, Equalization::NT_PAUSE);
    h.clock.advance(milliseconds(1));
    cycle();
    ASSERT_EQ(m->state, Equalization::SECONDARY_RUNNING);
    auto const secondary = m->secondary;
    EXPECT_EQ(secondary->letter, Letter::B);
    EXPECT_EQ(secondary->side, OrderSide::BUY);
    EXPECT_EQ(secondary->amount, CONT(4.0));  // 35 / 10 = 3.5, to the nearest
    EXPECT_EQ(secondary->routine_id, run);
    pass();
    fill_on_wire(b, 1, secondary, 201.0);
    cycle();
    ASSERT_EQ(m->state, Equalization::TERTIARY_RUNNING);
    auto const tertiary = m->tertiary;
    EXPECT_EQ(tertiary->letter, Letter::C);
    EXPECT_EQ(tertiary->side, OrderSide::SELL);  // NT C as it was before the primary
    EXPECT_EQ(tertiary->amount, CONT(3.0));      // 25 / 10 = 2.5, halves away from zero
    pass();
    finish_directly(c, tertiary, 3.0, 31.0);
    cycle(2);
    EXPECT_EQ(status(), "Awaiting positions update");
    // Each position moves by its fill: A −5 + 4 = −1, B 5 + 4 = 9, C 2 − 3 = −1.
    moved_on_wire(a, -1);
    moved_on_wire(b, 9);
    cycle();
    EXPECT_EQ(m->state, Equalization::AWAITING_POSITIONS);  // C still shows its old position
    c->position.set(CONT(-1.0));
    cycle();

    EXPECT_EQ(m->state, Equalization::MONITORING);
    EXPECT_EQ(status(), "Finalization");
    EXPECT_DOUBLE_EQ(pnl->start_price_a_field->get().value(), 101.0);
    EXPECT_DOUBLE_EQ(pnl->start_price_b_field->get().value(), 201.0);
    EXPECT_DOUBLE_EQ(pnl->start_price_c_field->get().value(), 31.0);
    // A quanto: (101 - 99) x -6 x 0.001 x 1 = -0.012; B linear: (201 - 198) x 3 x 0.01 x 1 = 0.09.
    EXPECT_NEAR(pnl->sum_field->get().value(), 1.0 + 0.078, 1e-12);
    // One run used of the 2 allowed.
    EXPECT_EQ(m->total_used_field->get(), 1);
    EXPECT_EQ(m->timer_field->get(), seconds(-1));
    EXPECT_FALSE(m->run_id.is_not_null());
    EXPECT_EQ(state_a->as_string(), "[2]");
    EXPECT_EQ(state_b->as_string(), "[2]");
    auto const now_s = std::chrono::duration_cast<seconds>(clock::now().time_since_epoch()).count();
    // History: run id, whole seconds, fact 0.078 and the P&L value −8 as it was at the trigger.
    EXPECT_EQ(m->history_field->get(),
              run.as_string() + "\x1e" + std::to_string(now_s) + "\x1e" + "0.078000\x1e-8.000000");

    strings const all = texts();
    auto const at = [&](std::string const& t) { return std::find(all.begin(), all.end(), t) - all.begin(); };
    strings const in_order{
        "Primary order parameters is " + entity("Adapter", "A") + entity("Contract", "quanto") +
            entity("Size", "4.00000000 NTN"),
        "Primary order is " + journal::decorate_positive("done"),
        "Secondary order parameters is " + entity("Adapter", "B") + entity("Size", "4.00000000 NTN"),
        "Secondary order is " + journal::decorate_positive("done"),
        "Tertiary order parameters is " + entity("Adapter", "C") + entity("Size", "3.00000000 NTN"),
        "Tertiary order is " + journal::decorate_positive("done"),
        entity("A Best Avg Price", "100.000000") + entity("A Best Ask", "100.500000") + entity("A Best Bid", "99.500000"),
        entity("A Start Price", "101.00000000 PTS") + entity("B Start Price", "201.00000000 PTS") +
            entity("C Start Price", "31.00000000 PTS"),
        entity("Fact Diff PNL Sum", "0.08 USD") + entity("Fact Diff PNL A", "-0.01 USD") +
            entity("Fact Diff PNL B", "0.09 USD"),
        succeeded,
    };
    // Each expected line must be found, and after the one before it.
    std::ptrdiff_t last = -1;
    for (auto const& t : in_order) {
        SCOPED_TRACE(t);
        auto const i = at(t);
        ASSERT_LT(i, static_cast<std::ptrdiff_t>(all.size()));
        EXPECT_GT(i, last);
        last = i;
    }
    for (auto const& e : h.journal())
        if (e.topic == 14) {
            EXPECT_EQ(e.routine_id, run.as_string());
        }
}

TEST_F(EqualizationModule, ALinearPrimaryHasNoSecondaryAndItsFactFollowsTheStartPriceMove) {
    give_instrument(a, ContractType::LINEAR, "USDT");
    give_instrument(b, ContractType::QUANTO, "XBT");
    positions(5, -5, 0);  // linear A long, quanto B short
    nt_ab->set(USD(-20.0));
    upl_a->set(USD(1.0));  // N < 0, UL >= 0: linear
    cv_a->set(USD(10.0));
    pnl->start_price_a_field->set(PTS(100.0));
    pnl->start_price_b_field->set(PTS(200.0));  // B's book average: its fact is 0
    pnl->implied_a_field->set(CONT(10.0));
    cs_a->set(ASSET(0.01));
    trigger();
    ASSERT_EQ(m->state, Equalization::PRIMARY_RUNNING);
    EXPECT_EQ(m->primary->letter, Letter::A);
    EXPECT_EQ(m->primary->side, OrderSide::SELL);
    // NT −20 sells; 20 / CV 10 = 2 contracts of linear A.
    EXPECT_EQ(m->primary->amount, CONT(2.0));
    pass();
    fill_on_wire(a, 1, m->primary, 101.0);
    cycle();
    h.clock.advance(milliseconds(1500));
    cycle();  // secondary skipped, the tertiary (NT C 0) too: waiting for A's position
    EXPECT_TRUE(journaled("Skipping secondary order because primary instrument type was linear"));
    EXPECT_EQ(m->state, Equalization::AWAITING_POSITIONS);
    // A's position after the fill: 5 − 2 = 3.
    moved_on_wire(a, 3);
    cycle();
    EXPECT_EQ(m->state, Equalization::MONITORING);
    // (101 − 100) × 10 × 0.01 × 1 = 0.1. B's start equals its book average, so B adds nothing.
    EXPECT_NEAR(pnl->sum_field->get().value(), 0.1, 1e-12);
    EXPECT_TRUE(journaled(entity("Fact Diff PNL A", "0.10 USD") + " = (" + entity("End Price", "101.00000000 PTS") +
                          " - " + entity("Start Price", "100.00000000 PTS") + ") \u00d7 " +
                          entity("Impl. Pos. A", "10.00000000 NTN") + " \u00d7 " + entity("CS A", "0.01000000 NTN") +
                          " \u00d7 " + entity("Stable Coin Rate", "1.000000")));
    EXPECT_TRUE(journaled(succeeded));
}

TEST_F(EqualizationModule, ARunWithoutOrdersPassesAndMovesTheStartPricesToTheBooks) {
    positions(0, 0, 0);
    pnl->sum_field->set(USD(0.0));
    trigger();
    EXPECT_EQ(m->state, Equalization::TERTIARY);  // the call ends with the skip
    cycle();
    EXPECT_EQ(m->state, Equalization::AWAITING_POSITIONS);
    EXPECT_TRUE(journaled("Skipping tertiary order placing because there were no volume filled on primary and "
                          "secondary orders"));
    cycle();
    EXPECT_EQ(m->state, Equalization::MONITORING);
    // Start prices move to the book averages 100, 200 and 30, and the single history record has no
    // record separator.
    EXPECT_DOUBLE_EQ(pnl->start_price_a_field->get().value(), 100.0);
    EXPECT_DOUBLE_EQ(pnl->start_price_b_field->get().value(), 200.0);
    EXPECT_DOUBLE_EQ(pnl->start_price_c_field->get().value(), 30.0);
    EXPECT_EQ(m->history_field->get().find('\x1f'), std::string::npos);
    EXPECT_FALSE(m->history_field->get().empty());
    EXPECT_TRUE(journaled(succeeded));
    EXPECT_TRUE(tasks().empty());
}

// A primary that failed, or filled only in part, does not stop the run; the fill test fails it.
TEST_F(EqualizationModule, APrimaryNotFullyFilledEndsTheRunFailedButCounted) {
    m->total_field->set(2);
    nt_ab->set(USD(20.0));
    upl_b->set(USD(1.0));
    pnl->start_price_b_field->set(PTS(150.0));
    // The failed case runs first, so its order is the first PlaceOrder on B's wire and the partial
    // one is the second.
    for (bool const partly : {false, true}) {
        SCOPED_TRACE(partly ? "partly filled" : "failed");
        h.clear_journal();
        positions(0, 5, 0);  // linear B, 2 contracts to buy
        trigger();
        ASSERT_EQ(m->state, Equalization::PRIMARY_RUNNING);
        auto const primary = m->primary;
        pass();
        if (partly) {
            // B's 2-contract buy fills only 1.
            fill_on_wire(b, 2, primary, 150.5, 1.0);
        } else {
            b.script().expect<PlaceOrder>(1);
            finish_directly(b.client.get(), primary, 0, 0);
        }
        EXPECT_TRUE(journaled("Primary order is " + (partly ? journal::decorate_positive("partially done")
                                                             : journal::decorate_negative("failed"))));
        cycle();
        h.clock.advance(milliseconds(1500));
        cycle();
        if (partly) {
            EXPECT_EQ(status(), "Awaiting positions update");  // the part that filled must show
            // B's position after the partial fill: 5 + 1 = 6.
            moved_on_wire(b, 6);
        }
        cycle();  // one more would start the next run: the flag is still up
        EXPECT_EQ(m->state, Equalization::MONITORING);
        EXPECT_EQ(texts().back(), failed);
        // A failed run leaves the start price and history unchanged but is counted: 2 after both
        // cases.
        EXPECT_DOUBLE_EQ(pnl->start_price_b_field->get().value(), 150.0);
        EXPECT_EQ(m->history_field->get(), "");
        EXPECT_EQ(state_b->as_string(), "[2]");
    }
    EXPECT_EQ(m->total_used_field->get(), 2);
}

TEST_F(EqualizationModule, AStartPriceThatIsNoNumberIsNeverWrittenAndTheRunFails) {
    c->orderbook.set(bid_ask_book(nan, 30.5));  // C's book has no bid: its average is NaN
    positions(0, 0, 0);
    pnl->start_price_c_field->set(PTS(28.0));
    pnl->sum_field->set(USD(5.0));
    trigger();
    // With no orders the run skips ahead, and finalization meets C's NaN average.
    cycle(2);
    EXPECT_EQ(m->state, Equalization::MONITORING);
    EXPECT_EQ(texts().back(), failed);
    EXPECT_EQ(m->total_used_field->get(), 1);
    EXPECT_DOUBLE_EQ(pnl->start_price_c_field->get().value(), 28.0);
    // Not even A's start price, whose book is fine, is written.
    EXPECT_DOUBLE_EQ(pnl->start_price_a_field->get().value(), 0.0);
    EXPECT_EQ(pnl->sum_field->get(), USD(5.0));
    EXPECT_EQ(m->history_field->get(), "");
}

}  // namespace
}  // namespace brisq::test

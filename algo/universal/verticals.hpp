#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "algo/order_task.hpp"
#include "cloud/module.hpp"
#include "core/clock.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/exec_timing.hpp"
#include "core/ld_state.hpp"
#include "core/order.hpp"
#include "core/trade_vertical_signal.hpp"
#include "core/uid.hpp"
#include "journal/journal_record.hpp"

namespace brisq {

// How a vertical ended, as its reset is told: 1 completed, 2 cancelled, 3 cancelled because the
// trade signal was lost.
enum class RoutineResult : std::int32_t { NONE = 0, COMPLETED = 1, CANCELLED = 2, SIGNAL_LOST = 3 };

}  // namespace brisq

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

class OrdersAutomaton;
class Statistics;
class SymbolState;

// Turns the trade signal into verticals: a pair of opposite order tasks on A and B. It arms on
// a signal, waits the signal delay, sizes and pushes the two tasks (together, or A first and B
// sized from A's fill), follows them to the end and files the outcome with the statistics
// module. A flat vertical whose trade mode turns volatile is re-placed for what is left; an
// in-line vertical whose delta falls back while leg A rests on the book is finished early.
// Every call also recomputes the close limit that caps closing verticals.
//
// Threads: the constructor, run(), routine(), the reset and the tasks' completion callbacks on
// the main thread (the callbacks inside the orders automaton's pass); the coefficient command
// and the dashboard re-send on the Cloud's pipe; on_order_update() on client A's threads. Task
// A and every task field are read and assigned under the orders automaton's lock (routine()
// holds it for its whole pass, the hook while it looks); the interrupt deadline and the engaged
// flag are atomics. No lock of this module exists.
class Verticals : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using CONT = currency::Currency<currency::CONT>;
    using ASSET = currency::Currency<currency::ASSET>;
    using PERCENT = currency::Currency<currency::PERCENT>;
    using NPTS = currency::Currency<currency::NPTS>;
    using PTS = currency::Currency<currency::PTS>;
    using ms = std::chrono::milliseconds;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // The three FIELD___ keys keep their own mixed case; they are registered in run(), not in the constructor.
    // TradeMode looks up FIELD_VERTICAL_CLOSE_LIMIT_BLOCK_SIZE by its literal text.
    static inline const std::string FIELD_TIMER = "verticals:timer";
    static inline const std::string FIELD___A_calc__block_size_cont = "A_calc__block_size_cont";
    static inline const std::string FIELD___B_calc__block_size_cont = "B_calc__block_size_cont";
    static inline const std::string FIELD___order_supposedly_placed = "order_supposedly_placed";
    static inline const std::string FIELD_VERTICAL_CLOSE_LIMIT_A = "vertical_close_limit_a";
    static inline const std::string FIELD_VERTICAL_CLOSE_LIMIT_B = "vertical_close_limit_b";
    static inline const std::string FIELD_VERTICAL_CLOSE_LIMIT = "vertical_close_limit";
    static inline const std::string FIELD_VERTICAL_CLOSE_LIMIT_COEFFICIENT = "vertical_close_limit_coefficient";
    static inline const std::string FIELD_VERTICAL_CLOSE_LIMIT_FLAG = "vertical_close_limit_flag";
    static inline const std::string FIELD_VERTICAL_CLOSE_LIMIT_BLOCK_SIZE = "vertical_close_limit_block_size";

    // The automaton's states.
    static constexpr int STATE_IDLE = 0;
    static constexpr int STATE_DELAY = 1;
    static constexpr int STATE_EXECUTION = 2;
    static constexpr int STATE_WAITING = 3;        // both legs run
    static constexpr int STATE_FINISH = 4;         // finish triggered
    static constexpr int STATE_PLACED = 5;
    static constexpr int STATE_RECALLING_A = 6;    // waiting for the recalled task A
    static constexpr int STATE_CLEARING = 7;       // clearing the interrupting flags
    static constexpr int STATE_REPLACEMENT = 8;    // volatile re-placement

    // Journal topics: the vertical's records, and where a cancelled vertical's records end.
    static constexpr JournalRecordTopic TOPIC = 4;
    static constexpr JournalRecordTopic CANCELLED_TOPIC = 15;
    // The origin code of the tasks this module pushes.
    static constexpr std::int32_t ORIGIN = 2;

    Verticals(std::shared_ptr<Cloud> cloud, std::shared_ptr<OrdersAutomaton> automaton,
              std::shared_ptr<Statistics> statistics, adapters::Client* client_a, adapters::Client* client_b,
              adapters::Client* client_c, std::shared_ptr<SymbolState> symbol_state_a,
              std::shared_ptr<SymbolState> symbol_state_b);

    // Registers the three diagnostics, looks up the 39 sibling fields, hooks client A's order
    // updates and subscribes the coefficient command (the re-send comes with the declarations).
    void run();
    void routine();

    void on_order_update(adapters::Client* client, std::shared_ptr<Order> const& order);
    void engage_interrupt_vertical_automaton();
    void disengage_interrupt_vertical_automaton();
    // Ends the current vertical; a cancelled one's records move to the cancelled topic.
    void resetVerticalsAutomaton(RoutineResult result, std::string const& text);

    // For tests and the dashboard's diagnostics (main thread).
    int state() const { return state_; }
    uid const& vertical_id() const { return vertical_id_; }
    int last_direction() const { return last_direction_; }
    bool interrupted() const { return interrupted_; }
    bool interrupt_engaged() const { return interrupt_engaged_.load(); }
    clock::system_time interrupt_deadline() const { return interrupt_deadline_.load(); }
    std::shared_ptr<OrderTask> task_a() const { return task_a_; }
    std::shared_ptr<OrderTask> task_b() const { return task_b_; }

    // Own fields, in registration order.
    std::shared_ptr<CloudField<ms>> timer;
    std::shared_ptr<CloudField<USD>> close_limit_a;
    std::shared_ptr<CloudField<USD>> close_limit_b;
    std::shared_ptr<CloudField<USD>> close_limit;
    std::shared_ptr<CloudField<PERCENT>> close_limit_coefficient;
    std::shared_ptr<CloudField<bool>> close_limit_flag;
    std::shared_ptr<CloudField<USD>> close_limit_block_size;
    std::shared_ptr<CloudField<CONT>> a_calc_block_size;
    std::shared_ptr<CloudField<CONT>> b_calc_block_size;
    std::shared_ptr<CloudField<bool>> order_supposedly_placed;

private:
    // One side's inputs of the close limit.
    struct Side {
        adapters::Client* client = nullptr;
        std::shared_ptr<CloudField<USD>> upl_usd;
        std::shared_ptr<CloudField<USD>> wallet_usd;
        std::shared_ptr<CloudField<ASSET>> wallet;
        std::shared_ptr<CloudField<USD>> entry_price;
        std::shared_ptr<CloudField<ASSET>> cs;
        std::shared_ptr<CloudField<USD>> cv;
    };

    void compute_close_limit(TradeVerticalWay way);
    // The side's limit, or nothing for a contract type without one.
    static bool side_limit(Side const& side, double mid, double& limit);

    // One step each; false when the call ends there.
    bool guards(TradeVerticalSignal const& fresh);
    bool arm(std::shared_ptr<TradeVerticalSignal> const& fresh);
    bool signal_delay(TradeVerticalSignal const& fresh);
    bool execute();
    void placed();
    bool wait_for_legs();
    void switch_to_volatile();
    void replace();
    void interrupt_deadline_step();
    void finish_trigger();
    void interrupt_states();

    void on_task_complete(std::shared_ptr<OrderTask> const& task, bool sell);
    // The leg's planned and filled amounts over every task it ran, re-placements included.
    CONT leg_planned(bool a) const;
    CONT leg_filled(bool a) const;
    // round(usd / cv / lot) lots of the side, halves away from zero.
    static double lots_of(double usd, double cv, double lot);
    std::shared_ptr<OrderTask> make_task(Letter letter, OrderType type, OrderSide side, CONT amount);

    void note(std::string const& text) const;
    void journal_equities() const;
    void journal_formulas() const;
    std::string letter_a() const;
    std::string letter_b() const;
    bool c_available() const;

    adapters::Client* client_a_ = nullptr;
    adapters::Client* client_b_ = nullptr;
    adapters::Client* client_c_ = nullptr;
    std::shared_ptr<OrdersAutomaton> automaton_;

    // The automaton's working state (main thread; task A also read by the hook, see above).
    int state_ = STATE_IDLE;
    uid vertical_id_{std::uint64_t{0}};
    std::shared_ptr<TradeVerticalSignal> signal_;
    clock::steady_time armed_at_;
    std::shared_ptr<OrderTask> sell_task_;
    std::shared_ptr<OrderTask> buy_task_;
    std::shared_ptr<OrderTask> task_a_;
    std::shared_ptr<OrderTask> task_b_;
    // Task B is pushed at placement, or in in-line mode once leg A is done.
    bool b_pushed_ = false;
    // What the legs' earlier tasks filled before a re-placement: the re-placed task plans only
    // the rest, so it counts in both the leg's plan and its fill.
    CONT a_before_{0.0};
    CONT b_before_{0.0};
    bool a_done_ = false;
    bool b_done_ = false;
    bool b_succeeded_ = false;
    int last_direction_ = 3;
    int mode_at_placement_ = 0;
    int timing_at_placement_ = 1;
    USD reference_b_position_{0.0};
    bool interrupted_ = false;
    std::atomic<bool> interrupt_engaged_{false};
    std::atomic<clock::system_time> interrupt_deadline_;

    // Siblings' fields, in lookup order.
    std::shared_ptr<CloudField<int>> k_;
    std::shared_ptr<CloudField<OperatingMode>> operating_mode_;
    std::shared_ptr<CloudField<USD>> block_size_;
    std::shared_ptr<CloudField<bool>> block_size_auto_;
    std::shared_ptr<CloudField<ms>> signal_delay_;
    std::shared_ptr<CloudField<OrderType>> order_type_a_;
    std::shared_ptr<CloudField<OrderType>> order_type_b_;
    std::shared_ptr<CloudField<ExecTiming>> exec_timing_;
    std::shared_ptr<CloudField<brisq::TradeMode>> trade_mode_;
    std::shared_ptr<CloudField<double>> usd_rate_ab_;
    std::shared_ptr<CloudField<NPTS>> delta_ab_;
    std::shared_ptr<CloudField<NPTS>> delta_ba_;
    std::shared_ptr<CloudField<NPTS>> affordable_slip_;
    std::shared_ptr<CloudField<std::string>> nt_formula_ab_;
    std::shared_ptr<CloudField<std::string>> nt_formula_c_;
    std::shared_ptr<CloudField<USD>> cv_a_;
    std::shared_ptr<CloudField<USD>> cv_b_;
    std::shared_ptr<CloudField<ASSET>> cs_a_;
    std::shared_ptr<CloudField<ASSET>> cs_b_;
    std::shared_ptr<CloudField<USD>> position_usd_b_;
    std::shared_ptr<CloudField<USD>> entry_price_a_;
    std::shared_ptr<CloudField<USD>> entry_price_b_;
    std::shared_ptr<CloudField<LDState>> ld_state_;
    std::shared_ptr<CloudField<ASSET>> eq_best_a_;
    std::shared_ptr<CloudField<USD>> eq_best_a_usd_;
    std::shared_ptr<CloudField<ASSET>> eq_best_b_;
    std::shared_ptr<CloudField<USD>> eq_best_b_usd_;
    std::shared_ptr<CloudField<USD>> eq_best_sum_usd_;
    std::shared_ptr<CloudField<ASSET>> eq_mark_a_;
    std::shared_ptr<CloudField<USD>> eq_mark_a_usd_;
    std::shared_ptr<CloudField<ASSET>> eq_mark_b_;
    std::shared_ptr<CloudField<USD>> eq_mark_b_usd_;
    std::shared_ptr<CloudField<USD>> eq_mark_sum_usd_;
    std::shared_ptr<CloudField<ASSET>> wallet_a_;
    std::shared_ptr<CloudField<ASSET>> wallet_b_;
    std::shared_ptr<CloudField<USD>> wallet_a_usd_;
    std::shared_ptr<CloudField<USD>> wallet_b_usd_;
    std::shared_ptr<CloudField<USD>> upl_best_a_usd_;
    std::shared_ptr<CloudField<USD>> upl_best_b_usd_;

    std::shared_ptr<Statistics> statistics_;
    std::shared_ptr<SymbolState> symbol_state_a_;
    std::shared_ptr<SymbolState> symbol_state_b_;
};

}  // namespace brisq::algo::universal

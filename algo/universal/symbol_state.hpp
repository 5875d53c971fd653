#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "cloud/module.hpp"

namespace brisq::algo {

// The activities that may hold one adapter's instrument. IDLE is never stored: it names the
// empty set in the text form.
enum class symbol_state : std::int32_t {
    DOWN = 1,
    IDLE = 2,
    HAND_TRADE = 3,
    VERTICAL = 4,
    CORRECTION = 6,
    FORCED_VERTICAL = 7,
    REDUCE_POSITION = 8,
    KILL_POSITION = 9,
    IN_LINE = 10,
    INTERRUPTING_SIGNAL = 11,
    ADJUSTMENT = 12,
    EQUALIZATION = 14,
};

}  // namespace brisq::algo

namespace brisq::algo::universal {

// The reservation board of one adapter's instrument: a module sets its flag while its activity
// runs there and clears it after; a module that needs the instrument alone asks is_idle().
// Every change publishes the board as text (ev_broadcast_symbol_state), and so does every
// dashboard connection. Nothing is stored: a new board reads down until its adapter reports.
//
// Threads: module routines and completion callbacks (main), dashboard handlers (the Cloud's
// pipe) and the algorithm's adapter notifications (client threads) all call in. `mtx` guards
// the set; each change, its text and its publication are one step under it, so the dashboard
// sees the changes in the order they were made. Publishing only queues the event on the bus.
class SymbolState : public Module {
public:
    SymbolState(std::shared_ptr<Cloud> cloud, std::string name);

    void run();

    // Each change publishes, also when the set already was as asked.
    void set_idle();
    void set_down();
    void set_hand_trade();
    void clear_hand_trade();
    void set_vertical();
    void clear_vertical();
    void set_correction();
    void clear_correction();
    void set_forced_vertical();
    void clear_forced_vertical();
    void set_reduce_position();
    void clear_reduce_position();
    void set_kill_position();
    void clear_kill_position();
    void set_in_line();
    void clear_in_line();
    void clear_interrupting_signal();
    void set_adjustment();
    void clear_adjustment();
    void set_equalization();
    void clear_equalization();

    bool is_idle() const;
    bool is_not_idle() const;
    bool is_down() const;
    bool is_equalization() const;
    bool is_not_equalization() const;

    // The flags as a compact JSON array in ascending order; [2] for none.
    std::string as_string() const;
    void broadcast() const;

    std::string const name;

private:
    template <class Change>
    void change(Change&& fn);
    void insert(symbol_state flag);
    void erase(symbol_state flag);
    bool holds(symbol_state flag) const;
    std::string text() const;  // under mtx
    void publish() const;      // under mtx

    mutable std::mutex mtx;
    std::set<symbol_state> flags{symbol_state::DOWN};
};

}  // namespace brisq::algo::universal

/*
 * Holds one instrument's activity flags in a std::set under mtx and publishes the set as text
 * after every edit and on every dashboard connection. Each mutator goes through change(), which
 * edits, renders and queues the event in one locked step, while the queries lock on their own.
 * text() and publish() take no lock, because std::mutex is not recursive and both are called with
 * mtx already held.
 */
#include "algo/universal/symbol_state.hpp"

#include <utility>

#include "core/console.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"

namespace brisq::algo::universal {

SymbolState::SymbolState(std::shared_ptr<Cloud> cloud_, std::string name_)
    : Module(std::move(cloud_)), name(std::move(name_)) {
    // The handler goes through broadcast(), which takes the lock, so a newly connected dashboard
    // gets the current set even when nothing has changed; a board that is still down shows [1].
    on_connect([this] { broadcast(); });
}

void SymbolState::run() { console::log("Module started: Symbol State " + name); }

template <class Change>
void SymbolState::change(Change&& fn) {
    std::lock_guard lock(mtx);
    fn();
    publish();
}

void SymbolState::insert(symbol_state flag) {
    change([&] { flags.insert(flag); });
}

void SymbolState::erase(symbol_state flag) {
    change([&] { flags.erase(flag); });
}

bool SymbolState::holds(symbol_state flag) const {
    std::lock_guard lock(mtx);
    return flags.count(flag) != 0;
}

void SymbolState::set_idle() {
    change([&] { flags.clear(); });
}

// Replaces every flag with DOWN alone, unlike the set_* methods below, which add one flag beside
// the others.
void SymbolState::set_down() {
    change([&] { flags = {symbol_state::DOWN}; });
}

void SymbolState::set_hand_trade() { insert(symbol_state::HAND_TRADE); }
void SymbolState::clear_hand_trade() { erase(symbol_state::HAND_TRADE); }
void SymbolState::set_vertical() { insert(symbol_state::VERTICAL); }
void SymbolState::clear_vertical() { erase(symbol_state::VERTICAL); }
void SymbolState::set_correction() { insert(symbol_state::CORRECTION); }
void SymbolState::clear_correction() { erase(symbol_state::CORRECTION); }
void SymbolState::set_forced_vertical() { insert(symbol_state::FORCED_VERTICAL); }
void SymbolState::clear_forced_vertical() { erase(symbol_state::FORCED_VERTICAL); }
void SymbolState::set_reduce_position() { insert(symbol_state::REDUCE_POSITION); }
void SymbolState::clear_reduce_position() { erase(symbol_state::REDUCE_POSITION); }
void SymbolState::set_kill_position() { insert(symbol_state::KILL_POSITION); }
void SymbolState::clear_kill_position() { erase(symbol_state::KILL_POSITION); }
void SymbolState::set_in_line() { insert(symbol_state::IN_LINE); }
void SymbolState::clear_in_line() { erase(symbol_state::IN_LINE); }
void SymbolState::clear_interrupting_signal() { erase(symbol_state::INTERRUPTING_SIGNAL); }
void SymbolState::set_adjustment() { insert(symbol_state::ADJUSTMENT); }
void SymbolState::clear_adjustment() { erase(symbol_state::ADJUSTMENT); }
void SymbolState::set_equalization() { insert(symbol_state::EQUALIZATION); }
void SymbolState::clear_equalization() { erase(symbol_state::EQUALIZATION); }

bool SymbolState::is_idle() const {
    std::lock_guard lock(mtx);
    return flags.empty();
}

bool SymbolState::is_not_idle() const { return !is_idle(); }
bool SymbolState::is_down() const { return holds(symbol_state::DOWN); }
bool SymbolState::is_equalization() const { return holds(symbol_state::EQUALIZATION); }
bool SymbolState::is_not_equalization() const { return !is_equalization(); }

std::string SymbolState::text() const {
    if (flags.empty()) return "[" + std::to_string(static_cast<std::int32_t>(symbol_state::IDLE)) + "]";
    std::string out = "[";
    for (auto const flag : flags) {
        // The set iterates in ascending enum order, and a comma goes before every flag after the
        // first, so {VERTICAL, CORRECTION} renders as [4,6].
        if (out.size() > 1) out += ',';
        out += std::to_string(static_cast<std::int32_t>(flag));
    }
    out += ']';
    return out;
}

std::string SymbolState::as_string() const {
    std::lock_guard lock(mtx);
    return text();
}

void SymbolState::publish() const {
    messaging::evloop::notify(messaging::ev_broadcast_symbol_state(name, text()).raw_event());
}

void SymbolState::broadcast() const {
    std::lock_guard lock(mtx);
    publish();
}

}  // namespace brisq::algo::universal

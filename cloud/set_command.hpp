#pragma once

// The set path of the module shape: a dashboard command that changes a setting is exact or
// refused. Its payload must be the setting's canonical text as a whole; anything else is
// reported once, naming the setting and quoting the payload, and changes nothing.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/event.hpp"
#include "messaging/event_pipe.hpp"
#include "messaging/set_commands.hpp"

namespace brisq::algo::universal {

// Thrown by a set handler (or the shape's conversion into the field's type) for a value it
// will not take; the set path reports it. `subject` names what was not changed when that is
// not "Setting <key>".
class setting_refused : public std::runtime_error {
public:
    explicit setting_refused(std::string const& reason, std::string subject_ = {})
        : std::runtime_error(reason), subject(std::move(subject_)) {}
    std::string subject;
};

struct refusal {
    // The Cloud key, or the command's name where no single field is set.
    std::string key;
    // The payload as it came, whole (see quote()).
    std::string payload;
    std::string reason;
    std::string subject;
    // Not a command but a value read from the registry at start, which gave way to the default.
    bool stored = false;

    // "Setting <key> not changed: <reason>; payload <quote>", or with the subject in front.
    std::string text() const;
};

// Told of every refused set command. The journal installs one at init; without one the console
// shows it. Called on the thread of the command, with no lock of the set path held.
using refusal_reporter = std::function<void(refusal const&)>;
void set_refusal_reporter(refusal_reporter reporter);
void report_refusal(refusal const& r);

// The payload between double quotes, cut to 64 bytes ("..." after a cut); bytes outside
// printable ASCII are written as \xNN, so a journal row never holds a broken character.
std::string quote(std::string_view payload);

// Why the payload is not the canonical text of the command, or nothing when it is:
//   flag "0" or "1"; whole numbers an optional sign (none for unsigned) and digits within the
//   type; numbers a finite decimal below 10^15 in magnitude; a keyed command a non-empty
//   symbol, 0x1F, then the value so checked; a text value non-empty behind a symbol.
std::optional<std::string> check_payload(messaging::set_command const& command, std::string_view payload);

// The symbol of a keyed payload: the text before its first 0x1F; nothing without one.
std::optional<std::string_view> payload_symbol(std::string_view payload);

// The handlers of one Cloud's set commands. Each command type gets one pipe handler, the gate,
// which checks the payload once, refuses it (once, naming the key of the handler it was for)
// or runs the handlers in subscription order; a handler that throws is reported as a refusal
// under its own key and the others still run. A handler with a symbol takes only the payloads
// keyed with that symbol; a keyed payload whose symbol no handler takes is refused under the
// command's name.
//
// Threads: subscribe() on any thread (the main thread while modules start), the handlers on
// the pipe's thread. `mtx` guards the gate table and is held while subscribing the pipe (the
// pipe's lock is taken inside it, never the other way round); each gate guards its own list
// and is never locked while a handler runs or a symbol of the moment is read.
class set_path {
public:
    void subscribe(messaging::event_pipe& pipe, messaging::set_command const& command, std::string key,
                   std::string symbol, messaging::handler h);
    // A handler whose symbol is the one `symbol` gives when the command comes (a client's letter
    // of the moment); an empty one takes nothing.
    void subscribe(messaging::event_pipe& pipe, messaging::set_command const& command, std::string key,
                   std::function<std::string()> symbol, messaging::handler h);

    struct subscriber {
        std::string key;
        std::string symbol;
    };
    // Who takes a command, in subscription order, with the symbols of the moment (empty for a
    // type nobody set up).
    std::vector<subscriber> subscribers(messaging::mt type) const;

private:
    class gate;
    // The command's gate, made and subscribed on first use; under `mtx`.
    gate& gate_for(messaging::event_pipe& pipe, messaging::set_command const& command);

    mutable std::mutex mtx;
    std::map<messaging::mt, std::shared_ptr<gate>> gates;
};

}  // namespace brisq::algo::universal

/*
 * Checks set-command payloads against their value form and sends each command record to the
 * handlers subscribed to it, reporting refusals instead of throwing them. set_path keeps one gate
 * per command type; the gate is made on the first subscription, and only then is its dispatch
 * subscribed to the pipe. dispatch checks the payload and picks handlers by the symbol before the
 * first 0x1F, or takes every handler without a symbol. It runs each one and turns any exception
 * into a refusal. Entries are copied under the gate's mutex, so handlers run without it held.
 */
#include "cloud/set_command.hpp"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <utility>

#include "core/console.hpp"
#include "core/reporter_slot.hpp"

namespace brisq::algo::universal {

namespace {

// Separates symbol and value in keyed payloads: "abc\x1F1.5" gives symbol "abc" and value "1.5".
constexpr char US = '\x1F';
// quote shows at most this many payload bytes.
constexpr std::size_t QUOTED = 64;
// Money and numbers above this lose their cents in a double; nothing real comes near it.
constexpr double NUMBER_LIMIT = 1e15;

reporter_slot<void(refusal const&)> reporter;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text is not digits, so "" and a lone "-" are refused.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// An optional sign (when allowed) and digits, read whole into T.
template <class T>
bool read_whole(std::string_view s, bool sign_allowed, T& out) {
    bool negative = false;
    if (sign_allowed && !s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Only digits may follow the sign, so " 1", "1.0" and "+-1" are refused.
    if (!all_digits(s)) return false;
    // The sign is put back only as '-', because from_chars takes no '+': "+7" is read as "7".
    std::string text = negative ? "-" : "";
    text.append(s);
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // A number out of range is refused: "2147483648" for int32 gives result_out_of_range.
    return ec == std::errc() && end == text.data() + text.size();
}

template <class T>
std::optional<std::string> whole(std::string_view v, bool sign_allowed, char const* refused) {
    T n{};
    // The parsed number is dropped; only whether it could be read counts.
    if (read_whole(v, sign_allowed, n)) return std::nullopt;
    return refused;
}

// Digits with an optional fraction and exponent, as a number writer without locale puts them.
bool is_decimal(std::string_view s) {
    // Accepts "1.", ".5" and "-2e+3", but refuses ".", "1e" and "inf", since they have no mantissa
    // or exponent digits.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t mantissa = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++mantissa;
    }
    if (mantissa == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        std::size_t exponent = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == s.size();
}

std::optional<std::string> check_value(messaging::value_form form, std::string_view v) {
    using messaging::value_form;
    switch (form) {
        case value_form::flag:
            if (v == "0" || v == "1") return std::nullopt;
            return "not a flag (0 or 1)";
        case value_form::int32: return whole<std::int32_t>(v, true, "not a whole number of 32 bits");
        case value_form::int64: return whole<std::int64_t>(v, true, "not a whole number of 64 bits");
        case value_form::uint64: return whole<std::uint64_t>(v, false, "not an unsigned whole number of 64 bits");
        case value_form::number: {
            if (is_decimal(v)) {
                // A leading '+' is dropped for from_chars; a '-' is kept.
                std::string const text(v.front() == '+' ? v.substr(1) : v);
                double d = 0.0;
                auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
                // The leaves read numbers with the standard conversion, which refuses a value too
                // small to hold at full precision (an underflow) that from_chars takes.
                errno = 0;
                (void)std::strtod(text.c_str(), nullptr);
                // errno is cleared just before strtod, so ERANGE here comes only from this
                // conversion.
                bool const underflow = errno == ERANGE;
                // The value must be fully read, finite and below the limit in size:
                // "999999999999999" passes, "1e15" does not.
                if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(d) &&
                    std::fabs(d) < NUMBER_LIMIT && !underflow)
                    return std::nullopt;
            }
            return "not a finite decimal number below 10^15";
        }
        case value_form::text:
            // Any text passes here, even an empty one; check_payload refuses an empty keyed value.
            return std::nullopt;
    }
    // Reached only for a form value outside the named cases.
    return "of an unknown form";
}

}  // namespace

// Printable ASCII is kept as it is, and any other byte becomes \xNN, so 0x1F shows as "\x1F". Past
// 64 bytes the text is cut, and "..." follows the closing quote.
std::string quote(std::string_view payload) {
    std::string out = "\"";
    for (char c : payload.substr(0, QUOTED)) {
        auto const u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    out += '"';
    if (payload.size() > QUOTED) out += "...";
    return out;
}

std::string refusal::text() const {
    std::string const named = "\"" + key + "\"";
    // A stored value is refused in a different sentence from a command: the setting falls back to
    // its default.
    if (stored) return "Setting " + named + " starts from its default: its stored value " + quote(payload) + " is " + reason;
    if (subject.empty()) return "Setting " + named + " not changed: " + reason + "; payload " + quote(payload);
    // With a subject, the sentence starts with the subject and names the setting after the reason.
    return subject + " not changed: " + reason + "; setting " + named + ", payload " + quote(payload);
}

void set_refusal_reporter(refusal_reporter r) { reporter.set(std::move(r)); }

void report_refusal(refusal const& r) {
    reporter.report([&] { console::warning(r.text(), "SETTING REFUSED"); }, r);
}

// Only the first separator counts: the value after it may itself hold 0x1F.
std::optional<std::string_view> payload_symbol(std::string_view payload) {
    auto const at = payload.find(US);
    if (at == std::string_view::npos) return std::nullopt;
    return payload.substr(0, at);
}

std::optional<std::string> check_payload(messaging::set_command const& command, std::string_view payload) {
    // An unkeyed text command takes any payload, even an empty one.
    if (!command.keyed) {
        if (command.form == messaging::value_form::text) return std::nullopt;
        return check_value(command.form, payload);
    }
    auto const symbol = payload_symbol(payload);
    if (!symbol) return "no symbol separated by 0x1F";
    if (symbol->empty()) return "an empty symbol";
    // Everything after the first separator.
    auto const value = payload.substr(symbol->size() + 1);
    if (command.form == messaging::value_form::text)
        return value.empty() ? std::optional<std::string>("an empty value") : std::nullopt;
    return check_value(command.form, value);
}

// Holds the handlers of one command type and routes each record to them.
class set_path::gate {
public:
    explicit gate(messaging::set_command const& command_) : command(command_) {}

    // Entries are shared pointers to const, so a copy taken by current() stays valid while add
    // appends more.
    void add(subscriber who, std::function<std::string()> symbol_now, messaging::handler h) {
        std::lock_guard lock(mtx);
        entries.push_back(
            std::make_shared<entry const>(entry{std::move(who), std::move(symbol_now), std::move(h)}));
    }

    std::vector<subscriber> list() const {
        std::vector<subscriber> out;
        // A symbol that is worked out when needed is read at the time of listing.
        for (auto const& e : current()) out.push_back({e->who.key, e->symbol()});
        return out;
    }

    void dispatch(messaging::record_ptr const& record) const {
        // The copy is taken once, so handlers added during dispatch wait for the next record.
        auto const now = current();
        auto const symbol = command.keyed ? payload_symbol(record->payload) : std::nullopt;
        if (auto const reason = check_payload(command, record->payload)) {
            // The refusal is filed under key_for's choice, with no subject.
            report_refusal({key_for(now, symbol), record->payload, *reason, {}});
            return;
        }
        // Read once: a symbol of the moment may change while the handlers run.
        std::vector<std::shared_ptr<entry const>> takers;
        for (auto const& e : now)
            if (e->takes(symbol)) takers.push_back(e);
        // On a keyed command, check_payload has already made sure a symbol is present. An unkeyed
        // command with no takers is dropped without a report.
        if (command.keyed && takers.empty()) {
            report_refusal({std::string(command.name), record->payload,
                            "its symbol " + quote(*symbol) + " names no setting", {}});
            return;
        }
        // Each handler gets its own try block, so one refusal does not stop the handlers after it.
        for (auto const& e : takers) {
            try {
                e->run(record);
            } catch (setting_refused const& x) {
                report_refusal({e->who.key, record->payload, x.what(), x.subject});
            } catch (std::exception const& x) {
                report_refusal({e->who.key, record->payload, x.what(), {}});
            }
        }
    }

private:
    struct entry {
        subscriber who;
        // Set for a handler whose symbol is known only when a command comes.
        std::function<std::string()> symbol_now;
        messaging::handler run;

        std::string symbol() const { return symbol_now ? symbol_now() : who.symbol; }
        // Every payload for a handler without a symbol, else those keyed with its symbol.
        bool takes(std::optional<std::string_view> payload) const {
            // An entry with a fixed empty symbol takes every payload, including keyed ones.
            if (!symbol_now && who.symbol.empty()) return true;
            auto const own = symbol();
            // A symbol worked out as empty takes nothing.
            return !own.empty() && payload && *payload == own;
        }
    };

    std::vector<std::shared_ptr<entry const>> current() const {
        std::lock_guard lock(mtx);
        return entries;
    }

    // The key of the handler the payload was meant for: the one keyed with its symbol, else the
    // one key that every handler that could take it shares, else the command's name.
    std::string key_for(std::vector<std::shared_ptr<entry const>> const& now,
                        std::optional<std::string_view> symbol) const {
        std::set<std::string> keys;
        for (auto const& e : now) {
            auto const own = e->symbol();
            bool const wildcard = !e->symbol_now && own.empty();
            // The first entry whose symbol equals the payload's wins at once.
            if (symbol && !symbol->empty() && !own.empty() && own == *symbol) return e->who.key;
            // Without a symbol every entry's key counts; with one, only entries that take any
            // payload count. Two such keys "a" and "b" give the command's name.
            if (!symbol || wildcard) keys.insert(e->who.key);
        }
        return keys.size() == 1 ? *keys.begin() : std::string(command.name);
    }

    messaging::set_command const command;
    mutable std::mutex mtx;
    std::vector<std::shared_ptr<entry const>> entries;
};

set_path::gate& set_path::gate_for(messaging::event_pipe& pipe, messaging::set_command const& command) {
    // The caller holds set_path's mutex, so two subscriptions for one type cannot both create a
    // gate.
    auto& g = gates[command.type];
    if (!g) {
        g = std::make_shared<gate>(command);
        // The handler holds the gate by shared pointer, so the gate lives as long as the
        // subscription. A later command with the same type reuses the first gate and its command.
        pipe.subscribe(command.type, [g = g](messaging::record_ptr const& record) { g->dispatch(record); });
    }
    return *g;
}

void set_path::subscribe(messaging::event_pipe& pipe, messaging::set_command const& command, std::string key,
                         std::string symbol, messaging::handler h) {
    std::lock_guard lock(mtx);
    gate_for(pipe, command).add({std::move(key), std::move(symbol)}, {}, std::move(h));
}

void set_path::subscribe(messaging::event_pipe& pipe, messaging::set_command const& command, std::string key,
                         std::function<std::string()> symbol, messaging::handler h) {
    std::lock_guard lock(mtx);
    gate_for(pipe, command).add({std::move(key), {}}, std::move(symbol), std::move(h));
}

std::vector<set_path::subscriber> set_path::subscribers(messaging::mt type) const {
    std::shared_ptr<gate> g;
    {
        std::lock_guard lock(mtx);
        // Only the gate pointer is copied under the lock; list() then runs the symbol functions
        // without set_path's mutex held.
        auto const it = gates.find(type);
        if (it == gates.end()) return {};
        g = it->second;
    }
    return g->list();
}

}  // namespace brisq::algo::universal

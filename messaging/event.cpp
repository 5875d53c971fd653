/*
 * Implements the event bases that turn a value into payload text and back. raw_event asks the
 * concrete event for its virtual topic, payload and source and copies the sender, giving the
 * outgoing record; each constructor from a record copies the sender and calls its own class's
 * parse. Plain values have an empty source, while symbol events use the symbol as the payload's
 * first part, or whole, and as the source. Doubles keep eight decimals, symbol doubles six, and
 * amounts their currency's precision.
 */
#include "messaging/event.hpp"

#include "core/commons.hpp"
#include "messaging/payload_text.hpp"

namespace brisq::messaging {

using namespace payload_text;

// Only the sender is taken here; each derived constructor reads the payload through its parse.
event::event(record_ptr const& record) : sender(record->sender) {}

// Calls the virtual topic, payload and source, so the record reflects the most derived event and
// whatever its fields hold at the time of the call.
std::shared_ptr<messaging::raw_event> event::raw_event() const {
    auto r = std::make_shared<messaging::raw_event>();
    r->mt = topic();
    r->sender = sender;
    r->payload = payload();
    r->source = source();
    return r;
}

// void_event
void_event::void_event(record_ptr const& record) : event(record) { void_event::parse(record); }
std::string void_event::payload() const { return {}; }
std::string void_event::source() const { return {}; }
void void_event::parse(record_ptr const&) {}

// bool_event: only "1" is true
bool_event::bool_event(bool v) : value(v) {}
// The parse is named with its class, which makes plain that this class's own parse runs; a
// constructor would not reach a derived override anyway.
bool_event::bool_event(record_ptr const& record) : event(record) { bool_event::parse(record); }
std::string bool_event::payload() const { return value ? "1" : "0"; }
std::string bool_event::source() const { return {}; }
void bool_event::parse(record_ptr const& record) { value = record->payload == "1"; }

// integer_event
integer_event::integer_event(std::int32_t v) : value(v) {}
integer_event::integer_event(record_ptr const& record) : event(record) { integer_event::parse(record); }
// Plain decimal text, e.g. -7 goes out as "-7".
std::string integer_event::payload() const { return std::to_string(value); }
std::string integer_event::source() const { return {}; }
void integer_event::parse(record_ptr const& record) { value = read_int32(record->payload); }

// uint64_event
uint64_event::uint64_event(std::uint64_t v) : value(v) {}
uint64_event::uint64_event(record_ptr const& record) : event(record) { uint64_event::parse(record); }
std::string uint64_event::payload() const { return std::to_string(value); }
std::string uint64_event::source() const { return {}; }
void uint64_event::parse(record_ptr const& record) { value = read_uint64(record->payload); }

// double_event: eight decimals
double_event::double_event(double v) : value(v) {}
double_event::double_event(record_ptr const& record) : event(record) { double_event::parse(record); }
// 0.1 goes out as "0.10000000"; anything below the eighth decimal is lost.
std::string double_event::payload() const { return fixed(value, 8); }
std::string double_event::source() const { return {}; }
void double_event::parse(record_ptr const& record) { value = read_double(record->payload); }

// string_event
string_event::string_event(std::string const& v) : value(v) {}
string_event::string_event(record_ptr const& record) : event(record) { string_event::parse(record); }
std::string string_event::payload() const { return value; }
std::string string_event::source() const { return {}; }
// The whole payload is the value, with no splitting.
void string_event::parse(record_ptr const& record) { value = record->payload; }

// string_vector_event
string_vector_event::string_vector_event(std::vector<std::string> v) : items(std::move(v)) {}
string_vector_event::string_vector_event(record_ptr const& record) : event(record) {
    string_vector_event::parse(record);
}
std::string string_vector_event::payload() const { return join_items(items); }
std::string string_vector_event::source() const { return {}; }
void string_vector_event::parse(record_ptr const& record) { split_items(record->payload, items); }

// double_vector_event
double_vector_event::double_vector_event(std::vector<double> v) : items(std::move(v)) {}
// Eight decimals per item with 0x1F only between items: {1.5, 2} gives "1.50000000", 0x1F,
// "2.00000000", and an empty list gives an empty payload.
std::string double_vector_event::payload() const {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += US;
        out += fixed(items[i], 8);
    }
    return out;
}
std::string double_vector_event::source() const { return {}; }
void double_vector_event::parse(record_ptr const& record) {
    std::vector<std::string> pieces;
    // The pieces come from split_items, the same splitter the string list uses.
    split_items(record->payload, pieces);
    // An empty piece is no number: it fails like any other non-number.
    for (auto const& p : pieces) items.push_back(read_double(p));
}

// symbol_void_event
symbol_void_event::symbol_void_event(record_ptr const& record) : event(record) { symbol_void_event::parse(record); }
std::string symbol_void_event::payload() const { return symbol; }
// The symbol is both the whole payload and the source.
std::string symbol_void_event::source() const { return symbol; }
void symbol_void_event::parse(record_ptr const& record) { symbol = record->payload; }

// symbol_boolean_event
symbol_boolean_event::symbol_boolean_event(std::string const& s, bool const& v) : symbol(s), value(v) {}
symbol_boolean_event::symbol_boolean_event(record_ptr const& record) : event(record) {
    symbol_boolean_event::parse(record);
}
std::string symbol_boolean_event::payload() const { return join_symbol(symbol, value ? "1" : "0"); }
std::string symbol_boolean_event::source() const { return symbol; }
void symbol_boolean_event::parse(record_ptr const& record) {
    auto [s, rest] = split_symbol(record->payload);
    symbol = std::move(s);
    // As in bool_event, only "1" after the symbol is true.
    value = rest == "1";
}

// symbol_integer_event
symbol_integer_event::symbol_integer_event(std::string const& s, std::int64_t v) : symbol(s), value(v) {}
symbol_integer_event::symbol_integer_event(record_ptr const& record) : event(record) {
    symbol_integer_event::parse(record);
}
std::string symbol_integer_event::payload() const { return join_symbol(symbol, std::to_string(value)); }
std::string symbol_integer_event::source() const { return symbol; }
void symbol_integer_event::parse(record_ptr const& record) {
    auto [s, rest] = split_symbol(record->payload);
    // A 64-bit read here, unlike integer_event; the symbol is stored only after the read returns.
    value = read_int64(rest);
    symbol = std::move(s);
}

// symbol_double_event: six decimals
symbol_double_event::symbol_double_event(std::string const& s, double const& v) : symbol(s), value(v) {}
symbol_double_event::symbol_double_event(record_ptr const& record) : event(record) {
    symbol_double_event::parse(record);
}
// Six decimals against eight in double_event, so a symbol's double carries two fewer decimals than
// a plain one.
std::string symbol_double_event::payload() const { return join_symbol(symbol, fixed(value, 6)); }
std::string symbol_double_event::source() const { return symbol; }
void symbol_double_event::parse(record_ptr const& record) {
    auto [s, rest] = split_symbol(record->payload);
    value = read_double(rest);
    symbol = std::move(s);
}

// symbol_string_event
symbol_string_event::symbol_string_event(std::string const& s, std::string const& v) : symbol(s), value(v) {}
symbol_string_event::symbol_string_event(record_ptr const& record) : event(record) {
    symbol_string_event::parse(record);
}
std::string symbol_string_event::payload() const { return join_symbol(symbol, value); }
std::string symbol_string_event::source() const { return symbol; }
void symbol_string_event::parse(record_ptr const& record) {
    auto [s, rest] = split_symbol(record->payload);
    symbol = std::move(s);
    value = std::move(rest);
}

// currency_event<U>
template <class U>
currency_event<U>::currency_event(currency::Currency<U> const& a) : amount(a) {}
template <class U>
currency_event<U>::currency_event(record_ptr const& record) : event(record) {
    currency_event::parse(record);
}
template <class U>
std::string currency_event<U>::payload() const {
    // Printed with the precision the amount's own currency reports, so different units carry
    // different numbers of decimals.
    return commons::to_string_with_precision(amount, amount.precision());
}
template <class U>
std::string currency_event<U>::source() const {
    return {};
}
template <class U>
void currency_event<U>::parse(record_ptr const& record) {
    // The text is read as a double and assigned to the amount, which converts it into the
    // currency.
    amount = read_double(record->payload);
}

// symbol_currency_event<U>
template <class U>
symbol_currency_event<U>::symbol_currency_event(std::string const& s, currency::Currency<U> const& a) : symbol(s) {
    amount = a;
}
template <class U>
symbol_currency_event<U>::symbol_currency_event(record_ptr const& record) : event(record) {
    symbol_currency_event::parse(record);
}
template <class U>
std::string symbol_currency_event<U>::payload() const {
    return join_symbol(symbol, commons::to_string_with_precision(amount, amount.precision()));
}
template <class U>
std::string symbol_currency_event<U>::source() const {
    return symbol;
}
template <class U>
void symbol_currency_event<U>::parse(record_ptr const& record) {
    auto [s, rest] = split_symbol(record->payload);
    amount = read_double(rest);
    symbol = std::move(s);
}

// The template members are defined only in this file, so other files can link only against these
// six units for each of the two templates; an unlisted currency fails at link time.
template class currency_event<currency::USD>;
template class currency_event<currency::ASSET>;
template class currency_event<currency::CONT>;
template class currency_event<currency::PTS>;
template class currency_event<currency::NPTS>;
template class currency_event<currency::PERCENT>;
template class symbol_currency_event<currency::USD>;
template class symbol_currency_event<currency::ASSET>;
template class symbol_currency_event<currency::CONT>;
template class symbol_currency_event<currency::PTS>;
template class symbol_currency_event<currency::NPTS>;
template class symbol_currency_event<currency::PERCENT>;

}  // namespace brisq::messaging

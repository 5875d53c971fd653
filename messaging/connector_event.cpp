/*
 * Implements the per-connector bases: each payload begins with the connector, joined to the
 * value's text by join_symbol, and each parse splits it back with split_symbol and stores both
 * parts. Doubles keep eight fixed decimals, timestamped doubles six, and booleans travel as "1" or
 * "0".
 */
#include "messaging/connector_event.hpp"

#include "messaging/payload_text.hpp"

namespace brisq::messaging::exchange {

using namespace payload_text;

connector_double_event::connector_double_event(std::string const& c, double v) : connector(c), value(v) {}
std::string connector_double_event::payload() const { return join_symbol(connector, fixed(value, 8)); }
std::string connector_double_event::source() const { return connector; }
void connector_double_event::parse(record_ptr const& record) {
    // The number is read before the connector is stored, so a read that throws leaves the object
    // unchanged.
    auto [c, rest] = split_symbol(record->payload);
    value = read_double(rest);
    connector = std::move(c);
}

connector_integer_event::connector_integer_event(std::string const& c, std::int32_t v) : connector(c), value(v) {}
connector_integer_event::connector_integer_event(record_ptr const& record) : event(record) {
    connector_integer_event::parse(record);
}
std::string connector_integer_event::payload() const { return join_symbol(connector, std::to_string(value)); }
std::string connector_integer_event::source() const { return connector; }
void connector_integer_event::parse(record_ptr const& record) {
    auto [c, rest] = split_symbol(record->payload);
    value = read_int32(rest);
    connector = std::move(c);
}

connector_string_event::connector_string_event(std::string const& c, std::string const& v) : connector(c), value(v) {}
connector_string_event::connector_string_event(record_ptr const& record) : event(record) {
    connector_string_event::parse(record);
}
std::string connector_string_event::payload() const { return join_symbol(connector, value); }
std::string connector_string_event::source() const { return connector; }
void connector_string_event::parse(record_ptr const& record) {
    auto [c, rest] = split_symbol(record->payload);
    connector = std::move(c);
    value = std::move(rest);
}

connector_boolean_event::connector_boolean_event(std::string const& c, bool v) : connector(c), value(v) {}
connector_boolean_event::connector_boolean_event(record_ptr const& record) : event(record) {
    connector_boolean_event::parse(record);
}
std::string connector_boolean_event::payload() const { return join_symbol(connector, value ? "1" : "0"); }
std::string connector_boolean_event::source() const { return connector; }
void connector_boolean_event::parse(record_ptr const& record) {
    auto [c, rest] = split_symbol(record->payload);
    connector = std::move(c);
    // Only the exact text "1" is true; "0", "true" and an empty value all give false.
    value = rest == "1";
}

connector_timestamped_double_event::connector_timestamped_double_event(std::string const& c, double v,
                                                                       std::uint64_t s)
    : connector(c), value(v), stamp(s) {}
std::string connector_timestamped_double_event::payload() const {
    // Connector A, value 1.5 and stamp 42 travel as A, 1.500000 and 42 with 0x1F between them.
    return join_symbol(connector, fixed(value, 6)) + US + std::to_string(stamp);
}
std::string connector_timestamped_double_event::source() const { return connector; }
void connector_timestamped_double_event::parse(record_ptr const& record) {
    std::string const& p = record->payload;
    // Splits on the first and last 0x1F instead of using split_symbol, so the connector is
    // everything before the first separator and the stamp everything after the last.
    auto const first = p.find(US);
    auto const last = p.rfind(US);
    // With fewer than two separators there is nothing between them: no number, which fails.
    std::string const middle = first == std::string::npos || first == last ? std::string() : p.substr(first + 1, last - first - 1);
    std::string const tail = last == std::string::npos ? std::string() : p.substr(last + 1);
    value = read_double(middle);
    stamp = read_uint64(tail);
    // With no separator, first is npos and the whole payload becomes the connector, but only once
    // both reads above have succeeded.
    connector = p.substr(0, first);
}

}  // namespace brisq::messaging::exchange

/*
 * Turns typed event values into IPN payload text and back: payload() writes a value, parse() reads
 * it from a frame, and raw_event() pairs a payload with the event's topic. List payloads join
 * their items with item_separator and are cut apart by split_items. Numbers are read with
 * std::stoi, std::stoll and std::stod, which throw on text that holds no number.
 */
#include "ipn/event.hpp"

#include <iomanip>
#include <sstream>

namespace brisq::ipn {

std::shared_ptr<RawEvent> Event::raw_event() const {
    auto raw = std::make_shared<RawEvent>();
    raw->topic = get_topic();
    raw->payload = payload();
    return raw;
}

std::vector<std::string> split_items(std::string const& payload) {
    std::vector<std::string> out;
    std::string::size_type pos = 0;
    while (pos < payload.size()) {
        auto const sep = payload.find(item_separator, pos);
        if (sep == std::string::npos) {
            out.emplace_back(payload, pos);
            break;
        }
        out.emplace_back(payload, pos, sep - pos);
        // The separator is one byte, so the next item starts just past it: in "ab" + 0x1F + "c",
        // sep is 2 and pos becomes 3.
        pos = sep + 1;
    }
    return out;
}

VoidEvent::VoidEvent(std::shared_ptr<RawEvent> const& raw) { VoidEvent::parse(raw); }
std::string VoidEvent::payload() const { return {}; }
void VoidEvent::parse(std::shared_ptr<RawEvent> const&) {}

BooleanEvent::BooleanEvent(bool v) : value(v) {}
BooleanEvent::BooleanEvent(std::shared_ptr<RawEvent> const& raw) { BooleanEvent::parse(raw); }
std::string BooleanEvent::payload() const { return value ? "1" : "0"; }
// Only exactly "1" reads as true; "true", "01" or an empty payload read as false.
void BooleanEvent::parse(std::shared_ptr<RawEvent> const& raw) { value = raw->payload == "1"; }

IntegerEvent::IntegerEvent(std::int32_t v) : value(v) {}
IntegerEvent::IntegerEvent(std::shared_ptr<RawEvent> const& raw) { IntegerEvent::parse(raw); }
std::string IntegerEvent::payload() const { return std::to_string(value); }
// std::stoi skips leading spaces and stops at the first non-digit, so "12x" gives 12; it throws
// when no number starts the text or the number does not fit an int.
void IntegerEvent::parse(std::shared_ptr<RawEvent> const& raw) { value = std::stoi(raw->payload); }

LongEvent::LongEvent(std::int64_t v) : value(v) {}
std::string LongEvent::payload() const { return std::to_string(value); }
void LongEvent::parse(std::shared_ptr<RawEvent> const& raw) {
    static_assert(sizeof(long long) == sizeof(std::int64_t));
    value = std::stoll(raw->payload);
}

DoubleEvent::DoubleEvent(double v) : value(v) {}
DoubleEvent::DoubleEvent(std::shared_ptr<RawEvent> const& raw) { DoubleEvent::parse(raw); }
std::string DoubleEvent::payload() const {
    std::ostringstream out;
    // Fixed six decimals: 1.5 goes out as "1.500000", and 0.0000004 as "0.000000".
    out << std::fixed << std::setprecision(6) << value;
    return out.str();
}
void DoubleEvent::parse(std::shared_ptr<RawEvent> const& raw) { value = std::stod(raw->payload); }

StringEvent::StringEvent(std::string v) : value(std::move(v)) {}
StringEvent::StringEvent(std::shared_ptr<RawEvent> const& raw) { StringEvent::parse(raw); }
std::string StringEvent::payload() const { return value; }
void StringEvent::parse(std::shared_ptr<RawEvent> const& raw) { value = raw->payload; }

StringVectorEvent::StringVectorEvent(std::vector<std::string> v) : items(std::move(v)) {}
StringVectorEvent::StringVectorEvent(std::shared_ptr<RawEvent> const& raw) { StringVectorEvent::parse(raw); }
std::string StringVectorEvent::payload() const {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += item_separator;
        // Without the space, {"a", ""} would join to "a" + 0x1F, which split_items reads back as
        // {"a"}; in turn, an item that really is one space comes back empty.
        out += items[i].empty() ? std::string(" ") : items[i];
    }
    return out;
}
void StringVectorEvent::parse(std::shared_ptr<RawEvent> const& raw) {
    for (auto& item : split_items(raw->payload)) items.push_back(item == " " ? std::string() : std::move(item));
}

IntegerVectorEvent::IntegerVectorEvent(std::vector<std::int32_t> v) : items(std::move(v)) {}
std::string IntegerVectorEvent::payload() const {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += item_separator;
        out += std::to_string(items[i]);
    }
    return out;
}
void IntegerVectorEvent::parse(std::shared_ptr<RawEvent> const& raw) {
    // An empty item between two separators makes std::stoi throw.
    for (auto const& item : split_items(raw->payload)) items.push_back(std::stoi(item));
}

}  // namespace brisq::ipn

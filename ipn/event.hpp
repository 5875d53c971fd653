#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/currency.hpp"
#include "ipn/raw_event.hpp"

namespace brisq::ipn {

// A typed IPN message. Messages are built, dumped and parsed as local objects and are
// never deleted through this base, so the destructor is protected and not virtual.
class Event {
public:
    virtual std::uint16_t get_topic() const = 0;
    virtual std::string payload() const = 0;
    virtual void parse(std::shared_ptr<RawEvent> const& raw) = 0;

    // The frame a sender writes: get_topic() and payload().
    std::shared_ptr<RawEvent> raw_event() const;

protected:
    Event() = default;
    Event(Event const&) = default;
    Event& operator=(Event const&) = default;
    ~Event() = default;
};

// Payload bases. A message class derives from one of them and adds only get_topic().
// The constructors from a frame do not check the frame's topic: the receiver has
// already chosen the class by it.

class VoidEvent : public Event {
public:
    VoidEvent() = default;
    explicit VoidEvent(std::shared_ptr<RawEvent> const& raw);
    std::string payload() const override;
    void parse(std::shared_ptr<RawEvent> const& raw) override;
};

class BooleanEvent : public Event {
public:
    bool value = false;
    explicit BooleanEvent(bool v);
    explicit BooleanEvent(std::shared_ptr<RawEvent> const& raw);
    std::string payload() const override;
    void parse(std::shared_ptr<RawEvent> const& raw) override;
};

class IntegerEvent : public Event {
public:
    std::int32_t value = 0;
    explicit IntegerEvent(std::int32_t v);
    explicit IntegerEvent(std::shared_ptr<RawEvent> const& raw);
    std::string payload() const override;
    void parse(std::shared_ptr<RawEvent> const& raw) override;
};

class LongEvent : public Event {
public:
    std::int64_t value = 0;
    explicit LongEvent(std::int64_t v);
    std::string payload() const override;
    void parse(std::shared_ptr<RawEvent> const& raw) override;
};

class DoubleEvent : public Event {
public:
    double value = 0.0;
    explicit DoubleEvent(double v);
    explicit DoubleEvent(std::shared_ptr<RawEvent> const& raw);
    // Six decimals, fixed notation.
    std::string payload() const override;
    void parse(std::shared_ptr<RawEvent> const& raw) override;
};

class StringEvent : public Event {
public:
    std::string value;
    explicit StringEvent(std::string v);
    explicit StringEvent(std::shared_ptr<RawEvent> const& raw);
    std::string payload() const override;
    void parse(std::shared_ptr<RawEvent> const& raw) override;
};

// Items joined by 0x1F; an empty item travels as one space so that an empty last item survives.
class StringVectorEvent : public Event {
public:
    std::vector<std::string> items;
    explicit StringVectorEvent(std::vector<std::string> v);
    explicit StringVectorEvent(std::shared_ptr<RawEvent> const& raw);
    std::string payload() const override;
    void parse(std::shared_ptr<RawEvent> const& raw) override;
};

class IntegerVectorEvent : public Event {
public:
    std::vector<std::int32_t> items;
    explicit IntegerVectorEvent(std::vector<std::int32_t> v);
    std::string payload() const override;
    void parse(std::shared_ptr<RawEvent> const& raw) override;
};

// A money amount at its unit's precision (2 decimals for USD, 8 for the others), no unit text.
template <class T>
class CurrencyEvent : public Event {
public:
    brisq::currency::Currency<T> value;

    CurrencyEvent() = default;
    explicit CurrencyEvent(std::shared_ptr<RawEvent> const& raw) { CurrencyEvent::parse(raw); }

    std::string payload() const override { return static_cast<std::string>(value); }
    void parse(std::shared_ptr<RawEvent> const& raw) override { value = std::stod(raw->payload); }

    brisq::currency::Currency<T> get_value() const { return value; }
};

// Cuts a payload at 0x1F the way both list payloads do: no item for an empty payload
// or a final separator, an empty item between two adjacent separators.
std::vector<std::string> split_items(std::string const& payload);

constexpr char item_separator = '\x1F';

}  // namespace brisq::ipn

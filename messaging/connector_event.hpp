/*
 * Declares five bases, each pairing a connector text with one value: a double, a 32-bit integer, a
 * string, a boolean, or a double with a 64-bit stamp. Each overrides event's payload, source and
 * parse. Their constructors and destructors are protected, so only derived event classes create
 * and destroy them.
 */
#pragma once

// Payload bases for per-connector values: the connector (an adapter letter's text) comes
// first in the payload and is the record's source.

#include <cstdint>
#include <string>

#include "messaging/event.hpp"

namespace brisq::messaging::exchange {

// Unlike the integer, string and boolean bases, it has no constructor from a record; the value
// constructor is its only one.
class connector_double_event : public event {
public:
    std::string connector;
    double value{0.0};

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    connector_double_event(std::string const& connector, double v);
    // The protected destructor stops code outside derived classes from destroying an object
    // through this type.
    ~connector_double_event() = default;
};

class connector_integer_event : public event {
public:
    std::string connector;
    std::int32_t value{0};

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    connector_integer_event(std::string const& connector, std::int32_t v);
    // Takes the sender from the record, then parses its payload into connector and value.
    explicit connector_integer_event(record_ptr const& record);
    ~connector_integer_event() = default;
};

class connector_string_event : public event {
public:
    std::string connector;
    std::string value;

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    connector_string_event(std::string const& connector, std::string const& v);
    explicit connector_string_event(record_ptr const& record);
    ~connector_string_event() = default;
};

class connector_boolean_event : public event {
public:
    std::string connector;
    bool value{false};

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    connector_boolean_event(std::string const& connector, bool v);
    explicit connector_boolean_event(record_ptr const& record);
    ~connector_boolean_event() = default;
};

// connector 0x1F value (six decimals) 0x1F stamp.
class connector_timestamped_double_event : public event {
public:
    std::string connector;
    double value{0.0};
    // Sent as decimal text, which is exact over the whole 64-bit range.
    std::uint64_t stamp{0};

    std::string payload() const override;
    std::string source() const override;
    void parse(record_ptr const& record) override;

protected:
    connector_timestamped_double_event(std::string const& connector, double v, std::uint64_t stamp);
    ~connector_timestamped_double_event() = default;
};

}  // namespace brisq::messaging::exchange

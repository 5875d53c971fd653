#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipn/event.hpp"

// Messages every IPN connection opens with, and the two the core broadcasts about itself.
namespace brisq::ipn::ev {

// Items: application kind (decimal), instance id, version, user, password.
class IPN_Handshake final : public StringVectorEvent {
public:
    static constexpr std::uint16_t TOPIC = 1;
    int application = 0;
    std::string id;
    std::string version;
    std::string user;
    std::string password;

    IPN_Handshake(int application, std::string id, std::string version, std::string user, std::string password);
    // Throws brisq::exception when the frame holds fewer than five items; the message
    // never quotes the payload, which carries a password.
    explicit IPN_Handshake(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return TOPIC; }
};

class IPN_Ready final : public VoidEvent {
public:
    static constexpr std::uint16_t TOPIC = 2;
    IPN_Ready() = default;
    explicit IPN_Ready(std::shared_ptr<RawEvent> const& raw) : VoidEvent(raw) {}
    std::uint16_t get_topic() const override { return TOPIC; }
};

// The topics the sender wants to receive.
class IPN_Subscribe final : public IntegerVectorEvent {
public:
    static constexpr std::uint16_t TOPIC = 3;
    explicit IPN_Subscribe(std::uint16_t topic) : IntegerVectorEvent({static_cast<std::int32_t>(topic)}) {}
    explicit IPN_Subscribe(std::vector<std::int32_t> topics) : IntegerVectorEvent(std::move(topics)) {}
    std::uint16_t get_topic() const override { return TOPIC; }
};

class IPN_UnitID final : public IntegerEvent {
public:
    static constexpr std::uint16_t TOPIC = 5;
    explicit IPN_UnitID(std::int32_t unit_id) : IntegerEvent(unit_id) {}
    explicit IPN_UnitID(std::shared_ptr<RawEvent> const& raw) : IntegerEvent(raw) {}
    std::uint16_t get_topic() const override { return TOPIC; }
};

class IPN_DeviceName final : public StringEvent {
public:
    static constexpr std::uint16_t TOPIC = 6;
    explicit IPN_DeviceName(std::string name) : StringEvent(std::move(name)) {}
    explicit IPN_DeviceName(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return TOPIC; }
};

class IPN_OSName final : public StringEvent {
public:
    static constexpr std::uint16_t TOPIC = 7;
    explicit IPN_OSName(std::string name) : StringEvent(std::move(name)) {}
    explicit IPN_OSName(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return TOPIC; }
};

class IPN_Comment final : public StringEvent {
public:
    static constexpr std::uint16_t TOPIC = 8;
    explicit IPN_Comment(std::string comment) : StringEvent(std::move(comment)) {}
    explicit IPN_Comment(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return TOPIC; }
};

}  // namespace brisq::ipn::ev

namespace brisq::ipn::cores {

// Letters of the adapters the algorithm quotes ("AB", then "C", then "D").
class Broadcast_QuotedSymbols final : public StringEvent {
public:
    static constexpr std::uint16_t TOPIC = 0x9BD7;
    explicit Broadcast_QuotedSymbols(std::string symbols) : StringEvent(std::move(symbols)) {}
    std::uint16_t get_topic() const override { return TOPIC; }
};

// Name of the running algorithm ("2+X" or "HH").
class Broadcast_TemplateName final : public StringEvent {
public:
    static constexpr std::uint16_t TOPIC = 0x7AAE;
    explicit Broadcast_TemplateName(std::string name) : StringEvent(std::move(name)) {}
    std::uint16_t get_topic() const override { return TOPIC; }
};

}  // namespace brisq::ipn::cores

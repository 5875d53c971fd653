#pragma once

// Placing and cancelling orders on an adapter, and what the adapter reports back about
// them. Ids travel as text; a cancellation request is named by a uid.

#include <cstdint>
#include <memory>
#include <string>

#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/order.hpp"
#include "core/uid.hpp"
#include "ipn/event.hpp"

namespace brisq::ipn::adapters {

// Core to adapter.

// The order's JSON array form, taken once: later changes to the order do not reach the message.
class PlaceOrder final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 18349;  // 0x47AD
    // Throws brisq::exception for a null order, and the JSON writer's error for an order
    // whose texts are not valid UTF-8.
    explicit PlaceOrder(std::shared_ptr<Order> const& order);
    std::uint16_t get_topic() const override { return topic; }
};

// Items: internal id, external id, request id. The link cancels by one of the two ids and
// leaves the other empty; an empty item travels as one blank.
class CancelOrder final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 52964;  // 0xCEE4
    CancelOrder(InternalOrderID internal_id, ExternalOrderID external_id, uid const& request_id);
    std::uint16_t get_topic() const override { return topic; }
};

// Adapter to core. Every accessor decodes its item anew; a number that does not parse
// throws std::invalid_argument or std::out_of_range and leaves the message usable.

// The exchange accepted an order. Items: internal id, external id.
class Broadcast_OrderAccepted final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 62909;  // 0xF5BD
    explicit Broadcast_OrderAccepted(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    InternalOrderID get_order_id() const;
    ExternalOrderID get_order_ext_id() const;
};

// The order was rejected. Items: internal id, reason code, note.
class Broadcast_OrderRejected final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 59922;  // 0xEA12
    explicit Broadcast_OrderRejected(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    InternalOrderID get_order_id() const;
    // Passed on unchecked, an unknown code included.
    OrderRejectionReason get_reason() const;
    std::string get_note() const;
};

// The order ended by cancellation, with its fills. Items: internal id, filled quantity, fill
// price, market role, fee, realised P&L, cancellation reason, note.
class Broadcast_OrderCancelled final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 62840;  // 0xF578
    explicit Broadcast_OrderCancelled(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    InternalOrderID get_order_id() const;
    currency::Currency<currency::CONT> get_filled() const;
    currency::Currency<currency::ASSET> get_fill_price() const;
    MarketRole get_market_role() const;
    currency::Currency<currency::ASSET> get_fee() const;
    currency::Currency<currency::ASSET> get_rpl() const;
    OrderCancellationReason get_reason() const;
    std::string get_note() const;
};

// The full state of one order, decoded into `order` at construction (found by internal id).
class Broadcast_OrderInfo final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 55708;  // 0xD99C
    Order order;
    // Fails as Order::parse fails; no message is made then.
    explicit Broadcast_OrderInfo(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
};

// An order no longer active on the exchange, decoded into `order` (found by external id).
class Broadcast_OrderGone final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 18135;  // 0x46D7
    Order order;
    explicit Broadcast_OrderGone(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
};

// The adapter sent a cancellation to the exchange; the payload is the request id's text.
class Broadcast_OrderCancellationRequestSent final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 58154;  // 0xE32A
    explicit Broadcast_OrderCancellationRequestSent(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The exchange accepted a cancellation request. Items: request id, internal id, external id.
class Broadcast_OrderCancellationRequestAccepted final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 46503;  // 0xB5A7
    explicit Broadcast_OrderCancellationRequestAccepted(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    // Throws std::invalid_argument for a character outside the uid alphabet.
    uid get_req_id() const;
    InternalOrderID get_int_id() const;
    ExternalOrderID get_ext_id() const;
};

// The exchange rejected a cancellation request. Items: request id, reason text.
class Broadcast_OrderCancellationRequestRejected final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 33723;  // 0x83BB
    explicit Broadcast_OrderCancellationRequestRejected(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    uid get_req_id() const;
    std::string get_reason() const;
};

// An amendment succeeded. Items, all plain texts: order id, external id, request id.
class Broadcast_AmendOrderSucceed final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 22307;  // 0x5723
    explicit Broadcast_AmendOrderSucceed(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    std::string get_order_id() const;
    std::string get_order_external_id() const;
    std::string get_request_id() const;
};

// An amendment failed. Items: as Broadcast_AmendOrderSucceed, then the reason.
class Broadcast_AmendOrderFailed final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 11066;  // 0x2B3A
    explicit Broadcast_AmendOrderFailed(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    std::string get_order_id() const;
    std::string get_order_external_id() const;
    std::string get_request_id() const;
    std::string get_reason() const;
};

// The adapter started moving a resting order. Items: internal id, old price, new price and,
// optionally, the moving method.
class Broadcast_OrderMovingInitiated final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 19088;  // 0x4A90
    explicit Broadcast_OrderMovingInitiated(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    InternalOrderID get_order_id() const;
    currency::Currency<currency::ASSET> get_old_price() const;
    currency::Currency<currency::ASSET> get_new_price() const;
    // The method with exactly four items, else MovingMethod::UNDEFINED.
    MovingMethod get_method() const;
};

// The move succeeded. Items: internal id, old price, new price.
class Broadcast_OrderMovingSucceed final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 19089;  // 0x4A91
    explicit Broadcast_OrderMovingSucceed(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    InternalOrderID get_order_id() const;
    currency::Currency<currency::ASSET> get_old_price() const;
    currency::Currency<currency::ASSET> get_new_price() const;
};

// The move failed. Items: internal id, old price, new price, reason text.
class Broadcast_OrderMovingFailed final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 19090;  // 0x4A92
    explicit Broadcast_OrderMovingFailed(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    InternalOrderID get_order_id() const;
    currency::Currency<currency::ASSET> get_old_price() const;
    currency::Currency<currency::ASSET> get_new_price() const;
    std::string get_reason() const;
};

}  // namespace brisq::ipn::adapters

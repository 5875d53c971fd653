/*
 * Builds and decodes the order messages. The two outgoing constructors build a payload from
 * values. Each incoming class whose accessors index items checks the count once, in its
 * constructor, through require_items. The accessors then read items by fixed position and convert
 * them on each call, so a malformed number surfaces when the accessor is called, not when the
 * frame is decoded. ASSET and CONT amounts go through a local to_double backed by
 * number_text::read_double, while integers go through std::stoi and are cast straight to their
 * enum. Broadcast_OrderInfo and Broadcast_OrderGone instead parse their whole payload into an
 * order at construction.
 */
#include "ipn/adapter_order_messages.hpp"

#include "core/exception.hpp"
#include "core/number_text.hpp"
#include "ipn/adapter_message_items.hpp"

namespace brisq::ipn::adapters {

using detail::require_items;
using detail::to_int;

namespace {
using ASSET = currency::Currency<currency::ASSET>;
using CONT = currency::Currency<currency::CONT>;

// The verdicts of std::stod, through the quicker reading.
double to_double(std::string const& item) { return number_text::read_double(item); }

// Runs inside PlaceOrder's member initializer, so a null order throws before the StringEvent base
// is built.
std::string dump_order(std::shared_ptr<Order> const& order) {
    if (!order) throw brisq::exception("No order to place", "brisq::ipn::adapters::PlaceOrder::constructor");
    return order->dump();
}
}  // namespace

// The payload is the order's dump text taken at construction. Later changes to the order do not
// reach this message.
PlaceOrder::PlaceOrder(std::shared_ptr<Order> const& order) : StringEvent(dump_order(order)) {}

// Items in this order: internal id, external id, and the request id as text.
CancelOrder::CancelOrder(InternalOrderID internal_id, ExternalOrderID external_id, uid const& request_id)
    : StringVectorEvent({std::move(internal_id), std::move(external_id), request_id.as_string()}) {}

Broadcast_OrderAccepted::Broadcast_OrderAccepted(std::shared_ptr<RawEvent> const& raw) : StringVectorEvent(raw) {
    // Two items are needed because the accessors below read items[0] and items[1].
    require_items(items, 2, "Broadcast_OrderAccepted", raw);
}
InternalOrderID Broadcast_OrderAccepted::get_order_id() const { return InternalOrderID(items[0]); }
ExternalOrderID Broadcast_OrderAccepted::get_order_ext_id() const { return ExternalOrderID(items[1]); }

Broadcast_OrderRejected::Broadcast_OrderRejected(std::shared_ptr<RawEvent> const& raw) : StringVectorEvent(raw) {
    require_items(items, 3, "Broadcast_OrderRejected", raw);
}
InternalOrderID Broadcast_OrderRejected::get_order_id() const { return InternalOrderID(items[0]); }
OrderRejectionReason Broadcast_OrderRejected::get_reason() const {
    // to_int reads a leading integer, so "3x" gives 3. Text with no number throws
    // std::invalid_argument from this accessor, not from the constructor. The integer is cast to
    // the enum without checking it against the enum's values.
    return static_cast<OrderRejectionReason>(to_int(items[1]));
}
std::string Broadcast_OrderRejected::get_note() const { return items[2]; }

Broadcast_OrderCancelled::Broadcast_OrderCancelled(std::shared_ptr<RawEvent> const& raw) : StringVectorEvent(raw) {
    // Layout by index: 0 id, 1 filled, 2 fill price, 3 market role, 4 fee, 5 rpl, 6 reason, 7
    // note. All eight must be present.
    require_items(items, 8, "Broadcast_OrderCancelled", raw);
}
InternalOrderID Broadcast_OrderCancelled::get_order_id() const { return InternalOrderID(items[0]); }
// Example: an items[1] of "0.5" gives CONT(0.5). The conversion is repeated on every call.
CONT Broadcast_OrderCancelled::get_filled() const { return CONT(to_double(items[1])); }
ASSET Broadcast_OrderCancelled::get_fill_price() const { return ASSET(to_double(items[2])); }
MarketRole Broadcast_OrderCancelled::get_market_role() const { return static_cast<MarketRole>(to_int(items[3])); }
ASSET Broadcast_OrderCancelled::get_fee() const { return ASSET(to_double(items[4])); }
ASSET Broadcast_OrderCancelled::get_rpl() const { return ASSET(to_double(items[5])); }
OrderCancellationReason Broadcast_OrderCancelled::get_reason() const {
    return static_cast<OrderCancellationReason>(to_int(items[6]));
}
std::string Broadcast_OrderCancelled::get_note() const { return items[7]; }

Broadcast_OrderInfo::Broadcast_OrderInfo(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {
    // The order is decoded once, here, and not per call as the item accessors are.
    order.parse(value);
}

Broadcast_OrderGone::Broadcast_OrderGone(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {
    order.parse(value);
}

Broadcast_OrderCancellationRequestAccepted::Broadcast_OrderCancellationRequestAccepted(
    std::shared_ptr<RawEvent> const& raw)
    : StringVectorEvent(raw) {
    require_items(items, 3, "Broadcast_OrderCancellationRequestAccepted", raw);
}
uid Broadcast_OrderCancellationRequestAccepted::get_req_id() const { return uid(items[0]); }
InternalOrderID Broadcast_OrderCancellationRequestAccepted::get_int_id() const { return InternalOrderID(items[1]); }
ExternalOrderID Broadcast_OrderCancellationRequestAccepted::get_ext_id() const { return ExternalOrderID(items[2]); }

Broadcast_OrderCancellationRequestRejected::Broadcast_OrderCancellationRequestRejected(
    std::shared_ptr<RawEvent> const& raw)
    : StringVectorEvent(raw) {
    require_items(items, 2, "Broadcast_OrderCancellationRequestRejected", raw);
}
uid Broadcast_OrderCancellationRequestRejected::get_req_id() const { return uid(items[0]); }
std::string Broadcast_OrderCancellationRequestRejected::get_reason() const { return items[1]; }

Broadcast_AmendOrderSucceed::Broadcast_AmendOrderSucceed(std::shared_ptr<RawEvent> const& raw)
    : StringVectorEvent(raw) {
    require_items(items, 3, "Broadcast_AmendOrderSucceed", raw);
}
// These ids come back as plain strings, not as the typed ids the other messages return.
std::string Broadcast_AmendOrderSucceed::get_order_id() const { return items[0]; }
std::string Broadcast_AmendOrderSucceed::get_order_external_id() const { return items[1]; }
std::string Broadcast_AmendOrderSucceed::get_request_id() const { return items[2]; }

Broadcast_AmendOrderFailed::Broadcast_AmendOrderFailed(std::shared_ptr<RawEvent> const& raw) : StringVectorEvent(raw) {
    require_items(items, 4, "Broadcast_AmendOrderFailed", raw);
}
std::string Broadcast_AmendOrderFailed::get_order_id() const { return items[0]; }
std::string Broadcast_AmendOrderFailed::get_order_external_id() const { return items[1]; }
std::string Broadcast_AmendOrderFailed::get_request_id() const { return items[2]; }
std::string Broadcast_AmendOrderFailed::get_reason() const { return items[3]; }

Broadcast_OrderMovingInitiated::Broadcast_OrderMovingInitiated(std::shared_ptr<RawEvent> const& raw)
    : StringVectorEvent(raw) {
    require_items(items, 3, "Broadcast_OrderMovingInitiated", raw);
}
InternalOrderID Broadcast_OrderMovingInitiated::get_order_id() const { return InternalOrderID(items[0]); }
ASSET Broadcast_OrderMovingInitiated::get_old_price() const { return ASSET(to_double(items[1])); }
ASSET Broadcast_OrderMovingInitiated::get_new_price() const { return ASSET(to_double(items[2])); }
MovingMethod Broadcast_OrderMovingInitiated::get_method() const {
    // The method is optional; a list of any other length names none.
    if (items.size() != 4) return MovingMethod::UNDEFINED;
    // require_items admits three or more items. Three items give UNDEFINED, four convert items[3],
    // and five also give UNDEFINED.
    return static_cast<MovingMethod>(to_int(items[3]));
}

Broadcast_OrderMovingSucceed::Broadcast_OrderMovingSucceed(std::shared_ptr<RawEvent> const& raw)
    : StringVectorEvent(raw) {
    require_items(items, 3, "Broadcast_OrderMovingSucceed", raw);
}
InternalOrderID Broadcast_OrderMovingSucceed::get_order_id() const { return InternalOrderID(items[0]); }
ASSET Broadcast_OrderMovingSucceed::get_old_price() const { return ASSET(to_double(items[1])); }
ASSET Broadcast_OrderMovingSucceed::get_new_price() const { return ASSET(to_double(items[2])); }

Broadcast_OrderMovingFailed::Broadcast_OrderMovingFailed(std::shared_ptr<RawEvent> const& raw)
    : StringVectorEvent(raw) {
    // Four items are required here because get_reason reads index 3, which
    // Broadcast_OrderMovingInitiated treats as optional.
    require_items(items, 4, "Broadcast_OrderMovingFailed", raw);
}
InternalOrderID Broadcast_OrderMovingFailed::get_order_id() const { return InternalOrderID(items[0]); }
ASSET Broadcast_OrderMovingFailed::get_old_price() const { return ASSET(to_double(items[1])); }
ASSET Broadcast_OrderMovingFailed::get_new_price() const { return ASSET(to_double(items[2])); }
std::string Broadcast_OrderMovingFailed::get_reason() const { return items[3]; }

}  // namespace brisq::ipn::adapters

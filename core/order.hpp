#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/clock.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"

namespace brisq {

namespace detail {

// An owned order-id text that does not mix with the other kind of order id: neither
// converts into nor is assigned from nor compared with the other.
template <class Other>
class order_id_text : public std::string {
public:
    order_id_text() = default;
    explicit order_id_text(std::string text) : std::string(std::move(text)) {}
    explicit order_id_text(char const* text) : std::string(text) {}

    order_id_text& operator=(std::string text) {
        std::string::operator=(std::move(text));
        return *this;
    }
    order_id_text& operator=(char const* text) {
        std::string::operator=(text);
        return *this;
    }
    order_id_text& operator=(Other const&) = delete;
};

}  // namespace detail

class ExternalOrderID;

// The core's own id of an order, chosen before the order is sent.
class InternalOrderID : public detail::order_id_text<ExternalOrderID> {
public:
    using order_id_text::order_id_text;
    using order_id_text::operator=;
};

// The exchange's id of an order, known once the exchange has accepted it.
class ExternalOrderID : public detail::order_id_text<InternalOrderID> {
public:
    using order_id_text::order_id_text;
    using order_id_text::operator=;
};

bool operator==(InternalOrderID const&, ExternalOrderID const&) = delete;

void to_json(nlohmann::json& j, InternalOrderID const& id);
void from_json(nlohmann::json const& j, InternalOrderID& id);
void to_json(nlohmann::json& j, ExternalOrderID const& id);
void from_json(nlohmann::json const& j, ExternalOrderID& id);

// The core's record of one order on an exchange. The adapter link creates orders, keeps
// them in its list (which guards them: an order has no lock of its own), moves their
// status and exchanges them with the adapter as an 18-element JSON array.
//
// Status: 0 not placed, 1 placed, 2 validated, 3 sent, 4 rejected, 5 accepted,
// 6 working, 7 filled, 8 cancelled, 9 finished, 10 archived.
class Order {
public:
    using ASSET = currency::Currency<currency::ASSET>;
    using CONT = currency::Currency<currency::CONT>;

    bool modified = true;
    ASSET price;
    ASSET moving_price;  // where the adapter is moving the order; NaN once finished
    OrderResult result = OrderResult::NONE;
    bool adapter_flag = false;  // the adapter's own; sent back unchanged
    InternalOrderID id;
    std::string adapter_text;  // the adapter's own; sent back unchanged
    OrderType type = OrderType::UNDEFINED;
    CONT size;
    OrderSide side = OrderSide::UNDEFINED;
    bool reduce_only = false;
    std::int32_t status = 0;
    clock::system_time sent_ts;
    bool placed_by_core = false;
    clock::system_time created_ts;
    clock::system_time updated_ts;
    ExternalOrderID external_id;
    CONT filled;
    ASSET fill_price;
    ASSET fee;
    ASSET rpl;
    MarketRole market_role = MarketRole::UNDEFINED;
    OrderRejectionReason rejection_reason = OrderRejectionReason::NONE;
    OrderCancellationReason cancellation_reason = OrderCancellationReason::NONE;
    std::string note;

    // Amounts NaN, time stamps now (read one after another).
    Order();

    ASSET get_price() const { return price; }
    ASSET get_moving_price() const { return moving_price; }
    OrderResult get_result() const { return result; }

    bool is_done() const { return status == 9; }
    bool is_accepted() const;
    bool is_filled() const;
    bool is_partially_filled() const;  // also true for a complete fill
    bool is_cancelled() const;
    bool is_rejected() const;
    bool is_pdni() const;  // finished as "participate do not initiate"
    bool is_modified() const { return modified; }

    void set_price(ASSET const& value);
    void set_moving_price(ASSET const& value);
    void set_result(OrderResult value);

    // Stores the exchange id; advances only a sent order (3) to accepted (5).
    void mark_accepted(ExternalOrderID const& external);
    // An empty note keeps the note the order has.
    void mark_rejected(OrderRejectionReason reason, std::string const& text);
    void mark_cancelled(CONT const& filled_size, ASSET const& average_price, MarketRole role, ASSET const& paid_fee,
                        ASSET const& realised_pnl, OrderCancellationReason reason, std::string const& text);
    void mark_done();
    // Copies the fills, prices, fee, realised P&L and market role of a report.
    void update_exec_data(Order const& report);
    void clear_modified_flag() { modified = false; }

    // The order array as compact JSON. Throws the JSON writer's error when an id or the
    // adapter text is not valid UTF-8.
    std::string dump() const;

    // Fills the order from an order array, field by field in a fixed order; on a failure
    // the fields read before the bad element keep their new values. Throws
    // brisq::exception with the frame "brisq::Order::parse()". Leaves `modified` alone.
    void parse(std::string const& text);
};

}  // namespace brisq

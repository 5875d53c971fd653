/*
 * Holds the Order setters and the JSON text behind the dashboard's orders list. Every setter
 * passes its field, the new value and _modified to store_if_different. dump_str builds the object
 * member by member with the three local helpers, and each helper leaves a trailing comma. The
 * final member is written by hand and closed with a brace, so the object has no dangling comma.
 */
#include "statistics/order.hpp"

#include "core/record_field.hpp"
#include "statistics/tagged_text.hpp"

namespace brisq::statistics {

void Order::setId(std::string const& id) { store_if_different(_id, id, _modified); }
void Order::setExternalOrderId(std::string const& id) { store_if_different(_external_order_id, id, _modified); }
void Order::setRoutineId(uid const& id) { store_if_different(_routine_id, id, _modified); }
void Order::setTimestamp(std::uint64_t ms) { store_if_different(_timestamp, ms, _modified); }
void Order::set_letter(Letter const& letter) { store_if_different(_letter, letter, _modified); }
void Order::set_ticker(std::string const& ticker) { store_if_different(_ticker, ticker, _modified); }
void Order::setExchange(Exchange const& exchange) { store_if_different(_exchange, exchange, _modified); }
void Order::setType(OrderType type) { store_if_different(_type, type, _modified); }
void Order::setSide(OrderSide side) { store_if_different(_side, side, _modified); }
void Order::setMarketRole(MarketRole role) { store_if_different(_market_role, role, _modified); }
void Order::setResult(OrderResult result) { store_if_different(_result, result, _modified); }
void Order::setState(OrderState state) { store_if_different(_state, state, _modified); }
void Order::setPlanAmountUsd(USD a) { store_if_different(_plan_amount_usd, a, _modified); }
void Order::setPlanAmountCont(CONT a) { store_if_different(_plan_amount_cont, a, _modified); }
void Order::setPlanPrice(USD a) { store_if_different(_plan_price, a, _modified); }
void Order::setFactAmountUsd(USD a) { store_if_different(_fact_amount_usd, a, _modified); }
void Order::setFactAmountCont(CONT a) { store_if_different(_fact_amount_cont, a, _modified); }
void Order::setFactPrice(USD a) { store_if_different(_fact_price, a, _modified); }
void Order::setFee(ASSET a) { store_if_different(_fee, a, _modified); }
void Order::setSlip(USD const& a) { store_if_different(_slip, a, _modified); }
void Order::set_rpl(ASSET const& a) { store_if_different(_rpl, a, _modified); }

namespace {

// Writes the quoted member name and the colon. The name is a literal from dump_str, so it is not
// escaped.
void key(std::string& out, char const* name) {
    out += '"';
    out += name;
    out += "\":";
}

// The value goes through tagged::json_string, so ids and the ticker are escaped before they are
// quoted.
void text_member(std::string& out, char const* name, std::string_view v) {
    key(out, name);
    tagged::json_string(out, v);
    out += ',';
}

// Enums are cast to int32 by the caller and widen here to int64. They appear as plain numbers, not
// names.
void int_member(std::string& out, char const* name, std::int64_t v) {
    key(out, name);
    out += std::to_string(v);
    out += ',';
}

// Amounts are written through tagged::json_fixed with six decimals.
void amount_member(std::string& out, char const* name, double v) {
    key(out, name);
    tagged::json_fixed(out, v, 6);
    out += ',';
}

}  // namespace

// The reserve allows for _id twice, because it is written under both "id" and "ordId". For
// example, a 20-character id, a 30-character external id and an 8-character ticker reserve
// 512+40+30+8 = 590 bytes.
std::string Order::dump_str() const {
    std::string out;
    out.reserve(512 + 2 * _id.size() + _external_order_id.size() + _ticker.size());
    out += '{';
    text_member(out, "id", _id);
    text_member(out, "ext_id", _external_order_id);
    // The timestamp is unsigned 64-bit, so it is written directly with std::to_string instead of
    // going through int_member's signed parameter.
    key(out, "ts");
    out += std::to_string(_timestamp);
    out += ',';
    text_member(out, "letter", LetterHelper::code_to_str(_letter));
    int_member(out, "state", static_cast<std::int32_t>(_state));
    int_member(out, "result", static_cast<std::int32_t>(_result));
    int_member(out, "type", static_cast<std::int32_t>(_type));
    text_member(out, "ticker", _ticker);
    text_member(out, "exchange", ExchangeHelper::code_to_str(_exchange));
    int_member(out, "side", static_cast<std::int32_t>(_side));
    int_member(out, "role", static_cast<std::int32_t>(_market_role));
    amount_member(out, "plan_volume", _plan_amount_usd);
    amount_member(out, "plan_amount", _plan_amount_cont);
    amount_member(out, "plan_price", _plan_price);
    amount_member(out, "fact_volume", _fact_amount_usd);
    amount_member(out, "fact_amount", _fact_amount_cont);
    amount_member(out, "fact_price", _fact_price);
    amount_member(out, "fee", _fee);
    amount_member(out, "slip", _slip);
    amount_member(out, "rpl", _rpl);
    text_member(out, "ordId", _id);
    // routine_id is the last member and is written without a trailing comma, so the brace below
    // closes a valid object.
    key(out, "routine_id");
    tagged::json_string(out, _routine_id.as_string());
    out += '}';
    return out;
}

}  // namespace brisq::statistics

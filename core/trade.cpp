#include "core/trade.hpp"

#include <cmath>

#include "core/json_fields.hpp"
#include "core/record_field.hpp"

namespace brisq::statistics {

Trade::Trade(nlohmann::json json) {
    // operator[] on our own copy: a missing member reads as null, whose
    // type-checked conversion throws. Numbers go through the strict readers: the JSON
    // library would take true as 1 and wrap a value outside the field's range.
    _id = json["id"].get<std::string>();
    _timestamp = time_from_ms(json_fields::read_integer<std::uint64_t>(json["timestamp"]));
    _letter = LetterHelper::str_to_code(json["letter"].get<std::string>());
    _symbol = json["symbol"].get<std::string>();
    _exchange = ExchangeHelper::str_to_code(json["exchange"].get<std::string>());
    _side = static_cast<OrderSide>(json_fields::read_int32(json["side"]));
    _market_role = static_cast<MarketRole>(json_fields::read_int32(json["market_role"]));
    _amount = json_fields::read_number(json["amount"]);
    _price = json_fields::read_number(json["price"]);
    _fee = json_fields::read_number(json["fee"]);
    _external_order_id = json["external_order_id"].get<std::string>();
    _internal_order_id = json["internal_order_id"].get<std::string>();
    _routine_id = uid(json["routine_id"].get<std::string>());
}

void Trade::setLetter(Letter const& letter) { store_if_different(_letter, letter, _modified); }

nlohmann::json Trade::dump_json() const {
    // A null value, not a float that merely prints as null.
    auto number = [](double v) -> nlohmann::json {
        if (!std::isfinite(v)) return nullptr;
        return v;
    };
    nlohmann::json j = nlohmann::json::object();
    j["id"] = _id;
    j["timestamp"] = ms_since_epoch(_timestamp);
    j["letter"] = LetterHelper::code_to_str(_letter);
    j["symbol"] = _symbol;
    j["exchange"] = ExchangeHelper::code_to_str(_exchange);
    j["side"] = static_cast<std::int32_t>(_side);
    j["market_role"] = static_cast<std::int32_t>(_market_role);
    j["amount"] = number(_amount);
    j["price"] = number(_price);
    j["fee"] = number(_fee);
    j["external_order_id"] = _external_order_id;
    j["internal_order_id"] = _internal_order_id;
    j["routine_id"] = _routine_id.as_string();
    return j;
}

}  // namespace brisq::statistics

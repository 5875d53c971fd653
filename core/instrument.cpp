/*
 * Builds an Instrument from one JSON object of an adapter's instrument list, and writes the same
 * nine keys back through dump(). dump() always writes "favorite", even though the constructor
 * treats it as optional, so its output reads back through the constructor.
 */
#include "core/instrument.hpp"

#include "core/json_fields.hpp"

namespace brisq {

Instrument::Instrument(nlohmann::json const& object) {
    using namespace json_fields;
    // at() makes a missing key an error of its own rather than a null of the wrong type.
    id = read_string(object.at("id"));
    ticker = read_string(object.at("ticker"));
    tick_size = read_number(object.at("tick_size"));
    lot_size = read_number(object.at("lot_size"));
    // read_int32 truncates a fraction and throws for a number outside 32 bits; any other integer
    // is cast to ContractType as it stands.
    contract_type = static_cast<ContractType>(read_int32(object.at("contract_type")));
    multiplier = read_number(object.at("multiplier"));
    is_futures = read_bool(object.at("is_futures"));
    if (object.contains("favorite")) favorite = read_bool(object.at("favorite"));
    currency = read_string(object.at("currency"));
}

nlohmann::json Instrument::dump() const {
    return nlohmann::json{{"id", id},
                          {"ticker", ticker},
                          {"tick_size", tick_size},
                          {"lot_size", lot_size},
                          {"contract_type", static_cast<std::int32_t>(contract_type)},
                          {"multiplier", multiplier},
                          {"is_futures", is_futures},
                          {"favorite", favorite},
                          {"currency", currency}};
}

}  // namespace brisq

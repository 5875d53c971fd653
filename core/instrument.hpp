#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/enums.hpp"

namespace brisq {

// One tradable instrument of an adapter, as its instrument list describes it.
class Instrument {
public:
    std::string id;  // the adapter's id; the key of the adapter link's instrument map
    std::string ticker;
    double tick_size = 0.0;
    double lot_size = 0.0;
    ContractType contract_type = ContractType::UNDEFINED;
    double multiplier = 0.0;
    bool is_futures = false;
    bool favorite = false;
    std::string currency;

    // Reads one object of the adapter's list. Every key but "favorite" is required; a
    // missing key or a value of another JSON type throws the JSON library's error.
    explicit Instrument(nlohmann::json const& object);

    // The nine keys as a JSON object; written as text its members are in key order.
    nlohmann::json dump() const;
};

}  // namespace brisq

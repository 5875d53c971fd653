#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/uid.hpp"
#include "core/time_ms.hpp"

namespace brisq::statistics {

// One execution reported by an adapter. Its owner reads and writes the fields
// directly; only the letter has a setter of its own.
class Trade {
public:
    bool _modified = false;
    std::string _id;
    time_point _timestamp{};
    Letter _letter = Letter::UNDEFINED;
    std::string _symbol;
    Exchange _exchange = Exchange::UNDEFINED;
    OrderSide _side = OrderSide::UNDEFINED;
    MarketRole _market_role = MarketRole::UNDEFINED;
    currency::Currency<currency::USD> _amount{0};
    currency::Currency<currency::PTS> _price{0};
    currency::Currency<currency::ASSET> _fee{0};
    std::string _external_order_id;
    std::string _internal_order_id;
    uid _routine_id{std::uint64_t{0}};

    Trade() = default;
    // Reads the adapter's trade object. Every member is required: a missing
    // one, or one of the wrong JSON type, throws the JSON library's type error;
    // a routine id outside the identifier alphabet throws std::invalid_argument.
    // A "timestamp" beyond the time point's range saturates.
    explicit Trade(nlohmann::json json);

    bool modified() const { return _modified; }
    void setModifiedFlag() { _modified = true; }
    void clearModifiedFlag() { _modified = false; }

    time_point timestamp() const { return _timestamp; }
    void setLetter(Letter const& letter);
    Letter letter() const { return _letter; }

    // Keys are the ones the constructor reads, so the object can be read back;
    // NaN and infinite amounts become null.
    nlohmann::json dump_json() const;
};

}  // namespace brisq::statistics

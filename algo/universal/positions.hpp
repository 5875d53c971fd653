#pragma once

#include <memory>
#include <string>

#include "cloud/field_keys.hpp"
#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// Mirrors one adapter's open position and its instrument figures into the Cloud and derives,
// every cycle, the value of one contract in USD ("positions:cv:"), the position in USD and the
// value of one size step in USD ("positions:min_amount:"), which the trading modules use to
// turn contracts into USD and back.
class Positions : public Module {
public:
    using CONT = currency::Currency<currency::CONT>;
    using USD = currency::Currency<currency::USD>;
    using ASSET = currency::Currency<currency::ASSET>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "D").
    static inline const std::string FIELD_POSITION{field_keys::position};
    static inline const std::string FIELD_POSITION_USD{field_keys::position_usd};
    static inline const std::string FIELD_CV{field_keys::cv};
    static inline const std::string FIELD_CS{field_keys::cs};
    static inline const std::string FIELD_BITCOIN_MULTIPLIER = "positions:bm:";
    static inline const std::string FIELD_ENTRY_PRICE{field_keys::entry_price};
    static inline const std::string FIELD_LIQUIDATION_PRICE = "positions:lqp:";
    static inline const std::string FIELD_LOT_SIZE = "positions:lot_size:";
    static inline const std::string FIELD_MIN_AMOUNT = "positions:min_amount:";

    Positions(std::shared_ptr<Cloud> cloud, adapters::Client* client);

    // Looks up the AB and C USD rates and this letter's mark price, follows the client's
    // contract size, entry and liquidation prices and size step, and takes the dashboard's
    // close-all command (418) for this letter. A dashboard connection gets every field but
    // the multiplier.
    void run();

    // Multiplier, contract value, position, position in USD and minimum amount, in this order.
    void routine();

    adapters::Client* const client;
    std::string const letter;
    std::shared_ptr<CloudField<CONT>> position_field;
    std::shared_ptr<CloudField<USD>> position_usd_field;
    std::shared_ptr<CloudField<USD>> cv_field;
    std::shared_ptr<CloudField<ASSET>> cs_field;
    std::shared_ptr<CloudField<double>> multiplier_field;
    std::shared_ptr<CloudField<USD>> entry_price_field;
    std::shared_ptr<CloudField<USD>> liquidation_price_field;
    std::shared_ptr<CloudField<double>> lot_size_field;
    std::shared_ptr<CloudField<USD>> min_amount_field;

private:
    double contract_value() const;

    std::shared_ptr<CloudField<double>> usd_rate_ab;
    std::shared_ptr<CloudField<double>> usd_rate_c;
    std::shared_ptr<CloudField<ASSET>> mark_price;
};

}  // namespace brisq::algo::universal

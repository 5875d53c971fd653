#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/field_keys.hpp"
#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// Relays one adapter client's market data to the dashboard (book, channels, last, max and min
// prices), mirrors its mark and index prices and order-quantity limits into Cloud fields, and
// watches how old the top of the book is (the OTD flag), journaling the flag's changes and
// reminders.
class OrderBook : public Module {
public:
    using ASSET = currency::Currency<currency::ASSET>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "D").
    static inline const std::string FIELD_MARK_PRICE{field_keys::mark_price};
    static inline const std::string FIELD_INDEX_PRICE = "orderbook:index_price:";
    static inline const std::string FIELD_MAX_BUY_ORDER_QUANTITY = "max_buy_order_quantity:";
    static inline const std::string FIELD_MAX_SELL_ORDER_QUANTITY = "max_sell_order_quantity:";
    static inline const std::string FIELD_OTD_FLAG = "orderbook:otd_flag:";

    OrderBook(std::shared_ptr<Cloud> cloud, adapters::Client* client);

    // Hooks the client's fields and takes the dashboard's channel command (54) for this letter.
    // The alarm settings' OTD threshold, reminder interval and OTD delay are handed over by the
    // algorithm, so that an instance is not started without them.
    void run(std::shared_ptr<CloudField<std::chrono::seconds>> otd_threshold,
             std::shared_ptr<CloudField<std::chrono::seconds>> repeat_interval,
             std::shared_ptr<CloudField<std::chrono::seconds>> otd_delay);

    // One step of the stale-book check.
    void routine();

    void on_orderbook_update(adapters::Client* client) const;
    void on_orderbook_channels_list_update(adapters::Client* client) const;
    void on_orderbook_channel_update(adapters::Client* client) const;
    void on_last_price_update(adapters::Client* client) const;
    void on_max_price_update(adapters::Client* client) const;
    void on_min_price_update(adapters::Client* client) const;
    void on_mark_price_update(adapters::Client* client);
    void on_index_price_update(adapters::Client* client);
    void on_max_buy_order_quantity_update(adapters::Client* client);
    void on_max_sell_order_quantity_update(adapters::Client* client);

    std::shared_ptr<CloudField<ASSET>> mark_price_field;
    std::shared_ptr<CloudField<ASSET>> index_price_field;
    std::shared_ptr<CloudField<ASSET>> max_buy_order_quantity_field;
    std::shared_ptr<CloudField<ASSET>> max_sell_order_quantity_field;
    std::shared_ptr<CloudField<bool>> otd_flag_field;
    adapters::Client* const client;

private:
    std::string letter() const;

    // The OTD state; main thread only (routine()).
    std::chrono::system_clock::time_point otd_deadline;
    bool otd_armed = false;  // a stale book has set the deadline, which has not led to TRUE yet
    std::chrono::system_clock::time_point last_otd_alarm{};
    std::uint32_t otd_reminders = 0;

    std::shared_ptr<CloudField<std::chrono::seconds>> otd_threshold_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> repeat_interval_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> otd_delay_field;
};

}  // namespace brisq::algo::universal

#pragma once

#include <string>

namespace brisq::algo::universal {

class OrderBook {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "D").
    static inline const std::string FIELD_MARK_PRICE = "orderbook:mark_price:";
    static inline const std::string FIELD_INDEX_PRICE = "orderbook:index_price:";
    static inline const std::string FIELD_MAX_BUY_ORDER_QUANTITY = "max_buy_order_quantity:";
    static inline const std::string FIELD_MAX_SELL_ORDER_QUANTITY = "max_sell_order_quantity:";
    static inline const std::string FIELD_OTD_FLAG = "orderbook:otd_flag:";
};

}  // namespace brisq::algo::universal

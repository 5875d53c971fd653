#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/order.hpp"
#include "core/thread_safe_object.hpp"

namespace brisq::adapters {

// The core's proxy of one exchange adapter process. The placement calls only queue a
// new order in the order list; the client's automaton validates and sends it.
class Client {
public:
    using CONT = currency::Currency<currency::CONT>;
    using ASSET = currency::Currency<currency::ASSET>;

    Client() = default;
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    // Each throws brisq::exception when an order with this id is still in the list, in
    // whatever status; the list is then unchanged.
    void place_market_order(InternalOrderID const& id, OrderSide const& side, CONT size, bool reduce_only);
    void place_limit_order(InternalOrderID const& id, OrderSide const& side, CONT size, ASSET price,
                           bool reduce_only);
    void place_post_only_order(InternalOrderID const& id, OrderSide const& side, CONT size, ASSET price,
                               bool reduce_only);
    void place_immediate_or_cancel_order(InternalOrderID const& id, OrderSide const& side, CONT size,
                                         ASSET price, bool reduce_only);
    void place_fill_or_kill_order(InternalOrderID const& id, OrderSide const& side, CONT size, ASSET price,
                                  bool reduce_only);

    using OrderList = std::vector<std::shared_ptr<Order>>;

    // The order list, locked for as long as the view lives.
    ThreadSafeObject<OrderList> orders() { return ThreadSafeObject<OrderList>(&order_list_mutex, &order_list); }

    // The first order with this id, or an empty pointer.
    std::shared_ptr<Order> get_order(InternalOrderID const& id) const;
    bool has_order(InternalOrderID const& id) const;
    // Adopts an order as it is; the id is not checked.
    void add_order(std::shared_ptr<Order> const& order);

private:
    void place(InternalOrderID const& id, OrderType type, OrderSide side, CONT const& size, ASSET const* price,
               bool reduce_only);

    // Recursive: the automaton holds it for a whole pass, and a module holding the list
    // may still place orders.
    mutable std::recursive_mutex order_list_mutex;
    OrderList order_list;  // in the order the orders were added
};

}  // namespace brisq::adapters

#include "adapters/client.hpp"

#include "core/exception.hpp"

namespace brisq::adapters {

void Client::place_market_order(InternalOrderID const& id, OrderSide const& side, CONT size, bool reduce_only) {
    place(id, OrderType::MARKET, side, size, nullptr, reduce_only);
}

void Client::place_limit_order(InternalOrderID const& id, OrderSide const& side, CONT size, ASSET price,
                               bool reduce_only) {
    place(id, OrderType::LIMIT, side, size, &price, reduce_only);
}

void Client::place_post_only_order(InternalOrderID const& id, OrderSide const& side, CONT size, ASSET price,
                                   bool reduce_only) {
    place(id, OrderType::POST_ONLY, side, size, &price, reduce_only);
}

void Client::place_immediate_or_cancel_order(InternalOrderID const& id, OrderSide const& side, CONT size,
                                             ASSET price, bool reduce_only) {
    place(id, OrderType::IOC, side, size, &price, reduce_only);
}

void Client::place_fill_or_kill_order(InternalOrderID const& id, OrderSide const& side, CONT size, ASSET price,
                                      bool reduce_only) {
    place(id, OrderType::FOK, side, size, &price, reduce_only);
}

std::shared_ptr<Order> Client::get_order(InternalOrderID const& id) const {
    std::lock_guard lock(order_list_mutex);
    for (auto const& order : order_list) {
        if (order->id == id) return order;
    }
    return {};
}

bool Client::has_order(InternalOrderID const& id) const { return get_order(id) != nullptr; }

void Client::add_order(std::shared_ptr<Order> const& order) {
    std::lock_guard lock(order_list_mutex);
    order_list.push_back(order);
}

void Client::place(InternalOrderID const& id, OrderType type, OrderSide side, CONT const& size, ASSET const* price,
                   bool reduce_only) {
    auto order = std::make_shared<Order>();
    order->id = id;
    order->type = type;
    order->size = size;  // the value only: the order's amount keeps its own precision
    if (price) order->set_price(*price);
    order->side = side;
    order->reduce_only = reduce_only;
    order->status = 1;
    order->placed_by_core = true;

    std::lock_guard lock(order_list_mutex);
    if (has_order(id)) {
        throw brisq::exception("Order with Int.ID \"" + id + "\" is already exists in orders list", "");
    }
    order_list.push_back(std::move(order));
}

}  // namespace brisq::adapters

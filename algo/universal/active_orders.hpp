#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/order.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

class MovingSettings;

// The orders one adapter client tracks, shown on the dashboard (259) as one JSON text each
// time the client reports a changed order and when a dashboard connects; and the dashboard's
// cancellations of one order (260) or all (290) on that adapter.
//
// Threads: the order hook on the client's automaton thread, the handlers on the Cloud's pipe.
// The module keeps no copy of the orders: each text is built and published under the client's
// lock of its order list.
class ActiveOrders : public Module {
public:
    ActiveOrders(std::shared_ptr<Cloud> cloud, adapters::Client* client);

    // The moving settings of the same adapter are kept for the module's life, not read.
    void run(std::shared_ptr<MovingSettings> moving_settings);

    void on_order_update(adapters::Client* client, std::shared_ptr<Order> const& order);
    void broadcast_active_orders();

    // A compact JSON array of the orders not archived, each with its 14 keys in byte order;
    // "null" when there is none. Numbers in their shortest exact form, NaN as null.
    template <class Orders>
    static std::string active_orders_text(Orders const& orders) {
        std::string out;
        for (auto const& order : orders) {
            if (!order || order->status == ARCHIVED) continue;
            out += out.empty() ? '[' : ',';
            append(out, *order);
        }
        return out.empty() ? "null" : out + ']';
    }

    adapters::Client* client = nullptr;
    std::shared_ptr<MovingSettings> moving_settings;

private:
    static constexpr std::int32_t ARCHIVED = 10;
    static void append(std::string& out, Order const& order);
};

}  // namespace brisq::algo::universal

/*
 * Turns one adapter client's order list into a hand-built JSON text, publishes it, and passes
 * dashboard cancellation commands on to that client. The helpers in the anonymous namespace append
 * a number, an integer, a quoted string or a millisecond timestamp to one growing string, and
 * append uses them to write a single order. The constructor publishes the list again on each
 * dashboard connection. run adds the two cancel handlers and the order hook, and from then on
 * every order change sends the client's current list through broadcast_active_orders.
 */
#include "algo/universal/active_orders.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"

namespace brisq::algo::universal {

namespace {

// JSON has no NaN or infinity, so any non-finite value is written as the literal null instead of a
// number.
void number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    auto const res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// 24 bytes hold any 64-bit signed value, which is at most 20 characters with its sign.
void integer(std::string& out, long long v) {
    char buf[24];
    auto const res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// Ids come from the exchange: anything that is not valid UTF-8 is replaced, not refused.
void text(std::string& out, std::string const& s) {
    out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Milliseconds since the epoch of the system clock, truncated toward zero.
long long ms(clock::system_time t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The enum is narrowed to 32 bits first, so the number written is its int32 value, even for a
// wider underlying type.
template <class E>
long long code(E e) {
    return static_cast<std::int32_t>(e);
}

}  // namespace

// Keys are written in sorted order, so a new key must go where it sorts. Price and moving price
// come from getters, and the other values are read directly from the order.
void ActiveOrders::append(std::string& out, Order const& o) {
    out += "{\"cancellation_reason\":";
    integer(out, code(o.cancellation_reason));
    out += ",\"created_ts\":";
    integer(out, ms(o.created_ts));
    out += ",\"external_id\":";
    text(out, o.external_id);
    out += ",\"fill_price\":";
    number(out, o.fill_price.value());
    out += ",\"filled\":";
    number(out, o.filled.value());
    out += ",\"id\":";
    text(out, o.id);
    out += ",\"moving_price\":";
    number(out, o.get_moving_price().value());
    out += ",\"price\":";
    number(out, o.get_price().value());
    out += ",\"rejection_reason\":";
    integer(out, code(o.rejection_reason));
    out += ",\"result\":";
    integer(out, code(o.get_result()));
    out += ",\"side\":";
    integer(out, code(o.side));
    out += ",\"size\":";
    number(out, o.size.value());
    out += ",\"type\":";
    integer(out, code(o.type));
    out += ",\"updated_ts\":";
    integer(out, ms(o.updated_ts));
    out += '}';
}

ActiveOrders::ActiveOrders(std::shared_ptr<Cloud> cloud_, adapters::Client* client_)
    : Module(std::move(cloud_)), client(client_) {
    // A newly connected dashboard gets the current list at once, without waiting for the next
    // order change.
    on_connect([this] { broadcast_active_orders(); });
}

void ActiveOrders::run(std::shared_ptr<MovingSettings> moving_settings_) {
    moving_settings = std::move(moving_settings_);
    // Without a client, run keeps the settings and registers nothing, so this module never cancels
    // or publishes.
    if (!client) return;
    std::string const letter = LetterHelper::code_to_str(client->letter.load());
    console::log("Module started: Active orders " + letter);
    on(messaging::ev_cancel_order::MT, [this](messaging::record_ptr const& record) {
        messaging::ev_cancel_order const request(record);
        // The letter is read again on each request, and a request for any other adapter's symbol
        // is ignored.
        if (request.symbol != LetterHelper::code_to_str(client->letter.load())) return;
        // A fresh id is made for each request and written to the journal, so the cancellation can
        // be matched with what the client reports later.
        uid const request_id;
        client->cancel_order(request.get_order_id(), request_id);
        journal::message("Velyx user has issued a cancellation request " +
                             journal::decorate_entity("Req.ID", request_id.as_string()) + " for the order " +
                             journal::decorate_entity("Ext.ID", request.value) + " on adapter " +
                             journal::decorate_symbol(request.symbol),
                         0, uid(std::uint64_t{0}), "");
    });
    on(messaging::ev_cancel_all_orders::MT, [this](messaging::record_ptr const& record) {
        messaging::ev_cancel_all_orders const request(record);
        if (request.symbol != LetterHelper::code_to_str(client->letter.load())) return;
        client->cancel_all_orders();
        journal::message("User has issued a cancellation request for all the orders on adapter " +
                             journal::decorate_symbol(request.symbol),
                         0, uid(std::uint64_t{0}), "");
    });
    // The module's lifetime guard needs its shared owner, which exists only once built; the
    // clients start after every module has run, so no order change comes earlier.
    keep(client->hook_order_update_callback(
        while_alive([this](adapters::Client* c, std::shared_ptr<Order> const& o) { on_order_update(c, o); })));
}

// The client and order passed in are not used; every change rebuilds the whole list from the
// client.
void ActiveOrders::on_order_update(adapters::Client*, std::shared_ptr<Order> const&) { broadcast_active_orders(); }

void ActiveOrders::broadcast_active_orders() {
    if (!client) return;
    auto const orders = client->orders();
    messaging::evloop::notify(messaging::ev_broadcast_active_orders(LetterHelper::code_to_str(client->letter.load()),
                                                                    active_orders_text(*orders))
                                  .raw_event());
}

}  // namespace brisq::algo::universal

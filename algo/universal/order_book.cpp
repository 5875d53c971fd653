/*
 * Feeds the dashboard with one adapter client's market data and watches whether its book has gone
 * stale. The constructor declares the price and quantity fields under the client's letter and
 * queues what a new dashboard connection receives. run() then hooks the client, so each change is
 * either published or mirrored into a field, and routes the dashboard's channel command to the
 * client. routine() keeps the OTD flag each cycle: a stale top of book sets it to TRUE once the
 * delay has passed, a fresh one sets it to FALSE, and while it is TRUE a reminder is journaled
 * every repeat interval. routine() reads the three settings that run() stores, so run() must come
 * first.
 */
#include "algo/universal/order_book.hpp"

#include <cmath>
#include <limits>

#include "adapters/client.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "core/orderbook.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

namespace {

// The letter is read at each call, so a client whose letter changes is announced under its new
// letter.
std::string letter_of(adapters::Client const* client) { return LetterHelper::code_to_str(client->letter.load()); }

// A field of this module announced with the client's letter of the moment.
template <class Ev>
FieldSpec<OrderBook::ASSET> relayed(adapters::Client* client) {
    // Starts at NaN until the client reports, with resend off; the constructor queues these fields
    // for new connections itself, in a fixed order after the relays.
    return {.initial = OrderBook::ASSET(NaN),
            .broadcast = [client](CloudField<OrderBook::ASSET>* f) { publish(Ev(letter_of(client), f->get())); },
            .resend = false};
}

// Prices are meaningless for a spot instrument and without one.
bool priced(adapters::Client const* client) {
    // Example: on a SPOT client the mark and index fields always read NaN.
    auto const type = client->get_contract_type();
    return type != ContractType::SPOT && type != ContractType::UNDEFINED;
}

void otd_alarm(std::string const& text) { journal::alarm(1, text, 0, uid(std::uint64_t{0}), ""); }
}  // namespace

OrderBook::OrderBook(std::shared_ptr<Cloud> cloud_, adapters::Client* client_)
    : Module(std::move(cloud_)), client(client_), otd_deadline(brisq::clock::now()) {
    auto const l = letter();
    mark_price_field = declare<ASSET>(FIELD_MARK_PRICE + l, relayed<messaging::exchange::ev_broadcast_mark_price>(client));
    index_price_field =
        declare<ASSET>(FIELD_INDEX_PRICE + l, relayed<messaging::exchange::ev_broadcast_index_price>(client));
    max_buy_order_quantity_field = declare<ASSET>(FIELD_MAX_BUY_ORDER_QUANTITY + l,
                                                  relayed<messaging::ev_broadcast_max_buy_order_quantity>(client));
    max_sell_order_quantity_field = declare<ASSET>(FIELD_MAX_SELL_ORDER_QUANTITY + l,
                                                   relayed<messaging::ev_broadcast_max_sell_order_quantity>(client));
    // Declared with only an initial value, so the flag starts FALSE and, unlike the other fields,
    // has no lettered relay.
    otd_flag_field = declare<bool>(FIELD_OTD_FLAG + l, {.initial = false});

    // A dashboard connection: the relays, the four fields, then the channel.
    on_connect([this] {
        // These publish straight from the client, so a new dashboard sees the current book and
        // prices without waiting for a change.
        on_orderbook_channels_list_update(client);
        on_orderbook_update(client);
        on_last_price_update(client);
        on_max_price_update(client);
        on_min_price_update(client);
    });
    on_connect(max_buy_order_quantity_field);
    on_connect(max_sell_order_quantity_field);
    on_connect(mark_price_field);
    on_connect(index_price_field);
    on_connect([this] { on_orderbook_channel_update(client); });
}

std::string OrderBook::letter() const { return letter_of(client); }

void OrderBook::run(std::shared_ptr<CloudField<std::chrono::seconds>> otd_threshold,
                    std::shared_ptr<CloudField<std::chrono::seconds>> repeat_interval,
                    std::shared_ptr<CloudField<std::chrono::seconds>> otd_delay) {
    console::log("Module started: OrderBook " + letter());
    otd_threshold_field = std::move(otd_threshold);
    repeat_interval_field = std::move(repeat_interval);
    otd_delay_field = std::move(otd_delay);

    // The relays publish on every change; the fields take the values present now as well.
    keep(client->orderbook_channels.hook_update_callback(
        while_alive([this](adapters::Client* c) { on_orderbook_channels_list_update(c); })));
    keep(client->orderbook_channel.hook_update_callback(
        while_alive([this](adapters::Client* c) { on_orderbook_channel_update(c); })));
    keep(client->orderbook.hook_update_callback(while_alive([this](adapters::Client* c) { on_orderbook_update(c); })));
    // follow is used for the four values mirrored into fields; keep with a hook is used for the
    // six that are only relayed.
    follow(client->mark_price, [this](adapters::Client* c) { on_mark_price_update(c); });
    follow(client->index_price, [this](adapters::Client* c) { on_index_price_update(c); });
    keep(client->last_price.hook_update_callback(while_alive([this](adapters::Client* c) { on_last_price_update(c); })));
    keep(client->max_price.hook_update_callback(while_alive([this](adapters::Client* c) { on_max_price_update(c); })));
    keep(client->min_price.hook_update_callback(while_alive([this](adapters::Client* c) { on_min_price_update(c); })));
    follow(client->max_buy_order_quantity, [this](adapters::Client* c) { on_max_buy_order_quantity_update(c); });
    follow(client->max_sell_order_quantity, [this](adapters::Client* c) { on_max_sell_order_quantity_update(c); });

    // For the client's letter of the moment.
    on(messaging::exchange::ev_set_orderbook_channel::MT, std::function<std::string()>([this] { return letter(); }),
       [this](messaging::record_ptr const& record) {
           // The command's value goes to the client unchanged; the new channel reaches the
           // dashboard through the channel hook above.
           client->set_orderbook_channel(messaging::exchange::ev_set_orderbook_channel(record).value);
       });
}

void OrderBook::on_orderbook_update(adapters::Client* c) const {
    publish(messaging::broadcast_orderbook_optimized(letter_of(c), c->orderbook.get()));
}

void OrderBook::on_orderbook_channels_list_update(adapters::Client* c) const {
    publish(messaging::adapter::ev_broadcast_orderbook_channels_list(letter_of(c), c->orderbook_channels.get()));
}

void OrderBook::on_orderbook_channel_update(adapters::Client* c) const {
    publish(messaging::exchange::ev_broadcast_orderbook_channel(letter_of(c), c->orderbook_channel.get()));
}

void OrderBook::on_last_price_update(adapters::Client* c) const {
    publish(messaging::exchange::ev_broadcast_last_price(letter_of(c), c->last_price.get()));
}

void OrderBook::on_max_price_update(adapters::Client* c) const {
    // The limit prices are narrowed to float for these events.
    publish(messaging::exchange::long_limit_event(letter_of(c), static_cast<float>(c->max_price.get()), 0));
}

void OrderBook::on_min_price_update(adapters::Client* c) const {
    publish(messaging::exchange::short_limit_event(letter_of(c), static_cast<float>(c->min_price.get()), 0));
}

void OrderBook::on_mark_price_update(adapters::Client* c) {
    // A NaN here tells readers of the field that this instrument has no usable mark price.
    mark_price_field->set(priced(c) ? ASSET(c->mark_price.get()) : ASSET(NaN));
}

void OrderBook::on_index_price_update(adapters::Client* c) {
    index_price_field->set(priced(c) ? ASSET(c->index_price.get()) : ASSET(NaN));
}

// Bitmex reports no usable limit: -1 tells the dashboard so.
void OrderBook::on_max_buy_order_quantity_update(adapters::Client* c) {
    max_buy_order_quantity_field->set(c->exchange.get() == Exchange::BITMEX ? ASSET(-1.0)
                                                                              : c->max_buy_order_quantity.get());
}

void OrderBook::on_max_sell_order_quantity_update(adapters::Client* c) {
    // Any other exchange's limit is copied as the client reports it.
    max_sell_order_quantity_field->set(c->exchange.get() == Exchange::BITMEX ? ASSET(-1.0)
                                                                               : c->max_sell_order_quantity.get());
}

void OrderBook::routine() {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    using time_point = std::chrono::system_clock::time_point;

    // The book is copied once, so both top lines come from the same state.
    auto const book = client->orderbook.get();
    // A one-sided or empty book freezes the check.
    if (!book.consistent()) return;

    auto const now = brisq::clock::now();
    // Age starts at zero, so a line is taken only if it is older than that; when both lines are
    // stamped now or later, price stays NaN and stamp stays at the epoch.
    seconds age{0};
    double price = NaN;
    time_point stamp{};
    // The older of the two top lines; on a tie the ask's.
    auto consider = [&](Orderbook::line const& line) {
        // Example: stamps of 1000 ms and 4000 ms read at 10 s give ages of 9 s and 6 s, and the 9
        // s line is kept.
        time_point const line_stamp{std::chrono::milliseconds(line.stamp)};
        auto const line_age = duration_cast<seconds>(now - line_stamp);
        if (line_age > age) {
            age = line_age;
            price = line.price;
            stamp = line_stamp;
        }
    };
    // consistent() has ensured that each side has a first line to read.
    consider(book.asks.begin()->second);
    consider(book.bids.begin()->second);

    auto const l = letter();
    auto const threshold = otd_threshold_field->get();
    bool const flag = otd_flag_field->get();
    // A threshold of zero or less turns the check off: the flag is cleared without a record and
    // any pending deadline is dropped.
    if (threshold <= seconds(0)) {
        otd_flag_field->set(false);
        otd_armed = false;
    } else if (!flag && age >= threshold) {
        if (!otd_armed) {
            otd_deadline = now + otd_delay_field->get();
            otd_armed = true;
        } else if (now >= otd_deadline) {
            otd_armed = false;
            otd_flag_field->set(true);
            otd_reminders = 0;
            // Setting the reminder clock here makes the first reminder come one full interval
            // after the TRUE alarm.
            last_otd_alarm = now;
            otd_alarm(journal::decorate_title("OTD Flag " + l) + " is now " + journal::decorate_negative("TRUE") +
                      journal::decorate_entity("Deviation", std::to_string(age.count()) + "s") +
                      journal::decorate_entity("Threshold", std::to_string(threshold.count()) + "s") +
                      journal::decorate_entity("Price", commons::to_string_with_precision(price, 6)) +
                      journal::decorate_entity("TS", commons::time_point_to_str(stamp)));
        }
    } else if (flag && age < threshold) {
        // Clearing needs no delay: the first fresh cycle turns the flag FALSE.
        otd_flag_field->set(false);
        otd_alarm(journal::decorate_title("OTD Flag " + l) + " is now " + journal::decorate_positive("FALSE"));
    } else if (age < threshold) {
        otd_armed = false;  // fresh again before the delay ran out
    }

    auto const interval = repeat_interval_field->get();
    // The flag is read again, so a flag cleared above sends no reminder; an interval of zero or
    // less turns reminders off.
    if (interval > seconds(0) && otd_flag_field->get() && now - last_otd_alarm >= interval) {
        last_otd_alarm = now;
        ++otd_reminders;
        otd_alarm(journal::decorate_entity("Reminder #", std::to_string(otd_reminders)) +
                  journal::decorate_title("OTD Flag " + l) + " is still " + journal::decorate_negative("TRUE"));
    }
}

}  // namespace brisq::algo::universal

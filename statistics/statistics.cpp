/*
 * Implements the statistics store: in-memory tables of orders, trades, horizontals, junctions,
 * verticals, iterations and fundings, kept under mtx. The constructor declares the module's
 * persistent fields and the sibling fields it needs. run() loads every table from the database,
 * then looks up the sibling fields, hooks the clients and subscribes the commands. Client
 * callbacks and other modules report orders and trades, and these flow into the horizontal
 * calculations. routine() recalculates, saves and snapshots. The list announcements build
 * snapshots from each table's pending change slots through publisher, and the *_list readers
 * return copies of the record pointers.
 */
#include "statistics/statistics.hpp"

#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "adapters/client.hpp"
#include "core/clock.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"
#include "cloud/field_keys.hpp"
#include "messaging/evloop.hpp"

namespace brisq::algo::universal {

using namespace field_options;
using namespace statistics;
namespace m = messaging;

namespace {
// The siblings' fields the store reads, by the keys their modules register them under (the
// fees, the pair's indicators, the USD rates, the positions and the order books).
namespace sibling = field_keys;
}  // namespace

// make_tables runs before any field is declared. last_snapshot_time starts one day before
// construction rather than at the current time.
Statistics::Statistics(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b,
                       adapters::Client* c)
    : Module(std::move(cloud_)), client_a(a), client_b(b), client_c(c),
      last_snapshot_time(clock::now() - std::chrono::days(1)) {
    make_tables();
    iteration_block = declare<USD>(FIELD_ITERATION_BLOCK, {.initial = 0.0,
                                                           .persistent = true,
                                                           .broadcast = as<m::ev_broadcast_iteration_block>,
                                                           .set = from<m::ev_set_iteration_block>});
    // Unlike the other settable fields, this one spells out its set handler. That lets it push the
    // interval to the clients after storing it.
    fr_req_interval = declare<std::chrono::seconds>(
        FIELD_FR_REQ_INTERVAL,
        {.initial = std::chrono::seconds(60),
         .persistent = true,
         .broadcast = as<m::ev_broadcast_stats_fr_req_interval>,
         .set = {m::ev_set_stats_fr_req_interval::MT,
                 [this](CloudField<std::chrono::seconds>& field, m::record_ptr const& record) {
                     field.set(m::ev_set_stats_fr_req_interval(record).get());
                     // Every command reaches the clients, changed or not.
                     fund_interval_to_clients();
                 }}});
    snapshot_period = declare<std::chrono::seconds>(FIELD_SNAPSHOT_PERIOD,
                                                    {.initial = std::chrono::seconds(60),
                                                     .persistent = true,
                                                     .broadcast = as<m::ev_broadcast_stats_snapshot_period>,
                                                     .set = from<m::ev_set_stats_snapshot_period>});
    // The three funding quantities have no .set option here. Their set commands are subscribed per
    // letter in subscribe_commands.
    agg_funding_quantity_a = declare<int>(
        FIELD_AGG_FUNDING_QUANTITY_A,
        {.initial = 0, .persistent = true, .broadcast = with_symbol<m::ev_broadcast_stats_agg_fundings_quantity>("A")});
    agg_funding_quantity_b = declare<int>(
        FIELD_AGG_FUNDING_QUANTITY_B,
        {.initial = 0, .persistent = true, .broadcast = with_symbol<m::ev_broadcast_stats_agg_fundings_quantity>("B")});
    agg_funding_quantity_c = declare<int>(
        FIELD_AGG_FUNDING_QUANTITY_C,
        {.initial = 0, .persistent = true, .broadcast = with_symbol<m::ev_broadcast_stats_agg_fundings_quantity>("C")});
    affordable_divergence = declare<PERCENT>(FIELD_AFFORDABLE_DIVERGENCE,
                                             {.initial = 0.0,
                                              .persistent = true,
                                              .broadcast = as<m::ev_broadcast_affordable_divergence>,
                                              .set = from<m::ev_set_affordable_divergence>});
    // After the seven fields, a connecting dashboard gets the six lists.
    on_connect([this] {
        notify_orders_list_change();
        notify_trades_list_change();
        notify_horizontals_list_change();
        notify_oh_junctions_list_change();
        notify_iterations_list_change();
        notify_agg_fundings_list_change();
    });

    // The nine single keys plus six prefixes times three letters give 27 needed fields.
    // look_up_fields fetches the same keys, so both lists must change together.
    std::vector<std::string> keys;
    for (auto const key : {sibling::k, sibling::usd_rate_ab, sibling::usd_rate_c, sibling::stable_coin_rate,
                           sibling::taker_fee_a, sibling::maker_fee_a, sibling::taker_fee_b, sibling::maker_fee_b,
                           sibling::gen_sam_price})
        keys.emplace_back(key);
    for (auto const prefix : {sibling::position, sibling::position_usd, sibling::cv, sibling::entry_price, sibling::cs,
                              sibling::mark_price})
        for (auto const* letter : {"A", "B", "C"}) keys.push_back(std::string(prefix) + letter);
    needs(keys);
}

// The sync thread is stopped before anything it might touch is torn down.
Statistics::~Statistics() {
    stop_sync();
    // What the last save announced still goes out; the lists' blocks must outlive its snapshots.
    publisher.stop();
    // Records other modules still hold must not tell a store that is gone.
    unwatch_all();
    // Each table owns four prepared statements, and the module owns three more. Only handles that
    // were prepared are finalized.
    for (auto& t : tables)
        for (auto* s : {&t.upsert, &t.select, &t.delete_all, &t.delete_one})
            if (s->handle) sqlite3_finalize(s->handle);
    for (auto* s : {&vertical_no_query, &snapshot_at, &snapshot_before})
        if (s->handle) sqlite3_finalize(s->handle);
}

// stopping is set under sync_mutex so that the waiting thread sees it when notify_all wakes it.
// The join happens under sync_thread_mutex, so a second caller such as the destructor after
// save_and_stop finds the thread no longer joinable and returns.
void Statistics::stop_sync() {
    {
        std::lock_guard lock(sync_mutex);
        stopping = true;
    }
    sync_wake.notify_all();
    std::lock_guard owner(sync_thread_mutex);
    if (sync_thread.joinable()) sync_thread.join();
}

void Statistics::save_and_stop() {
    // A synchronisation still waiting for its adapters ends first and writes nothing more: what
    // it replayed so far is saved with the rest.
    stop_sync();
    // The save runs only after the sync has stopped, so nothing replays into the tables while they
    // are written.
    save_to_database();
    publisher.stop();
}

// The tables are loaded before the sibling fields are looked up and before the clients are hooked.
// Callbacks arriving through the hooks therefore find the tables filled and the fields in place.
void Statistics::run() {
    console::log("Module started: Statistics");
    on_database_init();
    load_trades_from_database();
    load_orders_from_database();
    load_verticals_from_database();
    load_horizontals_from_database();
    load_iterations_from_database();
    load_fundings_from_database();
    load_agg_fundings_from_database();
    load_oh_junctions_from_database();
    look_up_fields();
    hook_clients();
    subscribe_commands();
}

void Statistics::look_up_fields() {
    // Looks up a field by key and stores the result into the member it is given.
    // report_order_finished tests k before reading it.
    auto f = [this]<class T>(std::shared_ptr<CloudField<T>>& slot, std::string_view key) {
        slot = cloud->get_field<T>(std::string(key));
    };
    f(k, sibling::k);
    f(usd_rate_ab, sibling::usd_rate_ab);
    f(usd_rate_c, sibling::usd_rate_c);
    f(stable_coin_rate, sibling::stable_coin_rate);
    f(taker_fee_a, sibling::taker_fee_a);
    f(maker_fee_a, sibling::maker_fee_a);
    f(taker_fee_b, sibling::taker_fee_b);
    f(maker_fee_b, sibling::maker_fee_b);
    f(gen_sam_price, sibling::gen_sam_price);
    // Each prefix becomes three keys: for example, the position prefix yields the keys for A, B
    // and C. These match the needs list built in the constructor.
    auto per_letter = [&]<class T>(std::string_view prefix_text, std::shared_ptr<CloudField<T>>& a,
                                   std::shared_ptr<CloudField<T>>& b, std::shared_ptr<CloudField<T>>& c) {
        std::string const prefix(prefix_text);
        f(a, prefix + "A");
        f(b, prefix + "B");
        f(c, prefix + "C");
    };
    per_letter(sibling::position, position_a, position_b, position_c);
    per_letter(sibling::position_usd, position_usd_a, position_usd_b, position_usd_c);
    per_letter(sibling::cv, cv_a, cv_b, cv_c);
    per_letter(sibling::entry_price, entry_price_a, entry_price_b, entry_price_c);
    per_letter(sibling::cs, cs_a, cs_b, cs_c);
    per_letter(sibling::mark_price, mark_price_a, mark_price_b, mark_price_c);
}

// Null clients are skipped in every loop. Each hook is wrapped in while_alive and held through
// keep.
void Statistics::hook_clients() {
    for (auto* client : {client_a, client_b, client_c}) {
        if (!client) continue;
        // Hooked here rather than at construction: a hook needs the module's shared owner, and
        // the algorithm starts its clients only after every module's run().
        keep(client->hook_on_connected(while_alive([this](adapters::Client* c) {
            // A client that connects or reconnects receives the interval current at that moment.
            c->set_fundings_request_interval(fr_req_interval->get());
        })));
    }
    for (auto* client : {client_a, client_b, client_c})
        if (client)
            keep(client->hook_on_trade(
                while_alive([this](adapters::Client* c, statistics::Trade trade) { on_trade(c, std::move(trade)); })));
    for (auto* client : {client_a, client_b, client_c})
        if (client)
            keep(client->hook_on_funding(while_alive(
                [this](adapters::Client* c, clock::system_time const& time, PERCENT const& rate, ASSET const& cost) {
                    on_funding(c, time, rate, cost);
                })));
    // A mark price update is hooked on the client's mark_price field, not on the client itself.
    for (auto* client : {client_a, client_b, client_c})
        if (client)
            keep(client->mark_price.hook_update_callback(
                while_alive([this](adapters::Client* c) { on_mark_price_update(c); })));
}

// Sends the current interval to every present client, whether or not it changed.
void Statistics::fund_interval_to_clients() {
    for (auto* client : {client_a, client_b, client_c})
        if (client) client->set_fundings_request_interval(fr_req_interval->get());
}

void Statistics::subscribe_commands() {
    // Each handler captures its own field by shared pointer, not this. checked<int> converts the
    // command's value.
    for (auto const& [letter, quantity] : {std::pair{"A", agg_funding_quantity_a}, std::pair{"B", agg_funding_quantity_b},
                                           std::pair{"C", agg_funding_quantity_c}})
        on(m::ev_set_stats_agg_fundings_quantity::MT, letter, [quantity = quantity](m::record_ptr const& r) {
            quantity->set(checked<int>(m::ev_set_stats_agg_fundings_quantity(r).value));
        });
    on(m::ev_clear_stats_orders_list::MT, [this](m::record_ptr const&) { clear_orders(); });
    on(m::ev_stats_remove_order::MT, [this](m::record_ptr const& r) { remove_order(m::ev_stats_remove_order(r).value); });
    on(m::ev_clear_stats_trades_list::MT, [this](m::record_ptr const&) { clear_trades(); });
    on(m::ev_stats_remove_trade::MT, [this](m::record_ptr const& r) { remove_trade(m::ev_stats_remove_trade(r).value); });
    on(m::ev_clear_stats_horizontals_list::MT, [this](m::record_ptr const&) { clear_horizontals(); });
    on(m::ev_stats_remove_horizontal::MT,
       [this](m::record_ptr const& r) { remove_horizontal(m::ev_stats_remove_horizontal(r).value); });
    // The payload needs all six keys, cb_a through cb_c and fee_a through fee_c, with a bool and a
    // number each. For example, {"cb_a":true,"fee_a":0.05,"cb_b":false,...} rebuilds only A, with
    // PERCENT(0.05).
    on(m::ev_rebuild_horizontals_list::MT, [this](m::record_ptr const& r) {
        // Read whole before anything changes: a malformed command rebuilds nothing.
        struct request {
            bool on;
            double fee;
        };
        std::vector<request> letters;
        try {
            auto const json = nlohmann::json::parse(m::ev_rebuild_horizontals_list(r).value);
            for (auto const* l : {"a", "b", "c"})
                letters.push_back({json.at(std::string("cb_") + l).get<bool>(),
                                   json.at(std::string("fee_") + l).get<double>()});
        } catch (std::exception const& e) {
            console::exception(e, "brisq::algo::universal::Statistics::rebuild_horizontals_list");
            return;
        }
        // The same a, b, c order as the parse loop, so index i pairs each request with its letter.
        Letter const ids[] = {Letter::A, Letter::B, Letter::C};
        for (std::size_t i = 0; i < letters.size(); ++i)
            if (letters[i].on) rebuild_horizontals(ids[i], PERCENT(letters[i].fee));
    });
    on(m::ev_reset_stats_horizontal::MT, [this](m::record_ptr const&) { reset_horizontals(); });
    on(m::ev_clear_stats_verticals_list::MT, [this](m::record_ptr const&) { clear_verticals(); });
    on(m::ev_stats_remove_vertical::MT,
       [this](m::record_ptr const& r) { remove_vertical(m::ev_stats_remove_vertical(r).value); });
    on(m::ev_clear_stats_iterations_list::MT, [this](m::record_ptr const&) { clear_iterations(); });
    on(m::ev_stats_remove_iteration::MT,
       [this](m::record_ptr const& r) { remove_iteration(m::ev_stats_remove_iteration(r).value); });
    on(m::ev_reset_stats_iteration::MT, [this](m::record_ptr const&) { reset_iterations(); });
    subscribe_funding_commands();
    subscribe_dataset_requests();
}

// Horizontals are recalculated under mtx. finalize_verticals and save_to_database run with the
// lock released, and the lock is taken again only for the snapshot.
void Statistics::routine() {
    {
        std::lock_guard lock(mtx);
        for (auto const& [key, h] : semi_legs()) calc_horizontal(h);
    }
    finalize_verticals();
    save_to_database();
    std::lock_guard lock(mtx);
    write_snapshot_if_due();
}

// Returns null for any other letter, and every caller tests for that.
adapters::Client* Statistics::client_of(Letter letter) const {
    switch (letter) {
        case Letter::A: return client_a;
        case Letter::B: return client_b;
        case Letter::C: return client_c;
        default: return nullptr;
    }
}

// ---- orders and trades ----

std::shared_ptr<statistics::Order> Statistics::report_order_created(uid const& routine_id,
                                                                    std::string const& order_id,
                                                                    Letter const& letter, OrderSide side,
                                                                    OrderType type, USD planned_amount,
                                                                    CONT planned_amount_cont, USD planned_price) {
    // The id is set before mtx is taken. The timestamp is chosen under the lock, because free_key
    // must see the orders already stored: two orders created at millisecond 1000 get keys 1000 and
    // 1001.
    auto order = std::make_shared<statistics::Order>();
    order->setId(order_id);
    std::lock_guard lock(mtx);
    auto const ts = statistics::free_key(orders, static_cast<std::uint64_t>(clock::now_ms()));
    order->setTimestamp(ts);
    order->setRoutineId(routine_id);
    order->set_letter(letter);
    // Without a client for the letter, the exchange and ticker keep their defaults.
    if (auto* client = client_of(letter)) {
        order->setExchange(client->exchange.get());
        order->set_ticker(client->ticker.get());
    }
    order->setSide(side);
    order->setType(type);
    order->setPlanAmountUsd(planned_amount);
    order->setPlanAmountCont(planned_amount_cont);
    order->setPlanPrice(planned_price);
    // The order starts running, and its result stays none until it is finished or cancelled.
    order->setState(statistics::OrderState::running);
    put_order(ts, order);
    return order;
}

// An unknown order id is ignored. The result is empty for a zero fill, filled when the filled
// contracts equal the planned ones, and partially_filled otherwise.
void Statistics::report_order_finished(std::string const& order_id, std::string const& external_order_id,
                                       MarketRole role, USD filled_amount, CONT filled_amount_cont,
                                       ASSET average_price, ASSET, ASSET const& realised_pnl, adapters::Client*) {
    std::lock_guard lock(mtx);
    auto order = get_order(order_id);
    if (!order) return;
    order->setExternalOrderId(external_order_id);
    order->setMarketRole(role);
    order->setFactAmountUsd(filled_amount);
    order->setFactAmountCont(filled_amount_cont);
    // The average price arrives as ASSET and is stored as USD by its bare value.
    order->setFactPrice(USD(average_price.value()));
    order->setState(statistics::OrderState::completed);
    if (filled_amount_cont == 0)
        order->setResult(statistics::OrderResult::empty);
    else if (filled_amount_cont == order->planAmountCont())
        order->setResult(statistics::OrderResult::filled);
    else
        order->setResult(statistics::OrderResult::partially_filled);
    order->set_rpl(realised_pnl);
    // Without the k field, the slip becomes NaN.
    double const k_value = k ? static_cast<double>(k->get()) : std::nan("");
    double const fill = order->factPrice().value();
    double const plan = order->planPrice().value();
    // A sell gains when it fills above plan, and a buy gains when it fills below. For example, a
    // sell planned at 100 and filled at 101 with k 2 gives (101/100-1)*2 = 0.02.
    double const slip = order->side() == OrderSide::SELL ? (fill / plan - 1) * k_value : (plan / fill - 1) * k_value;
    order->setSlip(USD(slip));
    report_order_to_horizontals(order);
}

// A cancelled order records only its external id and the empty result. No fill amounts are set,
// and it is not reported to the horizontals.
void Statistics::report_order_cancelled(std::string const& order_id, std::string const& external_order_id) {
    std::lock_guard lock(mtx);
    auto order = get_order(order_id);
    if (!order) return;
    order->setExternalOrderId(external_order_id);
    order->setState(statistics::OrderState::completed);
    order->setResult(statistics::OrderResult::empty);
}

void Statistics::on_trade(adapters::Client* client, statistics::Trade trade) {
    // The letter is set only when the trade's symbol is the client's current ticker.
    if (client && trade._symbol == client->ticker.get()) trade.setLetter(client->letter.load());
    report_trade(trade);
}

// A trade already stored, or one whose internal order is unknown, is dropped. The key comes from
// the trade's millisecond timestamp, moved up by free_key if that key is taken.
void Statistics::report_trade(statistics::Trade const& trade) {
    std::lock_guard lock(mtx);
    if (has_trade(trade._id)) return;
    auto order = get_order(trade._internal_order_id);
    if (!order) return;
    auto record = std::make_shared<statistics::Trade>(trade);
    record->setModifiedFlag();
    auto const key = statistics::free_key(trades, static_cast<std::uint64_t>(statistics::ms_since_epoch(trade._timestamp)));
    record->_routine_id = order->routineId();
    put_trade(key, record);
    // The order's trades in key order, as a walk of every trade would add them.
    ASSET fee{0};
    // The index is keyed by a hash of the order id, so each hit is checked against the id itself.
    // The order's fee is recomputed as the sum over all its trades, not incremented.
    for (auto const k_ : trades_by_order.find(statistics::text_value(trade._internal_order_id))) {
        auto const& t = trades.at(k_);
        if (t->_internal_order_id == trade._internal_order_id) fee = fee + t->_fee;
    }
    order->setFee(fee);
    calc_horizontals_with_order(order);
}

bool Statistics::has_order(std::string const& order_id) { return get_order(order_id) != nullptr; }

std::shared_ptr<statistics::Order> Statistics::get_order(std::string const& order_id) {
    std::lock_guard lock(mtx);
    auto const it = find_order(order_id);
    return it == orders.end() ? nullptr : it->second;
}

// Visits only the orders indexed under the vertical's number and keeps those whose routine id
// really matches.
std::vector<std::shared_ptr<statistics::Order>> Statistics::get_orders_by_vertical(uid const& vertical_id) {
    std::lock_guard lock(mtx);
    std::vector<std::shared_ptr<statistics::Order>> out;
    for (auto const k_ : orders_by_routine.find(vertical_id.as_number())) {
        auto const& o = orders.at(k_);
        if (o->routineId() == vertical_id) out.push_back(o);
    }
    return out;
}

bool Statistics::has_trade(std::string const& trade_id) {
    std::lock_guard lock(mtx);
    return find_trade(trade_id) != trades.end();
}

// Orders come in key order, oldest first. A positive limit caps the count, and zero or less lists
// all. For example, a limit of 2 over five orders gives "[o1,o2]" once the trailing comma is
// dropped.
std::string Statistics::dump_orders(int limit) {
    std::lock_guard lock(mtx);
    std::string text;
    int count = 0;
    for (auto const& [key, o] : orders) {
        text += o->dump_str() + ",";
        if (limit > 0 && ++count == limit) break;
    }
    if (!text.empty()) text.pop_back();
    return "[" + text + "]";
}

// Any exception while building the list yields "[]" instead of propagating.
std::string Statistics::dump_trades(int limit) {
    try {
        std::lock_guard lock(mtx);
        auto list = nlohmann::json::array();
        int count = 0;
        for (auto const& [key, t] : trades) {
            list.push_back(t->dump_json());
            if (limit > 0 && ++count == limit) break;
        }
        return list.dump();
    } catch (std::exception const&) {
        return "[]";
    }
}

// ---- list announcements ----

void Statistics::flush_announcements() { publisher.flush(); }

void Statistics::stop_announcements() { publisher.stop(); }

// Each pending change slot is marked first. take then renders a slot through holder_of, and a slot
// whose record has left the table yields nullopt.
template <class M, class Render>
statistics::list_text::snapshot Statistics::list_of(statistics::list_text& list, table_index t, M const& records,
                                                    Render render) {
    // What changed and is not written yet shows too, as a walk of the records would show it.
    for (auto const slot : table(t).changes.slots) list.changed(slot);
    return list.take(
        [&](std::uint64_t slot) -> std::optional<std::string> {
            auto const* holder = statistics::holder_of(records, slot);
            if (!holder) return std::nullopt;
            return render(**holder);
        },
        [&](auto const& visit) { statistics::each_slot(records, visit); });
}

void Statistics::notify_orders_list_change() {
    std::lock_guard lock(mtx);
    publisher.announce(m::ev_broadcast_stats_orders_list::MT, list_of(orders_text, orders_t, orders, [](statistics::Order const& o) { return o.dump_str(); }));
}

void Statistics::notify_trades_list_change() {
    std::lock_guard lock(mtx);
    try {
        publisher.announce(m::ev_broadcast_stats_trades_list::MT,
                           list_of(trades_text, trades_t, trades,
                                   [](statistics::Trade const& t) { return t.dump_json().dump(); }));
    } catch (std::exception const&) {
        // If rendering throws, an empty list is announced instead.
        publisher.announce(m::ev_broadcast_stats_trades_list::MT, std::string("[]"));
    }
}

void Statistics::notify_horizontals_list_change() {
    std::lock_guard lock(mtx);
    // An open leg's exit price follows the mark price without the leg being flagged.
    for (auto const& [key, h] : semi_legs()) horizontals_text.changed(key);
    publisher.announce(m::ev_broadcast_stats_horizontals_list::MT, list_of(horizontals_text, horizontals_t, horizontals, [](Horizontal const& h) { return h.dump_json().dump(); }));
}

void Statistics::notify_iterations_list_change() {
    std::lock_guard lock(mtx);
    // A changed volume marks its iteration's links as changed, so that iteration re-renders with
    // the new vertical shares.
    for (auto const slot : table(volumes_t).changes.slots)
        if (auto const* v = statistics::holder_of(volumes, slot)) iteration_links_changed((*v)->_iteration);
    publisher.announce(m::ev_broadcast_stats_iterations_list::MT, list_of(iterations_text, iterations_t, iterations, [this](Iteration const& it) { return iteration_json(it).dump(); }));
}

void Statistics::notify_agg_fundings_list_change() {
    std::lock_guard lock(mtx);
    publisher.announce(m::ev_broadcast_stats_agg_fundings_list::MT, list_of(agg_fundings_text, agg_fundings_t, agg_fundings, [](AggFunding const& a) { return a.dump(); }));
}

void Statistics::notify_oh_junctions_list_change() {
    std::lock_guard lock(mtx);
    publisher.announce(m::ev_broadcast_stats_oh_junctions_list::MT, list_of(junctions_text, oh_junctions_t, oh_junctions, [](OHJunction const& j) { return j.dump(); }));
}

// A vertical's share is its volume over half the block, in percent. For example, volume 250 in a
// block of 1000 gives 250/500*100 = 50. A zero block gives an infinite value, which is written as
// null.
nlohmann::json Statistics::iteration_json(Iteration const& it) {
    // A NaN or infinite amount is written as null.
    auto number = [](double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); };
    // The value stays null when the iteration has no verticals and becomes an array on the first
    // push_back.
    nlohmann::json verticals_value = nullptr;
    for (auto const& [vertical, volume] : get_verticals_in_iteration(it._id))
        verticals_value.push_back({{"id", uid(vertical).as_string()},
                                   {"share", number(volume.value() / (it._block_size.value() / 2) * 100)}});
    return {{"id", it._id.as_string()},
            {"ts", it._timestamp},
            {"state", static_cast<int>(it._state)},
            {"maturity", static_cast<int>(it._maturity)},
            {"direction", static_cast<int>(it._direction)},
            {"amount", number(it.amount().value())},
            {"opened", number(it._opened.value())},
            {"closed", number(it._closed.value())},
            {"profit_fact", number(it.profit_fact().value())},
            {"profit_plan", number(it.profit_plan().value())},
            {"profit_slip", number(it.profit_slip().value())},
            {"profit_ab_fact", number(it._profit_ab_fact.value())},
            {"profit_ba_fact", number(it._profit_ba_fact.value())},
            {"profit_ab_plan", number(it._profit_ab_plan.value())},
            {"profit_ba_plan", number(it._profit_ba_plan.value())},
            {"block_size", number(it._block_size.value())},
            {"verticals", verticals_value},
            {"ab_usd_profit", number(it._ab_usd_profit.value())},
            {"ba_usd_profit", number(it._ba_usd_profit.value())},
            {"g_usd_profit", number(it.general_usd_profit().value())},
            {"a_hr_eth_profit", number(it._a_hr_eth_profit.value())},
            {"b_hr_eth_profit", number(it._b_hr_eth_profit.value())},
            {"g_hr_eth_profit", number(it.general_hr_eth_profit().value())},
            {"a_hr_usd_profit", number(it._a_hr_usd_profit.value())},
            {"b_hr_usd_profit", number(it._b_hr_usd_profit.value())},
            {"g_hr_usd_profit", number(it.general_hr_usd_profit().value())}};
}

// Iterations are listed oldest first, and the limit works as in dump_orders.
std::string Statistics::dump_iterations(int const& limit) {
    std::lock_guard lock(mtx);
    auto list = nlohmann::json::array();
    int count = 0;
    for (auto const& [key, it] : iterations) {
        list.push_back(iteration_json(*it));
        if (limit > 0 && ++count == limit) break;
    }
    return list.dump();
}

namespace {
// Each record's tagged text followed by "$$", oldest first; a limit of 0 or less lists all.
template <class M>
std::string tagged_list(M const& map, int limit) {
    std::string text;
    int count = 0;
    for (auto const& [key, r] : map) {
        text += r->dump() + "$$";
        if (limit > 0 && ++count == limit) break;
    }
    return text;
}
}  // namespace

std::string Statistics::dump_agg_fundings(int limit) {
    std::lock_guard lock(mtx);
    return tagged_list(agg_fundings, limit);
}

std::string Statistics::dump_verticals(int const& limit) {
    std::lock_guard lock(mtx);
    return tagged_list(verticals, limit);
}

// ---- copies for readers ----

namespace {
// Copies the shared pointers, so callers share the records themselves but not the table.
template <class M>
auto values_of(M const& map) {
    std::vector<typename M::mapped_type> out;
    out.reserve(map.size());
    for (auto const& [key, v] : map) out.push_back(v);
    return out;
}
}  // namespace

std::vector<std::shared_ptr<statistics::Order>> Statistics::orders_list() {
    std::lock_guard lock(mtx);
    return values_of(orders);
}
std::vector<std::shared_ptr<statistics::Trade>> Statistics::trades_list() {
    std::lock_guard lock(mtx);
    return values_of(trades);
}
std::vector<std::shared_ptr<statistics::Horizontal>> Statistics::horizontals_list() {
    std::lock_guard lock(mtx);
    return values_of(horizontals);
}
std::vector<std::shared_ptr<statistics::OHJunction>> Statistics::oh_junctions_list() {
    std::lock_guard lock(mtx);
    // Junctions and volumes are kept in vectors, so the vector itself is returned as a copy.
    return oh_junctions;
}
std::vector<std::shared_ptr<statistics::Vertical>> Statistics::verticals_list() {
    std::lock_guard lock(mtx);
    return values_of(verticals);
}
std::vector<std::shared_ptr<statistics::Iteration>> Statistics::iterations_list() {
    std::lock_guard lock(mtx);
    return values_of(iterations);
}
std::vector<std::shared_ptr<statistics::Volume>> Statistics::volumes_list() {
    std::lock_guard lock(mtx);
    return volumes;
}
std::vector<std::shared_ptr<statistics::AggFunding>> Statistics::agg_fundings_list() {
    std::lock_guard lock(mtx);
    return values_of(agg_fundings);
}

}  // namespace brisq::algo::universal

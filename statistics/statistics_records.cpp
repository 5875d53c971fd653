// Records entering and leaving the store's tables: their change marks, the indexes that spare
// the look-ups a walk of a whole table, the records a cycle still has to visit, and the running
// sums the results module reads. Every function here runs with `mtx` held (the fundings ones
// with the fundings accessor held instead).

#include <algorithm>
#include <cmath>

#include "statistics/statistics.hpp"

namespace brisq::algo::universal {

using namespace statistics;

// Gives 0 for any id uid cannot parse, so the indexes it feeds file all such ids under 0 and
// lookups compare full ids.
std::uint64_t order_id_number(std::string const& id) {
    try {
        return uid(id).as_number();
    } catch (std::exception const&) {
        return 0;
    }
}

namespace {

// Returns nullptr when holder_of finds no holder for the sequence number.
template <class R>
std::shared_ptr<R> at_seq(std::vector<std::shared_ptr<R>> const& list, std::uint64_t seq) {
    auto const* holder = holder_of(list, seq);
    return holder ? *holder : nullptr;
}

// Detaches each record's change mark from the table log it was watched into.
template <class M>
void unwatch_map(M& map) {
    for (auto const& [key, r] : map) r->_modified.unwatch();
}
template <class R>
void unwatch_list(std::vector<std::shared_ptr<R>>& list) {
    for (auto const& r : list) r->_modified.unwatch();
}

}  // namespace

// ---- orders and trades ----

void Statistics::put_order(std::uint64_t key, std::shared_ptr<Order> order) {
    // From here on, changes to the order mark `key` in the orders table's log. The indexes read
    // the order's fields before it is moved into the map, after which `order` is empty.
    order->_modified.watch(&table(orders_t).changes, key);
    orders_by_id.add(order_id_number(order->_id), key);
    orders_by_routine.add(order->_routine_id.as_number(), key);
    orders.emplace(key, std::move(order));
}

// The reference o is used before erase, which ends the record's place in the map. The removal is
// marked in orders_text.
void Statistics::drop_order(std::map<std::uint64_t, std::shared_ptr<Order>>::iterator it) {
    auto& o = *it->second;
    o._modified.unwatch();
    orders_by_id.remove(order_id_number(o._id), it->first);
    orders_by_routine.remove(o._routine_id.as_number(), it->first);
    orders_text.changed(it->first);
    orders.erase(it);
}

// Every record is unwatched before the map drops it, and the indexes are emptied with it so no
// index lists a key without a record.
void Statistics::clear_orders_held() {
    unwatch_map(orders);
    orders.clear();
    orders_by_id.clear();
    orders_by_routine.clear();
    orders_text.reset();
}

// Several keys can share one id number, so each candidate's full id is compared; orders.end() is
// returned when none matches.
std::map<std::uint64_t, std::shared_ptr<Order>>::iterator Statistics::find_order(std::string const& id) {
    for (auto const key : orders_by_id.find(order_id_number(id))) {
        auto const it = orders.find(key);
        if (it != orders.end() && it->second->_id == id) return it;
    }
    return orders.end();
}

// Trades carry the core's plain flag: the store enters a new trade in its log itself.
void Statistics::put_trade(std::uint64_t key, std::shared_ptr<Trade> trade) {
    // A trade is marked once, at put, and only if it arrives modified. It is never watched, which
    // is why drop_trade and clear_trades_held unwatch nothing.
    if (trade->modified()) table(trades_t).changes.changed(key);
    trades_by_id.add(text_value(trade->_id), key);
    trades_by_order.add(text_value(trade->_internal_order_id), key);
    trades.emplace(key, std::move(trade));
}

void Statistics::drop_trade(std::map<std::uint64_t, std::shared_ptr<Trade>>::iterator it) {
    trades_by_id.remove(text_value(it->second->_id), it->first);
    trades_by_order.remove(text_value(it->second->_internal_order_id), it->first);
    trades_text.changed(it->first);
    trades.erase(it);
}

void Statistics::clear_trades_held() {
    trades.clear();
    trades_by_id.clear();
    trades_by_order.clear();
    trades_text.reset();
}

std::map<std::uint64_t, std::shared_ptr<Trade>>::iterator Statistics::find_trade(std::string const& id) {
    for (auto const key : trades_by_id.find(text_value(id))) {
        auto const it = trades.find(key);
        if (it != trades.end() && it->second->_id == id) return it;
    }
    return trades.end();
}

// ---- verticals, iterations and volumes ----

void Statistics::put_vertical(std::uint64_t key, std::shared_ptr<Vertical> vertical) {
    vertical->_modified.watch(&table(verticals_t).changes, key);
    verticals_by_id.add(vertical->_id.as_number(), key);
    // open_verticals is filled only here. drop_vertical erases the key either way, since erasing
    // an absent key does nothing.
    if (!vertical->_finalized) open_verticals.insert(key);
    verticals.emplace(key, std::move(vertical));
}

void Statistics::drop_vertical(std::map<std::uint64_t, std::shared_ptr<Vertical>>::iterator it) {
    it->second->_modified.unwatch();
    verticals_by_id.remove(it->second->_id.as_number(), it->first);
    open_verticals.erase(it->first);
    verticals.erase(it);
}

void Statistics::clear_verticals_held() {
    unwatch_map(verticals);
    verticals.clear();
    verticals_by_id.clear();
    open_verticals.clear();
}

void Statistics::put_iteration(std::uint64_t key, std::shared_ptr<Iteration> iteration) {
    iteration->_modified.watch(&table(iterations_t).changes, key);
    iterations_by_id.add(iteration->_id.as_number(), key);
    // Both sets reflect only the maturity and state at put time: open for open maturity, and
    // unsettled unless closed or completed.
    if (iteration->_maturity == IterationMaturity::open) open_iterations.insert(key);
    if (iteration->_maturity != IterationMaturity::closed && iteration->_state != IterationState::completed)
        unsettled_iterations.insert(key);
    iterations.emplace(key, std::move(iteration));
}

void Statistics::drop_iteration(std::map<std::uint64_t, std::shared_ptr<Iteration>>::iterator it) {
    it->second->_modified.unwatch();
    iterations_by_id.remove(it->second->_id.as_number(), it->first);
    open_iterations.erase(it->first);
    unsettled_iterations.erase(it->first);
    iterations_text.changed(it->first);
    iterations.erase(it);
}

void Statistics::clear_iterations_held() {
    unwatch_map(iterations);
    iterations.clear();
    iterations_by_id.clear();
    open_iterations.clear();
    unsettled_iterations.clear();
    iterations_text.reset();
}

void Statistics::put_volume(std::shared_ptr<Volume> volume) {
    // A running sequence number that is never reused serves as the volume's change slot and index
    // entry; volume_at resolves it back.
    auto const seq = next_volume++;
    volume->_modified.watch(&table(volumes_t).changes, seq);
    volumes_by_iteration.add(volume->_iteration.as_number(), seq);
    volumes.push_back(std::move(volume));
}

void Statistics::clear_volumes_held() {
    unwatch_list(volumes);
    volumes.clear();
    volumes_by_iteration.clear();
    iterations_text.reset();
}

std::shared_ptr<Volume> Statistics::volume_at(std::uint64_t seq) const { return at_seq(volumes, seq); }

// ---- horizontals and junctions ----

std::shared_ptr<Horizontal> Statistics::put_horizontal(std::uint64_t key, std::shared_ptr<Horizontal> horizontal) {
    // The pointer is copied into the map, not moved, because it is also returned. A round leg
    // joins its letter's sums at once.
    horizontal->_modified.watch(&table(horizontals_t).changes, key);
    horizontals_by_id.add(horizontal->_id.as_number(), key);
    if (horizontal->maturity() == HorizontalMaturity::semi) semi_horizontals.insert(key);
    horizontals.emplace(key, horizontal);
    if (horizontal->maturity() == HorizontalMaturity::round) count_round(key, horizontal);
    return horizontal;
}

void Statistics::drop_horizontal(std::map<std::uint64_t, std::shared_ptr<Horizontal>>::iterator it) {
    auto& h = *it->second;
    h._modified.unwatch();
    horizontals_by_id.remove(h._id.as_number(), it->first);
    semi_horizontals.erase(it->first);
    // Unlike round[], round.find adds no entry. If the leg was among the letter's round legs, its
    // sums are marked stale for the next read.
    if (auto const r = round.find(h._instrument); r != round.end() && r->second.legs.erase(it->first))
        r->second.summed = false;
    horizontals_text.changed(it->first);
    horizontals.erase(it);
}

void Statistics::clear_horizontals_held() {
    unwatch_map(horizontals);
    horizontals.clear();
    horizontals_by_id.clear();
    semi_horizontals.clear();
    round.clear();
    horizontals_text.reset();
}

void Statistics::put_junction(std::shared_ptr<OHJunction> junction) {
    // The sequence number kept as the watch slot lets drop_junction and move_junction find the
    // index entries again.
    auto const seq = next_junction++;
    junction->_modified.watch(&table(oh_junctions_t).changes, seq);
    junctions_by_order.add(junction->_order_id.as_number(), seq);
    junctions_by_horizontal.add(junction->_horizontal_id.as_number(), seq);
    oh_junctions.push_back(std::move(junction));
}

// Removes by vector position. Later junctions shift down, but their sequence numbers, read from
// their slots, stay the same.
void Statistics::drop_junction(std::size_t index) {
    auto& j = *oh_junctions[index];
    auto const seq = j._modified.slot();
    j._modified.unwatch();
    junctions_by_order.remove(j._order_id.as_number(), seq);
    junctions_by_horizontal.remove(j._horizontal_id.as_number(), seq);
    junctions_text.changed(seq);
    oh_junctions.erase(oh_junctions.begin() + static_cast<std::ptrdiff_t>(index));
}

void Statistics::clear_junctions_held() {
    unwatch_list(oh_junctions);
    oh_junctions.clear();
    junctions_by_order.clear();
    junctions_by_horizontal.clear();
    junctions_text.reset();
}

std::shared_ptr<OHJunction> Statistics::junction_at(std::uint64_t seq) const { return at_seq(oh_junctions, seq); }

void Statistics::iteration_links_changed(uid const& iteration_id) {
    for (auto const key : iterations_by_id.find(iteration_id.as_number())) iterations_text.changed(key);
}

void Statistics::move_junction(OHJunction& junction, uid const& horizontal_id) {
    auto const seq = junction._modified.slot();
    // The entry is removed under the old horizontal number before the id changes; the order index
    // is untouched.
    junctions_by_horizontal.remove(junction._horizontal_id.as_number(), seq);
    junction.set_horizontal_id(horizontal_id);
    junctions_by_horizontal.add(junction._horizontal_id.as_number(), seq);
}

// ---- aggregates and fundings ----

void Statistics::put_agg_funding(std::uint64_t key, std::shared_ptr<AggFunding> aggregate) {
    aggregate->_modified.watch(&table(agg_fundings_t).changes, key);
    agg_fundings.emplace(key, std::move(aggregate));
}

void Statistics::clear_agg_fundings_held() {
    unwatch_map(agg_fundings);
    agg_fundings.clear();
    agg_fundings_text.reset();
}

void Statistics::put_funding(std::vector<std::shared_ptr<Funding>>& records, std::shared_ptr<Funding> funding) {
    // next_funding numbers fundings the way volumes and junctions are numbered.
    funding->_modified.watch(&table(fundings_t).changes, next_funding++);
    records.push_back(std::move(funding));
}

void Statistics::clear_fundings_held(std::vector<std::shared_ptr<Funding>>& records) {
    unwatch_list(records);
    records.clear();
}

void Statistics::unwatch_all() {
    // The fundings accessor is taken before mtx and held until the end.
    auto accessor = fundings_read_only();
    unwatch_list(*accessor.records);
    std::lock_guard lock(mtx);
    unwatch_map(orders);
    unwatch_map(verticals);
    unwatch_map(horizontals);
    unwatch_map(iterations);
    unwatch_map(agg_fundings);
    unwatch_list(volumes);
    unwatch_list(oh_junctions);
}

// ---- the results module's sums ----

void Statistics::count_round(std::uint64_t key, std::shared_ptr<Horizontal> const& horizontal) {
    // round[] creates the letter's entry on first use. legs holds raw pointers to legs owned by
    // horizontals, and a key already present gives added false.
    auto& r = round[horizontal->_instrument];
    auto const [it, added] = r.legs.emplace(key, horizontal.get());
    // While the sums are stale, the leg is only recorded; the next sums_of totals it with the
    // rest.
    if (!r.summed) return;
    // A leg that closes after every other one of its letter comes last in key order, where the
    // walk would add it: added here, the sums stay the walk's to the bit. Any other is summed
    // again at the next read.
    if (!added || std::next(it) != r.legs.end()) {
        r.summed = false;
        return;
    }
    // A leg closed before the cached since time stays in legs but is not added; for example, since
    // 2000 with a close at 1500.
    if (horizontal->_date_close < r.since) return;
    if (auto const v = horizontal->revenue_usd(); std::isfinite(v.value())) r.revenue = r.revenue + v;
    if (auto const v = horizontal->feeUsd(); std::isfinite(v.value())) r.fee = r.fee + v;
}

// Returns the cached sums when they are valid for this since time. Otherwise it totals every round
// leg closed at or after it, in key order, skipping figures that are not finite. Example: sums
// cached for since 1000 and a read for 2000 are summed again and leave out a leg closed at 1500.
Statistics::round_legs& Statistics::sums_of(Letter letter, std::uint64_t since) {
    auto& r = round[letter];
    if (r.summed && r.since == since) return r;
    r.revenue = USD{0};
    r.fee = USD{0};
    for (auto const& [key, h] : r.legs) {
        if (h->_date_close < since) continue;
        if (auto const v = h->revenue_usd(); std::isfinite(v.value())) r.revenue = r.revenue + v;
        if (auto const v = h->feeUsd(); std::isfinite(v.value())) r.fee = r.fee + v;
    }
    r.summed = true;
    r.since = since;
    return r;
}

}  // namespace brisq::algo::universal

// Horizontals: booking finished orders into position legs, the junctions that record each
// order's share, the totals for the results, and the rebuild from the current position.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "adapters/client.hpp"
#include "core/clock.hpp"
#include "core/console.hpp"
#include "statistics/statistics.hpp"

namespace brisq::algo::universal {

using statistics::Horizontal;
using statistics::HorizontalMaturity;

namespace {
uid order_uid(statistics::Order const& order) { return uid(order_id_number(order.id())); }
}  // namespace

// Makes an empty open leg for the given opening time. The maturity is set to semi before
// put_horizontal because only then is the key entered into semi_horizontals; set later, the leg
// would never appear in semi_legs. The caller fills in side, amounts and instrument through the
// returned pointer, which is the stored one.
std::shared_ptr<Horizontal> Statistics::new_horizontal(std::uint64_t date_open) {
    auto h = std::make_shared<Horizontal>();
    h->set_affordable_div(affordable_divergence->get());
    h->setMaturity(HorizontalMaturity::semi);
    h->set_date_open(date_open);
    // A closing order in the opening millisecond of the leg it closes would share its key.
    return put_horizontal(statistics::free_key(horizontals, date_open), std::move(h));
}

// Lists the open legs, optionally of one letter, as key and leg pairs in the set's key order. Keys
// whose leg is gone or no longer semi are pruned from semi_horizontals during this walk, not where
// the maturity changes.
std::vector<std::pair<std::uint64_t, std::shared_ptr<Horizontal>>> Statistics::semi_legs(std::optional<Letter> letter) {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Horizontal>>> out;
    for (auto key = semi_horizontals.begin(); key != semi_horizontals.end();) {
        auto const it = horizontals.find(*key);
        // Semi is only ever left (for round, reset or rebuilt): such a leg leaves the set.
        if (it == horizontals.end() || it->second->maturity() != HorizontalMaturity::semi) {
            // erase hands back the next key, so no key is skipped.
            key = semi_horizontals.erase(key);
            continue;
        }
        if (!letter || it->second->_instrument == *letter) out.emplace_back(*it);
        ++key;
    }
    return out;
}

// Books one filled order into its letter's legs. The newest open leg on the order's side absorbs
// the whole fill. Failing that, the newest open leg on the other side is closed, and any excess or
// remainder goes into a new open leg. With no open leg at all, the order opens one. The nested
// helpers take mtx again, which the recursive mutex allows.
void Statistics::report_order_to_horizontals(std::shared_ptr<statistics::Order>& order) {
    std::lock_guard lock(mtx);
    auto const& o = *order;
    if (o._result != statistics::OrderResult::filled && o._result != statistics::OrderResult::partially_filled)
        return;
    double const fc = o.factAmountCont().value();
    double const fu = o.factAmountUsd().value();
    // An unknown fill would close or grow a leg with an amount that can never be known again.
    if (!std::isfinite(fc) || !std::isfinite(fu)) return;
    uid const oid = order_uid(o);
    auto const letter = o.letter();
    // The letter's open legs, newest first: only these take part.
    auto legs = semi_legs(letter);
    std::reverse(legs.begin(), legs.end());

    // Example: an open BUY leg of 3 contracts and 300 USD meets a BUY fill of 2 contracts and 210
    // USD. It becomes 5 contracts and 510 USD, with an open junction of share 1.0.
    for (auto const& [key, h] : legs) {
        if (h->_side != o.side()) continue;
        h->set_amount_cont(CONT(h->amount_cont().value() + fc));
        h->set_amount_usd(USD(h->amount_usd().value() + fu));
        h->add_routine_id(o.routineId());
        h->set_affordable_div(affordable_divergence->get());
        report_order_share_to_horizontal(oid, h->_id, 1.0, true);
        calc_horizontal(h);
        return;
    }

    // Reached only when every open leg of the letter is on the other side; only the newest is
    // closed.
    for (auto const& [key, h] : legs) {
        if (h->_side == o.side()) continue;
        double const hc = h->amount_cont().value();
        double const hu = h->amount_usd().value();
        h->setMaturity(HorizontalMaturity::round);
        h->set_exit_price(o.factPrice(), true);
        h->set_date_close(o.timestamp());
        // An exact close counts both sides in the leg's amounts: 5 contracts opened and 5 closed
        // give 10.
        if (o.factAmountCont() == h->amount_cont()) {
            h->set_amount_cont(CONT(hc + fc));
            h->set_amount_usd(USD(hu + fu));
            h->add_routine_id(o.routineId());
            report_order_share_to_horizontal(oid, h->_id, 1.0, false);
        } else if (o.factAmountCont() > h->amount_cont()) {
            double const s = hc / fc;
            h->set_amount_cont(CONT(2 * hc));
            h->set_amount_usd(USD(hu + fu * s));
            h->add_routine_id(o.routineId());
            auto n = new_horizontal(o.timestamp());
            n->add_routine_id(o.routineId());
            n->setInstrument(h->_instrument);
            n->setExchange(h->_exchange);
            n->setSymbol(h->_symbol);
            n->setSide(o.side());
            n->set_amount_cont(CONT(fc - hc));
            n->set_amount_usd(USD(fu - fu * s));
            report_order_share_to_horizontal(oid, h->_id, s, false);
            report_order_share_to_horizontal(oid, n->_id, 1.0 - s, true);
            calc_horizontal(n);
        } else if (o.factAmountCont() < h->amount_cont()) {
            h->set_amount_cont(CONT(fc * 2.0));
            h->set_amount_usd(USD(fu + hu * (fc / hc)));
            h->add_routine_id(o.routineId());
            auto n = new_horizontal(o.timestamp());
            n->setInstrument(h->_instrument);
            n->setExchange(h->_exchange);
            n->setSymbol(h->_symbol);
            n->setSide(h->_side);
            n->set_amount_cont(CONT(hc - fc));
            n->set_amount_usd(USD(hu - hu * (fc / hc)));
            // The rest leg gets no routine id directly; it receives those of the orders whose
            // openings are moved to it.
            split_opening_junctions(h, n, fc);
            report_order_share_to_horizontal(oid, h->_id, 1.0, false);
            calc_horizontal(n);
        }
        // Closed: its figures join the letter's round sums.
        count_round(key, h);
        calc_horizontal(h);
        return;
    }

    // Reached only when the letter has no open leg, since either loop above returns on the first
    // leg it takes.
    auto n = new_horizontal(o.timestamp());
    n->setInstrument(letter);
    n->setExchange(o._exchange);
    n->setSymbol(o._ticker);
    n->setSide(o.side());
    n->set_amount_cont(o.factAmountCont());
    n->set_amount_usd(o.factAmountUsd());
    n->add_routine_id(o.routineId());
    report_order_share_to_horizontal(oid, n->_id, 1.0, true);
    calc_horizontal(n);
}

// Walks the closed leg's opening orders by ascending order key. Orders within the first `consumed`
// contracts stay with the closed leg. The order straddling the boundary keeps its share up to it
// and opens the remainder on the rest leg. Every later order moves to the rest leg with its
// routine id. Example with 4 consumed and openings of 3, 2 and 5: the first stays, the second
// keeps 0.5 and opens 0.5 on the rest, the third moves.
void Statistics::split_opening_junctions(std::shared_ptr<Horizontal> const& closed,
                                         std::shared_ptr<Horizontal> const& rest, double consumed) {
    // The first junction of each order with the closed leg, and those orders oldest first.
    std::unordered_map<std::uint64_t, std::shared_ptr<statistics::OHJunction>> of_closed;
    // emplace keeps the first junction met per order. The full id is checked because the index is
    // keyed by number only.
    for (auto const seq : junctions_by_horizontal.find(closed->_id.as_number()))
        if (auto const j = junction_at(seq); j && j->_horizontal_id == closed->_id)
            of_closed.emplace(j->_order_id.as_number(), j);
    std::vector<std::uint64_t> keys;
    for (auto const& [number, j] : of_closed)
        for (auto const key : orders_by_id.find(number)) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    CONT left(consumed);
    for (auto const key : keys) {
        auto const& p = orders.at(key);
        auto const found = of_closed.find(order_uid(*p).as_number());
        if (found == of_closed.end()) continue;
        auto const j = found->second;
        if (!j->is_open()) continue;
        if (left == 0) {
            move_junction(*j, rest->_id);
            closed->remove_routine_id(p->routineId());
            rest->add_routine_id(p->routineId());
        } else if (left >= p->factAmountCont()) {
            left = CONT(left.value() - p->factAmountCont().value());
        } else {
            // The difference between the old and new share goes to the rest leg, so the order's
            // total share is unchanged: 1.0 becomes 0.5 here and 0.5 there.
            double const old = j->_share;
            double const share = left.value() / p->factAmountCont().value();
            j->set_share(share);
            report_order_share_to_horizontal(order_uid(*p), rest->_id, old - share, true);
            rest->add_routine_id(p->routineId());
            left = CONT(0.0);
        }
    }
}

// Appends a new junction with a fresh id on every call; it never merges with an existing junction
// for the same order and leg.
void Statistics::report_order_share_to_horizontal(uid const& order_id, uid const& horizontal_id,
                                                  double const& share, bool const& is_open) {
    std::lock_guard lock(mtx);
    auto j = std::make_shared<statistics::OHJunction>();
    j->_id = uid();
    j->set_order_id(order_id);
    j->set_horizontal_id(horizontal_id);
    j->set_share(share);
    j->set_is_open(is_open);
    // A junction whose values equal the defaults would otherwise never be written.
    j->setModifiedFlag();
    put_junction(std::move(j));
}

// Finds the junction through the horizontal index, checks both full ids, and returns the first
// match or nullptr.
std::shared_ptr<statistics::OHJunction> Statistics::get_oh_junction(uid const& order_id, uid const& horizontal_id) {
    std::lock_guard lock(mtx);
    for (auto const seq : junctions_by_horizontal.find(horizontal_id.as_number()))
        if (auto const j = junction_at(seq); j && j->_order_id == order_id && j->_horizontal_id == horizontal_id)
            return j;
    return nullptr;
}

// Joins the dumps of the first `count` junctions, or all of them when count is zero or less, each
// followed by $$ including the last.
std::string Statistics::dump_oh_junctions(int const& count) {
    std::lock_guard lock(mtx);
    std::string text;
    int n = 0;
    for (auto const& j : oh_junctions) {
        if (count > 0 && n++ == count) break;
        text += j->dump() + "$$";
    }
    return text;
}

void Statistics::calc_horizontal(std::shared_ptr<Horizontal> const&) {}

void Statistics::calc_horizontal(uid const& horizontal_id) {
    std::lock_guard lock(mtx);
    for (auto const key : horizontals_by_id.find(horizontal_id.as_number()))
        if (auto const& h = horizontals.at(key); h->_id == horizontal_id) calc_horizontal(h);
}

// The junction's order id is compared as text with the order's own id, since the index lists every
// junction whose order shares the number.
void Statistics::calc_horizontals_with_order(std::shared_ptr<statistics::Order> const& order) {
    std::lock_guard lock(mtx);
    for (auto const seq : junctions_by_order.find(order_uid(*order).as_number()))
        if (auto const j = junction_at(seq); j && j->_order_id.as_string() == order->id())
            calc_horizontal(j->_horizontal_id);
}

// Walks newest key first and picks the letter's legs that list the vertical's id among their
// routine ids. The break keeps a leg from being added twice.
std::vector<std::shared_ptr<Horizontal>> Statistics::get_horizontals(
    std::shared_ptr<statistics::Vertical> const& vertical, Letter const& letter) {
    std::lock_guard lock(mtx);
    std::vector<std::shared_ptr<Horizontal>> out;
    for (auto it = horizontals.rbegin(); it != horizontals.rend(); ++it) {
        auto const& h = it->second;
        if (h->_instrument != letter) continue;
        for (auto const& id : h->_routine_ids)
            if (id == vertical->id()) {
                out.push_back(h);
                break;
            }
    }
    return out;
}

// Builds a JSON array of the first `count` legs in ascending key order, or all of them when count
// is zero or less.
std::string Statistics::dump_horizontals(int count) {
    std::lock_guard lock(mtx);
    auto list = nlohmann::json::array();
    int n = 0;
    for (auto const& [key, h] : horizontals) {
        list.push_back(h->dump_json());
        if (count > 0 && ++n == count) break;
    }
    return list.dump();
}

// Every leg of any letter that is not round becomes reset. semi_legs then prunes these at its next
// walk, so the next order opens a new leg.
void Statistics::reset_horizontals() {
    std::lock_guard lock(mtx);
    for (auto const& [key, h] : horizontals)
        if (h->maturity() != HorizontalMaturity::round) h->setMaturity(HorizontalMaturity::reset);
}

// The open legs are few: they are summed as they stand. The round ones are summed as they close
// (or again from the letter's round legs when the since time moves), in key order as a walk of
// every leg would sum them, so the figures are the walk's to the bit.
namespace {
// Sums one figure over the legs in their given order and skips values that are not finite; an
// empty list gives 0.
template <class Value>
Statistics::USD semi_total(std::vector<std::pair<std::uint64_t, std::shared_ptr<Horizontal>>> const& legs, Value value) {
    Statistics::USD sum{0};
    for (auto const& [key, h] : legs)
        if (auto const v = value(*h); std::isfinite(v.value())) sum = sum + v;
    return sum;
}
std::uint64_t since_ms(std::chrono::system_clock::time_point since) {
    return static_cast<std::uint64_t>(statistics::ms_since_epoch(since));
}
}  // namespace

Statistics::USD Statistics::get_total_semi_horizontals_revenue_usd(Letter const& letter) {
    std::lock_guard lock(mtx);
    return semi_total(semi_legs(letter), [](Horizontal const& h) { return h.revenue_usd(); });
}

Statistics::USD Statistics::get_total_round_horizontals_revenue_usd(Letter const& letter,
                                                                    std::chrono::system_clock::time_point since) {
    std::lock_guard lock(mtx);
    // sums_of walks the round legs again only when this since time differs from the cached one or
    // the cache is stale.
    return sums_of(letter, since_ms(since)).revenue;
}

Statistics::USD Statistics::get_total_round_horizontals_fee_usd(Letter const& letter,
                                                                std::chrono::system_clock::time_point since) {
    std::lock_guard lock(mtx);
    return sums_of(letter, since_ms(since)).fee;
}

Statistics::USD Statistics::get_total_semi_horizontals_fee_usd(Letter const& letter,
                                                               std::chrono::system_clock::time_point) {
    std::lock_guard lock(mtx);
    return semi_total(semi_legs(letter), [](Horizontal const& h) { return h.feeUsd(); });
}

void Statistics::rebuild_horizontals(Letter const& letter, PERCENT const& fee) {
    std::lock_guard lock(mtx);
    rebuild_one(letter, fee);
}

// Replaces the letter's open legs with one leg matching the exchange position. It runs with mtx
// held by the caller. Every non-round leg of the letter becomes rebuilt. Then a synthetic filled
// IMITATED order of the position's size and entry price is stored and booked, which opens a single
// new leg because no semi leg remains. A flat position changes nothing.
void Statistics::rebuild_one(Letter const& letter, PERCENT const& fee) {
    auto* client = client_of(letter);
    if (!client || !position_a) return;
    // Letter A picks the first argument, B the second, and any other letter the third.
    auto const pick = [&](auto const& a, auto const& b, auto const& c) {
        return letter == Letter::A ? a : letter == Letter::B ? b : c;
    };
    CONT const position = pick(position_a, position_b, position_c)->get();
    USD const position_usd = pick(position_usd_a, position_usd_b, position_usd_c)->get();
    USD const entry_price = pick(entry_price_a, entry_price_b, entry_price_c)->get();
    if (position == 0) return;
    // A position not known yet would retire every open leg and book one of unknown size for good.
    if (!std::isfinite(position.value()) || !std::isfinite(position_usd.value())) return;

    for (auto const& [key, h] : horizontals)
        if (h->_instrument == letter && h->maturity() != HorizontalMaturity::round)
            h->setMaturity(HorizontalMaturity::rebuilt);

    auto order = std::make_shared<statistics::Order>();
    auto const id = uid().as_string();
    order->setId(id);
    order->setExternalOrderId(id);
    // The timestamp is also the order's key in orders, so it is taken as a free key there from the
    // current milliseconds.
    auto const ts = statistics::free_key(orders, static_cast<std::uint64_t>(clock::now_ms()));
    order->setTimestamp(ts);
    order->set_letter(letter);
    order->setType(OrderType::IMITATED);
    order->setExchange(client->exchange.get());
    order->set_ticker(client->ticker.get());
    order->setSide(position > 0 ? OrderSide::BUY : OrderSide::SELL);
    order->setPlanPrice(entry_price);
    order->setFactPrice(entry_price);
    double const p = std::fabs(position.value());
    order->setPlanAmountCont(CONT(p));
    order->setFactAmountCont(CONT(p));
    order->setPlanAmountUsd(USD(std::fabs(position_usd.value())));
    order->setFactAmountUsd(USD(std::fabs(position_usd.value())));
    if (auto const instrument = client->current_instrument()) {
        // fee is a percent. With 0.05, f is 0.0005, so a linear contract with cv at 0.01 and 1000
        // contracts pays 0.01 × 1000 × 0.0005 = 0.005.
        double const f = fee.value() * 0.01;
        switch (instrument->contract_type) {
            case ContractType::LINEAR:
                order->setFee(ASSET(pick(cv_a, cv_b, cv_c)->get().value() * p * f));
                break;
            case ContractType::INVERSE:
                // Example: cs 1, p 1000, f 0.0005 and entry price 50000 give a fee of 0.5 / 50000
                // = 0.00001.
                order->setFee(ASSET(pick(cs_a, cs_b, cs_c)->get().value() * p * f / entry_price.value()));
                break;
            case ContractType::QUANTO:
                order->setFee(
                    ASSET(p * instrument->multiplier * pick(mark_price_a, mark_price_b, mark_price_c)->get().value() * f));
                break;
            default:
                break;
        }
    }
    order->setSlip(USD(std::nan("")));
    order->set_rpl(ASSET(0.0));
    order->setState(statistics::OrderState::completed);
    order->setResult(statistics::OrderResult::filled);
    // The order is stored before booking, so split_opening_junctions can later find it through
    // orders_by_id.
    put_order(ts, order);
    report_order_to_horizontals(order);
    save_to_database();
}

}  // namespace brisq::algo::universal

// Fundings and their aggregates, the funding-history synchronisation.

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "adapters/client.hpp"
#include "core/clock.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "statistics/statistics.hpp"

namespace brisq::algo::universal {

using namespace statistics;
namespace m = messaging;
using time_point = std::chrono::system_clock::time_point;

namespace {

// Keeps the store's funding records and their aggregates, and pulls funding history from the
// connected adapters. Every write goes through the accessor from fundings(). Releasing it applies
// the added, modified and removed sets to each client dataset, announces those datasets, saves to
// the database and bumps fundings_version so that cached totals are worked out again. Live reports
// (on_funding) and history replies (sync_fundings_proc) both pass through report_funding. It
// matches or creates a record by letter, ticker and funding time, fills its position and USD
// figures from the nearest position snapshot, and then recalculates its aggregate. sync_fundings
// asks each client for history and starts a poller thread that ends when every letter is done, on
// timeout or on stop.
constexpr JournalRecordTopic funding_topic = 12;
// Passed as the id of journal messages that belong to no funding or synchronisation attempt.
uid const no_routine{std::uint64_t{0}};

// The aggregate's planned and counted fundings of a letter; null for a letter without them.
struct letter_counts {
    double* plan;
    double* fact;
};
// Returns pointers to the raw fields so plan and fact can be compared without getters. For a
// letter other than A, B or C both pointers are null, which report_agg_funding treats as "no
// room".
letter_counts counts_of(AggFunding& a, Letter letter) {
    switch (letter) {
        case Letter::A: return {&a._fundings_plan_a, &a._fundings_fact_a};
        case Letter::B: return {&a._fundings_plan_b, &a._fundings_fact_b};
        case Letter::C: return {&a._fundings_plan_c, &a._fundings_fact_c};
        default: return {nullptr, nullptr};
    }
}

// Goes through the setters, unlike counts_of. For a letter other than A, B or C the value is
// dropped.
void set_fact(AggFunding& a, Letter letter, double value) {
    switch (letter) {
        case Letter::A: a.set_fundings_fact_a(value); break;
        case Letter::B: a.set_fundings_fact_b(value); break;
        case Letter::C: a.set_fundings_fact_c(value); break;
        default: break;
    }
}

// Reads the count through the getter as a whole number, and report_agg_funding adds one to it. A
// letter other than A, B or C yields 0.
std::int32_t whole_fact(AggFunding const& a, Letter letter) {
    switch (letter) {
        case Letter::A: return a.fundings_fact_a();
        case Letter::B: return a.fundings_fact_b();
        case Letter::C: return a.fundings_fact_c();
        default: return 0;
    }
}

std::string letter_text(Letter letter) { return LetterHelper::code_to_str(letter); }

}  // namespace

void Statistics::report_release_failure(char const* what) {
    console::error(what, "brisq::algo::universal::Statistics::TSO::~TSO()");
}

// ---- the accessor ----

Statistics::FundingsAccessor Statistics::fundings() {
    // The writing accessor carries the release callback and the version counter. The read-only
    // form below gets neither, so closing it applies nothing to the datasets, saves nothing and
    // leaves cached totals valid.
    return FundingsAccessor(&fundings_mutex, &fundings_, [this](FundingsAccessor& a) { release_fundings(a); },
                            &fundings_version);
}

Statistics::FundingsAccessor Statistics::fundings_read_only() {
    return FundingsAccessor(&fundings_mutex, &fundings_);
}

void Statistics::release_fundings(FundingsAccessor& accessor) {
    {
        // Guards the map of per-client datasets while each one is brought up to date.
        std::lock_guard lock(fundings_datasets_mutex);
        for (auto const& [key, dataset] : fundings_datasets) {
            auto d = dataset->acquire();
            // Removals are applied first, then modifications and additions, each as set_record. A
            // record that is both removed and re-added in one opening therefore ends up present.
            for (auto const& f : accessor.removed) d->remove_record(f);
            for (auto const& f : accessor.modified) d->set_record(f);
            for (auto const& f : accessor.added) d->set_record(f);
        }
        // Every release re-announces every client's dataset, changed or not. The datasets change
        // only under the map's lock, held here, so their size and counters are read without
        // taking each one again (whose end would sort and recount it once more).
        for (auto const& [key, dataset] : fundings_datasets) announce_fundings_dataset(key, *dataset);
    }
    // Runs after the datasets lock is dropped, with the accessor's sets still intact.
    save_fundings_to_database(accessor);
    // Totals read while the fundings were open are worked out again.
    ++fundings_version;
}

void Statistics::announce_fundings_dataset(std::string const& key, FundingsDataset const& dataset) {
    // The dataset size is narrowed to 32 bits for the event.
    publish(m::ev_broadcast_stats_fundings_dataset_size(key, static_cast<std::int32_t>(dataset.size())));
    publish(m::ev_broadcast_stats_fundings_counters(key, dataset.dump_counters()));
}

// ---- reports ----

std::shared_ptr<Funding> Statistics::on_funding(adapters::Client* client, time_point time, PERCENT rate, ASSET cost) {
    // The writing accessor stays open for the whole report. Its release at return updates the
    // datasets, saves and bumps the version.
    auto accessor = fundings();
    auto f = report_funding(accessor, client, time, rate, cost);
    // A null result means the client is absent or not fully set up, and nothing is journaled.
    if (!f) return f;
    journal::message("Adapter " + journal::decorate_symbol(letter_text(f->letter())) + " reporting funding " +
                         journal::decorate_entity("Funding ID", f->id().as_string()) + " with " +
                         journal::decorate_entity("Rate", f->funding_rate_src().as_string(true)) + " and " +
                         journal::decorate_entity("Cost", f->funding_cost_ast().as_string(true)) + " on " +
                         journal::decorate_entity("Timestamp", commons::time_point_to_str(f->funding_timestamp())),
                     funding_topic, f->id(), "");
    // Only a funding not yet in an aggregate is placed. An updated funding that already has one
    // was recalculated inside report_funding.
    if (f->agg_id().is_null()) report_agg_funding(f, accessor);
    return f;
}

std::shared_ptr<Funding> Statistics::report_funding(FundingsAccessor& accessor, adapters::Client* client,
                                                    time_point time, PERCENT rate, ASSET cost) {
    // A funding needs a client with an instrument, a defined letter and exchange, and a non-empty
    // ticker; otherwise the result is null and nothing changes.
    if (!client) return nullptr;
    auto const instrument = client->current_instrument();
    Letter const letter = client->letter.load();
    std::string const ticker = client->ticker.get();
    Exchange const exchange = client->exchange.get();
    if (!instrument || letter == Letter::UNDEFINED || ticker.empty() || exchange == Exchange::UNDEFINED)
        return nullptr;

    std::shared_ptr<Funding> f;
    // Linear search keyed on funding time, letter and ticker; exchange is not part of the key. The
    // first match wins.
    for (auto const& r : *accessor.records)
        if (r->funding_timestamp() == time && r->letter() == letter && r->ticker() == ticker) {
            f = r;
            break;
        }
    if (f) {
        // An existing record keeps its number, creation timestamp and aggregate id. Only rate and
        // cost are replaced, and the derived figures below are recomputed.
        f->set_funding_cost_ast(cost);
        f->set_funding_rate_src(rate);
        accessor.modified.insert(f);
    } else {
        f = std::make_shared<Funding>();
        // Numbers continue from the highest held. With records numbered 3 and 7 the new one gets
        // 8; with none it gets 1.
        f->set_no(fetch_funding_no(accessor) + 1);
        f->set_timestamp(clock::now());
        f->set_funding_timestamp(time);
        f->set_letter(letter);
        f->set_exchange(exchange);
        f->set_ticker(ticker);
        f->set_funding_rate_src(rate);
        f->set_funding_cost_ast(cost);
        put_funding(*accessor.records, f);
        accessor.added.insert(f);
    }

    // The position is taken at the funding time, not at now, so history rows get the position they
    // were charged on.
    auto const s = get_nearest_position_snapshot(time);
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // Both values stay NaN for a letter other than A, B or C.
    double cont = nan, usd = nan;
    switch (letter) {
        case Letter::A: cont = s.cont_a, usd = s.usd_a; break;
        case Letter::B: cont = s.cont_b, usd = s.usd_b; break;
        case Letter::C: cont = s.cont_c, usd = s.usd_c; break;
        default: break;
    }
    f->set_position_cont(CONT(cont));
    f->set_position_usd(USD(usd));
    // Linear contracts are already in USD. Inverse contracts use the A/B rate or the C rate by
    // letter. Quanto always uses the C rate. Any other contract type leaves usd_rate as it was.
    switch (instrument->contract_type) {
        case ContractType::LINEAR: f->set_usd_rate(1.0); break;
        case ContractType::INVERSE:
            if (letter == Letter::A || letter == Letter::B) f->set_usd_rate(s.usd_rate_ab);
            if (letter == Letter::C) f->set_usd_rate(s.usd_rate_c);
            break;
        case ContractType::QUANTO: f->set_usd_rate(s.usd_rate_c); break;
        default: break;
    }
    // For example, a cost of 0.001 in the asset at usd_rate 60000 gives 60 USD.
    f->set_funding_cost_usd(USD(f->funding_cost_ast().value() * f->usd_rate()));
    auto const position = f->position_cont();
    // The rate is turned into profit terms by the position sign. Rate 0.01 with position 5 gives
    // -0.01, with position -3 gives 0.01, and a flat position gives 0.
    if (position > 0.0)
        f->set_funding_rate_prf(PERCENT(-rate.value()));
    else if (position < 0.0)
        f->set_funding_rate_prf(rate);
    else
        f->set_funding_rate_prf(PERCENT(0.0));

    // The aggregate's sums depend on this record's cost and rate, so they are redone after every
    // change.
    if (f->agg_id().is_not_null()) calc_agg_funding(f->agg_id(), accessor);
    // Fundings with zero cost are kept but not sent to the dashboard.
    if (!f->funding_cost_ast().isZero())
        publish(m::ev_broadcast_stats_funding_to_dashboard(f->letter(), f->funding_timestamp(), f->funding_cost_usd(),
                                                           f->funding_rate_prf()));
    return f;
}

std::int32_t Statistics::fetch_funding_no(FundingsAccessor& accessor) {
    std::int32_t no = 0;
    // Scans every record on each call, so the cost grows with the history.
    for (auto const& f : *accessor.records) no = std::max(no, f->_no);
    return no;
}

std::int32_t Statistics::fetch_agg_funding_no() {
    // report_agg_funding calls this while already holding mtx.
    std::lock_guard lock(mtx);
    std::int32_t no = 0;
    for (auto const& [key, a] : agg_fundings) no = std::max(no, a->_no);
    return no;
}

// ---- aggregates ----

void Statistics::report_agg_funding(std::shared_ptr<Funding> const& f, FundingsAccessor& accessor,
                                    std::optional<time_point> from, std::optional<time_point> till) {
    std::lock_guard lock(mtx);
    Letter const letter = f->letter();
    // The funding joins the first open aggregate, in the map's order, that still has room for its
    // letter.
    for (auto const& [key, a] : agg_fundings) {
        if (a->_state != AggFundingState::open) continue;
        // Bounds are given only by rebuild_agg_fundings. They keep a funding out of aggregates
        // that reach outside the rebuilt period.
        if (from && a->date_begin() < *from) continue;
        if (till && a->date_end() > *till) continue;
        auto const c = counts_of(*a, letter);
        // There is room while fact < plan. With plan_a 3 and fact_a 2 an A funding joins and
        // fact_a becomes 3, and calc_agg_funding then checks completeness.
        if (!c.fact || !(*c.fact < *c.plan)) continue;
        // The end only moves forward. An older funding leaves the end unchanged and does not move
        // the begin.
        if (a->date_end() < f->funding_timestamp()) a->set_date_end(f->funding_timestamp());
        set_fact(*a, letter, whole_fact(*a, letter) + 1);
        f->set_agg_id(a->id());
        accessor.modified.insert(f);
        calc_agg_funding(a, accessor);
        journal::message("Funding " + journal::decorate_entity("Funding ID", f->id().as_string()) +
                             " included to existing aggregate " +
                             journal::decorate_entity("Agg. Funding ID", a->id().as_string()),
                         funding_topic, f->id(), "");
        return;
    }
    int quantity = 0;
    switch (letter) {
        case Letter::A: quantity = agg_funding_quantity_a->get(); break;
        case Letter::B: quantity = agg_funding_quantity_b->get(); break;
        case Letter::C: quantity = agg_funding_quantity_c->get(); break;
        default: break;
    }
    // A letter configured with quantity 0 or less opens no aggregate, and its funding stays
    // unaggregated.
    if (quantity <= 0) return;
    auto a = std::make_shared<AggFunding>();
    a->set_no(fetch_agg_funding_no() + 1);
    a->set_date_begin(f->funding_timestamp());
    a->set_date_end(f->funding_timestamp());
    a->set_state(AggFundingState::open);
    // Plans for all three letters come from the current settings, not only this funding's letter.
    // The aggregate completes once every letter's fact equals its plan.
    a->set_fundings_plan_a(agg_funding_quantity_a->get());
    a->set_fundings_plan_b(agg_funding_quantity_b->get());
    a->set_fundings_plan_c(agg_funding_quantity_c->get());
    set_fact(*a, letter, 1);
    a->setModifiedFlag();
    f->set_agg_id(a->id());
    accessor.modified.insert(f);
    // Two aggregates of one millisecond: the later takes the next free key.
    put_agg_funding(free_key(agg_fundings, static_cast<std::uint64_t>(ms_since_epoch(a->date_begin()))), a);
    calc_agg_funding(a, accessor);
    journal::message("Funding " + journal::decorate_entity("Funding ID", f->id().as_string()) +
                         " included to new aggregate " + journal::decorate_entity("Agg. Funding ID", a->id().as_string()),
                     funding_topic, f->id(), "");
}

// Sums the USD cost and profit-signed rate of every record pointing at this aggregate, skipping
// values that are not valid numbers. Costs of -1.5 and 2.0 USD give a profit of 0.5.
void Statistics::calc_agg_funding(std::shared_ptr<AggFunding> const& a, FundingsAccessor& accessor) {
    std::lock_guard lock(mtx);
    USD profit(0.0);
    PERCENT rate(0.0);
    for (auto const& f : *accessor.records) {
        if (f->agg_id() != a->id()) continue;
        if (f->funding_cost_usd().isValidNumber()) profit += USD(f->funding_cost_usd().value());
        if (f->funding_rate_prf().isValidNumber()) rate += f->funding_rate_prf();
    }
    a->set_profit_usd(profit);
    a->set_profit_fr(rate);
    // Only ever moves the state to complete; nothing here reopens an aggregate.
    if (a->_fundings_plan_a == a->_fundings_fact_a && a->_fundings_plan_b == a->_fundings_fact_b &&
        a->_fundings_plan_c == a->_fundings_fact_c)
        a->set_state(AggFundingState::complete);
}

// A null id, or an id matching no held aggregate, leaves everything unchanged.
void Statistics::calc_agg_funding(uid const& id, FundingsAccessor& accessor) {
    if (id.is_null()) return;
    std::lock_guard lock(mtx);
    for (auto const& [key, a] : agg_fundings)
        if (a->id() == id) {
            calc_agg_funding(a, accessor);
            return;
        }
}

void Statistics::rebuild_agg_fundings(time_point from, time_point till) {
    // Reloads from the database first, so the rebuild works on stored records rather than on what
    // is held.
    load_fundings_from_database();
    std::string const period = "Rebuild aggregated funding list in period between " +
                               commons::time_point_to_str(from) + " and " + commons::time_point_to_str(till);
    journal::message(period + " started" + journal::decorate_start(), 0, no_routine, "");
    // Held for the whole rebuild. Its release applies every detached and reassigned funding to the
    // datasets and saves them.
    auto accessor = fundings();
    std::vector<uid> inside;
    {
        std::lock_guard lock(mtx);
        for (auto const& [key, a] : agg_fundings)
            if (a->date_begin() >= from && a->date_end() <= till) inside.push_back(a->id());
    }
    // Ids are collected first under mtx, because removal erases from the map being walked.
    for (auto const& id : inside) remove_agg_funding(id, accessor);
    // Only the fundings left without aggregate: one still counted by an aggregate that reaches
    // outside the period would otherwise be counted twice.
    for (auto const& f : *accessor.records)
        if (f->funding_timestamp() >= from && f->funding_timestamp() <= till && f->agg_id().is_null())
            report_agg_funding(f, accessor, from, till);
    journal::message(period + " completed" + journal::decorate_finish(), 0, no_routine, "");
    notify_agg_fundings_list_change();
}

void Statistics::remove_agg_funding(uid const& id, FundingsAccessor& accessor) {
    std::lock_guard lock(mtx);
    for (auto const& f : *accessor.records)
        if (f->agg_id() == id) {
            // The funding is detached so the loop below and later rebuilds see it as unaggregated.
            f->set_agg_id(uid(std::uint64_t{0}));
            // The datasets show the aggregate's id: they must see it go.
            accessor.modified.insert(f);
        }
    for (auto it = agg_fundings.begin(); it != agg_fundings.end(); ++it)
        if (it->second->id() == id) {
            // Stops watching the aggregate's modified flag before the aggregate leaves the map.
            it->second->_modified.unwatch();
            agg_fundings_text.changed(it->first);
            agg_fundings.erase(it);
            break;
        }
    // The database row is deleted by id, whether or not the aggregate was found in memory.
    delete_row_of_id(agg_fundings_t, id, " while removing the aggregated funding record from the database! ");
}

void Statistics::reset_agg_fundings() {
    std::lock_guard lock(mtx);
    for (auto const& [key, a] : agg_fundings)
        if (a->_state == AggFundingState::open) a->set_state(AggFundingState::reset);
}

void Statistics::clear_agg_fundings() {
    std::lock_guard lock(mtx);
    // Rows are deleted from the database before the held aggregates are cleared, all under mtx.
    delete_all_rows(agg_fundings_t);
    clear_agg_fundings_held();
    notify_agg_fundings_list_change();
}

// ---- fundings ----

void Statistics::save_fundings_to_database() {
    auto accessor = fundings();
    save_fundings_to_database(accessor);
}

void Statistics::clear_fundings(FundingsAccessor& accessor) {
    std::lock_guard lock(mtx);
    delete_all_rows(fundings_t);
    // Every record is put in the removed set before the list is cleared. The accessor's release
    // then strips them from each dataset.
    for (auto const& f : *accessor.records) accessor.removed.insert(f);
    clear_fundings_held(*accessor.records);
}

void Statistics::remove_funding(std::string const& id, FundingsAccessor& accessor) {
    auto& records = *accessor.records;
    // Every record with the id is dropped, and each stops being watched. The database row is
    // deleted even when nothing matched in memory.
    for (auto it = records.begin(); it != records.end();) {
        if ((*it)->id().as_string() == id) {
            (*it)->_modified.unwatch();
            accessor.removed.insert(*it);
            it = records.erase(it);
        } else {
            ++it;
        }
    }
    std::lock_guard lock(mtx);
    delete_row_of_id_text(fundings_t, id, " while deleting the funding record from the database! ");
}

// Worked out again only when the fundings were opened for writing since, or the time moved:
// the same walk as ever, once per change rather than once per cycle.
Statistics::USD Statistics::get_total_funding_cost_usd(FundingsAccessor& accessor, Letter const& letter,
                                                       time_point since) {
    // One cached total per letter; Letter::UNDEFINED sums all letters. The cache is reused while
    // no writing accessor has been released and since is unchanged.
    auto& total = funding_totals[letter];
    if (total.version == fundings_version && total.since == since) return total.sum;
    USD sum(0.0);
    for (auto const& f : *accessor.records) {
        if (letter != Letter::UNDEFINED && f->letter() != letter) continue;
        if (f->funding_timestamp() < since) continue;
        auto const cost = f->funding_cost_usd();
        if (cost.isValidNumber()) sum += USD(cost.value());
    }
    // Stores the version the sum was taken at, so the next write release invalidates it.
    total = {fundings_version, since, sum};
    return sum;
}

Statistics::USD Statistics::get_total_funding_cost_usd(Letter const& letter, time_point since) {
    auto accessor = fundings_read_only();
    return get_total_funding_cost_usd(accessor, letter, since);
}

std::vector<std::shared_ptr<Funding>> Statistics::fundings_list() {
    auto accessor = fundings_read_only();
    // Copies the vector of pointers; the Funding objects themselves stay shared with the store.
    return *accessor.records;
}

void Statistics::on_mark_price_update(adapters::Client* client) {
    if (!client) return;
    Letter const letter = client->letter.load();
    USD const price(client->mark_price.get());
    std::lock_guard lock(mtx);
    // Every semi-leg of the client's letter takes the current mark price as its exit price.
    for (auto const& [key, h] : semi_legs(letter)) h->set_exit_price(price, false);
}

// ---- the whole store ----

void Statistics::clear() {
    clear_horizontals();
    clear_iterations();
    clear_orders();
    clear_trades();
    clear_verticals();
    clear_agg_fundings();
    clear_oh_junctions();
    // Fundings are cleared last, through a writing accessor. The removals reach the datasets and
    // the database when it is released at return.
    auto accessor = fundings();
    clear_fundings(accessor);
}

// ---- history synchronisation ----

void Statistics::sync_fundings(time_point from, time_point till) {
    auto& s = sync_funding_stats;
    // One caller at a time owns the poller; a store that has stopped starts none.
    std::lock_guard owner(sync_thread_mutex);
    {
        std::lock_guard lock(sync_mutex);
        if (stopping) return;
    }
    // A nonzero id means an attempt is still being polled, and a new one is refused.
    if (auto const running = s.id.load(); running != 0) {
        journal::message("Can't start fundings history synchronization, because previous attempt " +
                             journal::decorate_entity("ID", uid(running).as_string()) + " is not finished yet.",
                         0, no_routine, "");
        return;
    }
    // The previous poller has cleared the id and is ending, if it has not ended.
    if (sync_thread.joinable()) sync_thread.join();
    uid const id;
    // An absent or disconnected client counts as done from the start, so the poller does not wait
    // for a reply that cannot come.
    s.done_a = client_a && client_a->is_connected() ? 0 : 1;
    s.done_b = client_b && client_b->is_connected() ? 0 : 1;
    s.done_c = client_c && client_c->is_connected() ? 0 : 1;
    s.records_modified = 0;
    s.records_added = 0;
    s.records_processed = 0;
    s.started = clock::now();
    // The id is published last, after the counters are reset.
    s.id = id.as_number();
    journal::message("Fundings history synchronization attempt " + journal::decorate_entity("ID", id.as_string()) +
                         " in period between " + commons::time_point_to_str(from) + " and " +
                         commons::time_point_to_str(till) + " started" + journal::decorate_start(),
                     0, id, "");
    for (auto* client : {client_a, client_b, client_c})
        if (client)
            client->request_funding_history(
                from, till, while_alive([this](adapters::Client* c, std::string* reply) { sync_fundings_proc(c, reply); }));
    // If the poller throws, the id is cleared so a later sync can start.
    sync_thread = std::thread([this] {
        try {
            sync_poll();
        } catch (std::exception const& e) {
            console::exception(e, "brisq::algo::universal::Statistics::sync_poll()");
            sync_funding_stats.id = 0;
        }
    });
}

void Statistics::sync_poll() {
    auto& s = sync_funding_stats;
    // The attempt id is captured once for the journal, because the shared id is zeroed on every
    // exit.
    uid const id(s.id.load());
    while (true) {
        {
            std::unique_lock lock(sync_mutex);
            // Waits the poll period, or less when the module is going.
            if (sync_wake.wait_for(lock, sync_poll_period, [this] { return stopping; })) {
                s.id = 0;
                return;
            }
        }
        if (s.done_a && s.done_b && s.done_c) {
            journal::message("Fundings history synchronization attempt " +
                                 journal::decorate_entity("ID", id.as_string()) + " ended. Summary: " +
                                 journal::decorate_entity("Processed", std::to_string(s.records_processed.load())) +
                                 journal::decorate_entity("Added", std::to_string(s.records_added.load())) +
                                 journal::decorate_entity("Modified", std::to_string(s.records_modified.load())) +
                                 journal::decorate_finish(),
                             0, id, "");
            // Saves through a fresh writing accessor, whose release also re-announces the
            // datasets.
            save_fundings_to_database();
            s.id = 0;
            return;
        }
        // The timeout is measured from the attempt's start, not from the last reply.
        if (clock::now() - s.started.load() > sync_timeout) {
            journal::message("Fundings history synchronization attempt " +
                                 journal::decorate_entity("ID", id.as_string()) +
                                 " failed. No response returned from adapters in time." + journal::decorate_finish(),
                             0, id, "");
            s.id = 0;
            return;
        }
    }
}

// Handles one adapter's history reply. For example, [[5000, 0.01, -0.5]] gives one row. A row such
// as [[5000, 0.01]] or a negative time makes the whole reply record nothing. The letter then stays
// not done, so the poller times out.
void Statistics::sync_fundings_proc(adapters::Client* client, std::string* reply) {
    if (!client || !reply) return;
    auto& s = sync_funding_stats;
    // Read whole before the fundings are opened: a reply that is not a list of [time, rate,
    // cost] number triples records nothing, and its adapter stays unanswered.
    struct row {
        time_point time;
        PERCENT rate;
        ASSET cost;
    };
    std::vector<row> rows;
    try {
        auto const json = nlohmann::json::parse(*reply);
        if (!json.is_array()) throw std::invalid_argument("the reply is not a list");
        for (auto const& e : json) {
            if (!e.is_array() || e.size() != 3 || !e[0].is_number_unsigned() || !e[1].is_number() || !e[2].is_number())
                throw std::invalid_argument("a row is not a [time, rate, cost] triple: " + e.dump());
            rows.push_back({time_from_ms(e[0].get<std::uint64_t>()), PERCENT(e[1].get<double>()),
                            ASSET(e[2].get<double>())});
        }
    } catch (std::exception const& e) {
        console::exception(e, "brisq::algo::universal::Statistics::sync_fundings_proc()");
        return;
    }
    // Each history record is journaled under the attempt id, not under its own funding id.
    uid const attempt(s.id.load());
    Letter const letter = client->letter.load();
    {
        // A reply that comes after the stop records nothing: the store has written its last.
        std::lock_guard lock(sync_mutex);
        if (stopping) return;
    }
    // One writing accessor covers all rows. Its release at return updates the datasets, saves, and
    // invalidates cached totals once.
    auto accessor = fundings();
    for (auto const& r : rows) {
        // Matched on letter, ticker and time, as report_funding matches: a row of another ticker
        // is a funding of its own.
        std::string const ticker = client->ticker.get();
        // Looked up before report_funding only to tell "updated" from "added" in the journal and
        // counters.
        std::shared_ptr<Funding> known;
        for (auto const& f : *accessor.records)
            if (f->letter() == letter && f->ticker() == ticker && f->funding_timestamp() == r.time) {
                known = f;
                break;
            }
        // A null result, such as from a client that has lost its instrument, is still counted as
        // processed but neither added nor modified.
        auto const f = report_funding(accessor, client, r.time, r.rate, r.cost);
        if (f) {
            journal::message("Funding history record " + journal::decorate_value(f->id().as_string()) +
                                 (known ? " updated" : " added") +
                                 journal::decorate_entity("Adapter", letter_text(f->letter())) +
                                 journal::decorate_entity("Ticker", f->ticker()) +
                                 journal::decorate_entity("Timestamp",
                                                          commons::time_point_to_str(f->funding_timestamp())),
                             funding_topic, attempt, "");
            ++(known ? s.records_modified : s.records_added);
        }
        ++s.records_processed;
    }
    // The letter is marked done only after all its rows are recorded, even when the reply was an
    // empty list.
    switch (letter) {
        case Letter::A: s.done_a = 1; break;
        case Letter::B: s.done_b = 1; break;
        case Letter::C: s.done_c = 1; break;
        default: break;
    }
}

}  // namespace brisq::algo::universal

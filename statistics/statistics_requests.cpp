// The dashboard's funding commands and its per-client verticals and fundings views.

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "messaging/events.hpp"
#include "statistics/statistics.hpp"
#include "statistics/tagged_text.hpp"

namespace brisq::algo::universal {

using namespace statistics;
namespace m = messaging;

namespace {
// Dashboard commands without an event class: their payload is not read.
constexpr auto clear_agg_fundings_list = static_cast<m::mt>(535);
constexpr auto reset_agg_fundings_list = static_cast<m::mt>(539);

// A filter is tried on an empty dataset first: one that does not read throws here, before the
// client's dataset (or its first creation) is touched.
template <class Dataset>
void check_filter(std::string const& text) {
    Dataset scratch;
    scratch.acquire()->set_filter(text);
}
}  // namespace

void Statistics::subscribe_funding_commands() {
    on(clear_agg_fundings_list, [this](m::record_ptr const&) { clear_agg_fundings(); });
    on(reset_agg_fundings_list, [this](m::record_ptr const&) { reset_agg_fundings(); });
    on(m::ev_clear_stats_fundings_list::MT, [this](m::record_ptr const&) {
        auto accessor = fundings();
        clear_fundings(accessor);
    });
    on(m::ev_sync_stats_fundings_list::MT, [this](m::record_ptr const& r) {
        m::ev_sync_stats_fundings_list const ev(r);
        auto const from = ev.get_date_from();
        auto const till = ev.get_date_till();
        sync_fundings(from, till);
    });
    on(m::ev_rebuild_stats_agg_fundings_list::MT, [this](m::record_ptr const& r) {
        m::ev_rebuild_stats_agg_fundings_list const ev(r);
        auto const from = ev.get_date_from();
        auto const till = ev.get_date_till();
        rebuild_agg_fundings(from, till);
    });
    on(m::ev_stats_remove_funding::MT, [this](m::record_ptr const& r) {
        std::string const id = m::ev_stats_remove_funding(r).value;
        auto accessor = fundings();
        remove_funding(id, accessor);
    });
}

// Every reply names the requesting client by the sender text of its request. A payload that
// does not read throws before any lock is taken or anything changes; the pipe reports it.
void Statistics::subscribe_dataset_requests() {
    on(m::ev_set_stats_verticals_filter::MT, [this](m::record_ptr const& r) {
        std::string const text = m::ev_set_stats_verticals_filter(r).value;
        check_filter<VerticalsDataset>(text);
        fill_verticals_dataset(r->sender, text);
    });
    on(m::ev_request_stats_verticals_data_page::MT, [this](m::record_ptr const& r) {
        m::ev_request_stats_verticals_data_page const ev(r);
        auto const first = ev.first_idx();
        auto const count = ev.count();
        std::optional<std::string> page = verticals_page(r->sender, first, count);
        if (page) publish(m::ev_broadcast_stats_verticals_list(r->sender, std::move(*page)));
    });
    on(m::ev_set_stats_fundings_filter::MT, [this](m::record_ptr const& r) {
        std::string const text = m::ev_set_stats_fundings_filter(r).value;
        check_filter<FundingsDataset>(text);
        fill_fundings_dataset(r->sender, text);
    });
    on(m::ev_request_stats_fundings_data_page::MT, [this](m::record_ptr const& r) {
        m::ev_request_stats_fundings_data_page const ev(r);
        auto const first = ev.first_idx();
        auto const count = ev.count();
        // The page's fundings change only under their own lock, which the main thread's totals
        // take too: they are copied under it, and the text is made after it is released.
        std::vector<std::pair<std::uint64_t, Funding>> page;
        {
            auto accessor = fundings_read_only();
            std::lock_guard lock(fundings_datasets_mutex);
            auto const it = fundings_datasets.find(r->sender);
            if (it == fundings_datasets.end()) return;
            page = it->second->page(first, count);
        }
        publish(m::ev_broadcast_stats_fundings_data_page(r->sender, FundingsDataset::render_page(page)));
    });
    on(m::ev_request_stats_fundings_dump::MT, [this](m::record_ptr const&) {
        // The values are read under the fundings' lock, which the main thread's totals take too;
        // the text is made after it is released.
        struct row {
            std::int64_t time;
            std::int32_t letter;
            double cost, rate;
        };
        std::vector<row> rows;
        {
            auto accessor = fundings_read_only();
            rows.reserve(accessor.records->size());
            for (auto const& f : *accessor.records)
                rows.push_back({ms_since_epoch(f->funding_timestamp()), static_cast<std::int32_t>(f->letter()),
                                f->funding_cost_usd().value(), f->funding_rate_prf().value()});
        }
        auto list = nlohmann::json::array();
        for (auto const& x : rows) list.push_back({x.time, x.letter, x.cost, x.rate});
        publish(m::ev_broadcast_stats_fundings_dump(list.dump()));
    });
}

bool Statistics::filling_verticals_dataset() {
    std::lock_guard lock(mtx);
    return filling.dataset != nullptr;
}

namespace {
// Between two parts of a long request. The lock is not fair: a thread that unlocks and locks
// again at once mostly wins over the one the unlock woke, so the request steps aside a moment.
void let_others_in(std::unique_lock<std::recursive_mutex>& lock) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    lock.lock();
}
}  // namespace

// The new dataset is filled, then counted, in parts of `walk_part` verticals with `mtx` released
// between them, so the main thread's calls wait at most one part. The verticals that change
// meanwhile reach it as they reach the datasets in use (see `filling`), and the dataset counts
// again from the block of each one. Should changes keep it from ending, the rest is counted at
// once after a few times the parts a quiet count takes.
void Statistics::fill_verticals_dataset(std::string const& key, std::string const& filter) {
    auto fresh = std::make_unique<VerticalsDataset>();
    fresh->set_filter(filter);
    std::unique_ptr<VerticalsDataset> old;  // ends after the lock is released
    std::unique_lock lock(mtx);
    filling.dataset = fresh.get();
    struct done_filling {
        filling_dataset& f;
        ~done_filling() { f = {}; }
    } const done{filling};

    std::optional<std::uint64_t> walked;
    for (;;) {
        auto it = walked ? verticals.upper_bound(*walked) : verticals.begin();
        for (std::size_t n = 0; it != verticals.end() && n < walk_part; ++it, ++n) {
            fresh->set_record(it->second);
            walked = it->first;
        }
        if (it == verticals.end()) break;
        let_others_in(lock);
    }
    count_in_parts(lock, *fresh, [] { return true; });
    auto& slot = verticals_datasets[key];
    old = std::move(slot);
    slot = std::move(fresh);
    announce_verticals_dataset(key, *slot);
}

// Should changes keep the count from ending (each one counts again from its block), the rest is
// counted at once after a few times the parts a quiet count takes.
bool Statistics::count_in_parts(std::unique_lock<std::recursive_mutex>& lock, VerticalsDataset& dataset,
                                std::function<bool()> const& kept) {
    std::size_t const parts = 4 * (dataset.records.size() / walk_part + 1);
    for (std::size_t part = 0;; ++part) {
        if (!kept()) return false;
        if (dataset.acquire_uncounted()->count_some(part < parts ? walk_part : 0)) return true;
        let_others_in(lock);
    }
}

// The fundings are offered in parts of `walk_part`, the fundings' lock (which the main thread's
// totals take) released between them. Fundings written meanwhile (the version moves with every
// write) have the dataset made again from the start, so the reply is that of one pass over the
// fundings as they stand at its end; after a few such rounds the rest is offered at once.
void Statistics::fill_fundings_dataset(std::string const& key, std::string const& filter) {
    // Nobody else sees the new dataset until it is swapped in: its parts are offered without
    // its own lock, whose end would sort and count it each time.
    auto made = [&] {
        auto d = std::make_unique<FundingsDataset>();
        d->acquire()->set_filter(filter);
        return d;
    };
    auto fresh = made();
    std::unique_ptr<FundingsDataset> old;  // ends after the locks are released
    std::size_t next = 0;
    std::uint64_t seen = 0;
    for (int rounds = 0;;) {
        {
            auto accessor = fundings_read_only();
            if (next > 0 && fundings_version != seen) {
                ++rounds;
                next = 0;
                fresh = made();
            }
            auto const& records = *accessor.records;
            auto const end = rounds >= 3 ? records.size() : std::min(records.size(), next + walk_part);
            for (; next < end; ++next) fresh->set_record(records[next]);
            seen = fundings_version;
            if (next >= records.size()) {
                std::lock_guard lock(fundings_datasets_mutex);
                fresh->acquire();  // its end sorts and counts it, reading the fundings under their lock
                auto& slot = fundings_datasets[key];
                old = std::move(slot);
                slot = std::move(fresh);
                announce_fundings_dataset(key, *slot);
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// The walk to the page's first vertical goes in parts, `mtx` released between them; a dataset
// whose records came or went meanwhile is walked again, and after a few such rounds at once.
std::optional<std::string> Statistics::verticals_page(std::string const& key, std::int64_t first_idx,
                                                      std::int64_t count) {
    std::unique_lock lock(mtx);
    for (int round = 0;; ++round) {
        auto const found = verticals_datasets.find(key);
        if (found == verticals_datasets.end()) return std::nullopt;
        auto* dataset = found->second.get();
        auto const& records = dataset->records;
        auto const size = static_cast<std::int64_t>(records.size());
        if (size == 0 || count <= 0) return std::string();
        auto const first = std::clamp<std::int64_t>(first_idx, 0, size - 1);
        auto const n = std::min(count, size - first);  // no first + count: it could overflow
        auto const changes = dataset->membership_changes;
        // From the nearer end of the map.
        bool const forward = first <= size / 2;
        auto it = forward ? records.begin() : records.end();
        auto steps = forward ? first : size - first;
        bool moved = false;
        while (steps > 0) {
            auto const part = std::min<std::int64_t>(steps, round == 3 ? steps : static_cast<std::int64_t>(page_walk_part));
            std::advance(it, forward ? part : -part);
            steps -= part;
            if (steps == 0) break;
            let_others_in(lock);
            auto const again = verticals_datasets.find(key);
            if (again == verticals_datasets.end() || again->second.get() != dataset ||
                dataset->membership_changes != changes) {
                moved = true;
                break;
            }
        }
        if (moved) continue;
        std::string out;
        out.reserve(static_cast<std::size_t>(n) * 720);
        for (std::int64_t i = 0; i < n; ++i, ++it)
            tagged::page_entry(out, static_cast<std::uint64_t>(first + i), it->second->dump());
        return out;
    }
}

}  // namespace brisq::algo::universal

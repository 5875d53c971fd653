// The dashboard's funding commands and its per-client verticals and fundings views.

#include <nlohmann/json.hpp>

#include "messaging/events.hpp"
#include "statistics/statistics.hpp"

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
        std::lock_guard lock(mtx);
        auto& dataset = verticals_datasets[r->sender];
        if (!dataset) dataset = std::make_unique<VerticalsDataset>();
        {
            auto d = dataset->acquire();
            d->set_filter(text);
            for (auto const& [key, v] : verticals) d->set_record(v);
        }
        announce_verticals_dataset(r->sender, *dataset);
    });
    on(m::ev_request_stats_verticals_data_page::MT, [this](m::record_ptr const& r) {
        m::ev_request_stats_verticals_data_page const ev(r);
        auto const first = ev.first_idx();
        auto const count = ev.count();
        std::lock_guard lock(mtx);
        auto const it = verticals_datasets.find(r->sender);
        if (it == verticals_datasets.end()) return;
        publish(m::ev_broadcast_stats_verticals_list(r->sender, it->second->dump_page(first, count)));
    });
    on(m::ev_set_stats_fundings_filter::MT, [this](m::record_ptr const& r) {
        std::string const text = m::ev_set_stats_fundings_filter(r).value;
        check_filter<FundingsDataset>(text);
        auto accessor = fundings_read_only();
        std::lock_guard lock(fundings_datasets_mutex);
        auto& dataset = fundings_datasets[r->sender];
        if (!dataset) dataset = std::make_unique<FundingsDataset>();
        {
            auto d = dataset->acquire();
            d->set_filter(text);
            for (auto const& f : *accessor.records) d->set_record(f);
        }
        announce_fundings_dataset(r->sender, *dataset);
    });
    on(m::ev_request_stats_fundings_data_page::MT, [this](m::record_ptr const& r) {
        m::ev_request_stats_fundings_data_page const ev(r);
        auto const first = ev.first_idx();
        auto const count = ev.count();
        // The page reads the shared fundings, which change only under their own lock.
        auto accessor = fundings_read_only();
        std::lock_guard lock(fundings_datasets_mutex);
        auto const it = fundings_datasets.find(r->sender);
        if (it == fundings_datasets.end()) return;
        publish(m::ev_broadcast_stats_fundings_data_page(r->sender, it->second->dump(first, count)));
    });
    on(m::ev_request_stats_fundings_dump::MT, [this](m::record_ptr const&) {
        auto list = nlohmann::json::array();
        {
            auto accessor = fundings_read_only();
            for (auto const& f : *accessor.records)
                list.push_back({ms_since_epoch(f->funding_timestamp()), static_cast<std::int32_t>(f->letter()),
                                f->funding_cost_usd().value(), f->funding_rate_prf().value()});
        }
        publish(m::ev_broadcast_stats_fundings_dump(list.dump()));
    });
}

}  // namespace brisq::algo::universal

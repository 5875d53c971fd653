/*
 * Builds the table the bus fuzz targets search by type number, where each row pairs a message type
 * with a function that builds that leaf from a record and reads its values. The generated rows
 * come from the catalogue's .def files, expanded through the BQ_* macros so that only parsed
 * entries give a row. Hand-written rows add leaves that are read by their own functions.
 * bus_leaves() joins all groups into one static vector on its first call and returns a span over
 * it.
 */
#include "fuzz/bus_leaves.hpp"

#include "fuzz/attempt.hpp"

#include "core/order.hpp"
#include "core/uid.hpp"

namespace brisq::fuzz {

namespace {


// Builds the leaf from the record and reads its payload and source, then parses the same record a
// second time into another leaf and reads that payload again.
template <class E>
void parsed(messaging::record_ptr const& record) {
    E const e(record);
    (void)e.payload();
    (void)e.source();
    // parse() appends to a list payload; reading twice must hold as well.
    E again(record);
    again.parse(record);
    (void)again.payload();
}

// Expands to nothing, so built-only entries add no row; BQ_SPECIAL below does the same for special
// entries.
#define BQ_BUILT(name, number, base, params, init)
// Each parsed entry becomes one row with its type number and parsed<name> as its decoder.
#define BQ_PARSED(name, number, base) {messaging::mt{number}, &parsed<name>},
// An entry with a getter also calls that accessor on a fresh leaf, after the checks of
// parsed<name>.
#define BQ_PARSED_GET(name, number, base, ret, accessor, expr)            \
    {messaging::mt{number}, [](messaging::record_ptr const& record) {     \
         parsed<name>(record);                                            \
         (void)name(record).accessor();                                   \
     }},
#define BQ_SPECIAL(name, number, base, kind)

}  // namespace

namespace core_rows {
using namespace brisq::messaging;
// Each group sits in its own namespace, so the unqualified names in its .def files resolve through
// that namespace's using-directives.
std::vector<leaf> const rows = {
#include "messaging/integral_events.def"
#include "messaging/structured_events.def"
#include "messaging/value_events.def"
};
}  // namespace core_rows

namespace exchange_rows {
using namespace brisq::messaging;
using namespace brisq::messaging::exchange;
std::vector<leaf> const rows = {
#include "messaging/exchange_events.def"
};
}  // namespace exchange_rows

namespace adapter_rows {
using namespace brisq::messaging;
using namespace brisq::messaging::adapter;
std::vector<leaf> const rows = {
#include "messaging/adapter_events.def"
};
}  // namespace adapter_rows

namespace dashboard_rows {
using namespace brisq::messaging;
using namespace brisq::messaging::dashboard;
std::vector<leaf> const rows = {
#include "messaging/dashboard_events.def"
};
}  // namespace dashboard_rows

#undef BQ_BUILT
#undef BQ_PARSED
#undef BQ_PARSED_GET
#undef BQ_SPECIAL

namespace {

using namespace brisq::messaging;

template <class E>
void order_request(record_ptr const& record) {
    E const e(record);
    (void)e.payload();
}

// Each getter is called through its own attempt, apart from the other.
template <class E>
void date_range(record_ptr const& record) {
    E const e(record);
    attempt([&] { (void)e.get_date_from(); });
    attempt([&] { (void)e.get_date_till(); });
}

template <class E>
void page(record_ptr const& record) {
    E const e(record);
    attempt([&] { (void)e.first_idx(); });
    attempt([&] { (void)e.count(); });
}

// Rows written by hand for the order requests, pages, date ranges, handshake and dashboard
// instance commands, each with its own reading function.
std::vector<leaf> const special_rows = {
    {ev_ipn_handshake::MT,
     [](record_ptr const& record) {
         // Besides building the handshake, dumps its raw event and turns its id into a uid.
         ev_ipn_handshake const h(record);
         (void)h.raw_event()->dump();
         // The receiving session names its peer by the id.
         (void)brisq::uid(h.id);
     }},
    {ev_place_market_order::MT, &order_request<ev_place_market_order>},
    {ev_place_limit_order::MT, &order_request<ev_place_limit_order>},
    {ev_place_post_only_order::MT, &order_request<ev_place_post_only_order>},
    {ev_place_ioc_order::MT, &order_request<ev_place_ioc_order>},
    {ev_place_fok_order::MT, &order_request<ev_place_fok_order>},
    {ev_request_stats_verticals_data_page::MT, &page<ev_request_stats_verticals_data_page>},
    {ev_request_stats_fundings_data_page::MT, &page<ev_request_stats_fundings_data_page>},
    {ev_rebuild_stats_agg_fundings_list::MT, &date_range<ev_rebuild_stats_agg_fundings_list>},
    {ev_sync_stats_fundings_list::MT, &date_range<ev_sync_stats_fundings_list>},
    {dashboard::ev_dbd_stop_instance::MT, &order_request<dashboard::ev_dbd_stop_instance>},
    {dashboard::ev_dbd_restart_instance::MT, &order_request<dashboard::ev_dbd_restart_instance>},
};

// Concatenates core, exchange, adapter, dashboard and then special rows, in that order. A type
// number may appear in several rows, and the targets run every row whose type matches.
std::vector<leaf> collect() {
    std::vector<leaf> all;
    for (auto const& rows : {std::span<leaf const>(core_rows::rows), std::span<leaf const>(exchange_rows::rows),
                             std::span<leaf const>(adapter_rows::rows), std::span<leaf const>(dashboard_rows::rows),
                             std::span<leaf const>(special_rows)})
        all.insert(all.end(), rows.begin(), rows.end());
    return all;
}

}  // namespace

std::span<leaf const> bus_leaves() {
    // A function-local static, so it is built once on the first call, with initialization that is
    // thread-safe by the language's rules. It lives to the end of the process, so the returned
    // span stays valid.
    static std::vector<leaf> const all = collect();
    return all;
}

}  // namespace brisq::fuzz

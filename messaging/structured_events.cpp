/*
 * Parsing constructors and accessors for structured bus events whose payload is a list of items,
 * with helpers that build item lists for signals and fundings. Each parser checks the item count
 * before reading fixed positions and converts items with the payload_text readers, which throw the
 * standard conversion exceptions on bad text. The page and date-range accessors read their items
 * again on each call. A malformed item in those events therefore surfaces at the accessor, not at
 * construction.
 */
#include <stdexcept>

#include "core/trade_vertical_signal.hpp"
#include "core/exception.hpp"
#include "messaging/catalogue_definitions.hpp"
#include "messaging/convert.hpp"
#include "messaging/payload_text.hpp"

namespace brisq::messaging {

using namespace payload_text;

namespace {

// Target direction ("0" without a target), amount in six decimals, reason, target level
// ("0" without a target), way. No signal at all reads as a signal without target.
std::vector<std::string> signal_items(std::shared_ptr<TradeVerticalSignal> const& s) {
    // With no signal the list still has five items in the same positions, so readers need no
    // second shape.
    if (!s) return {"0", fixed(0.0, 6), "", "0", "0"};
    auto const& target = s->target_barrier;
    // A null target gives "0" for both direction and level. Direction and level are each read with
    // load().
    return {target ? std::to_string(convert::code(target->direction.load())) : "0", fixed(s->amount, 6), s->reason,
            target ? std::to_string(target->level.load()) : "0", std::to_string(convert::code(s->way))};
}

std::vector<std::string> funding_items(Letter const& letter, std::chrono::system_clock::time_point const& time,
                                       currency::Currency<currency::USD> const& cost,
                                       currency::Currency<currency::PERCENT> const& rate) {
    // Four items in this order: letter code, time in epoch milliseconds, cost, rate.
    return {LetterHelper::code_to_str(letter), std::to_string(convert::epoch_ms(time)), cost.as_string(true),
            rate.as_string(true)};
}

// The parsers read fixed positions: a shorter list is refused instead of read past its end.
void require_items(std::vector<std::string> const& items, std::size_t n, std::string const& where) {
    // Only too few items fails; extra items are accepted and ignored. For example, 3 items where 5
    // are needed throws "Payload holds 3 items, 5 expected".
    if (items.size() < n)
        throw brisq::exception("Payload holds " + std::to_string(items.size()) + " items, " + std::to_string(n) +
                                   " expected",
                               where);
}

std::string const& item(std::vector<std::string> const& items, std::size_t i, char const* where) {
    // Positions are zero-based, so item i needs i + 1 items: item 1 needs 2.
    require_items(items, i + 1, where);
    return items[i];
}

// Milliseconds since the epoch as a nanosecond time point, refused where it cannot be held.
std::chrono::system_clock::time_point date_item(std::vector<std::string> const& items, std::size_t i,
                                                char const* where) {
    // read_uint64 takes "-1" as 2^64 - 1, which exceeds max_ms and is refused by the check below.
    std::uint64_t const ms = read_uint64(item(items, i, where));
    constexpr auto max_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::duration::max()).count());
    // Without this check, converting the milliseconds to the clock's duration could overflow its
    // count. Any ms up to max_ms converts back within range.
    if (ms > max_ms) throw std::out_of_range("date item beyond the clock's range");
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(ms)));
}

}  // namespace

#include "messaging/structured_events.def"

// Handshake
ev_ipn_handshake::ev_ipn_handshake(std::string const& version_, std::string const& id_, std::string const& device_,
                                   std::string const& os_, std::string const& comment_,
                                   std::int32_t const& unit_id_)
    : string_vector_event(std::vector<std::string>{id_, version_, device_, os_, comment_, std::to_string(unit_id_)}) {}

// Items are id, version, device, os and comment, the same order the other constructor writes. The
// unit id is read only when there are exactly six items; with five, or with seven or more, unit_id
// keeps its initial value.
ev_ipn_handshake::ev_ipn_handshake(record_ptr const& record) : string_vector_event(record) {
    require_items(items, 5, "brisq::messaging::ev_ipn_handshake::constructor");
    id = items[0];
    version = items[1];
    device = items[2];
    os = items[3];
    comment = items[4];
    if (items.size() == 6) unit_id = read_int32(items[5]);
}
messaging::mt ev_ipn_handshake::topic() const { return MT; }

// Order requests
ev_place_market_order::ev_place_market_order(record_ptr const& record) : string_vector_event(record) {
    // Four items: side, letter code, amount, portions.
    require_items(items, 4, "brisq::messaging::ev_place_market_order::constructor");
    side = read_int32(items[0]);
    letter = LetterHelper::str_to_code(items[1]);
    amount = read_double(items[2]);
    portions = read_int32(items[3]);
}
messaging::mt ev_place_market_order::topic() const { return MT; }

// The priced requests share a five-item layout, with the price at position 3 before the portions.
#define BQ_PRICED_ORDER_REQUEST(name)                                                   \
    name::name(record_ptr const& record) : string_vector_event(record) {                \
        require_items(items, 5, "brisq::messaging::" #name "::constructor");            \
        side = read_int32(items[0]);                                                    \
        letter = LetterHelper::str_to_code(items[1]);                                   \
        amount = read_double(items[2]);                                                 \
        price = read_double(items[3]);                                                  \
        portions = read_int32(items[4]);                                                \
    }                                                                                   \
    messaging::mt name::topic() const { return MT; }
BQ_PRICED_ORDER_REQUEST(ev_place_limit_order)
BQ_PRICED_ORDER_REQUEST(ev_place_post_only_order)
BQ_PRICED_ORDER_REQUEST(ev_place_ioc_order)
BQ_PRICED_ORDER_REQUEST(ev_place_fok_order)
#undef BQ_PRICED_ORDER_REQUEST

// Order task list
ev_broadcast_order_tasks::ev_broadcast_order_tasks(std::string const& tasks_) : tasks(tasks_) {}
messaging::mt ev_broadcast_order_tasks::topic() const { return MT; }
// The payload is the tasks text exactly as given.
std::string ev_broadcast_order_tasks::payload() const { return tasks; }

// Page and date-range requests
ev_request_stats_verticals_data_page::ev_request_stats_verticals_data_page(record_ptr const& record)
    : string_vector_event(record) {}
messaging::mt ev_request_stats_verticals_data_page::topic() const { return MT; }
std::int32_t ev_request_stats_verticals_data_page::first_idx() const {
    // A negative first index is raised to 0, so "-5" gives 0. The count is returned as read,
    // unclamped.
    std::int32_t const first = read_int32(item(items, 0, "brisq::messaging::ev_request_stats_verticals_data_page::first_idx()"));
    return first < 0 ? 0 : first;
}
std::int32_t ev_request_stats_verticals_data_page::count() const {
    return read_int32(item(items, 1, "brisq::messaging::ev_request_stats_verticals_data_page::count()"));
}

ev_request_stats_fundings_data_page::ev_request_stats_fundings_data_page(record_ptr const& record)
    : string_vector_event(record) {}
messaging::mt ev_request_stats_fundings_data_page::topic() const { return MT; }
// Unsigned: "-1" reads as 2^64 - 1 and is not refused here.
std::uint64_t ev_request_stats_fundings_data_page::first_idx() const {
    return read_uint64(item(items, 0, "brisq::messaging::ev_request_stats_fundings_data_page::first_idx()"));
}
std::uint64_t ev_request_stats_fundings_data_page::count() const {
    return read_uint64(item(items, 1, "brisq::messaging::ev_request_stats_fundings_data_page::count()"));
}

ev_rebuild_stats_agg_fundings_list::ev_rebuild_stats_agg_fundings_list(record_ptr const& record)
    : string_vector_event(record) {}
messaging::mt ev_rebuild_stats_agg_fundings_list::topic() const { return MT; }
std::chrono::system_clock::time_point ev_rebuild_stats_agg_fundings_list::get_date_from() const {
    // Items 0 and 1 hold the range's bounds in epoch milliseconds.
    return date_item(items, 0, "brisq::messaging::ev_rebuild_stats_agg_fundings_list::get_date_from()");
}
std::chrono::system_clock::time_point ev_rebuild_stats_agg_fundings_list::get_date_till() const {
    return date_item(items, 1, "brisq::messaging::ev_rebuild_stats_agg_fundings_list::get_date_till()");
}

ev_sync_stats_fundings_list::ev_sync_stats_fundings_list(record_ptr const& record) : string_vector_event(record) {}
messaging::mt ev_sync_stats_fundings_list::topic() const { return MT; }
std::chrono::system_clock::time_point ev_sync_stats_fundings_list::get_date_from() const {
    return date_item(items, 0, "brisq::messaging::ev_sync_stats_fundings_list::get_date_from()");
}
std::chrono::system_clock::time_point ev_sync_stats_fundings_list::get_date_till() const {
    return date_item(items, 1, "brisq::messaging::ev_sync_stats_fundings_list::get_date_till()");
}

}  // namespace brisq::messaging

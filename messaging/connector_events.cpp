/*
 * Expands the exchange, adapter and dashboard event tables through the row macros, each inside its
 * own namespace. It also hand-writes the two dashboard instance requests, which parse as a string
 * list and then need its first two items as target and detail.
 */
#include "core/exception.hpp"
#include "messaging/catalogue_definitions.hpp"
#include "messaging/convert.hpp"

namespace brisq::messaging::adapter {
namespace {
// The connector, then one "name\ttext" item per channel in ascending name order.
std::vector<std::string> channel_items(std::string const& connector, std::map<std::string, std::string> const& channels) {
    std::vector<std::string> items{connector};
    // A std::map iterates in ascending key order, so equal channel sets always give the same
    // items; each item is the name, a tab, then the text.
    for (auto const& [name, text] : channels) items.push_back(name + "\t" + text);
    return items;
}
}  // namespace
}  // namespace brisq::messaging::adapter

namespace brisq::messaging::exchange {
#include "messaging/exchange_events.def"
}  // namespace brisq::messaging::exchange
namespace brisq::messaging::adapter {
#include "messaging/adapter_events.def"
}  // namespace brisq::messaging::adapter
namespace brisq::messaging::dashboard {
#include "messaging/dashboard_events.def"

namespace {
template <class E>
void take_target(E& ev, char const* where) {
    // Fewer than two items throws, naming the constructor passed as where; any items past the
    // second stay only in items.
    if (ev.items.size() < 2)
        throw brisq::exception("Request needs a target and a detail, got " + std::to_string(ev.items.size()) + " items",
                               where);
    ev.target = ev.items[0];
    ev.detail = ev.items[1];
}
}  // namespace

ev_dbd_stop_instance::ev_dbd_stop_instance(record_ptr const& record) : string_vector_event(record) {
    take_target(*this, "brisq::messaging::dashboard::ev_dbd_stop_instance::constructor");
}
messaging::mt ev_dbd_stop_instance::topic() const { return MT; }

ev_dbd_restart_instance::ev_dbd_restart_instance(record_ptr const& record) : string_vector_event(record) {
    take_target(*this, "brisq::messaging::dashboard::ev_dbd_restart_instance::constructor");
}
messaging::mt ev_dbd_restart_instance::topic() const { return MT; }

}  // namespace brisq::messaging::dashboard

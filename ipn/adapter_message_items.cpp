/*
 * Helpers for the message classes: require_items throws before any accessor could index past a
 * short item list, and the three conversions pass straight to std::stod, std::stoi and
 * std::stoull.
 */
#include "ipn/adapter_message_items.hpp"

#include "core/exception.hpp"

namespace brisq::ipn::adapters::detail {

void require_items(std::vector<std::string> const& items, std::size_t needed, char const* message_name,
                   std::shared_ptr<RawEvent> const& raw) {
    if (items.size() >= needed) return;
    throw brisq::exception(std::string(message_name) + " holds " + std::to_string(items.size()) + " items, " +
                               std::to_string(needed) + " expected\r" + raw->dump(),
                           "brisq::ipn::adapters::" + std::string(message_name) + "::constructor");
}

double to_double(std::string const& item) { return std::stod(item); }

std::int32_t to_int(std::string const& item) { return std::stoi(item); }

std::uint64_t to_uint64(std::string const& item) {
    // std::stoull returns unsigned long long; this assertion keeps that type the same width as
    // std::uint64_t, so the return never narrows.
    static_assert(sizeof(unsigned long long) == sizeof(std::uint64_t));
    return std::stoull(item);
}

}  // namespace brisq::ipn::adapters::detail

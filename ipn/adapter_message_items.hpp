#pragma once

// Reading the items of adapter messages; used by the message classes' sources only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipn/raw_event.hpp"

namespace brisq::ipn::adapters::detail {

// Messages whose accessors read items by position refuse, at construction, a list too
// short for them, so that no accessor reads past the end of what a peer sent. Throws
// brisq::exception "<name> holds N items, M expected\r" + frame text, with the frame
// "brisq::ipn::adapters::<name>::constructor".
void require_items(std::vector<std::string> const& items, std::size_t needed, char const* message_name,
                   std::shared_ptr<RawEvent> const& raw);

// The standard conversions (std::stod, std::stoi, std::stoull): leading blanks skipped,
// reading stops at the first character that cannot continue the number;
// std::invalid_argument without a number, std::out_of_range outside the type.
double to_double(std::string const& item);
std::int32_t to_int(std::string const& item);
std::uint64_t to_uint64(std::string const& item);

}  // namespace brisq::ipn::adapters::detail

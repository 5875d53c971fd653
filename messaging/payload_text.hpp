#pragma once

// Number and list forms shared by the payload encodings. Readers are the standard
// conversions: leading blanks skipped, the rest after the number ignored; no number
// throws std::invalid_argument, a number that does not fit std::out_of_range.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brisq::messaging::payload_text {

inline constexpr char US = '\x1F';

std::string fixed(double value, int decimals);  // nan/-nan, inf/-inf for the specials
std::int32_t read_int32(std::string const& text);
std::int64_t read_int64(std::string const& text);
std::uint64_t read_uint64(std::string const& text);  // "-1" reads as 2^64 - 1
double read_double(std::string const& text);

// Text before the first 0x1F and the text after it; without one, the whole payload twice.
std::pair<std::string, std::string> split_symbol(std::string const& payload);
// The symbol (or connector), 0x1F, the rest: what split_symbol takes apart.
std::string join_symbol(std::string const& symbol, std::string const& rest);

// Items joined by 0x1F, an empty item as one blank; the reading appends to `out`.
std::string join_items(std::vector<std::string> const& items);
void split_items(std::string const& payload, std::vector<std::string>& out);

}  // namespace brisq::messaging::payload_text

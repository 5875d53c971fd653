#pragma once

#include <string_view>

// The keys of the fields that a module of a lower layer (the statistics store) or of another
// algorithm (the results) reads from the Cloud without knowing the field's owner. The owners
// register their fields under these same texts. Stored registries are keyed by them: never
// change a value.
namespace brisq::algo::universal::field_keys {

inline constexpr std::string_view k = "k";
inline constexpr std::string_view usd_rate_ab = "usd_rate:ab::val";
inline constexpr std::string_view usd_rate_c = "usd_rate:c::val";
inline constexpr std::string_view stable_coin_rate = "stable_coin_rate::val";
inline constexpr std::string_view taker_fee_a = "fee::taker::a";
inline constexpr std::string_view maker_fee_a = "fee::maker::a";
inline constexpr std::string_view taker_fee_b = "fee::taker::b";
inline constexpr std::string_view maker_fee_b = "fee::maker::b";
inline constexpr std::string_view gen_sam_price = "gen_sam_price";
// Per letter: the prefix and "A", "B" or "C".
inline constexpr std::string_view position = "positions:pos:";
inline constexpr std::string_view position_usd = "positions:pos_usd:";
inline constexpr std::string_view cv = "positions:cv:";
inline constexpr std::string_view entry_price = "positions:enp:";
inline constexpr std::string_view cs = "positions:cs:";
inline constexpr std::string_view mark_price = "orderbook:mark_price:";
// The 2+X driver's own.
inline constexpr std::string_view experimental = "experimental";

}  // namespace brisq::algo::universal::field_keys

/*
 * Decodes the payloads of adapter account and market broadcasts and writes the funding history
 * request. JSON texts are parsed strictly into maps, lists or records of asset amounts. List
 * payloads have their item count checked at construction and are converted item by item in their
 * accessors. The three mark broadcasts decode in their constructors, while the wallets,
 * instruments, trade and funding history broadcasts parse their text again on each call.
 */
#include "ipn/adapter_account_messages.hpp"

#include <nlohmann/json.hpp>

#include "core/json_fields.hpp"
#include "ipn/adapter_message_items.hpp"
#include "core/time_ms.hpp"

namespace brisq::ipn::adapters {

using detail::require_items;
using detail::to_double;
using detail::to_int;
using json = nlohmann::json;

namespace {

using ASSET = currency::Currency<currency::ASSET>;

// Calls json::parse with no callback, with exceptions on and comments not ignored. Malformed or
// empty text throws parse_error, and a comment counts as malformed.
json parse_strict(std::string const& text) { return json::parse(text, nullptr, true, false); }

// Throws type_error 302, the library's own error for a value of the wrong type, so callers catch
// one kind of error for both cases.
void require_array(json const& j) {
    if (!j.is_array())
        throw json::type_error::create(302, "type must be array, but is " + std::string(j.type_name()), &j);
}

// Every member of the parsed value, keyed by name; the library's item iteration also gives
// an array's elements by index and a lone number under the empty key.
AssetAmounts read_asset_amounts(std::string const& text) {
    AssetAmounts out;
    auto const j = parse_strict(text);
    // An empty object or array gives an empty map. insert_or_assign keeps the last value written
    // for a key.
    for (auto const& item : j.items()) out.insert_or_assign(item.key(), ASSET(json_fields::read_number(item.value())));
    return out;
}

}  // namespace

RequestFundingHistory::RequestFundingHistory(uid const& request_id, std::chrono::system_clock::time_point const& start,
                                             std::chrono::system_clock::time_point const& end)
    : StringVectorEvent({request_id.as_string(), std::to_string(statistics::ms_since_epoch(start)),
                         std::to_string(statistics::ms_since_epoch(end))}) {}

// The amounts are decoded during construction from the text StringEvent read, so a payload that is
// not valid JSON makes the constructor throw.
Broadcast_EquityMarks::Broadcast_EquityMarks(std::shared_ptr<RawEvent> const& raw)
    : StringEvent(raw), amounts(read_asset_amounts(value)) {}

Broadcast_UPL_Marks::Broadcast_UPL_Marks(std::shared_ptr<RawEvent> const& raw)
    : StringEvent(raw), amounts(read_asset_amounts(value)) {}

Broadcast_AVLS::Broadcast_AVLS(std::shared_ptr<RawEvent> const& raw)
    : StringEvent(raw), amounts(read_asset_amounts(value)) {}

std::optional<AssetAmounts> Broadcast_Wallets::decode() const {
    // An empty text means no wallets at all (nullopt), which differs from "[]", an empty map.
    if (value.empty()) return std::nullopt;
    AssetAmounts out;
    auto const j = parse_strict(value);
    // Each entry holds the asset name at element 0 and its balance as a string at element 1. For
    // example, [["BTC","0.5"]] maps BTC to 0.5.
    for (auto const& entry : j) {
        auto const balance = to_double(json_fields::read_string(json_fields::element(entry, 1)));
        out.insert_or_assign(json_fields::read_string(json_fields::element(entry, 0)), ASSET(balance));
    }
    return out;
}

std::map<std::string, Instrument> Broadcast_InstrumentsList::decode() const {
    std::map<std::string, Instrument> out;
    auto const j = parse_strict(value);
    require_array(j);
    for (auto const& object : j) {
        Instrument instrument(object);
        // The id is copied first because the instrument is moved into the map on the next line. A
        // later instrument with the same id replaces the earlier one.
        auto id = instrument.id;
        out.insert_or_assign(std::move(id), std::move(instrument));
    }
    return out;
}

statistics::Trade Broadcast_Trade::get() const { return statistics::Trade(parse_strict(value)); }

std::vector<FundingSettlement> Broadcast_FundingHistory::decode() const {
    std::vector<FundingSettlement> out;
    auto const j = parse_strict(value);
    require_array(j);
    // Called only after require_array, so size() is the element count.
    out.reserve(j.size());
    for (auto const& e : j) {
        // Each element holds a timestamp in milliseconds, then two numbers. For example, [[1000,
        // 0.1, 2]] gives one settlement one second after the epoch.
        out.push_back({statistics::time_from_ms(json_fields::read_integer<std::uint64_t>(json_fields::element(e, 0))),
                       json_fields::read_number(json_fields::element(e, 1)),
                       json_fields::read_number(json_fields::element(e, 2))});
    }
    return out;
}

Broadcast_Funding::Broadcast_Funding(std::shared_ptr<RawEvent> const& raw) : StringVectorEvent(raw) {
    // Checks for three items, which the accessors below index as items[0] to items[2].
    require_items(items, 3, "Broadcast_Funding", raw);
}
std::chrono::system_clock::time_point Broadcast_Funding::get_timestamp() const {
    // Item 0 is milliseconds since the epoch, converted with to_uint64.
    return statistics::time_from_ms(detail::to_uint64(items[0]));
}
currency::Currency<currency::PERCENT> Broadcast_Funding::get_rate() const {
    return currency::Currency<currency::PERCENT>(to_double(items[1]));
}
ASSET Broadcast_Funding::get_cost() const { return ASSET(to_double(items[2])); }

Broadcast_PositionTokens::Broadcast_PositionTokens(std::shared_ptr<RawEvent> const& raw) : StringVectorEvent(raw) {
    // Five items, read in order as id, the two amounts and the two fees by the accessors below.
    require_items(items, 5, "Broadcast_PositionTokens", raw);
}
std::int32_t Broadcast_PositionTokens::id() const { return to_int(items[0]); }
ASSET Broadcast_PositionTokens::amount0() const { return ASSET(to_double(items[1])); }
ASSET Broadcast_PositionTokens::amount1() const { return ASSET(to_double(items[2])); }
ASSET Broadcast_PositionTokens::fee0() const { return ASSET(to_double(items[3])); }
ASSET Broadcast_PositionTokens::fee1() const { return ASSET(to_double(items[4])); }

Broadcast_MAM_Autoconversion::Broadcast_MAM_Autoconversion(std::shared_ptr<RawEvent> const& raw)
    : StringVectorEvent(raw) {
    // Three items, read as the source asset, the target asset and the price.
    require_items(items, 3, "Broadcast_MAM_Autoconversion", raw);
}
std::string Broadcast_MAM_Autoconversion::asset_from() const { return items[0]; }
std::string Broadcast_MAM_Autoconversion::asset_to() const { return items[1]; }
ASSET Broadcast_MAM_Autoconversion::price() const { return ASSET(to_double(items[2])); }

Broadcast_JournalRecord::Broadcast_JournalRecord(std::shared_ptr<RawEvent> const& raw) : StringVectorEvent(raw) {
    // Two items: the message text and its type number.
    require_items(items, 2, "Broadcast_JournalRecord", raw);
}
std::string Broadcast_JournalRecord::message() const { return items[0]; }
std::int32_t Broadcast_JournalRecord::type() const { return to_int(items[1]); }

}  // namespace brisq::ipn::adapters

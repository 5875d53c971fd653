#pragma once

// Adapter messages with a structured account, market, funding or journal payload, and the
// funding-history request. JSON payloads are read with the strict parser (no comments);
// its errors, and the library's type errors, reach the caller unchanged.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/currency.hpp"
#include "core/instrument.hpp"
#include "core/uid.hpp"
#include "ipn/event.hpp"
#include "core/trade.hpp"

namespace brisq::ipn::adapters {

// Amounts per asset name.
using AssetAmounts = std::map<std::string, currency::Currency<currency::ASSET>>;

// Core to adapter. Items: request id, start and end of the period in milliseconds since the
// epoch (truncated toward zero). The answer is Broadcast_FundingHistory.
class RequestFundingHistory final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 37501;  // 0x927D
    RequestFundingHistory(uid const& request_id, std::chrono::system_clock::time_point const& start,
                          std::chrono::system_clock::time_point const& end);
    std::uint16_t get_topic() const override { return topic; }
};

// Per-asset amounts as a JSON object from asset name to number, decoded at construction.
// Throws the JSON library's parse error for malformed JSON and its type error for a value
// that is not a number.
class Broadcast_EquityMarks final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 13472;  // 0x34A0
    explicit Broadcast_EquityMarks(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    AssetAmounts get() const { return amounts; }

private:
    AssetAmounts amounts;
};

// Unrealised P&L at mark price per asset; payload as Broadcast_EquityMarks.
class Broadcast_UPL_Marks final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 48828;  // 0xBEBC
    explicit Broadcast_UPL_Marks(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    AssetAmounts get() const { return amounts; }

private:
    AssetAmounts amounts;
};

// Available balance per asset; payload as Broadcast_EquityMarks.
class Broadcast_AVLS final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 41718;  // 0xA2F6
    explicit Broadcast_AVLS(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    AssetAmounts get() const { return amounts; }

private:
    AssetAmounts amounts;
};

// The wallet balance of every asset: empty, or a JSON array of [name, balance] pairs whose
// balance is a string holding a decimal number.
class Broadcast_Wallets final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 43386;  // 0xA97A
    explicit Broadcast_Wallets(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
    // No value for an empty payload: the adapter has no complete report. Throws the JSON
    // library's errors for malformed JSON or an entry that is not a pair of strings, and
    // std::invalid_argument or std::out_of_range for a balance that is not a number.
    std::optional<AssetAmounts> decode() const;
};

// The instruments the adapter offers, a JSON array of instrument objects.
class Broadcast_InstrumentsList final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 60351;  // 0xEBBF
    explicit Broadcast_InstrumentsList(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
    // The instruments by id; a later duplicate id wins. An instrument without a required
    // key, or a list that is not an array, rejects the whole list with the JSON library's
    // error, so the caller keeps the list it had.
    std::map<std::string, Instrument> decode() const;
};

// One execution, a JSON object.
class Broadcast_Trade final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 18460;  // 0x481C
    explicit Broadcast_Trade(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
    // Parsed anew on each call. A missing key or a value of the wrong type throws the JSON
    // library's type error; a bad "routine_id" character std::invalid_argument.
    statistics::Trade get() const;
};

// One funding settlement as the adapter reports it.
struct FundingSettlement {
    std::chrono::system_clock::time_point time;
    currency::Currency<currency::PERCENT> rate;
    currency::Currency<currency::ASSET> cost;
};

// The answer to RequestFundingHistory: a JSON array of [time ms, rate, cost] number triples.
class Broadcast_FundingHistory final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 44659;  // 0xAE73
    explicit Broadcast_FundingHistory(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
    // Throws the JSON library's errors for malformed JSON or an element that is not three
    // numbers. A time beyond the clock's range saturates.
    std::vector<FundingSettlement> decode() const;
};

// One funding settlement as it happens. Items: time in ms since the epoch, rate, cost.
class Broadcast_Funding final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 59575;  // 0xE8B7
    explicit Broadcast_Funding(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    // A time beyond the clock's range saturates.
    std::chrono::system_clock::time_point get_timestamp() const;
    currency::Currency<currency::PERCENT> get_rate() const;
    currency::Currency<currency::ASSET> get_cost() const;
};

// A DEX adapter's liquidity position. Items: position id, amount of token 0, amount of token
// 1, fees earned in token 0, fees earned in token 1.
class Broadcast_PositionTokens final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 36155;  // 0x8D3B
    explicit Broadcast_PositionTokens(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    std::int32_t id() const;
    currency::Currency<currency::ASSET> amount0() const;
    currency::Currency<currency::ASSET> amount1() const;
    currency::Currency<currency::ASSET> fee0() const;
    currency::Currency<currency::ASSET> fee1() const;
};

// An automatic conversion between two assets. Items: asset from, asset to, price.
class Broadcast_MAM_Autoconversion final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 54490;  // 0xD4DA
    explicit Broadcast_MAM_Autoconversion(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    std::string asset_from() const;
    std::string asset_to() const;
    currency::Currency<currency::ASSET> price() const;
};

// A journal entry the adapter asks the core to record. Items: message, type (0 message,
// 1 warning, 2 error; the link records no other type).
class Broadcast_JournalRecord final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 36425;  // 0x8E49
    explicit Broadcast_JournalRecord(std::shared_ptr<RawEvent> const& raw);
    std::uint16_t get_topic() const override { return topic; }
    std::string message() const;
    std::int32_t type() const;
};

}  // namespace brisq::ipn::adapters

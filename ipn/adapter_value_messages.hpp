#pragma once

// Adapter messages that carry one plain value: settings the core sends, and the market,
// account and identity values the adapter reports. The value is the payload base's own
// (value, or get_value() for the money amounts); a few classes add the accessor the adapter
// link reads them by. Messages with a payload of their own live in the sibling headers.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "core/currency.hpp"
#include "core/enums.hpp"
#include "ipn/event.hpp"

namespace brisq::ipn::adapters {

namespace detail {
inline std::int32_t narrow_seconds(std::chrono::seconds interval) {
    using limits = std::numeric_limits<std::int32_t>;
    return static_cast<std::int32_t>(
        std::clamp<std::chrono::seconds::rep>(interval.count(), limits::min(), limits::max()));
}
}  // namespace detail

// Core to adapter: settings and commands.

// The adapter's letter code, 1 to 4 for "A" to "D".
class Set_Letter final : public IntegerEvent {
public:
    static constexpr std::uint16_t topic = 47544;  // 0xB9B8
    explicit Set_Letter(Letter letter) : IntegerEvent(static_cast<std::int32_t>(letter)) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The core's unit id (instance setting "unit_id"), sent as a double.
class Set_UnitID final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 39263;  // 0x995F
    explicit Set_UnitID(double value) : DoubleEvent(value) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The core's address (main configuration key "address").
class Set_CoreAddress final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 43517;  // 0xA9FD
    explicit Set_CoreAddress(std::string value) : StringEvent(std::move(value)) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The core's instance id.
class Set_CoreID final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 18185;  // 0x4709
    explicit Set_CoreID(std::string value) : StringEvent(std::move(value)) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The interval between the adapter's funding requests, in whole seconds. An interval beyond the
// 32-bit range is clamped: wrapping would hand the adapter an unrelated (possibly negative) interval.
class Set_FundingsRequestInterval final : public IntegerEvent {
public:
    static constexpr std::uint16_t topic = 23888;  // 0x5D50
    explicit Set_FundingsRequestInterval(std::chrono::seconds interval)
        : IntegerEvent(detail::narrow_seconds(interval)) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The instrument to select, as the dashboard names it from the instrument list.
class Set_Instrument final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 58254;  // 0xE38E
    explicit Set_Instrument(std::string value) : StringEvent(std::move(value)) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The name of the order-book channel to use.
class Set_OrderbookChannel final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 31735;  // 0x7BF7
    explicit Set_OrderbookChannel(std::string value) : StringEvent(std::move(value)) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The leverage to apply.
class Set_Leverage final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 16375;  // 0x3FF7
    explicit Set_Leverage(double value) : DoubleEvent(value) {}
    std::uint16_t get_topic() const override { return topic; }
};

// Whether order moving (the adapter re-pricing a resting order) is enabled.
class Set_MovingEnabled final : public BooleanEvent {
public:
    static constexpr std::uint16_t topic = 40880;  // 0x9FB0
    explicit Set_MovingEnabled(bool value) : BooleanEvent(value) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The moving method code: 1 "maker", 2 "maker tick".
class Set_MovingMethod final : public IntegerEvent {
public:
    static constexpr std::uint16_t topic = 40888;  // 0x9FB8
    explicit Set_MovingMethod(MovingMethod method) : IntegerEvent(static_cast<std::int32_t>(method)) {}
    std::uint16_t get_topic() const override { return topic; }
};

class CancelAllOrders final : public VoidEvent {
public:
    static constexpr std::uint16_t topic = 10064;  // 0x2750
    CancelAllOrders() = default;
    std::uint16_t get_topic() const override { return topic; }
};

class CloseAllPositions final : public VoidEvent {
public:
    static constexpr std::uint16_t topic = 10490;  // 0x28FA
    CloseAllPositions() = default;
    std::uint16_t get_topic() const override { return topic; }
};

// Adapter to core: identity and connection.

// The adapter's letter code, 1 to 4; 0 stands for no letter.
class Broadcast_Letter final : public IntegerEvent {
public:
    static constexpr std::uint16_t topic = 62098;  // 0xF292
    explicit Broadcast_Letter(std::shared_ptr<RawEvent> const& raw) : IntegerEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
    std::int32_t get() const { return value; }
};

// The exchange code: 1 "OKX", 2 "Bitmex", 3 "Bybit", 4 "Uniswap".
class Broadcast_ExchangeCode final : public IntegerEvent {
public:
    static constexpr std::uint16_t topic = 47141;  // 0xB825
    explicit Broadcast_ExchangeCode(std::shared_ptr<RawEvent> const& raw) : IntegerEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
    std::int32_t get_value() const { return value; }
};

// The exchange account that the adapter trades on.
class Broadcast_ExchangeAccount final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 30654;  // 0x77BE
    explicit Broadcast_ExchangeAccount(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// Whether the adapter reports itself operative on its exchange.
class Broadcast_ExchangeOperative final : public BooleanEvent {
public:
    static constexpr std::uint16_t topic = 30595;  // 0x7783
    explicit Broadcast_ExchangeOperative(std::shared_ptr<RawEvent> const& raw) : BooleanEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The unit id that the adapter holds.
class Broadcast_UnitID final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 45999;  // 0xB3AF
    explicit Broadcast_UnitID(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The core instance id that the adapter holds.
class Broadcast_CoreID final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 29653;  // 0x73D5
    explicit Broadcast_CoreID(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The core address that the adapter holds.
class Broadcast_CoreAddress final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 45024;  // 0xAFE0
    explicit Broadcast_CoreAddress(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The exchange API key of the adapter's account, as plain text.
class Broadcast_SymbolApiKey final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 51293;  // 0xC85D
    explicit Broadcast_SymbolApiKey(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The exchange API secret of that account, as plain text.
class Broadcast_SymbolApiSecret final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 64108;  // 0xFA6C
    explicit Broadcast_SymbolApiSecret(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The exchange API passphrase of that account, as plain text.
class Broadcast_SymbolApiPassphrase final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 26866;  // 0x68F2
    explicit Broadcast_SymbolApiPassphrase(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The REST endpoint address that the adapter's exchange connection uses.
class Broadcast_EG_RestApiAddress final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 24654;  // 0x604E
    explicit Broadcast_EG_RestApiAddress(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The public WebSocket endpoint address of that connection.
class Broadcast_EG_WSApiPublicAddress final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 29102;  // 0x71AE
    explicit Broadcast_EG_WSApiPublicAddress(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The private WebSocket endpoint address of that connection.
class Broadcast_EG_WSApiPrivateAddress final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 36103;  // 0x8D07
    explicit Broadcast_EG_WSApiPrivateAddress(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// Adapter to core: instruments and market data.

// The id of the instrument currently selected.
class Broadcast_Instrument final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 17106;  // 0x42D2
    explicit Broadcast_Instrument(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The name of the order-book channel in use.
class Broadcast_OrderbookChannel final : public StringEvent {
public:
    static constexpr std::uint16_t topic = 61757;  // 0xF13D
    explicit Broadcast_OrderbookChannel(std::shared_ptr<RawEvent> const& raw) : StringEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The instrument's price step.
class Broadcast_TickSize final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 41601;  // 0xA281
    explicit Broadcast_TickSize(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The instrument's quantity step.
class Broadcast_LotSize final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 20480;  // 0x5000
    explicit Broadcast_LotSize(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The contract value, in USD.
class Broadcast_CV final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 35273;  // 0x89C9
    explicit Broadcast_CV(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The contract size, in the asset.
class Broadcast_CS final : public CurrencyEvent<currency::ASSET> {
public:
    static constexpr std::uint16_t topic = 60656;  // 0xECF0
    explicit Broadcast_CS(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::ASSET>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The highest price that the exchange accepts.
class Broadcast_MaxPrice final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 31990;  // 0x7CF6
    explicit Broadcast_MaxPrice(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The lowest price that the exchange accepts.
class Broadcast_MinPrice final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 59089;  // 0xE6D1
    explicit Broadcast_MinPrice(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The index price.
class Broadcast_IndexPrice final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 58011;  // 0xE29B
    explicit Broadcast_IndexPrice(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The last traded price.
class Broadcast_LastPrice final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 17157;  // 0x4305
    explicit Broadcast_LastPrice(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The mark price.
class Broadcast_MarkPrice final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 32726;  // 0x7FD6
    explicit Broadcast_MarkPrice(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The value of the exchange's BXBT index, in USD.
class Broadcast_BXBT final : public CurrencyEvent<currency::USD> {
public:
    static constexpr std::uint16_t topic = 59132;  // 0xE6FC
    explicit Broadcast_BXBT(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::USD>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The largest buy order that the account may place.
class Broadcast_MaxBuyOrderQuantity final : public CurrencyEvent<currency::ASSET> {
public:
    static constexpr std::uint16_t topic = 33854;  // 0x843E
    explicit Broadcast_MaxBuyOrderQuantity(std::shared_ptr<RawEvent> const& raw)
        : CurrencyEvent<currency::ASSET>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The largest sell order that the account may place.
class Broadcast_MaxSellOrderQuantity final : public CurrencyEvent<currency::ASSET> {
public:
    static constexpr std::uint16_t topic = 51682;  // 0xC9E2
    explicit Broadcast_MaxSellOrderQuantity(std::shared_ptr<RawEvent> const& raw)
        : CurrencyEvent<currency::ASSET>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// Adapter to core: account and position.

// The leverage in force.
class Broadcast_Leverage final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 61802;  // 0xF16A
    explicit Broadcast_Leverage(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The highest leverage allowed.
class Broadcast_MaxLeverage final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 15983;  // 0x3E6F
    explicit Broadcast_MaxLeverage(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The position size, in contracts.
class Broadcast_Position final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 12862;  // 0x323E
    explicit Broadcast_Position(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
    currency::Currency<currency::CONT> get_value() const { return currency::Currency<currency::CONT>(value); }
};

// The opened-positions quantity that the exchange reports.
class Broadcast_OpenedPositionsQuantity final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 50763;  // 0xC64B
    explicit Broadcast_OpenedPositionsQuantity(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The position's entry price.
class Broadcast_EntryPrice final : public CurrencyEvent<currency::USD> {
public:
    static constexpr std::uint16_t topic = 24906;  // 0x614A
    explicit Broadcast_EntryPrice(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::USD>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The position's liquidation price.
class Broadcast_LiquidationPrice final : public CurrencyEvent<currency::USD> {
public:
    static constexpr std::uint16_t topic = 14390;  // 0x3836
    explicit Broadcast_LiquidationPrice(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::USD>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The wallet balance.
class Broadcast_Wallet final : public CurrencyEvent<currency::ASSET> {
public:
    static constexpr std::uint16_t topic = 35660;  // 0x8B4C
    explicit Broadcast_Wallet(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::ASSET>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The available balance.
class Broadcast_AVL final : public CurrencyEvent<currency::ASSET> {
public:
    static constexpr std::uint16_t topic = 26945;  // 0x6941
    explicit Broadcast_AVL(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::ASSET>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The account equity at mark price.
class Broadcast_Equity_Mark final : public CurrencyEvent<currency::ASSET> {
public:
    static constexpr std::uint16_t topic = 11194;  // 0x2BBA
    explicit Broadcast_Equity_Mark(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::ASSET>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The unrealised profit and loss at mark price.
class Broadcast_UPL_Mark final : public CurrencyEvent<currency::ASSET> {
public:
    static constexpr std::uint16_t topic = 16576;  // 0x40C0
    explicit Broadcast_UPL_Mark(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::ASSET>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The unrealised profit and loss at the best price.
class Broadcast_UPL_Best final : public CurrencyEvent<currency::ASSET> {
public:
    static constexpr std::uint16_t topic = 61865;  // 0xF1A9
    explicit Broadcast_UPL_Best(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::ASSET>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The margin ratio.
class Broadcast_MarginRatio final : public DoubleEvent {
public:
    static constexpr std::uint16_t topic = 60798;  // 0xED7E
    explicit Broadcast_MarginRatio(std::shared_ptr<RawEvent> const& raw) : DoubleEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The maintenance margin ratio, in percent.
class Broadcast_MaintenanceMarginRatio final : public CurrencyEvent<currency::PERCENT> {
public:
    static constexpr std::uint16_t topic = 36006;  // 0x8CA6
    explicit Broadcast_MaintenanceMarginRatio(std::shared_ptr<RawEvent> const& raw)
        : CurrencyEvent<currency::PERCENT>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The margin that may be withdrawn.
class Broadcast_WithdrawableMargin final : public CurrencyEvent<currency::ASSET> {
public:
    static constexpr std::uint16_t topic = 23629;  // 0x5C4D
    explicit Broadcast_WithdrawableMargin(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::ASSET>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The free margin.
class Broadcast_FreeMargin final : public CurrencyEvent<currency::USD> {
public:
    static constexpr std::uint16_t topic = 15086;  // 0x3AEE
    explicit Broadcast_FreeMargin(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::USD>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The locked margin.
class Broadcast_LockedMargin final : public CurrencyEvent<currency::USD> {
public:
    static constexpr std::uint16_t topic = 42596;  // 0xA664
    explicit Broadcast_LockedMargin(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::USD>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The margin equity.
class Broadcast_MarginEquity final : public CurrencyEvent<currency::USD> {
public:
    static constexpr std::uint16_t topic = 42595;  // 0xA663
    explicit Broadcast_MarginEquity(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::USD>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The frozen margin.
class Broadcast_FrozenMargin final : public CurrencyEvent<currency::USD> {
public:
    static constexpr std::uint16_t topic = 11761;  // 0x2DF1
    explicit Broadcast_FrozenMargin(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::USD>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The adjusted equity.
class Broadcast_AdjustedEquity final : public CurrencyEvent<currency::USD> {
public:
    static constexpr std::uint16_t topic = 64542;  // 0xFC1E
    explicit Broadcast_AdjustedEquity(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::USD>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The blockchain's current base fee per gas.
class Broadcast_BaseFeePerGas final : public CurrencyEvent<currency::ASSET> {
public:
    static constexpr std::uint16_t topic = 43395;  // 0xA983
    explicit Broadcast_BaseFeePerGas(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::ASSET>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// Adapter to core: funding.

// The first funding rate, in percent.
class Broadcast_FirstFundingRate final : public CurrencyEvent<currency::PERCENT> {
public:
    static constexpr std::uint16_t topic = 12948;  // 0x3294
    explicit Broadcast_FirstFundingRate(std::shared_ptr<RawEvent> const& raw) : CurrencyEvent<currency::PERCENT>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The second funding rate, in percent.
class Broadcast_SecondFundingRate final : public CurrencyEvent<currency::PERCENT> {
public:
    static constexpr std::uint16_t topic = 21059;  // 0x5243
    explicit Broadcast_SecondFundingRate(std::shared_ptr<RawEvent> const& raw)
        : CurrencyEvent<currency::PERCENT>(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// Adapter to core: order moving.

// Whether moving is enabled in the adapter.
class Broadcast_MovingEnabled final : public BooleanEvent {
public:
    static constexpr std::uint16_t topic = 40881;  // 0x9FB1
    explicit Broadcast_MovingEnabled(std::shared_ptr<RawEvent> const& raw) : BooleanEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
};

// The moving method in force, as in Set_MovingMethod.
class Broadcast_MovingMethod final : public IntegerEvent {
public:
    static constexpr std::uint16_t topic = 40887;  // 0x9FB7
    explicit Broadcast_MovingMethod(std::shared_ptr<RawEvent> const& raw) : IntegerEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
    std::int32_t get() const { return value; }
};

}  // namespace brisq::ipn::adapters

/*
 * Collects the message classes from the included headers into two type lists, one per direction,
 * and into a constexpr catalogue that pairs each class's name with its topic and direction.
 * message_name scans that catalogue to turn a topic back into a class name, either at compile time
 * or at run time. Two static assertions check the table during compilation: every topic is unique
 * and clear of the reserved range and two core broadcast topics, and the two lists together are
 * exactly as long as the array. A new message therefore needs its class in one list, a row in the
 * catalogue and a larger array bound.
 */
#pragma once

// The whole vocabulary of the core-adapter link: 98 message classes, 18 the core sends
// and 80 it decodes, each with a fixed topic.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ipn/adapter_account_messages.hpp"
#include "ipn/adapter_order_messages.hpp"
#include "ipn/adapter_orderbook_messages.hpp"
#include "ipn/adapter_task_messages.hpp"
#include "ipn/adapter_value_messages.hpp"
#include "ipn/handshake.hpp"

namespace brisq::ipn::adapters {

// A type list with no data: its only member, size, counts the classes named, and the final
// assertion compares that count with the catalogue.
template <class... Messages>
struct message_list {
    static constexpr std::size_t size = sizeof...(Messages);
};

// Built from values and sent; never decoded by the core.
using outgoing_messages =
    message_list<Set_Letter, Set_UnitID, Set_CoreAddress, Set_CoreID, Set_FundingsRequestInterval, Set_Instrument,
                 Set_OrderbookChannel, Set_Leverage, Set_MovingEnabled, Set_MovingMethod, PlaceOrder, CancelOrder,
                 CancelAllOrders, CloseAllPositions, RequestFundingHistory, BlockchainSwapTask, BlockchainMintTask,
                 BlockchainRemoveTask>;

// Decoded from frames; never built from values by the core.
using incoming_messages = message_list<
    Broadcast_Letter, Broadcast_ExchangeCode, Broadcast_ExchangeAccount, Broadcast_ExchangeOperative, Broadcast_UnitID,
    Broadcast_CoreID, Broadcast_CoreAddress, Broadcast_SymbolApiKey, Broadcast_SymbolApiSecret,
    Broadcast_SymbolApiPassphrase, Broadcast_EG_RestApiAddress, Broadcast_EG_WSApiPublicAddress,
    Broadcast_EG_WSApiPrivateAddress, Broadcast_InstrumentsList, Broadcast_Instrument, Broadcast_OrderbookChannelsList,
    Broadcast_OrderbookChannel, Broadcast_Orderbook, Broadcast_TickSize, Broadcast_LotSize, Broadcast_CV, Broadcast_CS,
    Broadcast_MaxPrice, Broadcast_MinPrice, Broadcast_IndexPrice, Broadcast_LastPrice, Broadcast_MarkPrice,
    Broadcast_BXBT, Broadcast_MaxBuyOrderQuantity, Broadcast_MaxSellOrderQuantity, Broadcast_Leverage,
    Broadcast_MaxLeverage, Broadcast_Position, Broadcast_OpenedPositionsQuantity, Broadcast_EntryPrice,
    Broadcast_LiquidationPrice, Broadcast_PositionTokens, Broadcast_Wallet, Broadcast_Wallets, Broadcast_AVL,
    Broadcast_AVLS, Broadcast_Equity_Mark, Broadcast_EquityMarks, Broadcast_UPL_Mark, Broadcast_UPL_Marks,
    Broadcast_UPL_Best, Broadcast_MarginRatio, Broadcast_MaintenanceMarginRatio, Broadcast_WithdrawableMargin,
    Broadcast_FreeMargin, Broadcast_LockedMargin, Broadcast_MarginEquity, Broadcast_FrozenMargin,
    Broadcast_AdjustedEquity, Broadcast_BaseFeePerGas, Broadcast_MAM_Autoconversion, Broadcast_FirstFundingRate,
    Broadcast_SecondFundingRate, Broadcast_Funding, Broadcast_FundingHistory, Broadcast_OrderAccepted,
    Broadcast_OrderRejected, Broadcast_OrderCancelled, Broadcast_OrderInfo, Broadcast_OrderGone, Broadcast_Trade,
    Broadcast_OrderCancellationRequestSent, Broadcast_OrderCancellationRequestAccepted,
    Broadcast_OrderCancellationRequestRejected, Broadcast_AmendOrderSucceed, Broadcast_AmendOrderFailed,
    Broadcast_OrderMovingInitiated, Broadcast_OrderMovingSucceed, Broadcast_OrderMovingFailed, Broadcast_MovingEnabled,
    Broadcast_MovingMethod, BlockchainSwapTaskUpdate, BlockchainMintTaskUpdate, BlockchainRemoveTaskUpdate,
    Broadcast_JournalRecord>;

// Direction seen from the core. In the catalogue the 18 to_adapter rows come first, then the 80
// to_core rows, each group in the order of its list.
enum class direction : std::uint8_t { to_adapter, to_core };

// One row of the catalogue. The name is a literal written beside the class, not derived from it,
// so renaming a class leaves the old text here until it is edited. The topic is read from the
// class's own constant and cannot drift.
struct catalogue_entry {
    std::string_view name;
    std::uint16_t topic;
    direction way;
};

// The bound is written out as 98, and a 99th initializer does not compile. The size assertion
// below ties this bound to the lengths of the two type lists, so all three must change together.
inline constexpr std::array<catalogue_entry, 98> catalogue{
    {{"Set_Letter", Set_Letter::topic, direction::to_adapter},
     {"Set_UnitID", Set_UnitID::topic, direction::to_adapter},
     {"Set_CoreAddress", Set_CoreAddress::topic, direction::to_adapter},
     {"Set_CoreID", Set_CoreID::topic, direction::to_adapter},
     {"Set_FundingsRequestInterval", Set_FundingsRequestInterval::topic, direction::to_adapter},
     {"Set_Instrument", Set_Instrument::topic, direction::to_adapter},
     {"Set_OrderbookChannel", Set_OrderbookChannel::topic, direction::to_adapter},
     {"Set_Leverage", Set_Leverage::topic, direction::to_adapter},
     {"Set_MovingEnabled", Set_MovingEnabled::topic, direction::to_adapter},
     {"Set_MovingMethod", Set_MovingMethod::topic, direction::to_adapter},
     {"PlaceOrder", PlaceOrder::topic, direction::to_adapter},
     {"CancelOrder", CancelOrder::topic, direction::to_adapter},
     {"CancelAllOrders", CancelAllOrders::topic, direction::to_adapter},
     {"CloseAllPositions", CloseAllPositions::topic, direction::to_adapter},
     {"RequestFundingHistory", RequestFundingHistory::topic, direction::to_adapter},
     {"BlockchainSwapTask", BlockchainSwapTask::topic, direction::to_adapter},
     {"BlockchainMintTask", BlockchainMintTask::topic, direction::to_adapter},
     {"BlockchainRemoveTask", BlockchainRemoveTask::topic, direction::to_adapter},
     {"Broadcast_Letter", Broadcast_Letter::topic, direction::to_core},
     {"Broadcast_ExchangeCode", Broadcast_ExchangeCode::topic, direction::to_core},
     {"Broadcast_ExchangeAccount", Broadcast_ExchangeAccount::topic, direction::to_core},
     {"Broadcast_ExchangeOperative", Broadcast_ExchangeOperative::topic, direction::to_core},
     {"Broadcast_UnitID", Broadcast_UnitID::topic, direction::to_core},
     {"Broadcast_CoreID", Broadcast_CoreID::topic, direction::to_core},
     {"Broadcast_CoreAddress", Broadcast_CoreAddress::topic, direction::to_core},
     {"Broadcast_SymbolApiKey", Broadcast_SymbolApiKey::topic, direction::to_core},
     {"Broadcast_SymbolApiSecret", Broadcast_SymbolApiSecret::topic, direction::to_core},
     {"Broadcast_SymbolApiPassphrase", Broadcast_SymbolApiPassphrase::topic, direction::to_core},
     {"Broadcast_EG_RestApiAddress", Broadcast_EG_RestApiAddress::topic, direction::to_core},
     {"Broadcast_EG_WSApiPublicAddress", Broadcast_EG_WSApiPublicAddress::topic, direction::to_core},
     {"Broadcast_EG_WSApiPrivateAddress", Broadcast_EG_WSApiPrivateAddress::topic, direction::to_core},
     {"Broadcast_InstrumentsList", Broadcast_InstrumentsList::topic, direction::to_core},
     {"Broadcast_Instrument", Broadcast_Instrument::topic, direction::to_core},
     {"Broadcast_OrderbookChannelsList", Broadcast_OrderbookChannelsList::topic, direction::to_core},
     {"Broadcast_OrderbookChannel", Broadcast_OrderbookChannel::topic, direction::to_core},
     {"Broadcast_Orderbook", Broadcast_Orderbook::topic, direction::to_core},
     {"Broadcast_TickSize", Broadcast_TickSize::topic, direction::to_core},
     {"Broadcast_LotSize", Broadcast_LotSize::topic, direction::to_core},
     {"Broadcast_CV", Broadcast_CV::topic, direction::to_core},
     {"Broadcast_CS", Broadcast_CS::topic, direction::to_core},
     {"Broadcast_MaxPrice", Broadcast_MaxPrice::topic, direction::to_core},
     {"Broadcast_MinPrice", Broadcast_MinPrice::topic, direction::to_core},
     {"Broadcast_IndexPrice", Broadcast_IndexPrice::topic, direction::to_core},
     {"Broadcast_LastPrice", Broadcast_LastPrice::topic, direction::to_core},
     {"Broadcast_MarkPrice", Broadcast_MarkPrice::topic, direction::to_core},
     {"Broadcast_BXBT", Broadcast_BXBT::topic, direction::to_core},
     {"Broadcast_MaxBuyOrderQuantity", Broadcast_MaxBuyOrderQuantity::topic, direction::to_core},
     {"Broadcast_MaxSellOrderQuantity", Broadcast_MaxSellOrderQuantity::topic, direction::to_core},
     {"Broadcast_Leverage", Broadcast_Leverage::topic, direction::to_core},
     {"Broadcast_MaxLeverage", Broadcast_MaxLeverage::topic, direction::to_core},
     {"Broadcast_Position", Broadcast_Position::topic, direction::to_core},
     {"Broadcast_OpenedPositionsQuantity", Broadcast_OpenedPositionsQuantity::topic, direction::to_core},
     {"Broadcast_EntryPrice", Broadcast_EntryPrice::topic, direction::to_core},
     {"Broadcast_LiquidationPrice", Broadcast_LiquidationPrice::topic, direction::to_core},
     {"Broadcast_PositionTokens", Broadcast_PositionTokens::topic, direction::to_core},
     {"Broadcast_Wallet", Broadcast_Wallet::topic, direction::to_core},
     {"Broadcast_Wallets", Broadcast_Wallets::topic, direction::to_core},
     {"Broadcast_AVL", Broadcast_AVL::topic, direction::to_core},
     {"Broadcast_AVLS", Broadcast_AVLS::topic, direction::to_core},
     {"Broadcast_Equity_Mark", Broadcast_Equity_Mark::topic, direction::to_core},
     {"Broadcast_EquityMarks", Broadcast_EquityMarks::topic, direction::to_core},
     {"Broadcast_UPL_Mark", Broadcast_UPL_Mark::topic, direction::to_core},
     {"Broadcast_UPL_Marks", Broadcast_UPL_Marks::topic, direction::to_core},
     {"Broadcast_UPL_Best", Broadcast_UPL_Best::topic, direction::to_core},
     {"Broadcast_MarginRatio", Broadcast_MarginRatio::topic, direction::to_core},
     {"Broadcast_MaintenanceMarginRatio", Broadcast_MaintenanceMarginRatio::topic, direction::to_core},
     {"Broadcast_WithdrawableMargin", Broadcast_WithdrawableMargin::topic, direction::to_core},
     {"Broadcast_FreeMargin", Broadcast_FreeMargin::topic, direction::to_core},
     {"Broadcast_LockedMargin", Broadcast_LockedMargin::topic, direction::to_core},
     {"Broadcast_MarginEquity", Broadcast_MarginEquity::topic, direction::to_core},
     {"Broadcast_FrozenMargin", Broadcast_FrozenMargin::topic, direction::to_core},
     {"Broadcast_AdjustedEquity", Broadcast_AdjustedEquity::topic, direction::to_core},
     {"Broadcast_BaseFeePerGas", Broadcast_BaseFeePerGas::topic, direction::to_core},
     {"Broadcast_MAM_Autoconversion", Broadcast_MAM_Autoconversion::topic, direction::to_core},
     {"Broadcast_FirstFundingRate", Broadcast_FirstFundingRate::topic, direction::to_core},
     {"Broadcast_SecondFundingRate", Broadcast_SecondFundingRate::topic, direction::to_core},
     {"Broadcast_Funding", Broadcast_Funding::topic, direction::to_core},
     {"Broadcast_FundingHistory", Broadcast_FundingHistory::topic, direction::to_core},
     {"Broadcast_OrderAccepted", Broadcast_OrderAccepted::topic, direction::to_core},
     {"Broadcast_OrderRejected", Broadcast_OrderRejected::topic, direction::to_core},
     {"Broadcast_OrderCancelled", Broadcast_OrderCancelled::topic, direction::to_core},
     {"Broadcast_OrderInfo", Broadcast_OrderInfo::topic, direction::to_core},
     {"Broadcast_OrderGone", Broadcast_OrderGone::topic, direction::to_core},
     {"Broadcast_Trade", Broadcast_Trade::topic, direction::to_core},
     {"Broadcast_OrderCancellationRequestSent", Broadcast_OrderCancellationRequestSent::topic, direction::to_core},
     {"Broadcast_OrderCancellationRequestAccepted", Broadcast_OrderCancellationRequestAccepted::topic,
      direction::to_core},
     {"Broadcast_OrderCancellationRequestRejected", Broadcast_OrderCancellationRequestRejected::topic,
      direction::to_core},
     {"Broadcast_AmendOrderSucceed", Broadcast_AmendOrderSucceed::topic, direction::to_core},
     {"Broadcast_AmendOrderFailed", Broadcast_AmendOrderFailed::topic, direction::to_core},
     {"Broadcast_OrderMovingInitiated", Broadcast_OrderMovingInitiated::topic, direction::to_core},
     {"Broadcast_OrderMovingSucceed", Broadcast_OrderMovingSucceed::topic, direction::to_core},
     {"Broadcast_OrderMovingFailed", Broadcast_OrderMovingFailed::topic, direction::to_core},
     {"Broadcast_MovingEnabled", Broadcast_MovingEnabled::topic, direction::to_core},
     {"Broadcast_MovingMethod", Broadcast_MovingMethod::topic, direction::to_core},
     {"BlockchainSwapTaskUpdate", BlockchainSwapTaskUpdate::topic, direction::to_core},
     {"BlockchainMintTaskUpdate", BlockchainMintTaskUpdate::topic, direction::to_core},
     {"BlockchainRemoveTaskUpdate", BlockchainRemoveTaskUpdate::topic, direction::to_core},
     {"Broadcast_JournalRecord", Broadcast_JournalRecord::topic, direction::to_core}}};

// The class name of the adapter message with this topic, empty for any other topic.
constexpr std::string_view message_name(std::uint16_t topic) {
    // A linear scan over every row that returns the first match; topics_are_distinct guarantees at
    // most one. Example: RequestFundingHistory::topic, 37501, yields "RequestFundingHistory".
    for (auto const& entry : catalogue)
        if (entry.topic == topic) return entry.name;
    // A default string_view: empty and with a null data pointer, so test it with empty() rather
    // than by reading its characters.
    return {};
}

namespace detail {
// A topic shared with another adapter message, the handshake or the core's own broadcasts
// would hand a frame to the wrong decoder.
constexpr bool topics_are_distinct() {
    // A pairwise check over the catalogue: 98 rows give 98 * 97 / 2 = 4753 comparisons, all
    // evaluated by the compiler through the static_assert below.
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        auto const t = catalogue[i].topic;
        // Each topic must lie strictly above IPN_Comment's topic and must differ from the topics
        // of Broadcast_QuotedSymbols and Broadcast_TemplateName. One row that breaks this fails
        // the whole check.
        if (t <= ev::IPN_Comment::TOPIC || t == cores::Broadcast_QuotedSymbols::TOPIC ||
            t == cores::Broadcast_TemplateName::TOPIC)
            return false;
        // Starting at i + 1 compares each pair once, because every earlier row has already been
        // checked against this one.
        for (std::size_t j = i + 1; j < catalogue.size(); ++j)
            if (catalogue[j].topic == t) return false;
    }
    // Reached only when no row is reserved and no two rows share a topic.
    return true;
}
// A duplicate or reserved topic stops compilation here without naming the row; compare the
// catalogue's topics to find it.
static_assert(topics_are_distinct());
// This compares counts only. Two lists and a catalogue that name different classes of the same
// total still pass, so each new class needs its list entry and its catalogue row added by hand.
static_assert(outgoing_messages::size + incoming_messages::size == catalogue.size());
}  // namespace detail

}  // namespace brisq::ipn::adapters

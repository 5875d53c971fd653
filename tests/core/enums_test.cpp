/*
 * Checks the enum helper functions that turn codes into text and text into codes. The cases
 * include values cast from integers with no enumerator, zero and negatives. Each helper has its
 * own fallback text, so the expectations record, per helper, what unknown codes give and how its
 * parser treats case, whitespace and unmatched input.
 */
#include <gtest/gtest.h>

#include "core/enums.hpp"

namespace {

using namespace brisq;

// Casts any int, in range or not, to the enum, so codes without a named enumerator can be passed
// to the helpers.
template <class E>
E as(int v) {
    return static_cast<E>(v);
}

TEST(Enums, ValueToText) {
    struct Case {
        std::string got;
        char const* want;
    };
    // All texts are computed while the array is built, and the loop below only compares them.
    // Codes without text come out empty for Letter, Exchange, OrderType, the rejection and
    // cancellation reasons, OperatingMode, TradeMode, NecessaryTransactionFlag and application.
    // For the rest they come out as a word such as "undefined", "Undefined" or "UNDEFINED". Zero
    // has a text of its own in some enums and none in others. Among the application cases, only
    // CORE differs by the flag: bq-cor versus bq-core.
    Case const cases[] = {
        {LetterHelper::code_to_str(Letter::A), "A"},
        {LetterHelper::code_to_str(Letter::D), "D"},
        {LetterHelper::code_to_str(as<Letter>(0)), ""},
        {LetterHelper::code_to_str(as<Letter>(5)), ""},
        {ExchangeHelper::code_to_str(Exchange::OKX), "OKX"},
        {ExchangeHelper::code_to_str(Exchange::BITMEX), "Bitmex"},
        {ExchangeHelper::code_to_str(as<Exchange>(4)), "Uniswap"},
        {ExchangeHelper::code_to_str(as<Exchange>(0)), ""},
        {ContractTypeHelper::code_to_str(as<ContractType>(0)), "undefined"},
        {ContractTypeHelper::code_to_str(as<ContractType>(5)), "pool"},
        {ContractTypeHelper::code_to_str(as<ContractType>(3)), "quanto"},
        {MarketRoleHelper::to_string(as<MarketRole>(0)), "undefined"},
        {MarketRoleHelper::to_string(as<MarketRole>(4)), "taker_maker"},
        {OrderSideHelper::code_to_str(OrderSide::SELL), "sell"},
        {OrderSideHelper::code_to_str(as<OrderSide>(0)), "undefined"},
        {OrderTypeHelper::code_to_str(as<OrderType>(3)), "post only"},
        {OrderTypeHelper::code_to_str(as<OrderType>(7)), "imitated"},
        {OrderTypeHelper::code_to_str(as<OrderType>(8)), ""},
        {OrderTypeHelper::code_to_str(as<OrderType>(0)), ""},
        {MovingMethodHelper::code_to_str(as<MovingMethod>(2)), "maker tick"},
        {MovingMethodHelper::code_to_str(as<MovingMethod>(0)), "undefined"},
        {OrderRejectionReasonHelper::code_to_str(as<OrderRejectionReason>(0)), "none"},
        {OrderRejectionReasonHelper::code_to_str(as<OrderRejectionReason>(5)), "participate do not initiate"},
        {OrderRejectionReasonHelper::code_to_str(as<OrderRejectionReason>(7)), "malformed"},
        {OrderRejectionReasonHelper::code_to_str(as<OrderRejectionReason>(8)), ""},
        {OrderCancellationReasonHelper::code_to_str(as<OrderCancellationReason>(3)), "participate do not initiate"},
        {OrderCancellationReasonHelper::code_to_str(as<OrderCancellationReason>(4)), ""},
        {OperatingModeHelper::code_to_str(OperatingMode::MANUAL), "manual"},
        {OperatingModeHelper::code_to_str(as<OperatingMode>(0)), ""},
        {TradeModeHelper::to_string(as<TradeMode>(2)), "flat-volatile"},
        {TradeModeHelper::to_string(as<TradeMode>(3)), ""},
        {TradeVerticalSignalDirectionHelper::to_string(as<TradeVerticalSignalDirection>(0)), "NONE"},
        {TradeVerticalSignalDirectionHelper::to_string(as<TradeVerticalSignalDirection>(3)), "Undefined"},
        {TradeVerticalWayHelper::code_to_string(as<TradeVerticalWay>(0)), "UNDEFINED"},
        {TradeVerticalWayHelper::code_to_string(as<TradeVerticalWay>(1)), "NONE"},
        {TradeVerticalWayHelper::code_to_string(as<TradeVerticalWay>(3)), "CLOSE"},
        {NecessaryTransactionFlagHelper::code_to_str(as<NecessaryTransactionFlag>(1)), "ORANGE"},
        {NecessaryTransactionFlagHelper::code_to_str(as<NecessaryTransactionFlag>(3)), ""},
        {application_helper::code_to_str(application::CORE, true), "bq-cor"},
        {application_helper::code_to_str(application::CORE, false), "bq-core"},
        {application_helper::code_to_str(as<application>(1), true), "bq-cfr"},
        {application_helper::code_to_str(as<application>(4), true), "bq-dbd"},
        {application_helper::code_to_str(as<application>(5), true), "bq-ui"},
        {application_helper::code_to_str(as<application>(5), false), "bq-ui"},
        {application_helper::code_to_str(as<application>(6), true), "bq-vantor"},
        {application_helper::code_to_str(as<application>(0), false), ""},
    };
    // Each pair is checked separately, so one failure does not hide the rest.
    for (auto const& c : cases) EXPECT_EQ(c.got, c.want);
}

// Negative codes give the same fallback as codes that are too large. Even INT32_MIN gets
// "undefined".
TEST(Enums, NegativeValuesGiveTheDefaultText) {
    EXPECT_EQ(LetterHelper::code_to_str(as<Letter>(-1)), "");
    EXPECT_EQ(ContractTypeHelper::code_to_str(as<ContractType>(-1)), "undefined");
    EXPECT_EQ(MarketRoleHelper::to_string(as<MarketRole>(-3)), "undefined");
    EXPECT_EQ(OrderSideHelper::code_to_str(as<OrderSide>(INT32_MIN)), "undefined");
    EXPECT_EQ(OrderRejectionReasonHelper::code_to_str(as<OrderRejectionReason>(-1)), "");
    EXPECT_EQ(TradeModeHelper::to_string(as<TradeMode>(-1)), "");
    EXPECT_EQ(TradeVerticalSignalDirectionHelper::to_string(as<TradeVerticalSignalDirection>(-1)), "Undefined");
    EXPECT_EQ(TradeVerticalWayHelper::code_to_string(as<TradeVerticalWay>(-1)), "UNDEFINED");
    EXPECT_EQ(MovingMethodHelper::code_to_str(as<MovingMethod>(-1)), "undefined");
    EXPECT_EQ(application_helper::code_to_str(as<application>(-2), true), "");
}

// The parsers differ. Letter and Exchange trim surrounding whitespace, tabs, newlines and carriage
// returns included, and ignore case. MarketRole and TradeVerticalSignalDirection ignore case but
// do not trim. TradeMode maps anything unrecognised to FLAT_VOLATILE rather than to an undefined
// value.
TEST(Enums, Parsers) {
    EXPECT_EQ(LetterHelper::str_to_code(" a\n"), Letter::A);
    EXPECT_EQ(LetterHelper::str_to_code("\td \r"), Letter::D);
    EXPECT_EQ(LetterHelper::str_to_code("AB"), Letter::UNDEFINED);
    EXPECT_EQ(LetterHelper::str_to_code(""), Letter::UNDEFINED);
    EXPECT_EQ(LetterHelper::str_to_code("E"), Letter::UNDEFINED);

    EXPECT_EQ(ExchangeHelper::str_to_code(" Bybit "), Exchange::BYBIT);
    EXPECT_EQ(ExchangeHelper::str_to_code("BYBIT"), Exchange::BYBIT);
    EXPECT_EQ(ExchangeHelper::str_to_code("okx"), Exchange::OKX);
    EXPECT_EQ(ExchangeHelper::str_to_code("Binance"), Exchange::UNDEFINED);

    EXPECT_EQ(MarketRoleHelper::from_string("Maker"), MarketRole::MAKER);
    EXPECT_EQ(MarketRoleHelper::from_string(" maker"), MarketRole::UNDEFINED);  // no trimming
    // Underscored names match too, in either case.
    EXPECT_EQ(MarketRoleHelper::from_string("MAKER_TAKER"), MarketRole::MAKER_TAKER);
    EXPECT_EQ(MarketRoleHelper::from_string("taker_maker"), MarketRole::TAKER_MAKER);

    EXPECT_EQ(TradeModeHelper::from_string("FLAT"), TradeMode::FLAT);
    EXPECT_EQ(TradeModeHelper::from_string("Volatile"), TradeMode::VOLATILE);
    EXPECT_EQ(TradeModeHelper::from_string("flat-volatile"), TradeMode::FLAT_VOLATILE);
    // Empty text falls back to FLAT_VOLATILE, as does text with a leading space.
    EXPECT_EQ(TradeModeHelper::from_string(""), TradeMode::FLAT_VOLATILE);
    EXPECT_EQ(TradeModeHelper::from_string(" flat"), TradeMode::FLAT_VOLATILE);

    EXPECT_EQ(TradeVerticalSignalDirectionHelper::from_string("ba"), TradeVerticalSignalDirection::BA);
    EXPECT_EQ(TradeVerticalSignalDirectionHelper::from_string("Ab"), TradeVerticalSignalDirection::AB);
    EXPECT_EQ(TradeVerticalSignalDirectionHelper::from_string("none"), TradeVerticalSignalDirection::NONE);
    // Here empty text gives UNDEFINED, unlike with TradeMode, and a trailing space is not trimmed.
    EXPECT_EQ(TradeVerticalSignalDirectionHelper::from_string(""), TradeVerticalSignalDirection::UNDEFINED);
    EXPECT_EQ(TradeVerticalSignalDirectionHelper::from_string("AB "), TradeVerticalSignalDirection::UNDEFINED);
}

}  // namespace

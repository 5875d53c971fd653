#pragma once

// The enumerations of the trading domain and their text forms. Outside a text an
// enumeration is its 32-bit integer value; a variable may hold any integer, and
// values without a meaning print as the enumeration's default text.

#include <cstdint>
#include <string>

namespace brisq {

// Adapter slot of a leg.
enum class Letter : std::int32_t { UNDEFINED = 0, A = 1, B = 2, C = 3, D = 4 };

enum class Exchange : std::int32_t { UNDEFINED = 0, OKX = 1, BITMEX = 2, BYBIT = 3, UNISWAP = 4 };

enum class ContractType : std::int32_t { UNDEFINED = 0, LINEAR = 1, INVERSE = 2, QUANTO = 3, SPOT = 4, POOL = 5 };

// How an order was filled.
enum class MarketRole : std::int32_t { UNDEFINED = 0, MAKER = 1, TAKER = 2, MAKER_TAKER = 3, TAKER_MAKER = 4 };

enum class OrderSide : std::int32_t { UNDEFINED = 0, BUY = 1, SELL = 2 };

enum class OrderType : std::int32_t {
    UNDEFINED = 0,
    MARKET = 1,
    LIMIT = 2,
    POST_ONLY = 3,
    IOC = 4,
    FOK = 5,
    STOP = 6,
    IMITATED = 7
};

// Reported by an adapter when it starts moving an order's price.
enum class MovingMethod : std::int32_t { UNDEFINED = 0, MAKER = 1, MAKER_TICK = 2 };

enum class OrderRejectionReason : std::int32_t {
    NONE = 0,
    UNSPECIFIED = 1,
    TRANSPORT_ERROR = 2,
    EMERGENCY_MODE = 3,
    ORDER_TYPE_UNSUPPORTED = 4,
    PARTICIPATE_DO_NOT_INITIATE = 5,
    TIMEOUT = 6,
    MALFORMED = 7
};

enum class OrderCancellationReason : std::int32_t {
    NONE = 0,
    UNSPECIFIED = 1,
    USER_REQUEST = 2,
    PARTICIPATE_DO_NOT_INITIATE = 3
};

// Outcome of an order; it has no text form.
enum class OrderResult : std::int32_t { NONE = 0, FILLED = 1, CANCELLED = 2, REJECTED = 3 };

enum class OperatingMode : std::int32_t { UNDEFINED = 0, AUTOMATIC = 1, MANUAL = 2 };

enum class TradeMode : std::int32_t { FLAT = 0, VOLATILE = 1, FLAT_VOLATILE = 2 };

enum class TradeVerticalSignalDirection : std::int32_t { NONE = 0, AB = 1, BA = 2, UNDEFINED = 3 };

// Note: NONE is 1 here, unlike TradeVerticalSignalDirection.
enum class TradeVerticalWay : std::int32_t { UNDEFINED = 0, NONE = 1, OPEN = 2, CLOSE = 3 };

enum class NecessaryTransactionFlag : std::int32_t { GREEN = 0, ORANGE = 1, RED = 2 };

// Kind of program of the suite.
enum class application : std::int32_t {
    UNDEFINED = 0,
    CONFIGURATOR = 1,
    CORE = 2,
    ADAPTER = 3,
    DASHBOARD = 4,
    UI = 5,
    VANTOR = 6
};

struct LetterHelper {
    static std::string code_to_str(Letter code);
    // Trimmed, case-insensitive; 0 for anything else.
    static Letter str_to_code(std::string const& text);
};

struct ExchangeHelper {
    static std::string code_to_str(Exchange code);
    // Trimmed, case-insensitive; 0 for anything else.
    static Exchange str_to_code(std::string const& text);
};

struct ContractTypeHelper {
    static std::string code_to_str(ContractType const& code);
};

struct MarketRoleHelper {
    static std::string to_string(MarketRole code);
    // Case-insensitive, not trimmed; 0 for anything else.
    static MarketRole from_string(std::string const& text);
};

struct OrderSideHelper {
    static std::string code_to_str(OrderSide code);
};

struct OrderTypeHelper {
    static std::string code_to_str(OrderType code);
};

struct MovingMethodHelper {
    static std::string code_to_str(MovingMethod code);
};

struct OrderRejectionReasonHelper {
    static std::string code_to_str(OrderRejectionReason const& code);
};

struct OrderCancellationReasonHelper {
    static std::string code_to_str(OrderCancellationReason const& code);
};

struct OperatingModeHelper {
    static std::string code_to_str(OperatingMode code);
};

struct TradeModeHelper {
    static std::string to_string(TradeMode code);
    // Case-insensitive, not trimmed; anything but "flat" and "volatile" gives 2.
    static TradeMode from_string(std::string const& text);
};

struct TradeVerticalSignalDirectionHelper {
    static std::string to_string(TradeVerticalSignalDirection const& code);
    // Case-insensitive, not trimmed; an unknown text gives 3.
    static TradeVerticalSignalDirection from_string(std::string const& text);
};

struct TradeVerticalWayHelper {
    static std::string code_to_string(TradeVerticalWay const& code);
};

struct NecessaryTransactionFlagHelper {
    static std::string code_to_str(NecessaryTransactionFlag const& code);
};

struct application_helper {
    // The flag asks for the short name ("bq-cor").
    static std::string code_to_str(application const& kind, bool const& short_form);
};

}  // namespace brisq

/*
 * Converts the domain enumerations to and from their text forms. Every code_to_str and to_string
 * indexes a fixed table through lookup, which subtracts the table's first value and falls back to
 * a per-enumeration text outside it. The parsers compare a normalized copy of the text against
 * each known spelling and return an enumeration-specific default otherwise.
 */
#include "core/enums.hpp"

#include "core/commons.hpp"

namespace brisq {

namespace {
// Texts indexed by value from `first`; values outside give `fallback`.
template <class E, std::size_t N>
std::string lookup(E code, char const* const (&texts)[N], std::int32_t first, char const* fallback) {
    // The subtraction runs in 64 bits so that a first of 1 against INT32_MIN cannot overflow; a
    // negative or too large index then selects the fallback.
    auto const v = static_cast<std::int64_t>(static_cast<std::int32_t>(code)) - first;
    if (v < 0 || v >= static_cast<std::int64_t>(N)) return fallback;
    return texts[v];
}
}  // namespace

std::string LetterHelper::code_to_str(Letter code) {
    static char const* const t[] = {"A", "B", "C", "D"};
    // The table starts at A, so Letter::UNDEFINED (0) gives index -1 and prints as the empty text.
    return lookup(code, t, 1, "");
}

Letter LetterHelper::str_to_code(std::string const& text) {
    std::string s = text;
    // Trimmed and then uppercased before matching, so " b " gives Letter::B.
    commons::trim(s);
    s = commons::uppercase(s);
    if (s == "A") return Letter::A;
    if (s == "B") return Letter::B;
    if (s == "C") return Letter::C;
    if (s == "D") return Letter::D;
    return Letter::UNDEFINED;
}

std::string ExchangeHelper::code_to_str(Exchange code) {
    static char const* const t[] = {"OKX", "Bitmex", "Bybit", "Uniswap"};
    return lookup(code, t, 1, "");
}

Exchange ExchangeHelper::str_to_code(std::string const& text) {
    std::string s = text;
    commons::trim(s);
    // Lowercased after trimming, so "ByBit" matches bybit.
    s = commons::lowercase(s);
    if (s == "okx") return Exchange::OKX;
    if (s == "bitmex") return Exchange::BITMEX;
    if (s == "bybit") return Exchange::BYBIT;
    if (s == "uniswap") return Exchange::UNISWAP;
    return Exchange::UNDEFINED;
}

std::string ContractTypeHelper::code_to_str(ContractType const& code) {
    static char const* const t[] = {"linear", "inverse", "quanto", "spot", "pool"};
    return lookup(code, t, 1, "undefined");
}

std::string MarketRoleHelper::to_string(MarketRole code) {
    static char const* const t[] = {"maker", "taker", "maker_taker", "taker_maker"};
    return lookup(code, t, 1, "undefined");
}

MarketRole MarketRoleHelper::from_string(std::string const& text) {
    // Not trimmed: " maker" matches nothing and gives UNDEFINED.
    std::string const s = commons::lowercase(text);
    if (s == "maker") return MarketRole::MAKER;
    if (s == "taker") return MarketRole::TAKER;
    if (s == "maker_taker") return MarketRole::MAKER_TAKER;
    if (s == "taker_maker") return MarketRole::TAKER_MAKER;
    return MarketRole::UNDEFINED;
}

std::string OrderSideHelper::code_to_str(OrderSide code) {
    static char const* const t[] = {"buy", "sell"};
    return lookup(code, t, 1, "undefined");
}

std::string OrderTypeHelper::code_to_str(OrderType code) {
    static char const* const t[] = {"market", "limit", "post only", "IOC", "FOK", "STOP", "imitated"};
    // Seven entries match MARKET through IMITATED; 0 and anything above 7 give the empty text.
    return lookup(code, t, 1, "");
}

std::string MovingMethodHelper::code_to_str(MovingMethod code) {
    static char const* const t[] = {"maker", "maker tick"};
    return lookup(code, t, 1, "undefined");
}

std::string OrderRejectionReasonHelper::code_to_str(OrderRejectionReason const& code) {
    static char const* const t[] = {"none",           "unspecified",
                                    "transport error", "emergency mode",
                                    "order type unsupported", "participate do not initiate",
                                    "timeout",        "malformed"};
    // This table starts at 0 because NONE is 0: MALFORMED (7) is the last entry and 8 gives the
    // empty text.
    return lookup(code, t, 0, "");
}

std::string OrderCancellationReasonHelper::code_to_str(OrderCancellationReason const& code) {
    static char const* const t[] = {"none", "unspecified", "user request", "participate do not initiate"};
    return lookup(code, t, 0, "");
}

std::string OperatingModeHelper::code_to_str(OperatingMode code) {
    static char const* const t[] = {"automatic", "manual"};
    return lookup(code, t, 1, "");
}

std::string TradeModeHelper::to_string(TradeMode code) {
    static char const* const t[] = {"flat", "volatile", "flat-volatile"};
    return lookup(code, t, 0, "");
}

TradeMode TradeModeHelper::from_string(std::string const& text) {
    std::string const s = commons::lowercase(text);
    if (s == "flat") return TradeMode::FLAT;
    if (s == "volatile") return TradeMode::VOLATILE;
    // There is no UNDEFINED here, so any other text, such as "Flat " with its trailing space,
    // falls through to FLAT_VOLATILE.
    return TradeMode::FLAT_VOLATILE;
}

std::string TradeVerticalSignalDirectionHelper::to_string(TradeVerticalSignalDirection const& code) {
    static char const* const t[] = {"NONE", "AB", "BA"};
    // UNDEFINED is 3, one past this three-entry table, so it prints through the fallback as
    // "Undefined".
    return lookup(code, t, 0, "Undefined");
}

TradeVerticalSignalDirection TradeVerticalSignalDirectionHelper::from_string(std::string const& text) {
    std::string const s = commons::uppercase(text);
    if (s == "AB") return TradeVerticalSignalDirection::AB;
    if (s == "BA") return TradeVerticalSignalDirection::BA;
    if (s == "NONE") return TradeVerticalSignalDirection::NONE;
    return TradeVerticalSignalDirection::UNDEFINED;
}

std::string TradeVerticalWayHelper::code_to_string(TradeVerticalWay const& code) {
    static char const* const t[] = {"NONE", "OPEN", "CLOSE"};
    // The table begins at NONE, which is 1 in this enumeration, so OPEN (2) reads index 1 and
    // UNDEFINED (0) uses the fallback.
    return lookup(code, t, 1, "UNDEFINED");
}

std::string NecessaryTransactionFlagHelper::code_to_str(NecessaryTransactionFlag const& code) {
    static char const* const t[] = {"GREEN", "ORANGE", "RED"};
    return lookup(code, t, 0, "");
}

std::string application_helper::code_to_str(application const& kind, bool const& short_form) {
    static char const* const long_names[] = {"bq-configurator", "bq-core", "bq-adapter", "bq-dashboard",
                                             "bq-ui",           "bq-vantor"};
    static char const* const short_names[] = {"bq-cfr", "bq-cor", "bq-ada", "bq-dbd", "bq-ui", "bq-vantor"};
    // Both tables start at CONFIGURATOR (1) and line up entry for entry, so short_form picks only
    // the spelling; UNDEFINED or an unknown value gives the empty text.
    return short_form ? lookup(kind, short_names, 1, "") : lookup(kind, long_names, 1, "");
}

}  // namespace brisq

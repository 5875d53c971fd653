/*
 * Builds a table of adapter message checks. Each Row pairs the topic the protocol fixes with the
 * class's own topic constant, a direction and a run closure. For a message the core sends, run
 * builds the message from fixed values and returns the topic and payload of its raw_event. For a
 * message the core receives, run decodes a RawEvent into the class and returns get_topic with a
 * rendering of the decoded fields. wire turns readable samples into separator bytes, frame wraps a
 * payload in a RawEvent, and rows() builds the shared sample objects once and captures them in the
 * closures.
 */
#pragma once

// One row per adapter message class: its topic, its direction and one sample, built from
// values (messages the core sends) or decoded from a payload (messages it receives). The
// catalogue test checks every row; the fuzz test starts its mutations from the samples.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ipn/adapter_messages.hpp"

namespace brisq::test::adapter_rows {

using namespace brisq::ipn;
using namespace brisq::ipn::adapters;

// Readable payloads: "|" stands for 0x1F, "^" for 0x1E and "~" for 0x1D.
inline std::string wire(std::string text) {
    // Each character is replaced in place and everything else is kept. A readable sample therefore
    // cannot hold a literal '|', '^' or '~'. For example, "I-7| |AbCdEf12" becomes I-7, 0x1F, a
    // space, 0x1F, AbCdEf12.
    for (auto& c : text) {
        if (c == '|')
            c = '\x1F';
        else if (c == '^')
            c = '\x1E';
        else if (c == '~')
            c = '\x1D';
    }
    // The parameter is taken by value, so the caller's string stays readable and the converted
    // copy is returned.
    return text;
}

// Wraps a payload under a topic in a fresh RawEvent, the argument type a to_core row's run decodes
// from.
inline std::shared_ptr<RawEvent> frame(std::uint16_t topic, std::string payload) {
    auto raw = std::make_shared<RawEvent>();
    raw->topic = topic;
    raw->payload = std::move(payload);
    return raw;
}

// Renders an amount through Currency's string conversion, so the digit count comes from the
// currency type. The expected strings show ASSET and PERCENT with eight decimals and USD with two;
// for example, USD "100.255" renders "100.25".
template <class T>
std::string text(currency::Currency<T> const& amount) {
    return static_cast<std::string>(amount);
}

// One catalogue entry. run is the only member that touches the message class; the other fields are
// data for the checks.
struct Row {
    std::string name;
    // Kept apart from class_topic so that a class constant that drifts from the protocol shows up
    // as a mismatch instead of passing silently.
    std::uint16_t topic = 0;        // as the protocol fixes it
    std::uint16_t class_topic = 0;  // the class's topic constant
    // Defaults to to_core; out_row overrides it with to_adapter.
    direction way = direction::to_core;
    // Left empty by out_row, since an outgoing message is built from values and has no payload to
    // decode.
    std::string sample;    // to_core: the payload decoded
    // Passed through wire in both builders, so expected text may use the readable separators too.
    std::string expected;  // to_adapter: the payload sent; to_core: the decoded values, rendered
    // Returns get_topic() and the payload (to_adapter) or the rendering (to_core).
    std::function<std::pair<std::uint16_t, std::string>(std::shared_ptr<RawEvent> const&)> run;
};

// Makes a row for a core-to-adapter class. make runs again on every call to run, so each call
// builds a fresh message, and the RawEvent argument is ignored. The returned topic is the raw
// event's topic, not M::topic, so a class that stamps the wrong topic on its frame is caught.
template <class M, class Base, class Make>
Row out_row(std::string name, std::uint16_t topic, std::string expected, Make make) {
    // Checks at compile time that the row's declared base is really the class's base.
    static_assert(std::is_base_of_v<Base, M>);
    // A class that can also be built from a RawEvent is an incoming class and belongs in in_row;
    // this check keeps each class in one direction.
    static_assert(!std::is_constructible_v<M, std::shared_ptr<RawEvent>>);
    return {std::move(name),
            topic,
            M::topic,
            direction::to_adapter,
            {},
            wire(std::move(expected)),
            [make](std::shared_ptr<RawEvent> const&) {
                auto const m = make();
                auto const raw = m.raw_event();
                return std::pair{raw->topic, raw->payload};
            }};
}

// Makes a row for an adapter-to-core class. The RawEvent handed to run may be the sample framed or
// any other payload, because the decode and render run on whatever arrives.
template <class M, class Base, class Render>
Row in_row(std::string name, std::uint16_t topic, std::string sample, std::string expected, Render render) {
    static_assert(std::is_base_of_v<Base, M>);
    // The mirror of the check in out_row: an incoming class must be decodable from a RawEvent.
    static_assert(std::is_constructible_v<M, std::shared_ptr<RawEvent>>);
    return {std::move(name),
            topic,
            M::topic,
            direction::to_core,
            wire(std::move(sample)),
            wire(std::move(expected)),
            [render](std::shared_ptr<RawEvent> const& raw) {
                // Constructing the message from the raw event is the decode step. get_topic and
                // render then read back what it decoded.
                M const m(raw);
                return std::pair{m.get_topic(), render(m)};
            }};
}

// A simple message renders as its base writes the decoded value back.
template <class M, class Base>
Row in_row(std::string name, std::uint16_t topic, std::string sample, std::string expected) {
    // Renders through the base's own payload(). For example, DoubleEvent "7" becomes "7.000000"
    // and CurrencyEvent<ASSET> "0.0001" becomes "0.00010000", so the check covers the parse and
    // the reformat together.
    return in_row<M, Base>(std::move(name), topic, std::move(sample), std::move(expected),
                           [](M const& m) { return m.payload(); });
}

// Uses the stringized class name as the row name. The lambda captures nothing, so its arguments
// must be literals or constants, never locals. That is why rows built from request, order or the
// task objects call out_row directly with a capture list.
#define BQ_OUT(M, topic, Base, expected, ...) out_row<M, Base>(#M, topic, expected, [] { return M(__VA_ARGS__); })
// Forwards either a sample and an expected string, or those two plus a render, so the matching
// in_row overload is chosen.
#define BQ_IN(M, topic, Base, ...) in_row<M, Base>(#M, topic, __VA_ARGS__)

// The order shared by PlaceOrder, OrderInfo and OrderGone. Every field render_order prints has a
// distinct value, so a swapped field changes the rendering.
inline std::shared_ptr<Order> sample_order() {
    auto order = std::make_shared<Order>();
    order->id = "I-7";
    order->external_id = "E-9";
    order->price = 27000.5;
    order->size = 3;
    order->side = OrderSide::SELL;
    order->type = OrderType::POST_ONLY;
    order->status = 3;
    order->created_ts = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    return order;
}

// Prints id, external id, price, size and the numeric side and type. status and created_ts are
// left out, so the decode rows do not check them. For sample_order this gives "I-7 E-9
// 27000.50000000 3.00000000 2 3".
inline std::string render_order(Order const& o) {
    return o.id + " " + o.external_id + " " + text(o.price) + " " + text(o.size) + " " +
           std::to_string(static_cast<int>(o.side)) + " " + std::to_string(static_cast<int>(o.type));
}

// Prints name=amount; for each entry in iteration order. The AVLS row expects BTC before USDT even
// though its JSON lists USDT first, so these rows rely on AssetAmounts iterating in key order.
inline std::string render_amounts(AssetAmounts const& amounts) {
    std::string out;
    for (auto const& [name, amount] : amounts) out += name + "=" + text(amount) + ";";
    return out;
}

// Prints the time as milliseconds since the epoch with an "ms" suffix, then the rate and the cost.
// The trailing ';' keeps entries apart when a history is concatenated: 60000, 0.01 and -0.5 give
// "60000ms 0.01000000 -0.50000000;".
inline std::string render_settlement(std::chrono::system_clock::time_point t,
                                     currency::Currency<currency::PERCENT> rate,
                                     currency::Currency<currency::ASSET> cost) {
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return std::to_string(ms) + "ms " + text(rate) + " " + text(cost) + ";";
}

// A null token renders as "-", so an unrecognised or absent token shows in the rendering instead
// of being dereferenced.
inline std::string token_symbol(std::shared_ptr<blockchain::Token> const& token) {
    return token ? token->symbol : std::string("-");
}

// The letter and exchange are padded with spaces, and the Trade row expects them to decode to 2
// and 3. The row therefore checks that the padding is tolerated. amount renders with two decimals
// while price and fee render with eight.
inline std::string const trade_json =
    R"({"id":"T1","timestamp":60000,"letter":" b ","symbol":"ETHUSDT","exchange":" ByBit","side":1,)"
    R"("market_role":2,"amount":100.5,"price":3000.25,"fee":0.01,"external_order_id":"E1",)"
    R"("internal_order_id":"I1","routine_id":"AbC123"})";

// The first instrument has no favorite key and the second sets it true. The InstrumentsList row
// expects 0 and 1, so an omitted favorite must decode as false.
inline std::string const instruments_json =
    R"([{"id":"BTC-USDT-SWAP","ticker":"BTCUSDT","tick_size":0.1,"lot_size":0.01,"contract_type":1,)"
    R"("multiplier":0.01,"is_futures":true,"currency":"USDT"},)"
    R"({"id":"ETH-USD","ticker":"ETHUSD","tick_size":0.05,"lot_size":1,"contract_type":2,)"
    R"("multiplier":1,"is_futures":false,"favorite":true,"currency":"ETH"}])";

// The 98 rows, in catalogue order.
inline std::vector<Row> rows() {
    using namespace std::chrono_literals;
    using ASSET = currency::ASSET;
    using USD = currency::USD;
    using PERCENT = currency::PERCENT;
    using std::to_string;
    // A single request id is captured by value into CancelOrder and RequestFundingHistory, and
    // both expected payloads carry it.
    auto const request = uid(std::string("AbCdEf12"));
    auto const order = sample_order();

    // The task objects are built once, and each closure keeps its own shared_ptr to them, so they
    // outlive rows() for as long as the returned rows exist.
    auto swap = std::make_shared<blockchain::SwapTaskOnClient>();
    swap->id = uid(std::string("Sw4pTask"));
    swap->token_in = blockchain::Tokens::WETH;
    swap->token_out = blockchain::Tokens::USDC;
    swap->amount = 1.5;
    auto mint = std::make_shared<blockchain::MintTask>();
    mint->id = uid(std::string("M1ntTask"));
    mint->token0 = blockchain::Tokens::WETH;
    mint->token1 = blockchain::Tokens::USDT;
    mint->amount0 = 0.75;
    mint->amount1 = 2500;
    mint->bandwidth = 60;
    auto remove = std::make_shared<blockchain::RemoveTask>();
    remove->id = uid(std::string("RmTask01"));
    remove->position_id = 12345;

    return {
        // Core to adapter.
        BQ_OUT(Set_Letter, 47544, IntegerEvent, "3", Letter::C),
        BQ_OUT(Set_UnitID, 39263, DoubleEvent, "7.000000", 7),
        BQ_OUT(Set_CoreAddress, 43517, StringEvent, "core.example.net", "core.example.net"),
        BQ_OUT(Set_CoreID, 18185, StringEvent, "CoreId01", "CoreId01"),
        BQ_OUT(Set_FundingsRequestInterval, 23888, IntegerEvent, "3600", 3600s),
        BQ_OUT(Set_Instrument, 58254, StringEvent, "BTC-USDT-SWAP", "BTC-USDT-SWAP"),
        BQ_OUT(Set_OrderbookChannel, 31735, StringEvent, "books5", "books5"),
        BQ_OUT(Set_Leverage, 16375, DoubleEvent, "12.500000", 12.5),
        BQ_OUT(Set_MovingEnabled, 40880, BooleanEvent, "1", true),
        BQ_OUT(Set_MovingMethod, 40888, IntegerEvent, "2", MovingMethod::MAKER_TICK),
        out_row<PlaceOrder, StringEvent>("PlaceOrder", 18349, order->dump(), [order] { return PlaceOrder(order); }),
        out_row<CancelOrder, StringVectorEvent>(
            "CancelOrder", 52964, "I-7| |AbCdEf12",
            [request] { return CancelOrder(InternalOrderID("I-7"), ExternalOrderID(""), request); }),
        BQ_OUT(CancelAllOrders, 10064, VoidEvent, ""),
        BQ_OUT(CloseAllPositions, 10490, VoidEvent, ""),
        out_row<RequestFundingHistory, StringVectorEvent>(
            "RequestFundingHistory", 37501, "AbCdEf12|1000|5000",
            [request] {
                using tp = std::chrono::system_clock::time_point;
                // 1000900 microseconds is 1000.9 ms, and the expected payload holds "1000". The
                // request therefore sends whole milliseconds with the fraction dropped, while
                // 5000ms passes through unchanged.
                return RequestFundingHistory(request, tp(std::chrono::microseconds(1000900)), tp(5000ms));
            }),
        out_row<BlockchainSwapTask, StringVectorEvent>("BlockchainSwapTask", 61692, "Sw4pTask|WETH|USDC|1.50000000",
                                                       [swap] { return BlockchainSwapTask(swap); }),
        out_row<BlockchainMintTask, StringVectorEvent>("BlockchainMintTask", 60287,
                                                       "M1ntTask|WETH|USDT|0.75000000|2500.00000000|60",
                                                       [mint] { return BlockchainMintTask(mint); }),
        out_row<BlockchainRemoveTask, StringVectorEvent>("BlockchainRemoveTask", 60289, "RmTask01|12345",
                                                         [remove] { return BlockchainRemoveTask(remove); }),

        // Adapter to core: identity and connection.
        BQ_IN(Broadcast_Letter, 62098, IntegerEvent, "2", "2", [](auto const& m) { return to_string(m.get()); }),
        BQ_IN(Broadcast_ExchangeCode, 47141, IntegerEvent, " 3", "3",
              [](auto const& m) { return to_string(m.get_value()); }),
        BQ_IN(Broadcast_ExchangeAccount, 30654, StringEvent, "main|sub", "main|sub"),
        BQ_IN(Broadcast_ExchangeOperative, 30595, BooleanEvent, "1", "1"),
        BQ_IN(Broadcast_UnitID, 45999, DoubleEvent, "7", "7.000000"),
        BQ_IN(Broadcast_CoreID, 29653, StringEvent, "CoreId01", "CoreId01"),
        BQ_IN(Broadcast_CoreAddress, 45024, StringEvent, "core.example.net", "core.example.net"),
        BQ_IN(Broadcast_SymbolApiKey, 51293, StringEvent, "key", "key"),
        BQ_IN(Broadcast_SymbolApiSecret, 64108, StringEvent, "secret", "secret"),
        BQ_IN(Broadcast_SymbolApiPassphrase, 26866, StringEvent, " ", " "),
        BQ_IN(Broadcast_EG_RestApiAddress, 24654, StringEvent, "https://rest", "https://rest"),
        BQ_IN(Broadcast_EG_WSApiPublicAddress, 29102, StringEvent, "wss://public", "wss://public"),
        BQ_IN(Broadcast_EG_WSApiPrivateAddress, 36103, StringEvent, "wss://private", "wss://private"),

        // Instruments and market data.
        BQ_IN(Broadcast_InstrumentsList, 60351, StringEvent, instruments_json,
              "BTC-USDT-SWAP:BTCUSDT:1:0;ETH-USD:ETHUSD:2:1;",
              [](auto const& m) {
                  // Renders each decoded instrument as id:ticker:contract_type:favorite. The
                  // expected text keeps BTC-USDT-SWAP before ETH-USD.
                  std::string out;
                  // decode() yields id and instrument pairs, so the id comes from the key and not
                  // from a field of the instrument.
                  for (auto const& [id, i] : m.decode())
                      out += id + ":" + i.ticker + ":" + to_string(static_cast<int>(i.contract_type)) + ":" +
                             to_string(i.favorite) + ";";
                  return out;
              }),
        BQ_IN(Broadcast_Instrument, 17106, StringEvent, "BTC-USDT-SWAP", "BTC-USDT-SWAP"),
        BQ_IN(Broadcast_OrderbookChannelsList, 15818, StringVectorEvent, "a\tx|b|a\ty", "a=y;b=b;",
              [](auto const& m) {
                  // In the sample, a tab splits key from value, and an entry without a tab maps to
                  // itself, as "b" gives b=b. The repeated key a keeps its later value y, so
                  // "a\tx|b|a\ty" renders "a=y;b=b;".
                  std::string out;
                  for (auto const& [k, v] : m.get_list()) out += k + "=" + v + ";";
                  return out;
              }),
        BQ_IN(Broadcast_OrderbookChannel, 61757, StringEvent, "books5", "books5"),
        BQ_IN(Broadcast_Orderbook, 54417, Event, "101|1|6^100|2|5~99|3|7",
              "100.000000|2.000000|5^101.000000|1.000000|6~99.000000|3.000000|7"),
        BQ_IN(Broadcast_TickSize, 41601, DoubleEvent, "0.5", "0.500000"),
        BQ_IN(Broadcast_LotSize, 20480, DoubleEvent, "1e-3", "0.001000"),
        BQ_IN(Broadcast_CV, 35273, DoubleEvent, "0.01", "0.010000"),
        BQ_IN(Broadcast_CS, 60656, CurrencyEvent<ASSET>, "0.0001", "0.00010000"),
        BQ_IN(Broadcast_MaxPrice, 31990, DoubleEvent, "99999.5", "99999.500000"),
        BQ_IN(Broadcast_MinPrice, 59089, DoubleEvent, "0.1", "0.100000"),
        BQ_IN(Broadcast_IndexPrice, 58011, DoubleEvent, "27000.25", "27000.250000"),
        BQ_IN(Broadcast_LastPrice, 17157, DoubleEvent, "27001", "27001.000000"),
        BQ_IN(Broadcast_MarkPrice, 32726, DoubleEvent, "-0.0001", "-0.000100"),
        BQ_IN(Broadcast_BXBT, 59132, CurrencyEvent<USD>, "27000.125", "27000.12"),
        BQ_IN(Broadcast_MaxBuyOrderQuantity, 33854, CurrencyEvent<ASSET>, "12.5", "12.50000000"),
        BQ_IN(Broadcast_MaxSellOrderQuantity, 51682, CurrencyEvent<ASSET>, "0.001", "0.00100000"),

        // Account and position.
        BQ_IN(Broadcast_Leverage, 61802, DoubleEvent, "10", "10.000000"),
        BQ_IN(Broadcast_MaxLeverage, 15983, DoubleEvent, "125", "125.000000"),
        BQ_IN(Broadcast_Position, 12862, DoubleEvent, "-3.5", "-3.50000000",
              [](auto const& m) { return text(m.get_value()); }),
        BQ_IN(Broadcast_OpenedPositionsQuantity, 50763, DoubleEvent, "2", "2.000000"),
        BQ_IN(Broadcast_EntryPrice, 24906, CurrencyEvent<USD>, "27000.5", "27000.50"),
        BQ_IN(Broadcast_LiquidationPrice, 14390, CurrencyEvent<USD>, "13000", "13000.00"),
        BQ_IN(Broadcast_PositionTokens, 36155, StringVectorEvent, "42|1.5|2000|0.001|2.5",
              "42 1.50000000 2000.00000000 0.00100000 2.50000000",
              [](auto const& m) {
                  // PositionTokens splits into five fields: an integer id, two amounts and two
                  // fees. "42|1.5|2000|0.001|2.5" must land in that order.
                  return to_string(m.id()) + " " + text(m.amount0()) + " " + text(m.amount1()) + " " + text(m.fee0()) +
                         " " + text(m.fee1());
              }),
        BQ_IN(Broadcast_Wallet, 35660, CurrencyEvent<ASSET>, "0.25", "0.25000000"),
        BQ_IN(Broadcast_Wallets, 43386, StringEvent, R"([["BTC","0.25"],["ETH","3"]])",
              "BTC=0.25000000;ETH=3.00000000;", [](auto const& m) { return render_amounts(m.decode().value()); }),
        BQ_IN(Broadcast_AVL, 26945, CurrencyEvent<ASSET>, "1.5", "1.50000000"),
        BQ_IN(Broadcast_AVLS, 41718, StringEvent, R"({"USDT":100,"BTC":1.5})", "BTC=1.50000000;USDT=100.00000000;",
              [](auto const& m) { return render_amounts(m.get()); }),
        BQ_IN(Broadcast_Equity_Mark, 11194, CurrencyEvent<ASSET>, "2", "2.00000000"),
        BQ_IN(Broadcast_EquityMarks, 13472, StringEvent, R"({"BTC":1.5,"USDT":100})",
              "BTC=1.50000000;USDT=100.00000000;", [](auto const& m) { return render_amounts(m.get()); }),
        BQ_IN(Broadcast_UPL_Mark, 16576, CurrencyEvent<ASSET>, "-0.5", "-0.50000000"),
        BQ_IN(Broadcast_UPL_Marks, 48828, StringEvent, R"({"ETH":-0.25})", "ETH=-0.25000000;",
              [](auto const& m) { return render_amounts(m.get()); }),
        BQ_IN(Broadcast_UPL_Best, 61865, CurrencyEvent<ASSET>, "0.125", "0.12500000"),
        BQ_IN(Broadcast_MarginRatio, 60798, DoubleEvent, "0.35", "0.350000"),
        BQ_IN(Broadcast_MaintenanceMarginRatio, 36006, CurrencyEvent<PERCENT>, "0.5", "0.50000000"),
        BQ_IN(Broadcast_WithdrawableMargin, 23629, CurrencyEvent<ASSET>, "3", "3.00000000"),
        BQ_IN(Broadcast_FreeMargin, 15086, CurrencyEvent<USD>, "100.255", "100.25"),
        BQ_IN(Broadcast_LockedMargin, 42596, CurrencyEvent<USD>, "5", "5.00"),
        BQ_IN(Broadcast_MarginEquity, 42595, CurrencyEvent<USD>, "105", "105.00"),
        BQ_IN(Broadcast_FrozenMargin, 11761, CurrencyEvent<USD>, "0", "0.00"),
        BQ_IN(Broadcast_AdjustedEquity, 64542, CurrencyEvent<USD>, "104.5", "104.50"),
        BQ_IN(Broadcast_BaseFeePerGas, 43395, CurrencyEvent<ASSET>, "0.000000021", "0.00000002"),
        BQ_IN(Broadcast_MAM_Autoconversion, 54490, StringVectorEvent, "BTC|USDT|27000.5", "BTC>USDT@27000.50000000",
              [](auto const& m) { return m.asset_from() + ">" + m.asset_to() + "@" + text(m.price()); }),

        // Funding.
        BQ_IN(Broadcast_FirstFundingRate, 12948, CurrencyEvent<PERCENT>, "0.0001", "0.00010000"),
        BQ_IN(Broadcast_SecondFundingRate, 21059, CurrencyEvent<PERCENT>, "-0.0002", "-0.00020000"),
        BQ_IN(Broadcast_Funding, 59575, StringVectorEvent, "60000|0.01|-0.5", "60000ms 0.01000000 -0.50000000;",
              [](auto const& m) { return render_settlement(m.get_timestamp(), m.get_rate(), m.get_cost()); }),
        BQ_IN(Broadcast_FundingHistory, 44659, StringEvent, "[[60000,0.01,-0.5],[120000,0.02,1]]",
              "60000ms 0.01000000 -0.50000000;120000ms 0.02000000 1.00000000;",
              [](auto const& m) {
                  // Each decoded settlement adds its own ';'-terminated entry, so the two samples
                  // render back to back in their original order.
                  std::string out;
                  for (auto const& s : m.decode()) out += render_settlement(s.time, s.rate, s.cost);
                  return out;
              }),

        // Orders and executions.
        BQ_IN(Broadcast_OrderAccepted, 62909, StringVectorEvent, "I-7|E-9", "I-7 E-9",
              [](auto const& m) { return m.get_order_id() + " " + m.get_order_ext_id(); }),
        BQ_IN(Broadcast_OrderRejected, 59922, StringVectorEvent, "I-7|3|too late", "I-7 3 too late",
              [](auto const& m) {
                  // The reason is printed as its enum's integer, so sample "3" must come back as
                  // 3, and the note keeps its space, "too late".
                  return m.get_order_id() + " " + to_string(static_cast<int>(m.get_reason())) + " " + m.get_note();
              }),
        BQ_IN(Broadcast_OrderCancelled, 62840, StringVectorEvent, "I-7|0.5|27000|2|0.01|-1.5|1|by user",
              "I-7 0.50000000 27000.00000000 2 0.01000000 -1.50000000 1 by user",
              [](auto const& m) {
                  // Eight fields in sample order: id, filled, fill price, market role, fee,
                  // realised PnL, reason and note. The rendering shows which slot each value was
                  // read from.
                  return m.get_order_id() + " " + text(m.get_filled()) + " " + text(m.get_fill_price()) + " " +
                         to_string(static_cast<int>(m.get_market_role())) + " " + text(m.get_fee()) + " " +
                         text(m.get_rpl()) + " " + to_string(static_cast<int>(m.get_reason())) + " " + m.get_note();
              }),
        BQ_IN(Broadcast_OrderInfo, 55708, StringEvent, order->dump(), "I-7 E-9 27000.50000000 3.00000000 2 3",
              [](auto const& m) { return render_order(m.order); }),
        BQ_IN(Broadcast_OrderGone, 18135, StringEvent, order->dump(), "I-7 E-9 27000.50000000 3.00000000 2 3",
              [](auto const& m) { return render_order(m.order); }),
        BQ_IN(Broadcast_Trade, 18460, StringEvent, trade_json,
              "T1 60000 2 ETHUSDT 3 1 2 100.50 3000.25000000 0.01000000 E1 I1 AbC123",
              [](auto const& m) {
                  // get() returns the decoded trade whole, and its fields are read directly.
                  auto const t = m.get();
                  // The timestamp is reduced back to milliseconds, so sample 60000 must render
                  // 60000 and not a rescaled value.
                  auto const ms =
                      std::chrono::duration_cast<std::chrono::milliseconds>(t._timestamp.time_since_epoch());
                  // Enums are printed as integers and routine_id through as_string. A field
                  // decoded into the wrong slot moves its value within the thirteen-part
                  // rendering.
                  return t._id + " " + to_string(ms.count()) + " " + to_string(static_cast<int>(t._letter)) + " " +
                         t._symbol + " " + to_string(static_cast<int>(t._exchange)) + " " +
                         to_string(static_cast<int>(t._side)) + " " + to_string(static_cast<int>(t._market_role)) +
                         " " + text(t._amount) + " " + text(t._price) + " " + text(t._fee) + " " +
                         t._external_order_id + " " + t._internal_order_id + " " + t._routine_id.as_string();
              }),
        BQ_IN(Broadcast_OrderCancellationRequestSent, 58154, StringEvent, "AbCdEf12", "AbCdEf12"),
        BQ_IN(Broadcast_OrderCancellationRequestAccepted, 46503, StringVectorEvent, "AbCdEf12|I-7|E-9",
              "AbCdEf12 I-7 E-9",
              [](auto const& m) { return m.get_req_id().as_string() + " " + m.get_int_id() + " " + m.get_ext_id(); }),
        BQ_IN(Broadcast_OrderCancellationRequestRejected, 33723, StringVectorEvent, "AbCdEf12|unknown order",
              "AbCdEf12 unknown order",
              [](auto const& m) { return m.get_req_id().as_string() + " " + m.get_reason(); }),
        BQ_IN(Broadcast_AmendOrderSucceed, 22307, StringVectorEvent, "I-7|E-9|R1", "I-7 E-9 R1",
              [](auto const& m) {
                  // Renders the order id, the external id and the request id, so "I-7|E-9|R1" must
                  // come back in that order.
                  return m.get_order_id() + " " + m.get_order_external_id() + " " + m.get_request_id();
              }),
        BQ_IN(Broadcast_AmendOrderFailed, 11066, StringVectorEvent, "I-7|E-9|R1|too small", "I-7 E-9 R1 too small",
              [](auto const& m) {
                  // The failure row adds the reason as a fourth field, and its inner space is
                  // kept.
                  return m.get_order_id() + " " + m.get_order_external_id() + " " + m.get_request_id() + " " +
                         m.get_reason();
              }),
        BQ_IN(Broadcast_OrderMovingInitiated, 19088, StringVectorEvent, "I-7|100.5|101|2",
              "I-7 100.50000000 101.00000000 2",
              [](auto const& m) {
                  // The moving method is printed as its integer, so the sample's 2 is checked as a
                  // value and not as text.
                  return m.get_order_id() + " " + text(m.get_old_price()) + " " + text(m.get_new_price()) + " " +
                         to_string(static_cast<int>(m.get_method()));
              }),
        BQ_IN(Broadcast_OrderMovingSucceed, 19089, StringVectorEvent, "I-7|100.5|101", "I-7 100.50000000 101.00000000",
              [](auto const& m) {
                  // Succeed carries no method, only the id and the two prices.
                  return m.get_order_id() + " " + text(m.get_old_price()) + " " + text(m.get_new_price());
              }),
        BQ_IN(Broadcast_OrderMovingFailed, 19090, StringVectorEvent, "I-7|100.5|101|post only",
              "I-7 100.50000000 101.00000000 post only",
              [](auto const& m) {
                  // Failed replaces the method with a free-text reason.
                  return m.get_order_id() + " " + text(m.get_old_price()) + " " + text(m.get_new_price()) + " " +
                         m.get_reason();
              }),
        BQ_IN(Broadcast_MovingEnabled, 40881, BooleanEvent, "true", "0"),
        BQ_IN(Broadcast_MovingMethod, 40887, IntegerEvent, "1", "1", [](auto const& m) { return to_string(m.get()); }),

        // DEX tasks and journal.
        BQ_IN(BlockchainSwapTaskUpdate, 61690, StringEvent,
              R"({"id":"Sw4pTask","state":7,"token_in":"WETH","token_out":"USDC","amount":1.5,"result":1,)"
              R"("fail_reason":0,"note":"done"})",
              "Sw4pTask 7 WETH USDC 1.50000000 1 0 done",
              [](auto const& m) {
                  // Tokens print through token_symbol, so a name that does not resolve shows "-"
                  // instead of "WETH" or "USDC".
                  auto const t = m.get();
                  return t.id.as_string() + " " + to_string(t.state) + " " + token_symbol(t.token_in) + " " +
                         token_symbol(t.token_out) + " " + text(t.amount) + " " + to_string(t.result) + " " +
                         to_string(static_cast<int>(t.fail_reason)) + " " + t.note;
              }),
        BQ_IN(BlockchainMintTaskUpdate, 60288, StringEvent,
              R"({"id":"M1ntTask","state":3,"token0":"WETH","token1":"USDT","amount0":0.75,"amount1":2500,)"
              R"("bandwidth":60,"result":0,"fail_reason":0,"note":""})",
              "M1ntTask 3 WETH USDT 0.75000000 2500.00000000 60 0",
              [](auto const& m) {
                  // The mint rendering stops at result, so the sample's fail_reason and note are
                  // decoded but not compared.
                  auto const t = m.get();
                  return t.id.as_string() + " " + to_string(t.state) + " " + token_symbol(t.token0) + " " +
                         token_symbol(t.token1) + " " + text(t.amount0) + " " + text(t.amount1) + " " +
                         to_string(t.bandwidth) + " " + to_string(t.result);
              }),
        BQ_IN(BlockchainRemoveTaskUpdate, 60290, StringEvent,
              R"({"id":"RmTask01","state":7,"position_id":12345,"result":2,"fail_reason":2,"note":"rpc down"})",
              "RmTask01 7 12345 2 2 rpc down",
              [](auto const& m) {
                  // The remove update has no tokens, and it renders fail_reason as an integer
                  // together with the note "rpc down".
                  auto const t = m.get();
                  return t.id.as_string() + " " + to_string(t.state) + " " + to_string(t.position_id) + " " +
                         to_string(t.result) + " " + to_string(static_cast<int>(t.fail_reason)) + " " + t.note;
              }),
        BQ_IN(Broadcast_JournalRecord, 36425, StringVectorEvent, "hello| 1", "hello 1",
              [](auto const& m) { return m.message() + " " + to_string(m.type()); }),
    };
}

#undef BQ_OUT
#undef BQ_IN

}  // namespace brisq::test::adapter_rows

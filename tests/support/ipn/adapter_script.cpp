/*
 * Builds and reads the adapter side's payload texts: codec functions serve the plain bases,
 * write() serves each kind the adapter sends, and read() serves each kind the core sends. All of
 * them use helpers in the anonymous namespace. There are three layouts: item lists joined by the
 * item separator (join and split), JSON arrays and objects through nlohmann::json, and single
 * texts or numbers. Reads throw std::invalid_argument or a nlohmann exception on any mismatch.
 * script::read turns those into a brisq::exception through fail_read.
 */
#include "tests/support/ipn/adapter_script.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/exception.hpp"

namespace brisq::test {

namespace script {

namespace {

using json = nlohmann::json;
namespace adapters = ipn::adapters;

// join refuses any item that holds this character, since split would then read that item as two.
constexpr char item_separator = '\x1F';

// Numbers as an adapter writes them. to_chars is locale-free and writes nan, -nan, inf.
std::string fixed(double value, int decimals) {
    // Throws std::out_of_range when the text does not fit the buffer; fixed(2.5, 3) gives "2.500".
    char buf[400];
    auto const res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) throw std::out_of_range("number too long to write");
    return {buf, res.ptr};
}

// The shortest text that reads back to the same double.
std::string shortest(double value) {
    char buf[64];
    // For example 0.1 gives "0.1" and 100 gives "100".
    auto const res = std::to_chars(buf, buf + sizeof buf, value);
    return {buf, res.ptr};
}

std::string text_of(std::int64_t value) { return std::to_string(value); }

// duration_cast truncates toward zero, so 1.9 ms becomes 1.
std::int64_t ms_of(time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

time_point from_ms(std::int64_t ms) {
    return time_point(std::chrono::duration_cast<time_point::duration>(std::chrono::milliseconds(ms)));
}

// A whole text that is one number, nothing before or after it.
double number(std::string_view text) {
    double out = 0.0;
    auto const res = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars takes no leading blank or '+', so " 1" and "+1" throw; "1.5x" stops early and
    // fails the end check.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || text.empty())
        throw std::invalid_argument("\"" + std::string(text) + "\" is not a number");
    return out;
}

template <class Int>
Int integer(std::string_view text) {
    Int out = 0;
    auto const res = std::from_chars(text.data(), text.data() + text.size(), out);
    // A value outside Int's range sets result_out_of_range; for example "2147483648" throws for
    // std::int32_t.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || text.empty())
        throw std::invalid_argument("\"" + std::string(text) + "\" is not an integer of its range");
    return out;
}

// Items joined by 0x1F, an empty item written as one blank so that it survives the trip.
std::string join(std::vector<std::string> const& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].find(item_separator) != std::string::npos)
            throw brisq::exception("An item holds the item separator: " + items[i], "brisq::test::script::join");
        if (i) out += item_separator;
        // The blank is needed because join({""}) would otherwise give "", which split reads as no
        // items at all; join({}) still gives "".
        out += items[i].empty() ? std::string(" ") : items[i];
    }
    return out;
}

// Exactly `count` items; a single blank reads as the empty item.
std::vector<std::string> split(std::string const& payload, std::size_t count) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // Scanning up to and including the end makes a trailing separator yield a final empty item, so
    // "a" followed by a separator reads as "a" and "".
    while (pos <= payload.size()) {
        auto const sep = payload.find(item_separator, pos);
        auto item = payload.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
        // A lone blank always reads as empty, so an item that really is one blank cannot travel.
        out.push_back(item == " " ? std::string() : std::move(item));
        if (sep == std::string::npos) break;
        pos = sep + 1;
    }
    // An empty payload means zero items, not one empty item.
    if (payload.empty()) out.clear();
    if (out.size() != count)
        throw std::invalid_argument(std::to_string(out.size()) + " items where " + std::to_string(count) + " belong");
    return out;
}

template <class Enum>
std::int32_t code(Enum e) {
    return static_cast<std::int32_t>(e);
}

// A null token goes out as the empty text.
std::string symbol(std::shared_ptr<blockchain::Token> const& token) { return token ? token->symbol : std::string(); }

// Any letter not listed gives the empty text.
std::string letter_text(Letter letter) {
    switch (letter) {
        case Letter::A: return "A";
        case Letter::B: return "B";
        case Letter::C: return "C";
        case Letter::D: return "D";
        default: return "";
    }
}

// Names are spelled as the adapter writes them, e.g. BITMEX as "Bitmex"; any other value gives the
// empty text.
std::string exchange_text(Exchange exchange) {
    switch (exchange) {
        case Exchange::OKX: return "OKX";
        case Exchange::BITMEX: return "Bitmex";
        case Exchange::BYBIT: return "Bybit";
        case Exchange::UNISWAP: return "Uniswap";
        default: return "";
    }
}

json asset_object(AssetMap const& amounts) {
    auto out = json::object();
    // The map keeps its keys sorted, so the object lists assets by name, each mapped to a JSON
    // number.
    for (auto const& [asset, amount] : amounts) out[asset] = amount.value();
    return out;
}

// The order array: ids and texts, then amounts as strings with eight decimals, codes as
// numbers, flags as booleans, the creation time in milliseconds.
constexpr int order_decimals = 8;

// The positions must match order_from_array's, 0 for id up to 17 for adapter_flag, and both must
// change together. An amount of 0.5 becomes "0.50000000".
std::string order_array(Order const& o) {
    auto const amount = [](double v) { return fixed(v, order_decimals); };
    json a = json::array();
    a.push_back(static_cast<std::string const&>(o.id));
    a.push_back(static_cast<std::string const&>(o.external_id));
    a.push_back(o.adapter_text);
    a.push_back(amount(o.size));
    a.push_back(amount(o.price));
    a.push_back(amount(o.filled));
    a.push_back(amount(o.fill_price));
    a.push_back(amount(o.fee));
    a.push_back(code(o.result));
    a.push_back(code(o.market_role));
    a.push_back(o.reduce_only);
    a.push_back(code(o.side));
    a.push_back(code(o.type));
    // created_ts travels as whole milliseconds, truncated.
    a.push_back(ms_of(o.created_ts));
    a.push_back(amount(o.rpl));
    a.push_back(o.placed_by_core);
    a.push_back(amount(o.moving_price));
    a.push_back(o.adapter_flag);
    return a.dump();
}

// nlohmann's at() throws out_of_range past the end instead of reading outside the array.
json const& at(json const& array, std::size_t index) { return array.at(index); }

std::string read_text(json const& a, std::size_t i) {
    if (!at(a, i).is_string()) throw std::invalid_argument("element " + std::to_string(i) + " is not a string");
    return at(a, i).get<std::string>();
}

// Amounts travel as strings and are read back with number(), so a JSON number at an amount's
// position throws.
double read_amount(json const& a, std::size_t i) { return number(read_text(a, i)); }

std::int64_t read_code(json const& a, std::size_t i) {
    // is_number_integer also holds for unsigned values, but a JSON 1.0 fails it.
    if (!at(a, i).is_number_integer())
        throw std::invalid_argument("element " + std::to_string(i) + " is not an integer");
    return at(a, i).get<std::int64_t>();
}

bool read_flag(json const& a, std::size_t i) {
    if (!at(a, i).is_boolean()) throw std::invalid_argument("element " + std::to_string(i) + " is not a boolean");
    return at(a, i).get<bool>();
}

Order order_from_array(std::string const& text) {
    // Parses with exceptions on and comments refused, so malformed text throws a nlohmann parse
    // error.
    auto const a = json::parse(text, nullptr, true, false);
    // The size is checked before any element is read.
    if (!a.is_array() || a.size() != 18)
        throw std::invalid_argument("an order is an array of 18 elements, not " + a.dump());
    Order o;
    o.id = read_text(a, 0);
    o.external_id = read_text(a, 1);
    o.adapter_text = read_text(a, 2);
    o.size = read_amount(a, 3);
    o.price = read_amount(a, 4);
    o.filled = read_amount(a, 5);
    o.fill_price = read_amount(a, 6);
    o.fee = read_amount(a, 7);
    // The code is read as std::int64_t and cast straight to the enum.
    o.result = static_cast<OrderResult>(read_code(a, 8));
    o.market_role = static_cast<MarketRole>(read_code(a, 9));
    o.reduce_only = read_flag(a, 10);
    o.side = static_cast<OrderSide>(read_code(a, 11));
    o.type = static_cast<OrderType>(read_code(a, 12));
    o.created_ts = from_ms(read_code(a, 13));
    o.rpl = read_amount(a, 14);
    o.placed_by_core = read_flag(a, 15);
    o.moving_price = read_amount(a, 16);
    o.adapter_flag = read_flag(a, 17);
    return o;
}

// Each line writes its own price and amount at six decimals and its stamp, joined by the item
// separator; lines are joined by a further separator. A line at price 100, amount 2, stamp 7 gives
// "100.000000", "2.000000", "7". An empty side gives "".
std::string book_side(auto const& lines) {
    std::string out;
    for (auto const& [price, line] : lines) {
        if (!out.empty()) out += '\x1E';
        out +=
            fixed(line.price, 6) + item_separator + fixed(line.amount, 6) + item_separator + std::to_string(line.stamp);
    }
    return out;
}

}  // namespace

namespace codec {

std::string write_void(Nothing) { return {}; }

Nothing read_void(std::string const& payload) {
    // Any payload text at all fails.
    if (!payload.empty()) throw std::invalid_argument("a message without payload carries \"" + payload + "\"");
    return {};
}

std::string write_bool(bool value) { return value ? "1" : "0"; }

// Only exactly "1" or "0" is accepted; "true" or " 1" throws.
bool read_bool(std::string const& payload) {
    if (payload == "1") return true;
    if (payload == "0") return false;
    throw std::invalid_argument("\"" + payload + "\" is neither 1 nor 0");
}

std::string write_int(std::int32_t value) { return text_of(value); }

std::int32_t read_int(std::string const& payload) { return integer<std::int32_t>(payload); }

// Rounds to six decimals: 0.1234567 gives "0.123457".
std::string write_double(double value) { return fixed(value, 6); }

// Accepts any number from_chars reads, not only one with six decimals.
double read_double(std::string const& payload) { return number(payload); }

std::string write_fixed(double value, int decimals) { return fixed(value, decimals); }

}  // namespace codec

// What the adapter sends.

std::string kind<adapters::Broadcast_InstrumentsList>::write(std::vector<InstrumentEntry> const& list) {
    // A JSON array with one object per instrument, written in list order.
    auto out = json::array();
    for (auto const& i : list) {
        json o = {{"id", i.id},
                  {"ticker", i.ticker},
                  {"tick_size", i.tick_size},
                  {"lot_size", i.lot_size},
                  {"contract_type", code(i.contract_type)},
                  {"multiplier", i.multiplier},
                  {"is_futures", i.is_futures},
                  {"currency", i.currency}};
        // "favorite" appears only when it is set.
        if (i.favorite) o["favorite"] = *i.favorite;
        out.push_back(std::move(o));
    }
    return out.dump();
}

std::string kind<adapters::Broadcast_OrderbookChannelsList>::write(Channels const& channels) {
    std::vector<std::string> items;
    // Each item is the key, a tab and the value, in the given order.
    for (auto const& [key, value] : channels) items.push_back(key + '\t' + value);
    return join(items);
}

std::string kind<adapters::Broadcast_Orderbook>::write(Orderbook const& book) {
    // The asks, a separator, then the bids; an empty book gives the separator alone.
    return book_side(book.asks) + '\x1D' + book_side(book.bids);
}

std::string kind<adapters::Broadcast_PositionTokens>::write(PositionTokens const& p) {
    // Five items: the id as an integer text and four amounts as shortest texts.
    return join({text_of(p.id), shortest(p.amount0), shortest(p.amount1), shortest(p.fee0), shortest(p.fee1)});
}

std::string kind<adapters::Broadcast_Wallets>::write(Wallets const& wallets) {
    // An empty optional gives an empty payload, while an empty map gives "[]", so the two can be
    // told apart.
    if (!wallets) return {};
    auto out = json::array();
    // Each wallet becomes a two-element array of the asset and its balance as text.
    for (auto const& [asset, balance] : *wallets) out.push_back(json::array({asset, shortest(balance)}));
    return out.dump();
}

// The three marks share one layout: a JSON object from asset to number.
std::string kind<adapters::Broadcast_AVLS>::write(AssetMap const& m) { return asset_object(m).dump(); }
std::string kind<adapters::Broadcast_EquityMarks>::write(AssetMap const& m) { return asset_object(m).dump(); }
std::string kind<adapters::Broadcast_UPL_Marks>::write(AssetMap const& m) { return asset_object(m).dump(); }

std::string kind<adapters::Broadcast_MAM_Autoconversion>::write(Conversion const& c) {
    return join({c.asset_from, c.asset_to, shortest(c.price)});
}

std::string kind<adapters::Broadcast_Funding>::write(Settlement const& s) {
    // Three items: the time as millisecond text, then rate and cost as shortest texts.
    return join({text_of(ms_of(s.time)), shortest(s.rate), shortest(s.cost)});
}

std::string kind<adapters::Broadcast_FundingHistory>::write(std::vector<Settlement> const& history) {
    auto out = json::array();
    for (auto const& s : history)
        out.push_back(json::array({static_cast<std::uint64_t>(ms_of(s.time)), s.rate.value(), s.cost.value()}));
    return out.dump();
}

std::string kind<adapters::Broadcast_OrderAccepted>::write(OrderAccepted const& a) {
    return join({a.id, a.external_id});
}

std::string kind<adapters::Broadcast_OrderRejected>::write(OrderRejected const& r) {
    // The reason travels as its numeric code, written as text.
    return join({r.id, text_of(code(r.reason)), r.note});
}

std::string kind<adapters::Broadcast_OrderCancelled>::write(OrderCancelled const& c) {
    // Eight items in this fixed order; the role and reason are numeric codes.
    return join({c.id, shortest(c.filled), shortest(c.fill_price), text_of(code(c.role)), shortest(c.fee),
                 shortest(c.rpl), text_of(code(c.reason)), c.note});
}

// Both kinds share the 18-element order array.
std::string kind<adapters::Broadcast_OrderInfo>::write(Order const& o) { return order_array(o); }
std::string kind<adapters::Broadcast_OrderGone>::write(Order const& o) { return order_array(o); }

std::string kind<adapters::Broadcast_Trade>::write(statistics::Trade const& t) {
    // The timestamp is unsigned milliseconds; letter and exchange are texts (empty when not
    // listed); a null routine id gives the empty text.
    json const o = {{"id", t._id},
                    {"timestamp", static_cast<std::uint64_t>(ms_of(t._timestamp))},
                    {"letter", letter_text(t._letter)},
                    {"symbol", t._symbol},
                    {"exchange", exchange_text(t._exchange)},
                    {"side", code(t._side)},
                    {"market_role", code(t._market_role)},
                    {"amount", t._amount.value()},
                    {"price", t._price.value()},
                    {"fee", t._fee.value()},
                    {"external_order_id", t._external_order_id},
                    {"internal_order_id", t._internal_order_id},
                    {"routine_id", t._routine_id.is_null() ? std::string() : t._routine_id.as_string()}};
    return o.dump();
}

std::string kind<adapters::Broadcast_OrderCancellationRequestSent>::write(uid const& request_id) {
    // The payload is only the id's text, with no separator.
    return request_id.as_string();
}

std::string kind<adapters::Broadcast_OrderCancellationRequestAccepted>::write(CancellationAccepted const& a) {
    // Three items: the request id, then the internal and external order ids.
    return join({a.request_id.as_string(), a.id, a.external_id});
}

std::string kind<adapters::Broadcast_OrderCancellationRequestRejected>::write(CancellationRejected const& r) {
    return join({r.request_id.as_string(), r.reason});
}

std::string kind<adapters::Broadcast_AmendOrderSucceed>::write(AmendSucceeded const& a) {
    // Three items, all texts as given.
    return join({a.order_id, a.external_id, a.request_id});
}

std::string kind<adapters::Broadcast_AmendOrderFailed>::write(AmendFailed const& a) {
    return join({a.order_id, a.external_id, a.request_id, a.reason});
}

std::string kind<adapters::Broadcast_OrderMovingInitiated>::write(MovingInitiated const& m) {
    std::vector<std::string> items{m.id, shortest(m.old_price), shortest(m.new_price)};
    // The method is added only when set, so the payload holds three or four items.
    if (m.method) items.push_back(text_of(code(*m.method)));
    return join(items);
}

std::string kind<adapters::Broadcast_OrderMovingSucceed>::write(MovingSucceeded const& m) {
    return join({m.id, shortest(m.old_price), shortest(m.new_price)});
}

std::string kind<adapters::Broadcast_OrderMovingFailed>::write(MovingFailed const& m) {
    return join({m.id, shortest(m.old_price), shortest(m.new_price), m.reason});
}

std::string kind<adapters::BlockchainSwapTaskUpdate>::write(blockchain::SwapTask const& t) {
    // Tokens go by symbol, empty when absent; fail_reason is its numeric code.
    json const o = {{"id", t.id.as_string()},
                    {"state", t.state},
                    {"token_in", symbol(t.token_in)},
                    {"token_out", symbol(t.token_out)},
                    {"amount", t.amount.value()},
                    {"result", t.result},
                    {"fail_reason", code(t.fail_reason)},
                    {"note", t.note}};
    return o.dump();
}

std::string kind<adapters::BlockchainMintTaskUpdate>::write(blockchain::MintTask const& t) {
    // Same layout as the swap update, with two tokens, two amounts and the bandwidth.
    json const o = {{"id", t.id.as_string()},
                    {"state", t.state},
                    {"token0", symbol(t.token0)},
                    {"token1", symbol(t.token1)},
                    {"amount0", t.amount0.value()},
                    {"amount1", t.amount1.value()},
                    {"bandwidth", t.bandwidth},
                    {"result", t.result},
                    {"fail_reason", code(t.fail_reason)},
                    {"note", t.note}};
    return o.dump();
}

std::string kind<adapters::BlockchainRemoveTaskUpdate>::write(blockchain::RemoveTask const& t) {
    // Names the position by its id and carries no tokens.
    json const o = {{"id", t.id.as_string()},
                    {"state", t.state},
                    {"position_id", t.position_id},
                    {"result", t.result},
                    {"fail_reason", code(t.fail_reason)},
                    {"note", t.note}};
    return o.dump();
}

std::string kind<adapters::Broadcast_JournalRecord>::write(JournalEntry const& e) {
    // Two items: the message, then its type number; a message holding the item separator makes
    // join throw.
    return join({e.message, text_of(e.type)});
}

// What the adapter reads.

Order kind<adapters::PlaceOrder>::read(std::string const& payload) { return order_from_array(payload); }

// split throws unless there are exactly three items.
CancelRequest kind<adapters::CancelOrder>::read(std::string const& payload) {
    auto const items = split(payload, 3);
    return {InternalOrderID(items[0]), ExternalOrderID(items[1]), uid(items[2])};
}

FundingHistoryRequest kind<adapters::RequestFundingHistory>::read(std::string const& payload) {
    auto const items = split(payload, 3);
    // The request id, then the start and end as signed millisecond integers.
    return {uid(items[0]), from_ms(integer<std::int64_t>(items[1])), from_ms(integer<std::int64_t>(items[2]))};
}

SwapCommand kind<adapters::BlockchainSwapTask>::read(std::string const& payload) {
    auto const items = split(payload, 4);
    return {uid(items[0]), items[1], items[2], number(items[3])};
}

MintCommand kind<adapters::BlockchainMintTask>::read(std::string const& payload) {
    auto const items = split(payload, 6);
    // Two amounts read by number(), then the bandwidth as an std::int32_t.
    return {uid(items[0]), items[1], items[2], number(items[3]), number(items[4]), integer<std::int32_t>(items[5])};
}

RemoveCommand kind<adapters::BlockchainRemoveTask>::read(std::string const& payload) {
    auto const items = split(payload, 2);
    // The position id must fit std::int32_t.
    return {uid(items[0]), integer<std::int32_t>(items[1])};
}

void fail_read(std::uint16_t topic, ipn::RawEvent const& raw, std::string const& reason) {
    // The text names the message, then the reason, then "\r" and the frame's dump.
    throw brisq::exception(std::string(adapters::message_name(topic)) + " does not read: " + reason + "\r" + raw.dump(),
                           "brisq::test::script::read");
}

}  // namespace script

// The text names the message, which frame number was awaited and the deadline in milliseconds.
void AdapterScript::no_frame(std::uint16_t topic, std::size_t n, std::chrono::milliseconds deadline) {
    throw brisq::exception("No " + std::string(ipn::adapters::message_name(topic)) + " number " + std::to_string(n) +
                               " from the core within " + std::to_string(deadline.count()) + " ms",
                           "brisq::test::AdapterScript::expect");
}

}  // namespace brisq::test

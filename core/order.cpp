/*
 * Implements the order record. Status predicates read the finished status 9 together with the
 * result. The mark_* transitions set the status, stamp updated_ts and raise `modified`. dump()
 * writes array positions 0 to 17 in sequence: ids and texts as JSON strings, amounts as quoted
 * texts, enums as integers, and created_ts as milliseconds. parse() reads the same positions back,
 * taking each amount from its string through number_text::read_double.
 */
#include "core/order.hpp"

#include <charconv>
#include <chrono>
#include <exception>
#include <limits>
#include <stdexcept>

#include "core/exception.hpp"
#include "core/json_fields.hpp"
#include "core/number_text.hpp"

namespace brisq {

// Ids travel as plain JSON strings; from_json assigns the string through the id's own std::string
// assignment.
void to_json(nlohmann::json& j, InternalOrderID const& id) { j = static_cast<std::string const&>(id); }
void from_json(nlohmann::json const& j, InternalOrderID& id) { id = j.get<std::string>(); }
void to_json(nlohmann::json& j, ExternalOrderID const& id) { j = static_cast<std::string const&>(id); }
void from_json(nlohmann::json const& j, ExternalOrderID& id) { id = j.get<std::string>(); }

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The order array is written by hand: it goes out with every new order and the JSON
// library would build a whole document first. Texts that need escaping or UTF-8
// checking still go through the library so the bytes and errors stay its own.
void append_text(std::string& out, std::string const& text) {
    // A control byte, any byte from 0x7F up, a quote or a backslash sends the whole text through
    // the library, which escapes it and throws on invalid UTF-8. Printable ASCII needs no JSON
    // escaping and is copied between quotes.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            out += nlohmann::json(text).dump();
            return;
        }
    }
    out.push_back('"');
    out += text;
    out.push_back('"');
}

// Amount texts are digits, signs, points and the letters of nan/inf/Infinity only.
void append_quoted(std::string& out, std::string const& text) {
    out.push_back('"');
    out += text;
    out.push_back('"');
}

void append_integer(std::string& out, long long value) {
    // 24 bytes hold the longest long long, which is 19 digits and a sign, so to_chars always has
    // room here.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

template <class Enum>
void append_enum(std::string& out, Enum value) {
    // Every enum goes out as its 32-bit integer, the same width read_enum accepts back.
    append_integer(out, static_cast<std::int32_t>(value));
}

using json_fields::element;
using json_fields::json;

std::string read_text(json const& array, std::size_t index) { return json_fields::read_string(element(array, index)); }

// The standard text-to-float reading: leading blanks skipped, the longest number taken,
// the rest ignored.
double read_amount(json const& array, std::size_t index) {
    // The amount is a JSON string, not a number: a bare number element fails read_string's type
    // check.
    return number_text::read_double(json_fields::read_string(element(array, index)));
}

template <class Enum>
Enum read_enum(json const& array, std::size_t index) {
    // A fraction is truncated and a value outside 32 bits throws; any other integer is cast to the
    // enum as it stands.
    return static_cast<Enum>(json_fields::read_int32(element(array, index)));
}

clock::system_time read_time_ms(json const& array, std::size_t index) {
    // read_integer<std::uint64_t> refuses a negative number and truncates a fraction toward zero.
    auto const ms = json_fields::read_integer<std::uint64_t>(element(array, index));
    // The time stamp holds nanoseconds in 64 signed bits.
    constexpr std::uint64_t max_ms = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000000;
    // max_ms is INT64_MAX / 1000000 = 9223372036854 under integer division, so 9223372036855 ms
    // throws, while every accepted value still fits once scaled to nanoseconds.
    if (ms > max_ms) throw std::out_of_range("time stamp " + std::to_string(ms) + " ms is out of range");
    return clock::system_time{std::chrono::duration_cast<clock::system_time::duration>(
        std::chrono::milliseconds{static_cast<std::int64_t>(ms)})};
}

}  // namespace

Order::Order()
    : price(nan),
      moving_price(nan),
      size(nan),
      sent_ts(clock::now()),
      created_ts(clock::now()),
      updated_ts(clock::now()),
      filled(nan),
      fill_price(nan),
      fee(nan),
      rpl(nan) {}

// Statuses 5 and 6 count outright. A finished order (9) counts when filled, or when cancelled for
// any reason other than participate-do-not-initiate. Every other status, including 7 and 8, does
// not.
bool Order::is_accepted() const {
    if (status == 5 || status == 6) return true;
    if (status != 9) return false;
    return result == OrderResult::FILLED ||
           (result == OrderResult::CANCELLED &&
            cancellation_reason != OrderCancellationReason::PARTICIPATE_DO_NOT_INITIATE);
}

// A complete fill needs the filled amount to equal the ordered size under the currency type's ==.
bool Order::is_filled() const { return status == 9 && result == OrderResult::FILLED && filled == size; }

bool Order::is_partially_filled() const { return status == 9 && result == OrderResult::FILLED; }

bool Order::is_cancelled() const { return status == 9 && result == OrderResult::CANCELLED; }

bool Order::is_rejected() const { return status == 9 && result == OrderResult::REJECTED; }

bool Order::is_pdni() const {
    if (status != 9) return false;
    return (result == OrderResult::CANCELLED &&
            cancellation_reason == OrderCancellationReason::PARTICIPATE_DO_NOT_INITIATE) ||
           (result == OrderResult::REJECTED &&
            rejection_reason == OrderRejectionReason::PARTICIPATE_DO_NOT_INITIATE);
}

void Order::set_price(ASSET const& value) {
    price = value;
    modified = true;
}

void Order::set_moving_price(ASSET const& value) {
    moving_price = value;
    modified = true;
}

void Order::set_result(OrderResult value) {
    result = value;
    modified = true;
}

void Order::mark_accepted(ExternalOrderID const& external) {
    external_id = external;
    // Any other status keeps its value; only the id, the time stamp and `modified` change.
    if (status == 3) status = 5;
    updated_ts = clock::now();
    modified = true;
}

void Order::mark_rejected(OrderRejectionReason reason, std::string const& text) {
    set_result(OrderResult::REJECTED);
    rejection_reason = reason;
    // Rejection stops at status 4, as cancellation stops at 8: is_rejected() and is_cancelled()
    // stay false until mark_done() moves the order to 9.
    status = 4;
    if (!text.empty()) note = text;
    set_moving_price(nan);
    updated_ts = clock::now();
    modified = true;
}

void Order::mark_cancelled(CONT const& filled_size, ASSET const& average_price, MarketRole role,
                           ASSET const& paid_fee, ASSET const& realised_pnl, OrderCancellationReason reason,
                           std::string const& text) {
    filled = filled_size;
    fill_price = average_price;
    market_role = role;
    fee = paid_fee;
    rpl = realised_pnl;
    set_result(OrderResult::CANCELLED);
    cancellation_reason = reason;
    status = 8;
    if (!text.empty()) note = text;
    set_moving_price(nan);
    updated_ts = clock::now();
    modified = true;
}

// Result and reasons are kept, so the predicates then read whatever an earlier mark_* or
// set_result left.
void Order::mark_done() {
    status = 9;
    set_moving_price(nan);
    updated_ts = clock::now();
    modified = true;
}

// Status, result, ids and time stamps are left as they are; only the execution figures and
// `modified` move.
void Order::update_exec_data(Order const& report) {
    filled = report.filled;
    set_price(report.price);
    fill_price = report.fill_price;
    set_moving_price(report.moving_price);
    fee = report.fee;
    rpl = report.rpl;
    market_role = report.market_role;
    modified = true;
}

std::string Order::dump() const {
    using commons::to_string_with_precision;
    constexpr int decimals = 8;

    std::string out;
    out.reserve(256 + id.size() + external_id.size() + adapter_text.size());
    out.push_back('[');
    append_text(out, id);
    out.push_back(',');
    append_text(out, external_id);
    out.push_back(',');
    append_text(out, adapter_text);
    out.push_back(',');
    // size, filled and moving_price are written by their own as_string; the other amounts are
    // written with eight decimals.
    append_quoted(out, size.as_string());
    out.push_back(',');
    append_quoted(out, to_string_with_precision(price, decimals));
    out.push_back(',');
    append_quoted(out, filled.as_string());
    out.push_back(',');
    append_quoted(out, to_string_with_precision(fill_price, decimals));
    out.push_back(',');
    append_quoted(out, to_string_with_precision(fee, decimals));
    out.push_back(',');
    append_enum(out, result);
    out.push_back(',');
    append_enum(out, market_role);
    out.push_back(',');
    append_bool(out, reduce_only);
    out.push_back(',');
    append_enum(out, side);
    out.push_back(',');
    append_enum(out, type);
    out.push_back(',');
    // Milliseconds since the epoch, with any sub-millisecond part cut by duration_cast;
    // read_time_ms reads the value back.
    append_integer(out, std::chrono::duration_cast<std::chrono::milliseconds>(created_ts.time_since_epoch()).count());
    out.push_back(',');
    append_quoted(out, to_string_with_precision(rpl, decimals));
    out.push_back(',');
    append_bool(out, placed_by_core);
    out.push_back(',');
    append_quoted(out, moving_price.as_string());
    out.push_back(',');
    append_bool(out, adapter_flag);
    out.push_back(']');
    return out;
}

void Order::parse(std::string const& text) {
    try {
        // No callback, exceptions on, comments refused: malformed text throws here and is wrapped
        // below.
        auto const a = json::parse(text, nullptr, true, false);
        // Each field is assigned as soon as its element is read, in this order.
        id = read_text(a, 0);
        // Elements are read by field, not by index; the first bad one stops the rest. For example,
        // a bad size (3) leaves id, adapter_text and type already replaced.
        adapter_text = read_text(a, 2);
        type = read_enum<OrderType>(a, 12);
        size = read_amount(a, 3);
        price = read_amount(a, 4);
        side = read_enum<OrderSide>(a, 11);
        reduce_only = json_fields::read_bool(element(a, 10));
        placed_by_core = json_fields::read_bool(element(a, 15));
        created_ts = read_time_ms(a, 13);
        external_id = read_text(a, 1);
        filled = read_amount(a, 5);
        fill_price = read_amount(a, 6);
        fee = read_amount(a, 7);
        rpl = read_amount(a, 14);
        market_role = read_enum<MarketRole>(a, 9);
        result = read_enum<OrderResult>(a, 8);
        moving_price = read_amount(a, 16);
        adapter_flag = json_fields::read_bool(element(a, 17));
    } catch (std::exception const& e) {
        // Errors from the JSON library, number_text and read_time_ms all leave as
        // brisq::exception, carrying their original message.
        throw brisq::exception(e.what(), "brisq::Order::parse()");
    }
}

}  // namespace brisq

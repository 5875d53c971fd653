#include "ipn/adapter_orderbook_messages.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/exception.hpp"
#include "core/number_text.hpp"

namespace brisq::ipn::adapters {

namespace {

constexpr char side_separator = '\x1D';
constexpr char line_separator = '\x1E';
constexpr char field_separator = '\x1F';

// Six decimals, fixed notation, as printf's "%f" writes them (nan, -nan, inf included).
void append_fixed6(std::string& out, double value) {
    char buf[400];  // the largest double needs 309 integer digits
    auto const res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    out.append(buf, res.ptr);
}

template <class Side>
void write_side(std::string& out, Side const& side) {
    std::size_t n = 0;
    for (auto const& [key, line] : side) {
        if (n == Broadcast_Orderbook::depth) break;
        if (n++) out += line_separator;
        append_fixed6(out, line.price);
        out += field_separator;
        append_fixed6(out, line.amount);
        out += field_separator;
        char buf[24];
        auto const res = std::to_chars(buf, buf + sizeof buf, line.stamp);
        out.append(buf, res.ptr);
    }
}

[[noreturn]] void corrupted(char const* frame) { throw brisq::exception("Raw message payload corrupted", frame); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The form adapters write a price or quantity in: an optional '-', digits, optionally a point
// and more digits, at most 15 digits in all. Reads it from `p` and returns where it stops, or
// nullptr for any other text. The digits make an integer below 2^53 and the point divides it
// by a power of ten that a double holds exactly, so one division, rounded once, gives what
// the general reading gives; a result is never subnormal.
char const* read_plain_double(char const* p, char const* end, double& value) {
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool const negative = p != end && *p == '-';
    if (negative) ++p;
    std::uint64_t digits = 0;
    int count = 0;
    for (; p != end && is_digit(*p); ++p, ++count) digits = digits * 10 + static_cast<unsigned>(*p - '0');
    int decimals = 0;
    if (p != end && *p == '.')
        for (++p; p != end && is_digit(*p); ++p, ++decimals) digits = digits * 10 + static_cast<unsigned>(*p - '0');
    count += decimals;
    if (count == 0 || count > 15) return nullptr;
    double const magnitude = static_cast<double>(digits) / powers[decimals];
    value = negative ? -magnitude : magnitude;
    return p;
}

// A stamp of at most 19 digits, which cannot overflow; nullptr for any other text.
char const* read_plain_uint64(char const* p, char const* end, std::uint64_t& value) {
    char const* const first = p;
    std::uint64_t digits = 0;
    for (; p != end && is_digit(*p) && p - first < 20; ++p) digits = digits * 10 + static_cast<unsigned>(*p - '0');
    if (p == first || p - first > 19) return nullptr;
    value = digits;
    return p;
}

// Reads the lines of one side, payload[begin, end), into `side`. A field ends at a separator
// byte or at the payload's end, neither of which continues a number. A field that holds a
// number of the adapters' own form and nothing else is read in one pass, its end found on
// the way; any other field is cut at the next separator of its kind and read as the
// standard conversions read it.
template <class Side>
void read_side(std::string const& payload, std::size_t begin, std::size_t end, Side& side, char const* no_first,
               char const* no_second, char const* nan_price) {
    using number_text::read_double;
    using number_text::read_uint64;
    std::string_view const text(payload.data(), end);
    char const* const base = payload.c_str();
    char const* const side_end = base + end;
    // Reads the price or quantity at `pos`, which a 0x1F ends; returns the position after it.
    auto number = [&](std::size_t pos, double& value, char const* missing) -> std::size_t {
        char const* const stop = read_plain_double(base + pos, side_end, value);
        if (stop && stop != side_end && *stop == field_separator) return static_cast<std::size_t>(stop - base) + 1;
        auto const separator = text.find(field_separator, pos);
        if (separator == std::string_view::npos) corrupted(missing);
        value = read_double(base + pos, base + separator);
        return separator + 1;
    };
    std::size_t pos = begin;
    if (begin < end) side.reserve(static_cast<std::size_t>(std::count(base + begin, side_end, line_separator)) + 1);
    while (pos < end) {
        double price = 0, amount = 0;
        pos = number(pos, price, no_first);
        // A NaN price is equivalent to every price, so its line would overwrite some other
        // level and leave a key that no longer matches its line: not a level of any book.
        if (std::isnan(price)) throw brisq::exception("Order book price is not a number", nan_price);
        pos = number(pos, amount, no_second);
        std::uint64_t stamp = 0;
        char const* const stop = read_plain_uint64(base + pos, side_end, stamp);
        if (stop && (stop == side_end || *stop == line_separator)) {
            pos = stop == side_end ? end : static_cast<std::size_t>(stop - base) + 1;
        } else {
            auto const next = text.find(line_separator, pos);
            auto const stamp_end = next == std::string_view::npos ? end : next;
            stamp = read_uint64(base + pos, base + stamp_end);
            pos = next == std::string_view::npos ? end : next + 1;
        }
        // Adapters write each side best first, which is the side's own order: the end is
        // the place of nearly every line, and any other line (a NaN price too) is looked up.
        side.insert_or_assign(side.end(), price, Orderbook::line{price, amount, stamp});
    }
}

template <class Side>
void merge(Side& into, Side&& from) {
    if (into.empty()) {
        into = std::move(from);
        return;
    }
    for (auto& [price, line] : from) into.insert_or_assign(price, line);
}

}  // namespace

Broadcast_Orderbook::Broadcast_Orderbook(std::shared_ptr<RawEvent> const& raw) { Broadcast_Orderbook::parse(raw); }

std::string Broadcast_Orderbook::write(Orderbook const& book) {
    std::string out;
    out.reserve(2 * depth * 48);
    write_side(out, book.asks);
    out += side_separator;
    write_side(out, book.bids);
    return out;
}

std::string Broadcast_Orderbook::payload() const { return write(orderbook); }

void Broadcast_Orderbook::parse(std::shared_ptr<RawEvent> const& raw) {
    std::string const& text = raw->payload;
    auto const split = text.find(side_separator);
    if (split == std::string::npos) corrupted("brisq::messaging::broadcast_orderbook::parse()::2");
    decltype(Orderbook::asks) asks;
    decltype(Orderbook::bids) bids;
    read_side(text, 0, split, asks, "brisq::messaging::broadcast_orderbook::parse()::3",
              "brisq::messaging::broadcast_orderbook::parse()::4", "brisq::messaging::broadcast_orderbook::parse()::7");
    read_side(text, split + 1, text.size(), bids, "brisq::messaging::broadcast_orderbook::parse()::5",
              "brisq::messaging::broadcast_orderbook::parse()::6", "brisq::messaging::broadcast_orderbook::parse()::8");
    merge(orderbook.asks, std::move(asks));
    merge(orderbook.bids, std::move(bids));
}

std::map<std::string, std::string> Broadcast_OrderbookChannelsList::get_list() const {
    std::map<std::string, std::string> out;
    for (auto const& item : items) {
        auto const tab = item.find('\t');
        if (tab == std::string::npos)
            out.insert_or_assign(item, item);
        else
            out.insert_or_assign(item.substr(0, tab), item.substr(tab + 1));
    }
    return out;
}

}  // namespace brisq::ipn::adapters

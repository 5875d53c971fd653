#include "ipn/adapter_orderbook_messages.hpp"

#include <charconv>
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

// Reads the lines of one side, payload[begin, end), into `side`. Each separator search runs
// over the rest of the side, not over one line. A field ends at a separator byte or at the
// payload's end, neither of which continues a number.
template <class Side>
void read_side(std::string const& payload, std::size_t begin, std::size_t end, Side& side, char const* no_first,
               char const* no_second) {
    using number_text::read_double;
    using number_text::read_uint64;
    std::string_view const text(payload.data(), end);
    char const* const base = payload.c_str();
    std::size_t pos = begin;
    while (pos < end) {
        auto const first = text.find(field_separator, pos);
        if (first == std::string_view::npos) corrupted(no_first);
        double const price = read_double(base + pos, base + first);
        pos = first + 1;
        auto const second = text.find(field_separator, pos);
        if (second == std::string_view::npos) corrupted(no_second);
        double const amount = read_double(base + pos, base + second);
        pos = second + 1;
        auto const next = text.find(line_separator, pos);
        auto const stamp_end = next == std::string_view::npos ? end : next;
        std::uint64_t const stamp = read_uint64(base + pos, base + stamp_end);
        pos = next == std::string_view::npos ? end : next + 1;
        // Adapters write each side best first, which is the side's own order: the end is
        // the place of nearly every line. A NaN price is in no order, and the hint would
        // pick another line for it to replace than the plain look-up does.
        Orderbook::line const line{price, amount, stamp};
        if (price == price)
            side.insert_or_assign(side.end(), price, line);
        else
            side.insert_or_assign(price, line);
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
              "brisq::messaging::broadcast_orderbook::parse()::4");
    read_side(text, split + 1, text.size(), bids, "brisq::messaging::broadcast_orderbook::parse()::5",
              "brisq::messaging::broadcast_orderbook::parse()::6");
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

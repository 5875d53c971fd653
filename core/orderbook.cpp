#include "core/orderbook.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

namespace brisq {
namespace {

// "%f" in the classic locale, without the locale lookup or a temporary string.
void append_fixed6(std::string& out, double value) {
    char buf[400];  // the largest double in fixed notation with six decimals needs ~317 bytes
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    out.append(buf, res.ptr);
}

void append_stamp(std::string& out, std::uint64_t stamp) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, stamp);
    out.append(buf, res.ptr);
}

template <class Side>
bool same_lines(Side const& a, Side const& b) {
    if (a.size() != b.size()) return false;
    // Both sides are ordered by the same comparator and have unique keys, so with equal
    // sizes a walk in step meets the same prices at the same positions.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (!(ia->first == ib->first)) return false;
        auto const& la = ia->second;
        auto const& lb = ib->second;
        if (!(la.price == lb.price) || !(la.amount == lb.amount) || la.stamp != lb.stamp) return false;
    }
    return true;
}

template <class Side>
void append_side(std::string& out, Side const& side, int depth) {
    int written = 0;
    for (auto const& [key, l] : side) {
        if (depth > 0 && written == depth) break;
        append_fixed6(out, l.price);
        out.push_back('\x1D');
        append_fixed6(out, l.amount);
        out.push_back('\x1D');
        append_stamp(out, l.stamp);
        out.push_back('\x1E');
        ++written;
    }
}

void append_item(std::string& out, char side, Orderbook::line const& l, bool best) {
    out.push_back('[');
    out.push_back(side);
    append_fixed6(out, l.amount);
    out.push_back('x');
    append_fixed6(out, l.price);
    if (best) out.push_back('*');
    out.push_back(']');
}

}  // namespace

bool Orderbook::operator==(Orderbook const& other) const {
    return same_lines(asks, other.asks) && same_lines(bids, other.bids);
}

double Orderbook::best_ask() const {
    return asks.empty() ? std::numeric_limits<double>::quiet_NaN() : asks.begin()->second.price;
}

double Orderbook::best_bid() const {
    return bids.empty() ? std::numeric_limits<double>::quiet_NaN() : bids.begin()->second.price;
}

bool Orderbook::consistent() const { return best_ask() > 0.0 && best_bid() > 0.0; }

double Orderbook::average() const { return (best_bid() + best_ask()) / 2.0; }

std::string Orderbook::dump_bytes(int depth) const {
    std::string out;
    auto const cap = [depth](std::size_t n) {
        return depth > 0 ? std::min(n, static_cast<std::size_t>(depth)) : n;
    };
    out.reserve((cap(asks.size()) + cap(bids.size())) * 40);
    append_side(out, asks, depth);
    if (out.size() > 1) out.back() = '\x1F';
    append_side(out, bids, depth);
    if (out.size() > 1) out.pop_back();
    return out;
}

std::string Orderbook::dump(int depth) const {
    std::size_t const ask_count =
        depth > 0 ? std::min<std::size_t>(asks.size(), static_cast<std::size_t>(depth)) : asks.size();

    // The asks are printed from the highest written level down to the best one, so find
    // the last written ask and walk back from it.
    std::string out;
    out.reserve((ask_count + bids.size()) * 40);
    if (ask_count > 0) {
        auto it = std::next(asks.begin(), static_cast<std::ptrdiff_t>(ask_count));
        for (std::size_t i = ask_count; i > 0; --i) {
            --it;
            append_item(out, 'A', it->second, i == 1);
        }
    }
    int written = 0;
    for (auto const& [key, l] : bids) {
        if (depth > 0 && written == depth) break;
        append_item(out, 'B', l, written == 0);
        ++written;
    }
    return out;
}

}  // namespace brisq

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>  // not used here: files that use std::map have long had it from this header
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brisq {

// The core's copy of one adapter's order book. Books are values: the adapter link
// replaces its book only when a new one differs, and modules work on copies.
class Orderbook {
public:
    struct line {
        double price = 0.0;
        double amount = 0.0;
        std::uint64_t stamp = 0;  // the adapter's own stamp; kept and compared, never interpreted
    };

    // One side: a line per price, best first by `Compare`, in one contiguous array. A book
    // holds a few dozen lines and is decoded, copied and walked far more often than a line
    // is added, so an array beats a tree of nodes on each of those. It offers the part of
    // std::map that books use, with the same look-ups: a price equivalent to a present one
    // under `Compare` takes that one's line, so a NaN price replaces the first line.
    // Adding a line moves the lines behind it: a reference to a line lasts until then.
    template <class Compare>
    class side {
    public:
        using key_type = double;
        using mapped_type = line;
        using value_type = std::pair<double, line>;
        using size_type = std::size_t;
        using iterator = typename std::vector<value_type>::iterator;
        using const_iterator = typename std::vector<value_type>::const_iterator;
        using reverse_iterator = typename std::vector<value_type>::reverse_iterator;
        using const_reverse_iterator = typename std::vector<value_type>::const_reverse_iterator;

        iterator begin() { return lines.begin(); }
        iterator end() { return lines.end(); }
        const_iterator begin() const { return lines.begin(); }
        const_iterator end() const { return lines.end(); }
        reverse_iterator rbegin() { return lines.rbegin(); }
        reverse_iterator rend() { return lines.rend(); }
        const_reverse_iterator rbegin() const { return lines.rbegin(); }
        const_reverse_iterator rend() const { return lines.rend(); }

        size_type size() const { return lines.size(); }
        bool empty() const { return lines.empty(); }
        void clear() { lines.clear(); }
        void reserve(size_type count) { lines.reserve(count); }

        iterator find(double price) {
            auto const it = lower_bound(price);
            return it != lines.end() && !Compare{}(price, it->first) ? it : lines.end();
        }
        const_iterator find(double price) const { return const_cast<side*>(this)->find(price); }

        // Throws std::out_of_range for a price with no line.
        line& at(double price) {
            auto const it = find(price);
            if (it == lines.end()) throw std::out_of_range("Orderbook::side::at");
            return it->second;
        }
        line const& at(double price) const { return const_cast<side*>(this)->at(price); }

        // The line of the price, added empty when there is none.
        line& operator[](double price) {
            auto it = lower_bound(price);
            if (it == lines.end() || Compare{}(price, it->first)) it = lines.emplace(it, price, line{});
            return it->second;
        }

        std::pair<iterator, bool> insert_or_assign(double price, line const& value) {
            auto it = lower_bound(price);
            if (it != lines.end() && !Compare{}(price, it->first)) {
                it->second = value;
                return {it, false};
            }
            return {lines.emplace(it, price, value), true};
        }

        // As above; when the price belongs right before `hint` (at the end, for lines that
        // come in order) it is put there without a search.
        iterator insert_or_assign(const_iterator hint, double price, line const& value) {
            Compare const before;
            bool const fits = (hint == lines.cbegin() || before(std::prev(hint)->first, price)) &&
                              (hint == lines.cend() || before(price, hint->first));
            if (fits) return lines.emplace(hint, price, value);
            return insert_or_assign(price, value).first;
        }

        // Erases the lines equivalent to the price, as std::map does: one at most, or every
        // line for a NaN price. Returns how many.
        size_type erase(double price) {
            auto const from = lower_bound(price);
            auto const to = std::upper_bound(from, lines.end(), price,
                                             [](double p, value_type const& l) { return Compare{}(p, l.first); });
            auto const count = static_cast<size_type>(to - from);
            lines.erase(from, to);
            return count;
        }

    private:
        iterator lower_bound(double price) {
            return std::lower_bound(lines.begin(), lines.end(), price,
                                    [](value_type const& l, double p) { return Compare{}(l.first, p); });
        }

        std::vector<value_type> lines;
    };

    side<std::less<double>> asks;     // lowest ask first
    side<std::greater<double>> bids;  // highest bid first

    // Same lines on both sides, floats compared plainly (a NaN never equals itself).
    bool operator==(Orderbook const& other) const;

    double best_ask() const;  // NaN without asks
    double best_bid() const;  // NaN without bids

    // Both best prices above zero; a crossed book still counts.
    bool consistent() const;
    double average() const;

    // The compact text relayed to the dashboard: fields split by 0x1D, lines ended by 0x1E,
    // the sides split by 0x1F. depth <= 0 writes every line.
    std::string dump_bytes(int depth) const;

    // A readable form from the top of the asks down to the bids, best levels marked "*".
    std::string dump(int depth) const;
};

}  // namespace brisq

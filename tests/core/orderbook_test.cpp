/*
 * Checks brisq::Orderbook through its public asks and bids sides, which the tests fill directly by
 * price key. It reads back the best prices, the mid average and the consistency check, compares
 * both dump formats with exact expected strings, and changes one field at a time to probe
 * equality. A seeded randomized run holds each side against a std::map that has the same ordering.
 * In the byte dump, 0x1D joins a line's price, amount and stamp, 0x1E joins the lines of one side,
 * and 0x1F separates the asks from the bids that follow them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/orderbook.hpp"

namespace {

using brisq::Orderbook;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Each helper writes a line keyed by its own price and overwrites any line already at that price;
// the stamp defaults to 0.
void ask(Orderbook& b, double price, double amount, std::uint64_t stamp = 0) { b.asks[price] = {price, amount, stamp}; }
void bid(Orderbook& b, double price, double amount, std::uint64_t stamp = 0) { b.bids[price] = {price, amount, stamp}; }

// Asks at 100.5 (2) and 101 (1), bids at 100 (3) and 99.5 (4), inserted worst first.
Orderbook two_by_two() {
    Orderbook b;
    ask(b, 101, 1);
    ask(b, 100.5, 2);
    bid(b, 99.5, 4);
    bid(b, 100, 3);
    return b;
}

TEST(Orderbook, BestPricesAverageAndConsistency) {
    Orderbook const b = two_by_two();
    EXPECT_EQ(b.best_ask(), 100.5);
    EXPECT_EQ(b.best_bid(), 100.0);
    // The average is the mean of the best ask and the best bid: (100.5 + 100) / 2 = 100.25.
    EXPECT_EQ(b.average(), 100.25);
    EXPECT_TRUE(b.consistent());

    Orderbook no_bids;
    ask(no_bids, 10, 1);
    EXPECT_TRUE(std::isnan(no_bids.best_bid()));
    // A book with one empty side has a NaN best price on that side, a NaN average, and is not
    // consistent.
    EXPECT_FALSE(no_bids.consistent());
    EXPECT_TRUE(std::isnan(no_bids.average()));

    Orderbook const empty;
    EXPECT_TRUE(std::isnan(empty.best_ask()));
    EXPECT_FALSE(empty.consistent());

    Orderbook crossed;
    ask(crossed, 99, 1);
    bid(crossed, 101, 1);
    // A crossed book, with the bid above the ask, still passes the consistency check.
    EXPECT_TRUE(crossed.consistent());

    Orderbook zero_bid = two_by_two();
    zero_bid.bids.clear();
    bid(zero_bid, 0, 1);
    // A bid priced at zero makes the book inconsistent even though both sides hold a line.
    EXPECT_FALSE(zero_bid.consistent());

    Orderbook nan_ask = two_by_two();
    nan_ask.asks.begin()->second.price = NaN;  // the line's own price counts, not its key
    EXPECT_FALSE(nan_ask.consistent());
}

TEST(Orderbook, DumpBytesLayout) {
    Orderbook b;
    ask(b, 10, 1.5, 7);
    bid(b, 9.5, 2, 8);
    // Prices and amounts print with six decimals and the stamp as an integer, with asks before
    // bids.
    EXPECT_EQ(b.dump_bytes(5), "10.000000\x1D" "1.500000\x1D" "7\x1F" "9.500000\x1D" "2.000000\x1D" "8");

    Orderbook asks_only = b;
    asks_only.bids.clear();
    // With one side empty, its lines and the 0x1F separator drop out.
    EXPECT_EQ(asks_only.dump_bytes(5), "10.000000\x1D" "1.500000\x1D" "7");

    Orderbook bids_only = b;
    bids_only.asks.clear();
    EXPECT_EQ(bids_only.dump_bytes(5), "9.500000\x1D" "2.000000\x1D" "8");

    EXPECT_EQ(Orderbook().dump_bytes(5), "");

    Orderbook special;
    ask(special, 1e6, NaN, 18446744073709551615ull);
    // A NaN amount prints as "nan" and the largest 64-bit stamp prints in full.
    EXPECT_EQ(special.dump_bytes(1), "1000000.000000\x1D" "nan\x1D" "18446744073709551615");
}

TEST(Orderbook, DumpBytesDepth) {
    Orderbook b;
    for (int i = 0; i < 8; ++i) ask(b, 100 + i, 1, i);
    for (int i = 0; i < 3; ++i) bid(b, 99 - i, 1, i);

    auto count = [](std::string const& s, char c) { return std::count(s.begin(), s.end(), c); };
    std::string const five = b.dump_bytes(5);
    EXPECT_EQ(count(five, '\x1F'), 1);
    // Depth 5 leaves five asks, which need four separators; the bids stop at the two separators of
    // their three lines.
    EXPECT_EQ(count(five, '\x1E'), 4 + 2);  // between the lines of each side
    EXPECT_EQ(five.substr(0, five.find('\x1E')), "100.000000\x1D" "1.000000\x1D" "0");  // best ask first
    EXPECT_NE(five.find("104.000000"), std::string::npos);
    // 104 is the fifth ask from the best, so 105 is cut.
    EXPECT_EQ(five.find("105.000000"), std::string::npos);
    EXPECT_EQ(five.substr(five.find('\x1F') + 1, 9), "99.000000");  // best bid first

    // Depth 0 and negative depths both dump every line: 8 asks give 7 separators and 3 bids give
    // 2.
    for (int depth : {0, -1}) {
        std::string const all = b.dump_bytes(depth);
        EXPECT_EQ(count(all, '\x1F'), 1) << depth;
        EXPECT_EQ(count(all, '\x1E'), 7 + 2) << depth;
    }
    EXPECT_EQ(b.dump_bytes(1), "100.000000\x1D" "1.000000\x1D" "0\x1F" "99.000000\x1D" "1.000000\x1D" "0");
}

TEST(Orderbook, ReadableDump) {
    Orderbook const b = two_by_two();
    // Each line reads [side amount x price], and the best line of each side is starred; asks run
    // from worst to best, bids from best to worst.
    EXPECT_EQ(b.dump(5), "[A1.000000x101.000000][A2.000000x100.500000*][B3.000000x100.000000*][B4.000000x99.500000]");
    // Depth 0 gives every line, which here matches depth 5 because each side has only two lines.
    EXPECT_EQ(b.dump(0), b.dump(5));
    EXPECT_EQ(b.dump(1), "[A2.000000x100.500000*][B3.000000x100.000000*]");
    EXPECT_EQ(Orderbook().dump(5), "");
}

TEST(Orderbook, Equality) {
    Orderbook const a = two_by_two();
    Orderbook b = a;
    EXPECT_TRUE(a == b);

    b.bids.begin()->second.stamp = 1;
    EXPECT_FALSE(a == b);

    b = a;
    ask(b, 102, 1);
    EXPECT_FALSE(a == b);  // more lines

    b = a;
    b.asks.erase(101.0);
    ask(b, 102, 1);
    EXPECT_FALSE(a == b);  // same count, another price

    b = a;
    b.asks.begin()->second.amount = 2.0000001;
    // Amounts are compared exactly, so a change of 1e-7 already breaks equality.
    EXPECT_FALSE(a == b);

    Orderbook with_nan = a;
    with_nan.bids.begin()->second.amount = NaN;
    Orderbook const copy = with_nan;
    // A NaN amount makes a book unequal to its own copy, since NaN never compares equal.
    EXPECT_FALSE(with_nan == copy);

    Orderbook swapped;  // the same lines on the other side
    for (auto const& [p, l] : a.asks) swapped.bids[p] = l;
    for (auto const& [p, l] : a.bids) swapped.asks[p] = l;
    // Equality depends on which side a line sits on, not only on the set of lines.
    EXPECT_FALSE(a == swapped);
}

// A side keeps the lines a std::map of the same order keeps, through every kind of change,
// with repeated prices, both zeros and NaN among them (keys compared to the bit). A hinted
// line that does not belong at its hint is looked up like any other.
template <class Side, class Compare>
void expect_side_follows_map(unsigned seed) {
    std::mt19937 rng(seed);
    double const prices[] = {1, 2, 3, 4, 5, 6, 7, 8, 0.0, -0.0, NaN};
    Side side;
    std::map<double, Orderbook::line, Compare> model;
    // Keys and fields become raw bits, so 0.0 and -0.0 count as different and NaN can be compared
    // at all.
    auto lines_of = [](auto const& lines) {
        std::vector<std::vector<std::uint64_t>> out;
        for (auto const& [key, l] : lines)
            out.push_back({std::bit_cast<std::uint64_t>(key), std::bit_cast<std::uint64_t>(l.price),
                           std::bit_cast<std::uint64_t>(l.amount), l.stamp});
        return out;
    };
    for (int step = 0; step < 4000; ++step) {
        double const price = prices[rng() % std::size(prices)];
        // The amount and the stamp both carry the step number, so every write can be told apart
        // from the ones before it.
        Orderbook::line const l{price, static_cast<double>(step), static_cast<std::uint64_t>(step)};
        switch (rng() % 7) {
            case 0:
                side[price] = l;
                model[price] = l;
                break;
            case 1:
                EXPECT_EQ(side.insert_or_assign(price, l).second, model.insert_or_assign(price, l).second);
                break;
            case 2:
            case 3: {  // at the end, as decoded lines come, or at the front
                bool const front = rng() % 2;
                side.insert_or_assign(front ? side.begin() : side.end(), price, l);
                // price != price holds only for NaN; the side is still given a hint, but the model
                // inserts without one.
                if (price != price)
                    model.insert_or_assign(price, l);
                else
                    model.insert_or_assign(front ? model.begin() : model.end(), price, l);
                break;
            }
            case 4:
                EXPECT_EQ(side.erase(price), model.erase(price));
                break;
            case 5:
                if (model.count(price)) {
                    EXPECT_EQ(side.at(price).stamp, model.at(price).stamp);
                } else {
                    EXPECT_THROW(side.at(price), std::out_of_range);
                }
                break;
            default:
                // Clearing happens in about one of fifty default draws, so the sides usually grow
                // between clears.
                if (rng() % 50 == 0) {
                    side.clear();
                    model.clear();
                }
        }
        // The assertion stops at the first divergence and reports the seed and step needed to
        // replay it.
        ASSERT_EQ(lines_of(side), lines_of(model)) << "seed " << seed << ", step " << step;
    }
}

TEST(Orderbook, SidesKeepTheLinesAnOrderedMapKeeps) {
    for (unsigned seed : {1u, 2u, 3u}) {
        // Asks are ordered ascending and bids descending, so the best line of each side comes
        // first.
        expect_side_follows_map<decltype(Orderbook::asks), std::less<double>>(seed);
        expect_side_follows_map<decltype(Orderbook::bids), std::greater<double>>(seed);
    }
}

}  // namespace

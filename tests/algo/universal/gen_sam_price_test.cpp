/*
 * Checks that GenSamPrice publishes the mean of the mid prices of the A and B order books. The
 * price is NaN when either book lacks a usable bid or ask, and it is announced only on a change.
 * The fixture's step sets both books, runs one cycle and returns the published price, so each call
 * is one observation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/universal/gen_sam_price.hpp"
#include "tests/algo/universal/books.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::GenSamPrice;
using strings = std::vector<std::string>;

struct GenSamPriceModule : ::testing::Test {
    module_harness h;
    adapters::Client* a = h.offline_client(Letter::A);
    adapters::Client* b = h.offline_client(Letter::B);
    std::shared_ptr<GenSamPrice> m = h.make<GenSamPrice>(a, b);

    void SetUp() override { h.start(m); }
    double step(Orderbook const& book_a, Orderbook const& book_b) {
        a->orderbook.set(book_a);
        b->orderbook.set(book_b);
        h.cycle(m);
        return m->price_field->get();
    }
};

TEST_F(GenSamPriceModule, MeanOfTheTwoMidsAndNaNWhenABookLacksASide) {
    EXPECT_TRUE(std::isnan(m->price_field->get()));  // until the first cycle
    struct row {
        double bid_a, ask_a, bid_b, ask_b, price;
    };
    // First row: the mids are (100 + 102) / 2 = 101 and (101 + 103) / 2 = 102, so the mean is
    // 101.5. A zero or NaN side in either book yields NaN.
    for (auto const& r : std::vector<row>{
             {100, 102, 101, 103, 101.5},
             {100, 100, 100, 100, 100},
             {102, 100, 101, 103, 101.5},  // a crossed book still counts
             {100, nan, 101, 103, nan},
             {100, 0, 101, 103, nan},  // an ask of 0 is no ask
             {100, 102, nan, 103, nan},
             {nan, nan, nan, nan, nan},
         }) {
        SCOPED_TRACE(::testing::Message() << r.bid_a << "/" << r.ask_a << " " << r.bid_b << "/" << r.ask_b);
        double const price = step(bid_ask_book(r.bid_a, r.ask_a), bid_ask_book(r.bid_b, r.ask_b));
        if (std::isnan(r.price))
            EXPECT_TRUE(std::isnan(price));
        else
            EXPECT_DOUBLE_EQ(price, r.price);
    }
}

TEST_F(GenSamPriceModule, AnnouncedOncePerChange) {
    step(bid_ask_book(100, 102), bid_ask_book(101, 103));
    step(bid_ask_book(100, 102), bid_ask_book(101, 103));
    step(bid_ask_book(100, nan), bid_ask_book(101, 103));
    step(bid_ask_book(nan, nan), bid_ask_book(101, 103));  // still NaN: no second broadcast
    step(bid_ask_book(100, 104), bid_ask_book(101, 103));
    // Five cycles give three announcements on 337: 101.5, then NaN once across two NaN cycles,
    // then 102 from mids of 102 and 102. A later dashboard connect resends only the current value.
    EXPECT_EQ(h.payloads(337), (strings{"101.50000000", "nan", "102.00000000"}));

    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.payloads(337), strings{"102.00000000"});
}

}  // namespace
}  // namespace brisq::test

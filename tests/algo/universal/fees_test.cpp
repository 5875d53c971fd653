/*
 * Tests Fees, which turns percent taker and maker rates for clients A and B into points at each
 * cycle. The fixture seeds the sibling fields under K::FIELD_K with 1000 and
 * GenSamPrice::FIELD_GEN_SAM_PRICE with 30000, and gives A and B one-level books with averages
 * 30010 and 29990. Rates arrive as bus messages and are stored. Points and their two sums are
 * recomputed only in a cycle, from the rate, that side's book average, the price and the K field.
 * Points are not stored across a restart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/universal/fees.hpp"
#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/k.hpp"
#include "cloud/registry.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::universal::Fees;
using algo::universal::GenSamPrice;
using algo::universal::K;


// Builds a one-level book with size 1 on each side; a price of 0 or below leaves that side empty,
// which the frozen rows rely on.
Orderbook book(double bid, double ask) {
    Orderbook b;
    if (ask > 0) b.asks[ask] = {ask, 1.0, 1};
    if (bid > 0) b.bids[bid] = {bid, 1.0, 1};
    return b;
}

class FeesTest : public ::testing::Test {
protected:
    void SetUp() override {
        k = sibling_field<int>(h, K::FIELD_K, 1000);
        price = sibling_field<double>(h, GenSamPrice::FIELD_GEN_SAM_PRICE, 30000.0);
        a->orderbook.set(book(30009, 30011));  // average 30010
        b->orderbook.set(book(29989, 29991));  // average 29990
        fees = h.make<Fees>(a, b);
        h.start(fees, price);
    }

    module_harness h;
    adapters::Client* a = h.offline_client(Letter::A);
    adapters::Client* b = h.offline_client(Letter::B);
    std::shared_ptr<CloudField<int>> k;
    std::shared_ptr<CloudField<double>> price;
    std::shared_ptr<Fees> fees;
};

TEST_F(FeesTest, PercentFeesBecomePointsAtTheNextCycle) {
    h.send(128, "0.05");  // taker A
    h.send(130, "0.02");  // maker A
    // As the expectations below show, message 132 sets B's taker rate and 134 sets B's maker rate.
    h.send(132, "0.075");
    h.send(134, "-0.01");  // a rebate is used as it comes
    // Not in the handler: the points follow at the cycle.
    EXPECT_DOUBLE_EQ(fees->taker_a_npts->get(), 0.0);
    h.cycle(fees);

    // The same formula the module is expected to use; for 0.05% at average 30010 it gives 1000 *
    // (0.0005 * 30010 / 30000) = 0.50016667.
    auto points = [](double fee, double avg) { return 1000.0 * ((fee / 100.0) * (avg / 30000.0)); };
    EXPECT_NEAR(fees->taker_a_npts->get(), 0.50016667, 1e-8);
    EXPECT_DOUBLE_EQ(fees->taker_a_npts->get(), points(0.05, 30010));
    EXPECT_DOUBLE_EQ(fees->taker_b_npts->get(), points(0.075, 29990));
    EXPECT_DOUBLE_EQ(fees->maker_a_npts->get(), points(0.02, 30010));
    EXPECT_DOUBLE_EQ(fees->maker_b_npts->get(), points(-0.01, 29990));
    EXPECT_DOUBLE_EQ(fees->taker_sum->get(), fees->taker_a_npts->get() + fees->taker_b_npts->get());
    EXPECT_DOUBLE_EQ(fees->maker_sum->get(), fees->maker_a_npts->get() + fees->maker_b_npts->get());

    // The multiplier is read each cycle.
    k->set(2000);
    h.cycle(fees);
    EXPECT_DOUBLE_EQ(fees->taker_a_npts->get(), 2 * points(0.05, 30010));
}

TEST_F(FeesTest, OneSidedBookOrZeroPriceChangesNothingAndNaNPriceGivesNaN) {
    h.send(128, "0.05");
    h.send(134, "0.02");
    h.cycle(fees);
    double const taker = fees->taker_a_npts->get();
    ASSERT_GT(taker, 0.0);

    // A new taker rate is sent first, so an unchanged taker_a_npts below proves that the cycle
    // skipped the update rather than recomputing the same value.
    h.send(128, "0.1");
    struct row {
        Orderbook a, b;
        double price;
    };
    // Each row lacks a book side needed for an average or has price 0, and any of these must leave
    // the previous points in place.
    std::vector<row> const frozen{
        {book(30009, 0), book(29989, 29991), 30000},  // no asks on A
        {book(30009, 30011), book(0, 29991), 30000},  // no bids on B
        {book(0, 0), book(29989, 29991), 30000},
        {book(30009, 30011), book(29989, 29991), 0},  // price 0
    };
    for (auto const& r : frozen) {
        a->orderbook.set(r.a);
        b->orderbook.set(r.b);
        price->set(r.price);
        h.cycle(fees);
        EXPECT_DOUBLE_EQ(fees->taker_a_npts->get(), taker);
    }

    a->orderbook.set(book(30009, 30011));
    b->orderbook.set(book(29989, 29991));
    // A NaN price is not stopped by that guard and spreads to all four point fields and both sums.
    price->set(nan);
    h.cycle(fees);
    for (auto const& f : {fees->taker_a_npts, fees->taker_b_npts, fees->maker_a_npts, fees->maker_b_npts,
                          fees->taker_sum, fees->maker_sum})
        EXPECT_TRUE(std::isnan(f->get())) << f->key;
}

TEST_F(FeesTest, DefaultFeesGiveZeroPoints) {
    h.clear_bus();
    // With no rates received, the default rates yield 0 points, equal to the initial values, so
    // the cycle must publish nothing.
    h.cycle(fees);
    for (auto const& f : {fees->taker_a_npts, fees->taker_b_npts, fees->maker_a_npts, fees->maker_b_npts,
                          fees->taker_sum, fees->maker_sum})
        EXPECT_DOUBLE_EQ(f->get(), 0.0);
    EXPECT_TRUE(h.bus().empty()) << "nothing changed, nothing announced";
}

TEST_F(FeesTest, RatesAreStoredAndEveryFieldIsResentInOrder) {
    h.send(128, "0.05");
    h.send(130, "0.02");
    h.send(132, "0.04");
    h.send(134, "0.01");
    h.cycle(fees);
    h.clear_bus();
    h.dashboard_connects();
    // The reconnect resend covers ten broadcast types in a fixed order. Type 127 carries taker A's
    // rate, formatted with eight decimals.
    std::vector<int> const broadcasts{127, 371, 129, 373, 131, 372, 133, 374, 139, 140};
    EXPECT_EQ(h.types(broadcasts), broadcasts);
    EXPECT_EQ(h.payloads(127), std::vector<std::string>{"0.05000000"});

    // Dropping the module and restarting the harness shows that the four rates come back from
    // storage while the points start at 0 until the next cycle.
    fees.reset();
    h.restart();
    auto again = h.make<Fees>(a, b);
    EXPECT_DOUBLE_EQ(again->taker_a->get(), 0.05);
    EXPECT_DOUBLE_EQ(again->maker_a->get(), 0.02);
    EXPECT_DOUBLE_EQ(again->taker_b->get(), 0.04);
    EXPECT_DOUBLE_EQ(again->maker_b->get(), 0.01);
    EXPECT_DOUBLE_EQ(again->taker_a_npts->get(), 0.0) << "points are not stored";
}

}  // namespace
}  // namespace brisq::test

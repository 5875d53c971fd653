/*
 * Tests the USD rate module on three offline clients whose books, index and mark prices the
 * fixture sets. Each test makes the module with the harness and starts it. It then sends selector
 * commands and runs cycles, and checks the rate fields, the registry, the console or the payloads
 * a dashboard receives. The expected tables show that commands sent on 38 drive the AB rate and
 * commands sent on 338 drive the C rate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/universal/usd_rate.hpp"
#include "cloud/registry.hpp"
#include "tests/algo/universal/market_support.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::usd_rate_algo;
using algo::universal::UsdRate;
using strings = std::vector<std::string>;

// Books A 100/102, B 110/112, C 20/22; index A 103, B 113; mark A 104, B 114, C 21.5.
struct UsdRates : ::testing::Test {
    // h is declared first, so it is built before the three client pointers are taken from it.
    module_harness h;
    adapters::Client* a = h.offline_client(Letter::A);
    adapters::Client* b = h.offline_client(Letter::B);
    adapters::Client* c = h.offline_client(Letter::C);

    // Every input is set before any test makes the module, so the first cycle already sees them; C
    // gets a book and a mark but no index price.
    void SetUp() override {
        a->orderbook.set(book(102, 100));
        b->orderbook.set(book(112, 110));
        c->orderbook.set(book(22, 20));
        a->index_price.set(103);
        b->index_price.set(113);
        a->mark_price.set(104);
        b->mark_price.set(114);
        c->mark_price.set(21.5);
    }
};

// NaN never equals itself, so an expected NaN is checked with isnan instead of EXPECT_DOUBLE_EQ.
void expect_rate(double expected, double actual, std::string const& what) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
    else
        EXPECT_DOUBLE_EQ(expected, actual) << what;
}

TEST_F(UsdRates, EachSelectorGivesItsRate) {
    auto m = h.make<UsdRate>(a, b, c);
    h.start(m);
    struct row {
        int selector;
        double ab;  // the AB rate when the AB selector is this value
        double c;   // the C rate when the C selector is this value
    };
    // Worked rows: 1 gives A's mid (100+102)/2 = 101 and 2 gives B's mid 111. 3 gives the mean of
    // both mids, (101+111)/2 = 106. 4 and 5 give the index prices, 7 and 8 the marks, and 9 their
    // mean (104+114)/2 = 109. 6 gives C's mid (20+22)/2 = 21 and 10 gives C's mark. Each selector
    // feeds only one rate, and the other comes out NaN.
    for (auto const& r : std::vector<row>{{1, 101, nan},
                                          {2, 111, nan},
                                          {3, 106, nan},
                                          {4, 103, nan},
                                          {5, 113, nan},
                                          {6, nan, 21},
                                          {7, 104, nan},
                                          {8, 114, nan},
                                          {9, 109, nan},
                                          {10, nan, 21.5},
                                          {11, nan, nan},
                                          {12, nan, 0},
                                          {13, nan, nan}}) {
        // Both selectors get the same number in each row, and one cycle then computes both rates.
        h.send(38, std::to_string(r.selector));
        h.send(338, std::to_string(r.selector));
        h.cycle(m);
        expect_rate(r.ab, m->ab_rate_field->get(), "AB selector " + std::to_string(r.selector));
        expect_rate(r.c, m->c_rate_field->get(), "C selector " + std::to_string(r.selector));
    }
    // The selectors are stored as they come, 13 included.
    EXPECT_EQ(registry::getInt(UsdRate::FIELD_USD_RATE_AB_ALGO), 13);
    EXPECT_EQ(registry::getInt(UsdRate::FIELD_USD_RATE_C_ALGO), 13);
}

TEST_F(UsdRates, SamRatesKeepTheirValueOverAnInconsistentBookWhileMarkRatesFollowNaN) {
    auto m = h.make<UsdRate>(a, b, c);
    h.start(m);
    h.send(38, "3");
    h.send(338, "6");
    h.cycle(m);
    // A zero bid on B and an empty book on C; under the SAM selectors the rates keep 106 and 21
    // from the last cycle instead of turning NaN.
    b->orderbook.set(book(112, 0));
    c->orderbook.set(Orderbook{});
    h.cycle(m);
    EXPECT_DOUBLE_EQ(m->ab_rate_field->get(), 106);
    EXPECT_DOUBLE_EQ(m->c_rate_field->get(), 21);

    // Selector 9 averages the marks, so a NaN mark on B turns the AB rate NaN at once.
    h.send(38, "9");
    b->mark_price.set(nan);
    h.cycle(m);
    EXPECT_TRUE(std::isnan(m->ab_rate_field->get()));
    // Each change was announced once: 106, then NaN.
    EXPECT_EQ(h.payloads(40), (strings{"106.00000000", "nan"}));
}

TEST_F(UsdRates, StableCoinRateStaysOneAndTheSelectorCommandLogsItsText) {
    console_capture console;
    auto m = h.make<UsdRate>(a, b, c);
    h.start(m);
    // Stable coin selector 3 is logged by its name while the rate stays 1; AB selector 13 has no
    // name and is logged with an empty one.
    h.send(82, "3");
    h.send(38, "13");
    h.cycle(m);
    EXPECT_EQ(static_cast<int>(m->stable_coin_algo_field->get()), 3);
    EXPECT_EQ(m->stable_coin_rate_field->get(), 1.0);
    EXPECT_TRUE(console.contains("Setting <Stable Coin Rate Algo> to <SAM A+B>"));
    EXPECT_TRUE(console.contains("Setting <USD Rate AB Algo> to <>"));

    // With the bus cleared, only the connect publication remains: all six fields in order, with 83
    // carrying the stable coin rate and 39 the stored AB selector.
    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.types({39, 40, 339, 340, 81, 83}), (std::vector<int>{39, 40, 339, 340, 81, 83}));
    EXPECT_EQ(h.payloads(83), strings{"1.00000000"});
    EXPECT_EQ(h.payloads(39), strings{"13"});
}

TEST_F(UsdRates, WithoutClientCTheCFieldsTakeNoCommandAndAreNotResent) {
    {
        // Without client C, the C selector command is ignored, so its field stays 6 and the C rate
        // stays NaN; on connect the two C fields 339 and 340 are left out.
        auto m = h.make<UsdRate>(a, b, nullptr);
        h.start(m);
        h.send(338, "12");
        h.cycle(m);
        EXPECT_EQ(static_cast<int>(m->c_algo_field->get()), 6);
        EXPECT_TRUE(std::isnan(m->c_rate_field->get()));
        h.clear_bus();
        h.dashboard_connects();
        EXPECT_EQ(h.types({39, 40, 339, 340, 81, 83}), (std::vector<int>{39, 40, 81, 83}));
    }
    // A stored "Zero" still gives 0 without client C; the rates start over at NaN.
    registry::setInt(UsdRate::FIELD_USD_RATE_C_ALGO, 12);
    h.restart();
    auto m = h.make<UsdRate>(a, b, nullptr);
    h.start(m);
    EXPECT_TRUE(std::isnan(m->ab_rate_field->get()));
    h.cycle(m);
    EXPECT_EQ(m->c_rate_field->get(), 0.0);
}

}  // namespace
}  // namespace brisq::test

/*
 * Checks the Deltas module for the pairs AB and BA. It covers the points and normalised points of
 * buying at one client's ask and selling at the other's bid, and the running maximum and minimum
 * of both. It also covers the reset message, the resend on dashboard connect, and the extremes
 * read back from the registry after a restart. Each test drives the module through books(), which
 * sets both orderbooks and runs one cycle per instance, and then reads the six fields or the
 * recorded bus.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/universal/deltas.hpp"
#include "cloud/registry.hpp"
#include "tests/algo/universal/books.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::Deltas;
using strings = std::vector<std::string>;

// The pairs AB and BA on two offline clients, with "k" as K registers it.
struct DeltasModule : ::testing::Test {
    // Declared first: members are initialised in declaration order, and every member below uses
    // the harness.
    module_harness h;
    adapters::Client* a = h.offline_client(Letter::A);
    adapters::Client* b = h.offline_client(Letter::B);
    // Registered with 1000 as its value, so the normalised points start as pts / ask * 1000.
    std::shared_ptr<algo::CloudField<int>> k = h.cloud->register_field<int>("k", 1000, false, nullptr, nullptr);
    std::shared_ptr<Deltas> ab = h.make<Deltas>("AB", a, b);
    std::shared_ptr<Deltas> ba = h.make<Deltas>("BA", b, a);

    void SetUp() override {
        h.start(ab, k);
        h.start(ba, k);
    }
    void books(Orderbook const& book_a, Orderbook const& book_b) {
        a->orderbook.set(book_a);
        b->orderbook.set(book_b);
        // AB runs before BA, and both see the same pair of books.
        h.cycle(ab);
        h.cycle(ba);
    }
    // The six values at their precision of 8 decimals; NaN stays NaN.
    static std::vector<double> values(Deltas const& d) {
        std::vector<double> out{d.npts_field->get(), d.npts_max_field->get(), d.npts_min_field->get(),
                                d.pts_field->get(),  d.pts_max_field->get(),  d.pts_min_field->get()};
        // Rounding makes exact comparison of doubles possible; for example, 1/3*1000 becomes
        // 333.33333333.
        for (auto& v : out) v = std::round(v * 1e8) / 1e8;
        return out;
    }
};

TEST_F(DeltasModule, PointsAndNormalisedPointsOfBuyingOnXAndSellingOnY) {
    struct row {
        int k;
        double ask_a, bid_b, pts, npts;
    };
    // Each row is traced as npts = pts / ask_a * k: 0.5/100*1000 = 5, -1/200*1000 = -5, 1/3*1000 =
    // 333.33333333, and a k of 0 gives 0.
    for (auto const& r : std::vector<row>{{1000, 100, 100.5, 0.5, 5},
                                          {1000, 200, 199, -1, -5},
                                          {10000, 100, 100.5, 0.5, 50},
                                          {0, 100, 100.5, 0.5, 0},
                                          {1000, 3, 4, 1, 333.33333333}}) {
        SCOPED_TRACE(::testing::Message() << "k " << r.k << " ask " << r.ask_a << " bid " << r.bid_b);
        k->set(r.k);
        // Only A's ask and B's bid matter to AB; the other side of each book is set one away.
        books(bid_ask_book(r.ask_a - 1, r.ask_a), bid_ask_book(r.bid_b, r.bid_b + 1));
        EXPECT_NEAR(static_cast<double>(ab->pts_field->get()), r.pts, 1e-9);
        EXPECT_NEAR(static_cast<double>(ab->npts_field->get()), r.npts, 1e-8);
    }
    // BA buys at B's ask and sells at A's bid.
    k->set(1000);
    books(bid_ask_book(99, 100), bid_ask_book(101, 102));
    EXPECT_NEAR(static_cast<double>(ba->pts_field->get()), -3, 1e-9);
    EXPECT_NEAR(static_cast<double>(ba->npts_field->get()), -3.0 / 102 * 1000, 1e-8);
}

TEST_F(DeltasModule, ExtremesFollowTheDeltasAndAnIncompleteBookChangesNothing) {
    // A fresh registry: both extremes start at 0, so positive deltas leave the minimum at 0.
    books(bid_ask_book(99, 100), bid_ask_book(100.5, 101));
    books(bid_ask_book(99, 100), bid_ask_book(100.2, 101));
    EXPECT_EQ(values(*ab), (std::vector<double>{2, 5, 0, 0.2, 0.5, 0}));
    books(bid_ask_book(99, 100), bid_ask_book(99, 101));
    EXPECT_EQ(values(*ab), (std::vector<double>{-10, 5, -10, -1, 0.5, -1}));

    auto const before = values(*ab);
    // Cleared so the emptiness check below sees only what the incomplete books send.
    h.clear_bus();
    // Each pair lacks A's ask or B's bid, has a zero bid on B, or lacks everything, so the module
    // skips it.
    for (auto const& [book_a, book_b] : std::vector<std::pair<Orderbook, Orderbook>>{
             {bid_ask_book(99, nan), bid_ask_book(120, 121)},
             {bid_ask_book(nan, 100), bid_ask_book(120, 121)},
             {bid_ask_book(99, 100), bid_ask_book(0, 121)},
             {bid_ask_book(nan, nan), bid_ask_book(nan, nan)}}) {
        books(book_a, book_b);
        EXPECT_EQ(values(*ab), before);
    }
    EXPECT_TRUE(h.bus().empty());
    // The extremes are also written to the registry, under the field name with the pair's name
    // appended.
    EXPECT_NEAR(registry::getDouble(Deltas::FIELD_DELTA_NPTS_MAX + "AB"), 5, 1e-8);
    EXPECT_NEAR(registry::getDouble(Deltas::FIELD_DELTA_PTS_MIN + "AB"), -1, 1e-8);
}

TEST_F(DeltasModule, AResetClearsOnlyTheNamedPairAndTheNextDeltaSetsBothExtremes) {
    books(bid_ask_book(99, 100), bid_ask_book(100.5, 101));
    auto const ba_before = values(*ba);
    h.clear_bus();
    // Type 80 carries the name of the pair whose extremes are cleared; the current deltas keep
    // their values.
    h.send(80, "AB");
    auto const cleared = values(*ab);
    for (auto i : {1, 2, 4, 5}) EXPECT_TRUE(std::isnan(cleared[i])) << i;
    EXPECT_NEAR(cleared[0], 5, 1e-8);
    // Only the four extreme types are sent, each once and in this order, with NaN as their value.
    EXPECT_EQ(h.types({75, 76, 78, 79}), (std::vector<int>{76, 75, 79, 78}));
    EXPECT_EQ(h.payloads(76), strings{"AB" + US + "nan"});
    EXPECT_EQ(values(*ba), ba_before);

    books(bid_ask_book(99, 100), bid_ask_book(100.3, 101));
    // After a reset, the first delta (0.3 points, 3 normalised) becomes both the maximum and the
    // minimum.
    EXPECT_EQ(values(*ab), (std::vector<double>{3, 3, 3, 0.3, 0.3, 0.3}));
    h.send(80, "CD");  // no such instance here: nothing changes
    EXPECT_EQ(values(*ab), (std::vector<double>{3, 3, 3, 0.3, 0.3, 0.3}));
}

TEST_F(DeltasModule, ADeltaThatIsNoNumberNeverBecomesAnExtreme) {
    books(bid_ask_book(99, 100), bid_ask_book(100.5, 101));
    k->set(std::numeric_limits<int>::max());
    // pts here is 1e300, which is finite, so it becomes the points maximum. npts overflows to
    // infinity and leaves the normalised maximum at 5.
    books(bid_ask_book(1e-300, 1e-300), bid_ask_book(1e300, 1e301));  // npts overflows to infinity
    EXPECT_TRUE(ab->npts_field->get().isInfinity());
    EXPECT_NEAR(static_cast<double>(ab->npts_max_field->get()), 5, 1e-8);
    EXPECT_DOUBLE_EQ(static_cast<double>(ab->pts_max_field->get()), 1e300);
}

TEST_F(DeltasModule, DashboardConnectResendsTheSixInOrderAndExtremesSurviveARestart) {
    books(bid_ask_book(99, 100), bid_ask_book(100.5, 101));
    h.clear_bus();
    h.dashboard_connects();
    // Six types are sent per instance, AB first and then BA, each in the order 74, 76, 75, 77, 79,
    // 78.
    EXPECT_EQ(h.types({74, 75, 76, 77, 78, 79}), (std::vector<int>{74, 76, 75, 77, 79, 78, 74, 76, 75, 77, 79, 78}));
    auto const bus = h.bus();
    std::vector<std::string> ab_payloads;
    for (auto const& r : bus)
        if (r.mt == 74 && r.payload.rfind("AB" + US, 0) == 0) ab_payloads.push_back(r.payload);
    EXPECT_EQ(ab_payloads, strings{"AB" + US + "5.00000000"});
    // BA's points are A's bid of 99 minus B's ask of 101.
    EXPECT_EQ(h.payloads(77), (strings{"AB" + US + "0.50000000", "BA" + US + "-2.00000000"}));

    ab.reset();
    ba.reset();
    // Both instances are dropped before the restart. The fresh one reads its extremes back from
    // the registry, while its current deltas start at 0.
    h.restart();
    auto fresh = h.make<Deltas>("AB", a, b);
    EXPECT_EQ(values(*fresh), (std::vector<double>{0, 5, 0, 0, 0.5, 0}));
}

}  // namespace
}  // namespace brisq::test

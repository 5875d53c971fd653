/*
 * Tests LiquidationDistance, the per-adapter module that turns one client's position, mark and
 * liquidation prices, or its OKX margin ratio, into a distance (ld) and a price distance (aps,
 * scaled into rps). It also tracks their running extremes, an offset and a ladder state. The
 * fixture makes the sibling modules it reads, K, GenSamPrice and LiquidationDistanceState, on
 * offline clients, and SetUp fixes k at 1000 and the sampled price at 30000. started() makes and
 * starts one module per client, report() sets a client's mirrors, and each h.cycle recomputes.
 * Extremes survive a restart and are cleared by bus commands that name a letter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/liquidation_distance.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "cloud/registry.hpp"
#include "tests/algo/universal/adapter_mirror_support.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::GenSamPrice;
using algo::universal::K;
using algo::universal::LiquidationDistance;
using algo::universal::LiquidationDistanceState;
using strings = std::vector<std::string>;
using PERCENT = currency::Currency<currency::PERCENT>;
using USD = currency::Currency<currency::USD>;
constexpr double inf = std::numeric_limits<double>::infinity();

// Compares two doubles where NaN equals NaN and infinity equals infinity.
::testing::AssertionResult same(double actual, double expected) {
    // The == check comes first because infinity minus infinity is NaN, which fails the tolerance
    // test. The 1e-6 tolerance absorbs rounding in values such as 3000 / 30.
    if ((std::isnan(actual) && std::isnan(expected)) || actual == expected ||
        std::fabs(actual - expected) < 1e-6)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " instead of " << expected;
}

// The siblings whose fields the distance reads: k = 1000, a sampled price of 30000, and the
// ladder's thresholds (all 0 until a test sets them).
struct LiquidationDistanceModule : ::testing::Test {
    module_harness h;
    adapters::Client* a = h.offline_client(Letter::A);
    adapters::Client* b = h.offline_client(Letter::B);
    adapters::Client* c = h.offline_client(Letter::C);
    std::shared_ptr<K> k = h.make<K>();
    std::shared_ptr<GenSamPrice> price = h.make<GenSamPrice>(a, b);
    std::shared_ptr<LiquidationDistanceState> ladder = h.make<LiquidationDistanceState>(a, b);

    void SetUp() override {
        k->k_field->set(1000);
        // Set before any test starts its module, so every rps here is aps × 1000 / 30000.
        price->price_field->set(30000.0);
    }

    // Makes and starts a module bound to one client; several run side by side on different
    // letters.
    std::shared_ptr<LiquidationDistance> started(adapters::Client* client) {
        auto m = h.make<LiquidationDistance>(client);
        h.start(m);
        return m;
    }

    // Sets every mirror the distance may read, including ones the exchange ignores, which the
    // table passes as NaN.
    static void report(adapters::Client* client, Exchange exchange, double position, double margin_ratio,
                       double mark, double liquidation) {
        client->exchange.set(exchange);
        client->position.set(position);
        client->margin_ratio.set(margin_ratio);
        client->mark_price.set(mark);
        client->liquidation_price.set(liquidation);
    }

    // Writes the ladder's fields directly, without the bus ordering checks.
    void thresholds(double kill, double reduce, double forced, double close) {
        ladder->thresholds.kill_position->set(kill);
        ladder->thresholds.reduce_position->set(reduce);
        ladder->thresholds.forced_vertical->set(forced);
        ladder->thresholds.close_only->set(close);
    }
};

TEST_F(LiquidationDistanceModule, DistanceByExchangeAndPricePointsToLiquidation) {
    auto m = started(a);
    struct row {
        char const* name;
        Exchange exchange;
        double position, margin_ratio, mark, liquidation;
        double ld, aps;
    };
    // In these rows, OKX ld is margin ratio − 100, so 350 gives 250. Bitmex ld is mark −
    // liquidation for a long and liquidation − mark for a short, so a short liquidating at 29000
    // under a 30000 mark gives −1000. A missing liquidation price or a flat position makes aps
    // infinite.
    for (auto const& r : std::vector<row>{
             {"OKX long", Exchange::OKX, 5, 350, 30000, 27000, 250, 3000},
             {"OKX short", Exchange::OKX, -5, 350, 30000, 33000, 250, 3000},
             {"OKX without a liquidation price", Exchange::OKX, 5, 350, 30000, 0, 250, inf},
             {"OKX flat", Exchange::OKX, 0, 350, 30000, 27000, nan, inf},
             {"OKX, position unknown", Exchange::OKX, nan, 350, 30000, 27000, nan, inf},
             {"Bitmex long", Exchange::BITMEX, 5, nan, 30000, 27000, 3000, 3000},
             {"Bitmex short", Exchange::BITMEX, -5, nan, 30000, 33000, 3000, 3000},
             {"Bitmex short past liquidation", Exchange::BITMEX, -5, nan, 30000, 29000, -1000, -1000},
             {"Bitmex flat", Exchange::BITMEX, 0, nan, 30000, 27000, nan, inf},
             {"Bitmex without a liquidation price", Exchange::BITMEX, 5, nan, 30000, 0, 30000, inf},
             {"Bitmex, position unknown", Exchange::BITMEX, nan, nan, 30000, 27000, nan, nan},
             {"Bitmex, position unknown, no liquidation price", Exchange::BITMEX, nan, nan, 30000, 0, nan, inf},
             {"Bybit", Exchange::BYBIT, 5, 350, 30000, 27000, nan, nan},
             {"exchange not reported", Exchange::UNDEFINED, 5, 350, 30000, 27000, nan, nan},
         }) {
        SCOPED_TRACE(r.name);
        report(a, r.exchange, r.position, r.margin_ratio, r.mark, r.liquidation);
        h.cycle(m);
        EXPECT_TRUE(same(m->ld_field->get(), r.ld));
        // The NaN and infinity expectations rely on same() treating equal specials as a match.
        EXPECT_TRUE(same(m->aps_field->get().value(), r.aps));
        // rps = k × aps / price: 1000 × aps / 30000.
        EXPECT_TRUE(same(m->rps_field->get().value(), r.aps / 30.0));
    }
}

TEST_F(LiquidationDistanceModule, ExtremesFollowTheValuesUntilTheirOwnClear) {
    auto ma = started(a);
    auto mb = started(b);
    // A long with liquidation at 27000 and marks of 30000, 31000 and 29000 gives distances 3000,
    // 4000 and 2000, so the extremes are 4000 and 2000.
    for (double mark : {30000.0, 31000.0, 29000.0}) {
        report(a, Exchange::BITMEX, 5, nan, mark, 27000);
        report(b, Exchange::BITMEX, 5, nan, mark, 27000);
        h.cycle(ma);
        h.cycle(mb);
    }
    EXPECT_EQ(ma->ld_max_field->get(), 4000.0);
    EXPECT_EQ(ma->ld_min_field->get(), 2000.0);
    EXPECT_TRUE(same(ma->rps_max_field->get().value(), 4000.0 / 30));
    EXPECT_TRUE(same(ma->rps_min_field->get().value(), 2000.0 / 30));

    // Flat: the distance extremes stay, the relative distance goes to infinity and its maximum
    // with it.
    report(a, Exchange::BITMEX, 0, nan, 30000, 27000);
    h.cycle(ma);
    EXPECT_EQ(ma->ld_max_field->get(), 4000.0);
    EXPECT_EQ(ma->ld_min_field->get(), 2000.0);
    EXPECT_EQ(ma->rps_max_field->get().value(), inf);

    // A sampled price of NaN leaves the relative extremes alone.
    price->price_field->set(nan);
    // Liquidation at 29990 gives distance 10, a new ld minimum, while rps is NaN and its extremes
    // stay.
    report(a, Exchange::BITMEX, 5, nan, 30000, 29990);
    h.cycle(ma);
    EXPECT_TRUE(std::isnan(ma->rps_field->get().value()));
    EXPECT_EQ(ma->rps_max_field->get().value(), inf);
    EXPECT_TRUE(same(ma->rps_min_field->get().value(), 2000.0 / 30));
    EXPECT_EQ(ma->ld_min_field->get(), 10.0);

    // Each clear names its letter and its kind.
    h.clear_bus();
    // 277 clears only B's distance extremes, leaving B's rps extremes and all of A's; 754 clears
    // only A's rps extremes.
    h.send(277, "B");
    EXPECT_TRUE(std::isnan(mb->ld_max_field->get()));
    EXPECT_TRUE(std::isnan(mb->ld_min_field->get()));
    EXPECT_FALSE(std::isnan(mb->rps_max_field->get().value()));
    EXPECT_EQ(ma->ld_max_field->get(), 4000.0);
    h.send(754, "A");
    EXPECT_TRUE(std::isnan(ma->rps_max_field->get().value()));
    EXPECT_TRUE(std::isnan(ma->rps_min_field->get().value()));
    EXPECT_EQ(ma->ld_max_field->get(), 4000.0);
    // The clears announce four values in this order, and the cleared ones carry NaN with their
    // letter.
    EXPECT_EQ(h.types({275, 276, 752, 753}), (std::vector<int>{275, 276, 752, 753}));
    EXPECT_EQ(h.payloads(276), strings{lv("B", "nan")});
    EXPECT_EQ(h.payloads(752), strings{lv("A", "nan")});

    // After a clear the next value sets both extremes of its kind.
    price->price_field->set(30000.0);
    report(b, Exchange::BITMEX, 5, nan, 30000, 27000);
    h.cycle(mb);
    EXPECT_EQ(mb->ld_max_field->get(), 3000.0);
    // B's rps maximum is not reset by this: 4000 / 30 from before the ld clear still beats 3000 /
    // 30.
    EXPECT_EQ(mb->ld_min_field->get(), 3000.0);

    // The extremes outlive a restart; the current values do not.
    ma.reset();
    mb.reset();
    ladder.reset();
    price.reset();
    k.reset();
    // Every shared module is released before the restart and remade after it, so the new B module
    // starts from persisted values only.
    h.restart();
    h.make<K>();
    h.make<GenSamPrice>(a, b);
    h.make<LiquidationDistanceState>(a, b);
    auto again = h.make<LiquidationDistance>(b);
    EXPECT_EQ(again->ld_max_field->get(), 3000.0);
    EXPECT_TRUE(same(again->rps_max_field->get().value(), 4000.0 / 30));
    EXPECT_TRUE(std::isnan(again->ld_field->get()));
}

TEST_F(LiquidationDistanceModule, OffsetOfItsOwnLetterAndTheTenFieldsOnConnect) {
    auto ma = started(a);
    auto mc = started(c);
    // The offset command carries a letter, so only C's module takes -7, and the value is stored in
    // the registry under the field name plus C.
    h.send(272, lv("C", "-7"));
    EXPECT_EQ(mc->offset_field->get(), -7);
    EXPECT_EQ(ma->offset_field->get(), 0);
    EXPECT_EQ(registry::getInt(LiquidationDistance::FIELD_OFFSET + "C"), -7);

    // A gets a Bitmex long at distance 3000, while C never reports.
    report(a, Exchange::BITMEX, 5, nan, 30000, 27000);
    h.cycle(ma);
    h.clear_bus();
    h.dashboard_connects();
    // Collects, in bus order, the message types of payloads that begin with A's letter prefix.
    auto const letters_a = [&] {
        std::vector<int> out;
        for (auto const& r : h.bus())
            if (r.payload.rfind("A\x1F", 0) == 0) out.push_back(r.mt);
        return out;
    }();
    // A started module sends ten fields on connect, in this order.
    EXPECT_EQ(letters_a, (std::vector<int>{265, 370, 751, 752, 753, 268, 266, 275, 276, 271}));
    EXPECT_EQ(h.payloads(266), (strings{lv("A", "100.000000"), lv("C", "100.000000")}));
    // 370 carries the current distance: 3000 for A, and NaN for C, which has no figures.
    EXPECT_EQ(h.payloads(370), (strings{lv("A", "3000.00000000"), lv("C", "nan")}));
}

// Each letter's state is the unit's ladder on that adapter's own account figures; a letter
// stays 0 until its figures are there, and keeps its rung while they are missing.
TEST_F(LiquidationDistanceModule, EachLetterClimbsTheLadderOnItsOwnFigures) {
    thresholds(10, 20, 30, 40);
    auto ma = started(a);
    auto mb = started(b);
    auto mc = started(c);
    auto states = [&] {
        h.cycle(ma);
        h.cycle(mb);
        h.cycle(mc);
        return std::vector<int>{static_cast<int>(ma->state_field->get()), static_cast<int>(mb->state_field->get()),
                                static_cast<int>(mc->state_field->get())};
    };
    a->exchange.set(Exchange::BITMEX);
    b->exchange.set(Exchange::OKX);
    c->exchange.set(Exchange::BYBIT);
    // Exchanges alone are not figures, so every letter stays 0.
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0}));

    a->margin_equity.set(USD(2000));
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0}));  // no locked margin yet
    a->locked_margin.set(USD(1000));
    b->maintenance_margin_ratio.set(PERCENT(150));
    c->margin_equity.set(USD(100));
    c->locked_margin.set(USD(1000));
    c->maintenance_margin_ratio.set(PERCENT(50));
    // A's 2000 against 1000 gives rung 1, and B's ratio of 150 gives rung 2. C stays 0 despite
    // having all three figures, since the ladder gives Bybit no rung.
    EXPECT_EQ(states(), (std::vector<int>{1, 2, 0}));

    a->margin_equity.set(USD(1300));
    b->maintenance_margin_ratio.set(PERCENT(100));
    EXPECT_EQ(states(), (std::vector<int>{3, 5, 0}));
    // 1300 moves A to rung 3 and 100 moves B to rung 5. Only changes are announced, each with its
    // letter, so C never appears.
    EXPECT_EQ(h.payloads(268), (strings{lv("A", "1"), lv("B", "2"), lv("A", "3"), lv("B", "5")}));

    // Figures gone (a disconnect resets the mirrors): each keeps its rung.
    a->margin_equity.set(USD(nan));
    b->maintenance_margin_ratio.set(PERCENT(nan));
    EXPECT_EQ(states(), (std::vector<int>{3, 5, 0}));
    // So does a threshold that is not a number.
    b->maintenance_margin_ratio.set(PERCENT(200));
    ladder->thresholds.close_only->set(nan);
    EXPECT_EQ(states(), (std::vector<int>{3, 5, 0}));
}

}  // namespace
}  // namespace brisq::test

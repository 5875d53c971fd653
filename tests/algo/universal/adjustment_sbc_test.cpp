#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/universal/adjustment_sbc.hpp"
#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/positions.hpp"
#include "tests/algo/universal/account_support.hpp"

namespace brisq::test {
namespace {

using namespace std::chrono_literals;
using algo::CloudField;
using algo::universal::AdjustmentSBC;
using algo::universal::GenSamPrice;
using algo::universal::Positions;
using NPTS = currency::Currency<currency::NPTS>;
using USD = currency::Currency<currency::USD>;
using strings = std::vector<std::string>;

constexpr long long start_seconds = 1715299200;  // the fake clock's start, on a whole second

// Automatic mode with a wide cap; each test sets the weights it looks at. The clock stands half a
// second into the first second.
struct AdjustmentSBCTest : ::testing::Test {
    module_harness h;
    adapters::Client* b = h.offline_client(Letter::B);
    std::shared_ptr<CloudField<double>> price = sibling_field<double>(h, GenSamPrice::FIELD_GEN_SAM_PRICE, 100.0);
    std::shared_ptr<CloudField<USD>> position_b = sibling_field<USD>(h, Positions::FIELD_POSITION_USD + "B", USD(0.0));
    std::shared_ptr<AdjustmentSBC> m;

    void SetUp() override {
        m = h.make<AdjustmentSBC>(b);
        h.start(m, price);
        h.clock.advance(500ms);
        h.send(473, "1");       // automatic
        h.send(476, "100");     // limit
    }
    double amount() const { return m->adj_sbc_field->get(); }
};

TEST_F(AdjustmentSBCTest, ReportedAdjustmentsCountWhileTheirSecondIsInTheWindow) {
    h.send(483, "2");  // points per adjustment
    m->report_adjustment();
    h.send(490, "");
    h.send(490, "");
    h.cycle(m);
    EXPECT_EQ(m->count_field->get(), 3);
    EXPECT_DOUBLE_EQ(amount(), 6.0);  // T1 = 2 x 3

    // The window [S, S + 60] holds the second for 60 s more; then it moves past it.
    h.clock.advance(60s);
    h.cycle(m);
    EXPECT_EQ(m->count_field->get(), 3);
    h.clock.advance(1s);
    h.cycle(m);
    EXPECT_EQ(m->count_field->get(), 0);
    EXPECT_DOUBLE_EQ(amount(), 0.0);
    EXPECT_EQ(m->history_copy().count(std::chrono::system_clock::time_point(std::chrono::seconds(start_seconds))), 0u);
    EXPECT_EQ(h.payloads(481), (strings{"3", "0"}));
}

TEST_F(AdjustmentSBCTest, PriceRangeTermAndItsReset) {
    h.send(485, "1");  // points per percent of price change
    for (double p : {100.0, 102.0, 99.0, 100.0}) {
        price->set(p);
        h.cycle(m);
        h.clock.advance(1s);
    }
    EXPECT_EQ(m->price_min_field->get(), 99.0);
    EXPECT_EQ(m->price_max_field->get(), 102.0);
    EXPECT_NEAR(amount(), 3.0, 1e-8);  // (102 - 99) / 100 x 100

    // After the reset only later samples count; the counts stay.
    m->report_adjustment();
    h.send(494, "");
    h.cycle(m);
    EXPECT_EQ(m->price_min_field->get(), 100.0);
    EXPECT_EQ(m->price_max_field->get(), 100.0);
    EXPECT_EQ(m->count_field->get(), 1);
    EXPECT_DOUBLE_EQ(amount(), 0.0);
}

TEST_F(AdjustmentSBCTest, PositionTermCapAndNonFiniteTotals) {
    h.send(478, "1");  // points per tenth of the maximum B position
    position_b->set(USD(5000.0));
    h.cycle(m);
    EXPECT_DOUBLE_EQ(amount(), 0.0);  // the maximum is 0 (its default): the term is 0, not infinite

    h.send(480, "1000");
    h.cycle(m);
    EXPECT_DOUBLE_EQ(amount(), 50.0);  // 5000 / 1000 x 100 / 10
    h.send(476, "20");
    h.cycle(m);
    EXPECT_DOUBLE_EQ(amount(), 20.0);  // capped from above
    position_b->set(USD(-3000.0));
    h.cycle(m);
    EXPECT_DOUBLE_EQ(amount(), -30.0);  // no lower bound

    // A total that is no finite number never reaches the barriers: the last amount stays.
    h.clear_bus();
    position_b->set(USD(-std::numeric_limits<double>::infinity()));
    h.cycle(m);
    position_b->set(USD(-3000.0));
    m->npts_per_adj_field->set(NPTS(std::numeric_limits<double>::quiet_NaN()));  // a NaN count term stays NaN
    h.cycle(m);
    EXPECT_DOUBLE_EQ(amount(), -30.0);
    EXPECT_TRUE(h.payloads(466).empty());

    // Manual mode: the amount is left as set.
    h.send(473, "0");
    h.send(467, "1.5");
    h.send(467, "inf");  // refused: the amount shifts the barriers
    h.cycle(m);
    EXPECT_DOUBLE_EQ(amount(), 1.5);
}

TEST_F(AdjustmentSBCTest, ResetStartsTheWindowInsideTheSecond) {
    m->report_adjustment();
    h.cycle(m);
    EXPECT_EQ(m->count_field->get(), 1);
    h.clear_bus();
    h.send(474, "");
    auto const started = std::chrono::system_clock::time_point(std::chrono::seconds(start_seconds)) + 500ms;
    EXPECT_EQ(m->period_start_field->get(), started);
    EXPECT_EQ(m->period_end_field->get(), started + 60s);
    EXPECT_EQ(h.payloads(495), strings{std::to_string(start_seconds)});
    EXPECT_EQ(h.payloads(496), strings{std::to_string(start_seconds + 60)});
    h.cycle(m);
    EXPECT_EQ(m->count_field->get(), 0);  // its second lies before the start
    // Dropped, then sampled afresh: the report has gone.
    EXPECT_EQ(m->history_copy().at(std::chrono::system_clock::time_point(std::chrono::seconds(start_seconds))).count, 0);
}

TEST_F(AdjustmentSBCTest, ConnectResendsInItsOrderAndARestartKeepsAnOldWindowUntilTheFirstCycle) {
    h.clear_bus();
    h.dashboard_connects();
    auto types = h.types();
    types.erase(types.begin());  // the connection itself
    EXPECT_EQ(types, (std::vector<int>{470, 466, 472, 468, 475, 477, 482, 479, 481, 484, 486, 488, 492, 493, 495, 496}));
    EXPECT_EQ(h.payloads(468), strings{"1"});
    EXPECT_EQ(h.payloads(486), strings{"60"});

    h.send(487, "30");
    h.send(474, "");  // stores a start half a second into the first second
    m.reset();
    h.restart();
    h.clock.advance(1h);
    price = sibling_field<double>(h, GenSamPrice::FIELD_GEN_SAM_PRICE, 100.0);
    position_b = sibling_field<USD>(h, Positions::FIELD_POSITION_USD + "B", USD(0.0));
    m = h.make<AdjustmentSBC>(b);
    auto const stored = std::chrono::system_clock::time_point(std::chrono::seconds(start_seconds)) + 500ms;
    EXPECT_EQ(m->period_start_field->get(), stored);
    EXPECT_EQ(m->period_end_field->get(), stored + 30s);
    EXPECT_TRUE(m->auto_field->get());
    h.start(m, price);
    h.cycle(m);
    auto const now = std::chrono::system_clock::time_point(std::chrono::seconds(start_seconds + 3600));
    EXPECT_EQ(m->period_end_field->get(), now);
    EXPECT_EQ(m->period_start_field->get(), now - 30s);
}

TEST_F(AdjustmentSBCTest, RunNeedsThePositionOfB) {
    m.reset();
    h.restart();
    auto lone = h.make<AdjustmentSBC>(b);
    EXPECT_EQ(lone->needed_fields(), strings{"positions:pos_usd:B"});
    EXPECT_THROW(h.start(lone, price), brisq::exception);
}

}  // namespace
}  // namespace brisq::test

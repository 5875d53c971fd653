/*
 * Tests the defaults, derived sums and change flagging of Iteration and Volume, and checks that a
 * default PositionSnapshot holds no data.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "statistics/iteration.hpp"
#include "statistics/position_snapshot.hpp"
#include "statistics/volume.hpp"

using namespace brisq;
using statistics::Iteration;
using statistics::Volume;

TEST(Iteration, DefaultsAndDerivedValues) {
    Iteration it;
    EXPECT_TRUE(it._id.is_not_null());
    EXPECT_EQ(it._direction, TradeVerticalSignalDirection::UNDEFINED);
    EXPECT_EQ(it._state, statistics::IterationState::none);
    EXPECT_EQ(it._maturity, statistics::IterationMaturity::none);
    // Slip is fact minus plan profit, so it is zero by default.
    EXPECT_EQ(static_cast<double>(it.profit_slip()), 0.0);

    it._profit_ab_fact = 3;
    it._profit_ba_fact = 1;
    it._profit_ab_plan = 2;
    it._profit_ba_plan = 1;
    // Fact profit is ab plus ba: 3 + 1 = 4; plan is 2 + 1 = 3; slip is 4 − 3 = 1.
    EXPECT_EQ(static_cast<double>(it.profit_fact()), 4.0);
    EXPECT_EQ(static_cast<double>(it.profit_plan()), 3.0);
    EXPECT_EQ(static_cast<double>(it.profit_slip()), 1.0);

    it._opened = 50.0;
    it._closed = 25.5;
    it._ab_usd_profit = 1.0;
    it._ba_usd_profit = 2.0;
    it._a_hr_eth_profit = 0.5;
    it._b_hr_eth_profit = 0.25;
    it._a_hr_usd_profit = 3.0;
    it._b_hr_usd_profit = std::nan("");
    // amount adds opened and closed: 50 + 25.5 = 75.5. Each general profit adds its two parts, so
    // 1 + 2 = 3 and 0.5 + 0.25 = 0.75, and a NaN part makes the sum NaN.
    EXPECT_EQ(static_cast<double>(it.amount()), 75.5);
    EXPECT_EQ(static_cast<double>(it.general_usd_profit()), 3.0);
    EXPECT_EQ(static_cast<double>(it.general_hr_eth_profit()), 0.75);
    EXPECT_TRUE(it.general_hr_usd_profit().isNaN());
    // Direct field writes and derived getters leave the flag clear.
    EXPECT_FALSE(it.modified());
}

TEST(Iteration, SettersFlagOnlyRealChanges) {
    Iteration it;
    it._opened = 10.0;
    // 10.009 is within a cent of 10, so nothing is stored or flagged; the remaining setters repeat
    // defaults.
    it.setOpenedDoubleAmount(10.009);
    it.setState(statistics::IterationState::none);
    it.setMaturity(statistics::IterationMaturity::none);
    it.setDirection(TradeVerticalSignalDirection::UNDEFINED);
    it.setTimestamp(0);
    it.setBlockSize(0.0);
    EXPECT_FALSE(it.modified());
    EXPECT_EQ(static_cast<double>(it.openedDoubleAmount()), 10.0);
    it.setMaturity(statistics::IterationMaturity::open);
    EXPECT_TRUE(it.modified());
}

TEST(Volume, NewLinkIsFlaggedDefaultIsNot) {
    Volume d;
    EXPECT_TRUE(d._id.is_null());
    EXPECT_FALSE(d.modified());

    // A volume built with values generates its own id and starts flagged; a default one has a null
    // id and no flag.
    Volume v(uid(std::uint64_t{1}), uid(std::uint64_t{2}), uid(std::uint64_t{0}), 12.5);
    EXPECT_TRUE(v.modified());
    EXPECT_TRUE(v._id.is_not_null());
    EXPECT_EQ(v._iteration.as_number(), 1u);
    EXPECT_EQ(v._vertical.as_number(), 2u);
    EXPECT_EQ(static_cast<double>(v._volume), 12.5);

    v.clearModifiedFlag();
    // Within a cent of 12.5, so no change.
    v.setVolume(12.504);
    EXPECT_FALSE(v.modified());
    v.setVolume(13.0);
    EXPECT_TRUE(v.modified());
}

TEST(PositionSnapshot, DefaultIsNotAvailable) {
    statistics::PositionSnapshot s;
    // Each amount and rate defaults to NaN, found to false and time to the epoch.
    for (double v : {s.cont_a, s.usd_a, s.cont_b, s.usd_b, s.cont_c, s.usd_c, s.usd_rate_ab, s.usd_rate_c})
        EXPECT_TRUE(std::isnan(v));
    EXPECT_FALSE(s.found);
    EXPECT_EQ(s.time.time_since_epoch().count(), 0);
}

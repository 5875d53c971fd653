#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/universal/bcd.hpp"
#include "algo/universal/fees.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::universal::BCD;
using algo::universal::Fees;
using NPTS = currency::Currency<currency::NPTS>;
using strings = std::vector<std::string>;

struct BCDTest : ::testing::Test {
    module_harness h;
    std::shared_ptr<CloudField<NPTS>> taker_sum = sibling_field<NPTS>(h, Fees::FIELD_TAKER_FEE_SUM, NPTS(0.0012));
    std::shared_ptr<BCD> bcd = h.make<BCD>();

    void SetUp() override { h.start(bcd); }
};

TEST_F(BCDTest, AutomaticValueIsFeeSumPlusPremiumAnnouncedOnce) {
    h.send(161, "0.0003");  // premium
    h.send(160, "0.5");     // typed in while manual
    h.cycle(bcd, 3);
    EXPECT_DOUBLE_EQ(bcd->value_field->get(), 0.5);  // switch off: the typed value stays

    h.send(168, "1");
    h.clear_bus();
    h.cycle(bcd, 3);
    EXPECT_NEAR(bcd->value_field->get(), 0.0015, 1e-12);
    EXPECT_EQ(h.payloads(148), strings{"0.00150000"});

    // A value typed in while automatic is taken and announced, then replaced at the next cycle.
    h.clear_bus();
    h.send(160, "0.7");
    EXPECT_DOUBLE_EQ(bcd->value_field->get(), 0.7);
    h.cycle(bcd);
    EXPECT_NEAR(bcd->value_field->get(), 0.0015, 1e-12);
    EXPECT_EQ(h.payloads(148), (strings{"0.70000000", "0.00150000"}));

    // A change beyond the eighth decimal is none.
    taker_sum->set(NPTS(0.001234565));
    h.cycle(bcd);
    h.clear_bus();
    taker_sum->set(NPTS(0.001234568));
    h.cycle(bcd);
    EXPECT_TRUE(h.payloads(148).empty());
}

TEST_F(BCDTest, AddOnsFollowTheirOwnPremiumAndKeepTheLastNumberWhenTheSumIsUnknown) {
    h.send(164, "0.0001");  // AB premium
    h.send(165, "-0.0002"); // BA premium
    h.send(169, "1");
    h.send(170, "1");
    h.send(168, "1");
    h.cycle(bcd);
    EXPECT_NEAR(bcd->ab_add_field->get(), 0.0013, 1e-12);
    EXPECT_NEAR(bcd->ba_add_field->get(), 0.0010, 1e-12);

    // The add-ons move the barriers: no NaN or infinity may reach them. The term itself takes
    // the unknown sum as it comes.
    for (double unknown : {nan, std::numeric_limits<double>::infinity()}) {
        taker_sum->set(NPTS(unknown));
        h.clear_bus();
        h.cycle(bcd);
        EXPECT_NEAR(bcd->ab_add_field->get(), 0.0013, 1e-12);
        EXPECT_NEAR(bcd->ba_add_field->get(), 0.0010, 1e-12);
        EXPECT_TRUE(h.payloads(150).empty());
        EXPECT_TRUE(h.payloads(151).empty());
        double const term = bcd->value_field->get();
        EXPECT_TRUE(std::isnan(unknown) ? std::isnan(term) : std::isinf(term)) << unknown;
    }
    taker_sum->set(NPTS(0.002));
    h.cycle(bcd);
    EXPECT_NEAR(bcd->ab_add_field->get(), 0.0021, 1e-12);
    EXPECT_NEAR(bcd->ba_add_field->get(), 0.0018, 1e-12);

    // Nor from the dashboard: such a command changes nothing.
    h.clear_bus();
    h.send(162, "nan");
    h.send(163, "-inf");
    EXPECT_NEAR(bcd->ab_add_field->get(), 0.0021, 1e-12);
    EXPECT_NEAR(bcd->ba_add_field->get(), 0.0018, 1e-12);
    EXPECT_TRUE(h.payloads(150).empty());
    EXPECT_TRUE(h.payloads(151).empty());
}

TEST_F(BCDTest, ConnectResendsNineFieldsInOrderAndARestartKeepsThem) {
    h.send(162, "0.25");
    h.send(169, "1");
    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.types({148, 149, 150, 151, 152, 153, 156, 157, 158}), (std::vector<int>{148, 156, 150, 157, 151, 158, 149, 152, 153}));
    EXPECT_EQ(h.payloads(157), strings{"1"});

    bcd.reset();
    h.restart();
    taker_sum = sibling_field<NPTS>(h, Fees::FIELD_TAKER_FEE_SUM, NPTS(0.0));
    bcd = h.make<BCD>();
    EXPECT_DOUBLE_EQ(bcd->ab_add_field->get(), 0.25);
    EXPECT_TRUE(bcd->ab_add_auto_field->get());
}

TEST_F(BCDTest, RunNeedsTheTakerFeeSum) {
    bcd.reset();
    h.restart();
    auto lone = h.make<BCD>();
    EXPECT_EQ(lone->needed_fields(), strings{Fees::FIELD_TAKER_FEE_SUM});
    EXPECT_THROW(h.start(lone), brisq::exception);
}

}  // namespace
}  // namespace brisq::test

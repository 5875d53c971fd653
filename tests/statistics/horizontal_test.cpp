/*
 * Tests Horizontal's fee arithmetic, change flagging, routine id list and JSON output, and
 * OHJunction's text form and setters. Writing underscore fields directly sets state without
 * flagging. Setters flag only a change beyond their tolerance, so tests use direct writes to
 * prepare and setters to probe.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "statistics/horizontal.hpp"
#include "statistics/oh_junction.hpp"

using namespace brisq;
using statistics::Horizontal;
using statistics::HorizontalMaturity;
using statistics::OHJunction;

namespace {
double const nan_v = std::numeric_limits<double>::quiet_NaN();
}

// While semi the open fee counts twice: 0.001 gives feeOpen 0.002 and fee 0.002 with no close fee.
// feeUsd is then 0.002 × 2000 = 4.
TEST(Horizontal, OpenFeeCountsTwiceWhileSemi) {
    Horizontal h;
    h._open_fee = 0.001;
    h._close_fee = 0.0;
    h._usd_rate = 2000.0;
    h.setMaturity(HorizontalMaturity::semi);
    EXPECT_DOUBLE_EQ(h.feeOpen(), 0.002);
    EXPECT_DOUBLE_EQ(h.fee(), 0.002);
    EXPECT_DOUBLE_EQ(h.feeUsd(), 4.0);
    auto j = h.dump_json();
    EXPECT_DOUBLE_EQ(j["fee_eth"].get<double>(), 0.002);
    EXPECT_DOUBLE_EQ(j["fee_eth_open"].get<double>(), 0.002);
    EXPECT_DOUBLE_EQ(j["fee_eth_close"].get<double>(), 0.0);

    // Once round the open fee counts once and fee adds the close fee: 0.001 + 0.0005 = 0.0015.
    h.setMaturity(HorizontalMaturity::round);
    h._close_fee = 0.0005;
    EXPECT_DOUBLE_EQ(h.feeOpen(), 0.001);
    EXPECT_DOUBLE_EQ(h.fee(), 0.0015);
    j = h.dump_json();
    EXPECT_DOUBLE_EQ(j["fee_eth_close"].get<double>(), 0.0005);
    EXPECT_DOUBLE_EQ(j["fee_eth"].get<double>(), 0.0015);
}

// With false the price is stored but not flagged. With true, a value in the same cent as the
// stored one changes neither flag nor value, while 2500.5 flags.
TEST(Horizontal, ExitPricePersistsOnlyWhenAsked) {
    Horizontal h;
    h.set_exit_price(2500.0, false);
    EXPECT_EQ(static_cast<double>(h._exit_price), 2500.0);
    EXPECT_FALSE(h.modified());
    h.set_exit_price(2500.009, true);  // same cent
    EXPECT_FALSE(h.modified());
    EXPECT_EQ(static_cast<double>(h._exit_price), 2500.0);
    h.set_exit_price(2500.5, true);
    EXPECT_TRUE(h.modified());
}

TEST(Horizontal, RoutineIds) {
    Horizontal h;
    uid const a(std::uint64_t{10}), b(std::uint64_t{11});
    h.add_routine_id(a);
    EXPECT_TRUE(h.modified());
    h.clearModifiedFlag();
    // A uid built from a string that equals the first by number counts as a duplicate and is not
    // added.
    h.add_routine_id(uid(std::string("00A")));  // equal by number
    EXPECT_FALSE(h.modified());
    ASSERT_EQ(h._routine_ids.size(), 1u);

    h.remove_routine_id(b);
    EXPECT_FALSE(h.modified());

    // Removal takes out every copy of the id and flags because something went.
    h._routine_ids = {a, b, a};
    h.remove_routine_id(a);
    EXPECT_TRUE(h.modified());
    ASSERT_EQ(h._routine_ids.size(), 1u);
    EXPECT_EQ(h._routine_ids[0].as_number(), 11u);
}

TEST(Horizontal, SettersFlagOnlyRealChanges) {
    Horizontal h;
    h.set_date_open(0);
    h.set_date_close(0);
    h.setMaturity(HorizontalMaturity::none);
    h.setInstrument(Letter::UNDEFINED);
    h.setExchange(Exchange::UNDEFINED);
    h.setSymbol("");
    h.setSide(OrderSide::BUY);
    // 0.004 USD is within a cent of the default, so it is no change.
    h.set_amount_usd(0.004);
    h.set_amount_cont(0.0);
    h.set_affordable_div(0.0);
    EXPECT_FALSE(h.modified());
    // NaN over a number counts as a change.
    h.set_amount_cont(nan_v);
    EXPECT_TRUE(h.modified());
}

TEST(Horizontal, DefaultJson) {
    Horizontal h;
    EXPECT_EQ(h._id.as_string().size(), 8u);
    auto const j = h.dump_json();
    // 27 keys, kept in alphabetical order by the JSON object, so the dump starts with
    // affordable_div.
    EXPECT_EQ(j.size(), 27u);
    EXPECT_EQ(j["id"], h._id.as_string());
    EXPECT_EQ(j["side"], 1);
    EXPECT_EQ(j["maturity"], 0);
    EXPECT_EQ(j["vertical_id"], nlohmann::json::array());
    EXPECT_EQ(j["validation"], 0);
    EXPECT_EQ(j["instrument"], "");
    EXPECT_EQ(j.dump().substr(0, 30), R"({"affordable_div":0.0,"amount_)");
}

TEST(Horizontal, UsdValuesAndNonFiniteNumbers) {
    Horizontal h;
    h._profit = 0.5;
    h._revenue = 0.25;
    h._open_fee = 0.01;
    // With a zero rate each USD value is 0.
    h._usd_rate = 0.0;
    auto j = h.dump_json();
    EXPECT_EQ(j["profit_usd"], 0.0);
    EXPECT_EQ(j["fee_usd"], 0.0);
    EXPECT_EQ(j["revenue_usd"], 0.0);

    // Non-finite numbers, whether the rate or a price, are written as JSON null, and a NaN rate
    // makes profit_usd null too.
    h._usd_rate = nan_v;
    h._entry_price = std::numeric_limits<double>::infinity();
    h._routine_ids = {uid(std::uint64_t{62})};
    j = h.dump_json();
    EXPECT_TRUE(j["profit_usd"].is_null());
    EXPECT_TRUE(j["usd_rate"].is_null());
    EXPECT_TRUE(j["entry_price"].is_null());
    // Routine ids are written under vertical_id as strings.
    EXPECT_EQ(j["vertical_id"], nlohmann::json::array({"10"}));
}

TEST(OHJunction, TextAndSetters) {
    OHJunction o;
    // Default text: three uid fields, a share with six decimals, and is_open true as b[1]b.
    EXPECT_EQ(o.dump(), "s[0]ss[0]ss[0]sd[0.000000]db[1]b");

    o.set_share(0.0);
    o.set_is_open(true);
    o.set_order_id(uid(std::uint64_t{0}));
    EXPECT_FALSE(o.modified());

    o._id = uid(std::uint64_t{1});
    o.set_horizontal_id(uid(std::uint64_t{2}));
    o.set_order_id(uid(std::uint64_t{3}));
    o.set_share(0.25);
    o.set_is_open(false);
    EXPECT_TRUE(o.modified());
    EXPECT_EQ(o.dump(), "s[1]ss[2]ss[3]sd[0.250000]db[0]b");

    o.clearModifiedFlag();
    // A NaN share flags every time, even over an existing NaN.
    o.set_share(nan_v);
    EXPECT_TRUE(o.modified());
    o.clearModifiedFlag();
    o.set_share(nan_v);
    EXPECT_TRUE(o.modified());
    EXPECT_EQ(o.dump(), "s[1]ss[2]ss[3]sd[nan]db[0]b");
}

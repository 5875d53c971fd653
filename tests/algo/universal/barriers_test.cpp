/*
 * Tests the module that keeps a barrier table sent from a dashboard and, each cycle, turns every
 * row's open and close values into final thresholds. Those finals are moved by funding, by the BCD
 * add-ons in volatile mode and by the SBC adjustment. The fixture creates the sibling fields
 * first, then makes and starts the module; each test sets those fields, cycles the module and
 * checks the row values, the published payloads, the registry copy and the journal. A table that
 * fails to parse or convert must leave the stored one as it was.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "algo/universal/adjustment_sbc.hpp"
#include "algo/universal/barriers.hpp"
#include "algo/universal/bcd.hpp"
#include "algo/universal/funding.hpp"
#include "algo/universal/trade_mode.hpp"
#include "cloud/registry.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::universal::AdjustmentSBC;
using algo::universal::Barriers;
using algo::universal::BCD;
using algo::universal::Funding;
using NPTS = currency::Currency<currency::NPTS>;
using Direction = TradeVerticalSignalDirection;
using strings = std::vector<std::string>;


// The payload of a row's final thresholds: direction, level, open_f, close_f.
std::string final_barrier(int direction, int level, std::string const& open, std::string const& close) {
    // Builds the text that a row's final-threshold payload carries: direction and level written
    // with eight decimals, then the already formatted open and close, separated by US. For
    // example, (1, 0, "10.75000000", "4.25000000") gives "1.00000000", "0.00000000", "10.75000000"
    // and "4.25000000" joined by US. In these tests, 1 marks AB rows, 2 marks BA rows, and level
    // is the row's index in its list.
    return std::to_string(direction) + ".00000000" + US + std::to_string(level) + ".00000000" + US + open + US + close;
}

// One AB row and one BA row, both opening at 10 and closing at 5, and a zero AB row.
std::string const table = R"({"ab":[{"enabled":true,"limit":-1000,"open":10,"close":5},)"
                          R"({"enabled":false,"limit":-2000,"open":0,"close":0}],)"
                          R"("ba":[{"enabled":true,"limit":1000,"open":10,"close":5}]})";

// Shares one harness, its sibling fields and the module among all the tests; SetUp runs start(),
// which a test can call again after a restart.
class BarriersTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // Creates the sibling fields before the module is made. Only mode and the two add-ons are
    // handed to h.start with it; funding and adjustment are set directly by the tests.
    void start() {
        // Starts in FLAT, so the add-ons leave the finals unchanged until a test switches to
        // VOLATILE.
        mode = sibling_field<brisq::TradeMode>(h, algo::universal::TradeMode::FIELD_TRADE_MODE, brisq::TradeMode::FLAT);
        ab_add = sibling_field<NPTS>(h, BCD::FIELD_BCD_AB_ADD, NPTS(0.0));
        ba_add = sibling_field<NPTS>(h, BCD::FIELD_BCD_BA_ADD, NPTS(0.0));
        fa = sibling_field<double>(h, Funding::FIELD_FUNDING_RESULT_A, 0.0);
        fb = sibling_field<double>(h, Funding::FIELD_FUNDING_RESULT_B, 0.0);
        adj = sibling_field<NPTS>(h, AdjustmentSBC::FIELD_ADJ_SBC, NPTS(0.0));
        drc = sibling_field<Direction>(h, AdjustmentSBC::FIELD_ADJ_SBC_DRC, Direction::AB);
        on = sibling_field<bool>(h, AdjustmentSBC::FIELD_CALC_ADJ_SBC, false);
        barriers = h.make<Barriers>();
        h.start(barriers, mode, ab_add, ba_add);
    }

    // (open_f, close_f) of the first row of the AB and of the BA list.
    std::vector<double> finals() {
        // Indexes the first row of both lists without checking, so the caller must already have
        // sent a table with at least one AB row and one BA row.
        auto const t = h.cloud->barrier_lists();
        return {t->ab[0]->open_f.load(), t->ab[0]->close_f.load(), t->ba[0]->open_f.load(), t->ba[0]->close_f.load()};
    }

    module_harness h;
    std::shared_ptr<CloudField<brisq::TradeMode>> mode;
    std::shared_ptr<CloudField<NPTS>> ab_add, ba_add, adj;
    std::shared_ptr<CloudField<double>> fa, fb;
    std::shared_ptr<CloudField<Direction>> drc;
    std::shared_ptr<CloudField<bool>> on;
    std::shared_ptr<Barriers> barriers;
};

// With fa 1 and fb 0.25 the shift is 0.75. AB open rises 10 to 10.75 and AB close falls 5 to 4.25;
// BA moves the other way, open 9.25 and close 5.75. The zero row becomes 0.75 and -0.75.
TEST_F(BarriersTest, FundingMovesTheAbAndBaThresholdsOppositeWays) {
    h.send(220, table);
    fa->set(1.0);
    fb->set(0.25);
    // Drops whatever sending the table put on the bus, so only this cycle's publications are
    // counted.
    h.clear_bus();
    h.cycle(barriers);
    EXPECT_EQ(finals(), (std::vector<double>{10.75, 4.25, 9.25, 5.75}));
    // The disabled zero row of the AB list is computed too.
    EXPECT_EQ(h.payloads(222), (strings{final_barrier(1, 0, "10.75000000", "4.25000000"),
                                        final_barrier(1, 1, "0.75000000", "-0.75000000"),
                                        final_barrier(2, 0, "9.25000000", "5.75000000")}));
    for (auto const& r : h.cloud->barrier_lists()->ab) EXPECT_TRUE(r->calculated.load());
}

// The rows run in order on one module. Each row sets mode, switch and direction, so no earlier row
// leaks into the next.
TEST_F(BarriersTest, AddOnsAndTheSbcAdjustmentFollowTheSignTable) {
    h.send(220, table);
    struct row {
        brisq::TradeMode mode;
        bool on;
        Direction drc;
        std::vector<double> finals;
    };
    ab_add->set(NPTS(2.0));
    ba_add->set(NPTS(3.0));
    adj->set(NPTS(0.5));
    auto const F = brisq::TradeMode::FLAT, V = brisq::TradeMode::VOLATILE, FV = brisq::TradeMode::FLAT_VOLATILE;
    // Add-ons apply only in VOLATILE: AB +2 and BA +3 on both values. With the switch on,
    // direction AB moves AB by +0.5 and BA by -0.5, BA does the reverse, and NONE moves nothing.
    // The last row gives AB 10+2-0.5=11.5 and 5+2-0.5=6.5, and BA 10+3+0.5=13.5 and 5+3+0.5=8.5.
    std::vector<row> const rows{
        {F, false, Direction::AB, {10, 5, 10, 5}},
        {V, false, Direction::AB, {12, 7, 13, 8}},  // volatile only
        {FV, false, Direction::AB, {10, 5, 10, 5}},
        {F, true, Direction::AB, {10.5, 5.5, 9.5, 4.5}},
        {F, true, Direction::BA, {9.5, 4.5, 10.5, 5.5}},
        {F, true, Direction::NONE, {10, 5, 10, 5}},
        {V, true, Direction::BA, {11.5, 6.5, 13.5, 8.5}},
    };
    for (auto const& r : rows) {
        mode->set(r.mode);
        on->set(r.on);
        drc->set(r.drc);
        h.cycle(barriers);
        EXPECT_EQ(finals(), r.finals) << static_cast<int>(r.mode) << " " << r.on << " " << static_cast<int>(r.drc);
    }
}

// The only row is all zeros and the BA list is null. Its finals equal the starting 0, so the first
// cycle marks the row calculated but publishes nothing.
TEST_F(BarriersTest, ThresholdsArePublishedOnlyOnAChangeAtEightDecimals) {
    h.send(220, R"({"ab":[{"enabled":true,"limit":-1,"open":0,"close":0}],"ba":null})");
    h.clear_bus();
    h.cycle(barriers);
    EXPECT_TRUE(h.payloads(222).empty());  // a zero row stays at 0
    EXPECT_TRUE(h.cloud->barrier_lists()->ab[0]->calculated.load());

    // 1e-9 rounds to 0 at eight decimals, so the finals look unchanged. 2e-8 shows up as a change
    // and produces exactly one payload.
    fa->set(0.000000001);  // below the eighth decimal
    h.cycle(barriers);
    EXPECT_TRUE(h.payloads(222).empty());
    fa->set(0.00000002);
    h.cycle(barriers);
    EXPECT_EQ(h.payloads(222).size(), 1u);

    // Over three cycles NaN is published once: after that the stored NaN is treated as equal to
    // the new NaN.
    fa->set(nan);  // published once, then NaN equals NaN
    h.cycle(barriers, 3);
    ASSERT_EQ(h.payloads(222).size(), 2u);
    EXPECT_EQ(h.payloads(222).back(), final_barrier(1, 0, "nan", "nan"));
}

// A valid table replaces the lists, goes to the registry under "barriers" and is announced once on
// 219 as dump_barriers().
TEST_F(BarriersTest, TheDashboardsTableReplacesTheStoredOneAndABadOneChangesNothing) {
    h.clear_bus();
    h.send(220, table);
    ASSERT_EQ(h.cloud->barrier_lists()->ab.size(), 2u);
    ASSERT_EQ(h.payloads(219).size(), 1u);
    EXPECT_EQ(h.payloads(219).front(), h.cloud->dump_barriers());
    std::string const stored = registry::getString("barriers");
    EXPECT_EQ(nlohmann::json::parse(stored)["ba"][0]["open"], 10);
    // Kept so that, below, any change to the lists is caught by comparing them with it.
    auto const before = h.cloud->barrier_lists();

    // The first text is truncated JSON; the second is a row without limit, open and close. Each
    // must leave lists and registry alone and log one ERROR record.
    for (char const* bad : {"{\"ab\":[", R"({"ab":[{"enabled":true}]})"}) {
        h.clear_journal();
        h.send(220, bad);
        EXPECT_EQ(h.cloud->barrier_lists(), before) << bad;
        EXPECT_EQ(registry::getString("barriers"), stored) << bad;
        ASSERT_EQ(h.journal().size(), 1u) << bad;
        EXPECT_EQ(h.journal()[0].type, JournalRecordType::ERROR);
        // rfind at position 0 checks that the message starts with the prefix.
        EXPECT_EQ(h.journal()[0].message.rfind("Barrier table not changed: ", 0), 0u);
    }
    EXPECT_EQ(h.payloads(219).size(), 1u);

    // Built again, the module loads the stored table, stores it again and announces it.
    barriers.reset();
    // After a rebuild the module reads the registry copy back, so the BA list holds one row and
    // 219 is sent once more.
    h.restart();
    h.clear_bus();
    start();
    EXPECT_EQ(h.cloud->barrier_lists()->ba.size(), 1u);
    EXPECT_EQ(h.payloads(219).size(), 1u);
}

// "enabled" is a string where a bool is expected, and "not json" does not parse. Both failures
// raise a json exception out of start(), so the module is never built.
TEST_F(BarriersTest, AStoredTableThatDoesNotConvertStopsTheBuild) {
    barriers.reset();
    registry::setString("barriers", R"({"ab":[{"enabled":"yes","limit":1,"open":1,"close":1}]})");
    h.restart();
    EXPECT_THROW(start(), nlohmann::json::exception);
    registry::setString("barriers", "not json");
    h.restart();
    EXPECT_THROW(start(), nlohmann::json::exception);
}

// Type 420 sets exec timing, which is stored in the registry as "1". Type 422 sets affordable slip
// to 0.125.
TEST_F(BarriersTest, SettingsAreStoredAndADashboardGetsThemAndTheTableInOrder) {
    h.send(220, table);
    h.send(420, "1");
    h.send(422, "0.125");
    EXPECT_EQ(barriers->exec_timing->get(), algo::ExecTiming{1});
    EXPECT_DOUBLE_EQ(barriers->affordable_slip->get(), 0.125);
    EXPECT_EQ(registry::getString(Barriers::FIELD_EXEC_TIMING), "1");
    h.clear_bus();
    h.dashboard_connects();
    // On connect, the two settings (419, 421) are resent before the table (219).
    EXPECT_EQ(h.types({419, 421, 219}), (std::vector<int>{419, 421, 219}));
    EXPECT_EQ(h.payloads(219).front(), h.cloud->dump_barriers());
}

}  // namespace
}  // namespace brisq::test

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/bcd.hpp"
#include "algo/universal/deltas.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/operating_mode_switch.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/trade_mode.hpp"
#include "algo/universal/verticals.hpp"
#include "journal/journal.hpp"
#include "tests/algo/universal/account_support.hpp"

namespace brisq::test {
namespace {

using algo::universal::AlarmSettings;
using algo::universal::BCD;
using algo::universal::Deltas;
using algo::universal::K;
using algo::universal::OperatingModeSwitch;
using algo::universal::Positions;
using algo::universal::Verticals;
using Module = algo::universal::TradeMode;
using USD = currency::Currency<currency::USD>;
using NPTS = currency::Currency<currency::NPTS>;
using ms = std::chrono::milliseconds;
using strings = std::vector<std::string>;

class TradeModeTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // The siblings' fields that run() looks up, then the module.
    void start() {
        sibling_field<int>(h, K::FIELD_K, 1000);
        sibling_field<OperatingMode>(h, OperatingModeSwitch::FIELD_OPERATING_MODE, OperatingMode::MANUAL);
        sibling_field<NPTS>(h, Deltas::FIELD_DELTA_NPTS + "AB", NPTS(0.0));
        sibling_field<NPTS>(h, Deltas::FIELD_DELTA_NPTS + "BA", NPTS(0.0));
        sibling_field<NPTS>(h, BCD::FIELD_BCD, NPTS(0.0));
        sibling_field<USD>(h, Positions::FIELD_CV + "A", USD(0.0));
        sibling_field<int>(h, AlarmSettings::FIELD_FLAG_HYSTERESIS, 0);
        sibling_field<std::chrono::seconds>(h, AlarmSettings::FIELD_REPEAT_INTERVAL, std::chrono::seconds(0));
        sibling_field<USD>(h, Verticals::FIELD_VERTICAL_CLOSE_LIMIT_BLOCK_SIZE, USD(0.0));
        tm = h.make<Module>(h.offline_client(Letter::A), h.offline_client(Letter::B));
        h.start(tm);
    }

    module_harness h;
    std::shared_ptr<Module> tm;
};

TEST_F(TradeModeTest, ADashboardReceivesEveryOwnedFieldButOrderTypeCAndTheFlagInTheFixedOrder) {
    h.clear_bus();
    h.dashboard_connects();
    std::vector<int> const order{86, 88, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 105, 106, 107, 108, 109, 154, 155, 159, 745};
    auto among = order;
    among.push_back(379);  // order type C
    EXPECT_EQ(h.types(among), order);
    EXPECT_EQ(h.bus().size(), order.size() + 1);  // and the connection itself
    EXPECT_EQ(h.payloads(91), strings{"1"});  // market
    EXPECT_EQ(tm->order_type_c->get(), OrderType::MARKET);
    EXPECT_EQ(tm->needed_fields().size(), 9u);
}

TEST_F(TradeModeTest, EachSettingIsSetByItsCommandStoredAndAnnounced) {
    struct row {
        int set_mt;
        std::string payload;
        int broadcast_mt;
        std::string announced;
        std::function<bool()> holds;
    };
    std::vector<row> const rows{
        {89, "1", 88, "1", [&] { return tm->mode_auto->get(); }},
        {100, "1500", 95, "1500", [&] { return tm->flat_signal_delay->get() == ms(1500); }},
        {101, "3", 96, "3", [&] { return tm->flat_order_type_a->get() == OrderType::POST_ONLY; }},
        {102, "9", 97, "9", [&] { return tm->flat_order_type_b->get() == OrderType{9}; }},  // taken as it comes
        {103, "250", 98, "250", [&] { return tm->flat_block_size->get() == 250.0; }},
        {104, "1", 99, "1", [&] { return tm->flat_block_size_auto->get(); }},
        {110, "700", 105, "700", [&] { return tm->volatile_signal_delay->get() == ms(700); }},
        {111, "2", 106, "2", [&] { return tm->volatile_order_type_a->get() == OrderType::LIMIT; }},
        {112, "4", 107, "4", [&] { return tm->volatile_order_type_b->get() == OrderType::IOC; }},
        {113, "-40", 108, "-40", [&] { return tm->volatile_block_size->get() == -40.0; }},
        {114, "1", 109, "1", [&] { return tm->volatile_block_size_auto->get(); }},
        {166, "5000", 154, "5000", [&] { return tm->flat_switch_delay->get() == ms(5000); }},
        {167, "-1", 155, "-1", [&] { return tm->volatile_switch_delay->get() == ms(-1); }},
        {746, "12.34", 745, "12.34000000", [&] { return tm->block_size_threshold->get() == 12.34; }},
    };
    for (auto const& r : rows) {
        h.clear_bus();
        h.send(r.set_mt, r.payload);
        EXPECT_TRUE(r.holds()) << r.set_mt;
        EXPECT_EQ(h.payloads(r.broadcast_mt), strings{r.announced}) << r.set_mt;
    }
    // The current copies are not set by commands.
    EXPECT_EQ(tm->signal_delay->get(), ms(0));
    EXPECT_DOUBLE_EQ(tm->block_size->get(), 0.0);

    // The settings come back after a restart; the current fields start over.
    tm.reset();
    h.restart();
    start();
    EXPECT_TRUE(tm->mode_auto->get());
    EXPECT_EQ(tm->flat_signal_delay->get(), ms(1500));
    EXPECT_EQ(tm->flat_order_type_b->get(), OrderType{9});
    EXPECT_DOUBLE_EQ(tm->volatile_block_size->get(), -40.0);
    EXPECT_EQ(tm->volatile_switch_delay->get(), ms(-1));
    EXPECT_DOUBLE_EQ(tm->block_size_threshold->get(), 12.34);
    EXPECT_EQ(tm->order_type_a->get(), OrderType::MARKET);
}

TEST_F(TradeModeTest, EverySetOfTheModeIsJournaledChangedOrNot) {
    h.send(87, "1");
    h.send(87, "1");
    h.send(87, "7");  // stored as it comes; it has no text
    EXPECT_EQ(h.payloads(86), (strings{"1", "7"}));
    EXPECT_EQ(tm->mode->get(), brisq::TradeMode{7});
    auto const line = [](std::string const& text) {
        return journal::decorate_title("Trading Mode") + " is set to " + journal::decorate_value(text);
    };
    strings seen;
    for (auto const& e : h.journal()) {
        if (e.topic != 9) continue;
        EXPECT_EQ(e.type, JournalRecordType::MESSAGE);
        seen.push_back(e.message);
    }
    EXPECT_EQ(seen, (strings{line("volatile"), line("volatile"), line("")}));

    h.send(87, "2");
    tm.reset();
    h.restart();
    start();
    EXPECT_EQ(tm->mode->get(), brisq::TradeMode::FLAT_VOLATILE);
}

}  // namespace
}  // namespace brisq::test

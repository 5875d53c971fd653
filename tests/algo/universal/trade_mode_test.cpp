/*
 * Tests the TradeMode module through the module harness: its dashboard broadcast, the commands
 * that set, announce and persist each setting, the journaling of mode sets, and its cycle. In the
 * cycle, a trade signal in the Cloud's slot, together with the deltas and BCD, makes the module
 * want flat or volatile, and it switches after that mode's delay, but only in automatic operating
 * mode with automatic switching on. The current fields (block size, signal delay, order types)
 * follow the settings of the mode in force. An automatic block size comes from a depth walk over
 * both adapters' books. A close limit block size below a threshold raises a flag that sends
 * reminders until a hysteresis band clears it. The fixture registers the sibling fields the module
 * reads, then makes and starts it; the cycle fixture adds helpers to change those fields and to
 * read the journal.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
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
#include "core/trade_vertical_signal.hpp"
#include "journal/journal.hpp"
#include "tests/algo/universal/books.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/algo/universal/texts.hpp"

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
        // Neutral starting values: manual operating mode, so the cycle never switches; zero deltas
        // and BCD; zero hysteresis and repeat interval. k of 1000 is the scale the depth walk
        // applies to the relative spread.
        sibling_field<int>(h, K::FIELD_K, 1000);
        sibling_field<OperatingMode>(h, OperatingModeSwitch::FIELD_OPERATING_MODE, OperatingMode::MANUAL);
        sibling_field<NPTS>(h, Deltas::FIELD_DELTA_NPTS + "AB", NPTS(0.0));
        sibling_field<NPTS>(h, Deltas::FIELD_DELTA_NPTS + "BA", NPTS(0.0));
        sibling_field<NPTS>(h, BCD::FIELD_BCD, NPTS(0.0));
        sibling_field<USD>(h, Positions::FIELD_CV + "A", USD(0.0));
        sibling_field<int>(h, AlarmSettings::FIELD_FLAG_HYSTERESIS, 0);
        sibling_field<std::chrono::seconds>(h, AlarmSettings::FIELD_REPEAT_INTERVAL, std::chrono::seconds(0));
        sibling_field<USD>(h, Verticals::FIELD_VERTICAL_CLOSE_LIMIT_BLOCK_SIZE, USD(0.0));
        // Offline clients for A and B; the depth-walk test sets their books through client_a and
        // client_b.
        tm = h.make<Module>(h.offline_client(Letter::A), h.offline_client(Letter::B));
        h.start(tm);
    }

    module_harness h;
    std::shared_ptr<Module> tm;
};

TEST_F(TradeModeTest, ADashboardReceivesEveryOwnedFieldButOrderTypeCAndTheFlagInTheFixedOrder) {
    // Empties the bus, so only what the connection causes is counted.
    h.clear_bus();
    h.dashboard_connects();
    // Every owned field's broadcast type, in the order a dashboard must receive them.
    std::vector<int> const order{86, 88, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 105, 106, 107, 108, 109, 154, 155, 159, 745};
    // Type 379 is searched for too; since the result still equals `order`, order type C is never
    // sent.
    auto among = order;
    among.push_back(379);  // order type C
    EXPECT_EQ(h.types(among), order);
    EXPECT_EQ(h.bus().size(), order.size() + 1);  // and the connection itself
    EXPECT_EQ(h.payloads(91), strings{"1"});  // market
    EXPECT_EQ(tm->order_type_c->get(), OrderType::MARKET);
    // Nine: one for each sibling field that start() registers.
    EXPECT_EQ(tm->needed_fields().size(), 9u);
}

TEST_F(TradeModeTest, EachSettingIsSetByItsCommandStoredAndAnnounced) {
    // A command's type and payload, the type it is announced on, the announced text, and a check
    // on the stored setting.
    struct row {
        int set_mt;
        std::string payload;
        int broadcast_mt;
        std::string announced;
        std::function<bool()> holds;
    };
    // Values are stored as they come: OrderType{9}, a negative block size and a -1 ms delay are
    // all kept. Type 746 is announced with eight decimals, so "12.34" comes back as "12.34000000".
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
    // The bus is cleared before each command, so each one must yield exactly one announcement on
    // its own broadcast type.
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
    // A current field is not persisted: order_type_a is MARKET again, not the POST_ONLY of the
    // flat setting.
    EXPECT_EQ(tm->order_type_a->get(), OrderType::MARKET);
}

TEST_F(TradeModeTest, EverySetOfTheModeIsJournaledChangedOrNot) {
    // Type 87 sets the mode and type 86 announces it. The repeated "1" is announced once but
    // journaled twice, as the two checks below show.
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

    // A stored "2" comes back after the restart as FLAT_VOLATILE.
    h.send(87, "2");
    tm.reset();
    h.restart();
    start();
    EXPECT_EQ(tm->mode->get(), brisq::TradeMode::FLAT_VOLATILE);
}

// A barrier row: list, level, open_f, close_f.
struct at {
    // list is the barrier direction as a number, with 0 meaning the flat side; level is the row's
    // level.
    int list;
    unsigned level;
    double open_f = 0.0;
    double close_f = 0.0;
};
std::shared_ptr<Barrier> barrier(at const& r) {
    // Only the direction, level and the final open/close levels matter here; the other constructor
    // values stay 0.
    auto b = std::make_shared<Barrier>(BarrierDirection{r.list}, static_cast<std::uint8_t>(r.level), 0.0, 0.0, 0.0, true);
    b->open_f.store(r.open_f);
    b->close_f.store(r.close_f);
    return b;
}

// The cycle: a signal in the Cloud's slot, the siblings' fields at hand.
class TradeModeCycleTest : public TradeModeTest {
protected:
    template <class T>
    std::shared_ptr<algo::CloudField<T>> field(std::string const& key) {
        return h.cloud->get_field<T>(key);
    }

    // Automatic switching on, in automatic operating mode.
    void automatic() {
        field<OperatingMode>(OperatingModeSwitch::FIELD_OPERATING_MODE)->set(OperatingMode::AUTOMATIC);
        tm->mode_auto->set(true);
    }

    // A signal aiming from `current` at `target`.
    void signal(TradeVerticalSignalDirection direction, at const& current = {0, 0}, at const& target = {1, 1, 5.0},
                TradeVerticalWay way = TradeVerticalWay::OPEN) {
        auto s = std::make_shared<TradeVerticalSignal>();
        s->direction = direction;
        s->way = way;
        // Only AB and BA signals carry barriers; NONE and UNDEFINED leave both empty.
        if (direction == TradeVerticalSignalDirection::AB || direction == TradeVerticalSignalDirection::BA) {
            s->current_barrier = barrier(current);
            s->target_barrier = barrier(target);
        }
        h.cloud->set_trade_signal(s);
    }
    void deltas(double ab, double ba, double bcd = 0.0) {
        field<NPTS>(Deltas::FIELD_DELTA_NPTS + "AB")->set(NPTS(ab));
        field<NPTS>(Deltas::FIELD_DELTA_NPTS + "BA")->set(NPTS(ba));
        field<NPTS>(BCD::FIELD_BCD)->set(NPTS(bcd));
    }
    strings mode_messages() {
        strings out;
        for (auto const& e : h.journal())
            if (e.topic == 9) out.push_back(e.message);
        return out;
    }
    // Block-size alarms are alarm 11, and each must be journaled on topic 0.
    strings block_alarms() {
        strings out;
        for (auto const& e : h.journal())
            if (e.alarm == 11) {
                EXPECT_EQ(e.topic, 0);
                out.push_back(e.message);
            }
        return out;
    }
};

TEST_F(TradeModeCycleTest, TheMarketSwitchesTheModeAfterTheDelayOfTheWantedMode) {
    // Volatile is wanted: the AB delta 5.5 reaches the target's open level 5 plus BCD 0.5. The
    // wanted mode's delay, 2000 ms, arms the timer.
    automatic();
    tm->volatile_switch_delay->set(ms(2000));
    tm->flat_switch_delay->set(ms(500));
    signal(TradeVerticalSignalDirection::AB);  // from flat to AB level 1, opening at 5
    deltas(5.5, -1.0, 0.5);                    // 5.5 >= 5 + 0.5
    h.cycle(tm);
    EXPECT_EQ(tm->switch_timer->get(), ms(2000));
    h.clock.advance(ms(1500));
    h.cycle(tm);
    // 1500 ms later, 500 ms remain and the mode is still flat.
    EXPECT_EQ(tm->switch_timer->get(), ms(500));
    EXPECT_EQ(tm->mode->get(), brisq::TradeMode::FLAT);
    h.clock.advance(ms(500));
    h.cycle(tm);
    // The timer runs out and the mode switches. -1000 means disarmed, which is also broadcast on
    // type 159.
    EXPECT_EQ(tm->mode->get(), brisq::TradeMode::VOLATILE);
    EXPECT_EQ(tm->switch_timer->get(), ms(-1000));
    // One switch journals two entries on topic 9: the new mode, then the three values that led to
    // it.
    EXPECT_EQ(mode_messages(),
              (strings{journal::decorate_title("Trading Mode") + " is now " + journal::decorate_value("volatile"),
                       journal::decorate_entity("Delta AB", "5.50000000 NPTS") +
                           journal::decorate_entity("Delta BA", "-1.00000000 NPTS") +
                           journal::decorate_entity("BCD", "0.50000000 NPTS")}));
    EXPECT_EQ(h.payloads(159).back(), "-1000");

    // Back before the flat delay runs out: cancelled without a word.
    h.clear_journal();
    // 5.0 falls below 5.5, so flat is wanted and the flat delay of 500 ms arms. Going back to 6.0
    // disarms it with no journal entry.
    deltas(5.0, -1.0, 0.5);
    h.cycle(tm);
    EXPECT_EQ(tm->switch_timer->get(), ms(500));
    deltas(6.0, -1.0, 0.5);
    h.cycle(tm);
    EXPECT_EQ(tm->switch_timer->get(), ms(-1000));
    EXPECT_TRUE(mode_messages().empty());

    // A signal without direction asks for flat; an undefined one keeps the mode and disarms.
    signal(TradeVerticalSignalDirection::NONE);
    h.cycle(tm);
    EXPECT_EQ(tm->switch_timer->get(), ms(500));
    signal(TradeVerticalSignalDirection::UNDEFINED);
    h.cycle(tm);
    EXPECT_EQ(tm->switch_timer->get(), ms(-1000));
    // The UNDEFINED signal disarmed the timer, so 600 ms later the mode is still volatile.
    h.clock.advance(ms(600));
    h.cycle(tm);
    EXPECT_EQ(tm->mode->get(), brisq::TradeMode::VOLATILE);
    signal(TradeVerticalSignalDirection::NONE);
    tm->flat_switch_delay->set(ms(0));  // a zero delay switches at once
    h.cycle(tm);
    EXPECT_EQ(tm->mode->get(), brisq::TradeMode::FLAT);
    EXPECT_EQ(tm->switch_timer->get(), ms(-1000));
    // The two entries of the single switch to flat, since the journal was cleared before it.
    EXPECT_EQ(mode_messages().size(), 2u);
}

TEST_F(TradeModeCycleTest, TheTargetRowDecidesWhichLevelAndWhichDeltaAreCompared) {
    // Each row shows which delta is compared with which level. Opening in a list, or crossing into
    // the other list, compares that list's delta with the target's open level (AB 5 ≥ 5). Closing
    // toward level 1 compares the opposite delta with the close level (BA 1 ≥ 1 switches, BA 0.5
    // does not). A NaN delta never switches.
    automatic();
    using D = TradeVerticalSignalDirection;
    struct row {
        std::string name;
        D direction;
        at current, target;
        double ab, ba;
        brisq::TradeMode wanted;
    };
    auto const F = brisq::TradeMode::FLAT, V = brisq::TradeMode::VOLATILE;
    std::vector<row> const rows{
        {"open AB from flat", D::AB, {0, 0}, {1, 1, 5, 1}, 5, 0, V},
        {"open AB below level", D::AB, {0, 0}, {1, 1, 5, 1}, 4.99, 9, F},
        {"open BA from flat", D::BA, {0, 0}, {2, 1, 5, 1}, 0, 5, V},
        {"open further in one list", D::AB, {1, 1}, {1, 2, 5, 1}, 6, 0, V},
        {"close AB on the BA delta", D::BA, {1, 2}, {1, 1, 5, 1}, 9, 1, V},
        {"close AB below close level", D::BA, {1, 2}, {1, 1, 5, 1}, 9, 0.5, F},
        {"close BA on the AB delta", D::AB, {2, 2}, {2, 1, 5, 3}, 3, 0, V},
        {"cross into the other list opens", D::AB, {2, 1}, {1, 1, 5, 1}, 5, 0, V},
        {"NaN delta", D::AB, {0, 0}, {1, 1, 5, 1}, nan, 0, F},
    };
    // Zero delays make each row's switch happen in its single cycle.
    tm->flat_switch_delay->set(ms(0));
    tm->volatile_switch_delay->set(ms(0));
    for (auto const& r : rows) {
        // Starts each row in the opposite mode, so a pass proves a switch happened.
        tm->mode->set(r.wanted == V ? F : V);
        signal(r.direction, r.current, r.target);
        deltas(r.ab, r.ba);
        h.cycle(tm);
        EXPECT_EQ(tm->mode->get(), r.wanted) << r.name;
    }
}

TEST_F(TradeModeCycleTest, ManualOrAutomaticOffKeepsTheModeAndTheCurrentFieldsFollowIt) {
    tm->flat_block_size->set(USD(1000.75));
    tm->flat_order_type_a->set(OrderType::LIMIT);
    tm->volatile_block_size->set(USD(300.0));
    tm->volatile_signal_delay->set(ms(700));
    tm->volatile_order_type_b->set(OrderType::POST_ONLY);
    tm->volatile_switch_delay->set(ms(0));
    signal(TradeVerticalSignalDirection::AB);
    deltas(9.0, 0.0);
    // Manual operating mode: no switch and the timer stays disarmed, although AB 9 would reach
    // level 1.
    h.cycle(tm);  // manual operating mode
    EXPECT_EQ(tm->mode->get(), brisq::TradeMode::FLAT);
    EXPECT_EQ(tm->switch_timer->get(), ms(-1000));
    // The current block size is the flat setting cut to whole USD: 1000.75 gives 1000.
    EXPECT_DOUBLE_EQ(tm->block_size->get(), 1000.0);  // whole USD
    EXPECT_EQ(tm->order_type_a->get(), OrderType::LIMIT);

    field<OperatingMode>(OperatingModeSwitch::FIELD_OPERATING_MODE)->set(OperatingMode::AUTOMATIC);
    h.cycle(tm);  // automatic switching still off
    EXPECT_EQ(tm->mode->get(), brisq::TradeMode::FLAT);

    tm->mode->set(brisq::TradeMode::FLAT_VOLATILE);  // takes the volatile settings
    h.cycle(tm);
    EXPECT_DOUBLE_EQ(tm->block_size->get(), 300.0);
    EXPECT_EQ(tm->signal_delay->get(), ms(700));
    // FLAT_VOLATILE takes every current field from the volatile settings; volatile order type A
    // was never set, so it stays MARKET.
    EXPECT_EQ(tm->order_type_a->get(), OrderType::MARKET);
    EXPECT_EQ(tm->order_type_b->get(), OrderType::POST_ONLY);
}

TEST_F(TradeModeCycleTest, TheDepthWalkMatchesTheBooksWhileTheSpreadReachesTheTargetLevel) {
    // The target opens at 5 and closes at 2; the signal's way decides which one the walk must keep
    // reaching.
    auto const target = barrier({1, 1, 5.0, 2.0});
    auto const make_signal = [&](TradeVerticalSignalDirection d, TradeVerticalWay w) {
        TradeVerticalSignal s;
        s.direction = d;
        s.way = w;
        s.target_barrier = target;
        return s;
    };
    // Puts the same lines on both sides, so one book serves either direction.
    auto const side = [](std::vector<std::pair<double, double>> lines) {
        Orderbook b;
        for (auto const& [p, q] : lines) {
            b.bids[p] = {p, q, 0};
            b.asks[p] = {p, q, 0};
        }
        return b;
    };
    using D = TradeVerticalSignalDirection;
    using W = TradeVerticalWay;
    // AB sells on A's bids and buys on B's asks; k 1000 scales the relative spread.
    Orderbook const a = side({{101.0, 3.0}, {100.9, 2.5}, {100.0, 10.0}});
    Orderbook const b = side({{100.4, 4.0}, {100.5, 10.0}});
    auto const ab_open = make_signal(D::AB, W::OPEN);
    // 101 / 100.4 spreads 5.98 (3 matched); 100.9 / 100.4 spreads 4.98 < 5.
    EXPECT_DOUBLE_EQ(Module::matched_contracts(a, b, &ab_open, 1000), 3.0);
    // Closing at 2: 3 and 1 more at 100.4, 1 at 100.5 (3.98); A's 100.0 spreads below.
    auto const ab_close = make_signal(D::AB, W::CLOSE);
    EXPECT_DOUBLE_EQ(Module::matched_contracts(a, b, &ab_close, 1000), 5.0);
    auto const none = make_signal(D::AB, W::NONE);
    // A way of NONE matches nothing.
    EXPECT_DOUBLE_EQ(Module::matched_contracts(a, b, &none, 1000), 0.0);
    // BA sells on B's bids (best 100.5) and buys on A's asks (best 100.0): k 900 spreads 4.5,
    // k 2000 spreads 10 over both first lines (10 each), then 100.4 / 100.9 is negative.
    auto const ba_open = make_signal(D::BA, W::OPEN);
    EXPECT_DOUBLE_EQ(Module::matched_contracts(a, b, &ba_open, 900), 0.0);
    EXPECT_DOUBLE_EQ(Module::matched_contracts(a, b, &ba_open, 2000), 10.0);
    // Quantities below one contract count as 0 and the walk moves past them.
    Orderbook const thin = side({{101.0, 0.5}, {100.95, 2.0}});
    // The 0.5 line counts as 0 and is passed. 100.95 against 100.4 spreads 0.55 / 100.4 × 1000 ≈
    // 5.48 ≥ 5, so 2 contracts match.
    EXPECT_DOUBLE_EQ(Module::matched_contracts(thin, b, &ab_open, 1000), 2.0);
    Orderbook const nan_price = side({{nan, 5.0}});
    // A NaN price ends the walk with nothing matched.
    EXPECT_DOUBLE_EQ(Module::matched_contracts(nan_price, b, &ab_open, 1000), 0.0);

    // In the cycle: value per contract times the matched contracts, capped by the mode's size.
    tm->flat_block_size_auto->set(true);
    tm->flat_block_size->set(USD(25.9));
    field<USD>(Positions::FIELD_CV + "A")->set(USD(10.0));
    h.cloud->set_trade_signal(std::make_shared<TradeVerticalSignal>(ab_open));
    tm->client_a->orderbook.set(a);
    tm->client_b->orderbook.set(b);
    h.cycle(tm);
    EXPECT_DOUBLE_EQ(tm->block_size->get(), 25.0);
    tm->flat_block_size->set(USD(1000.0));
    h.cycle(tm);
    EXPECT_DOUBLE_EQ(tm->block_size->get(), 30.0);
    tm->client_b->orderbook.set(bid_ask_book(100.0, nan));  // not consistent
    h.cycle(tm);
    // An inconsistent book yields a block size of 0.
    EXPECT_DOUBLE_EQ(tm->block_size->get(), 0.0);
}

TEST_F(TradeModeCycleTest, AShortCloseLimitBlockSizeRaisesTheFlagWithRemindersUntilTheHysteresisClearsIt) {
    auto const limit = field<USD>(Verticals::FIELD_VERTICAL_CLOSE_LIMIT_BLOCK_SIZE);
    // A hysteresis of 10 percent and a reminder every 60 s.
    field<int>(AlarmSettings::FIELD_FLAG_HYSTERESIS)->set(10);
    field<std::chrono::seconds>(AlarmSettings::FIELD_REPEAT_INTERVAL)->set(std::chrono::seconds(60));
    h.cycle(tm);  // threshold 0: never raised
    EXPECT_FALSE(tm->block_size_threshold_flag->get());

    // With a threshold of 100, a limit of 50 raises the flag and journals the first alarm.
    tm->block_size_threshold->set(USD(100.0));
    limit->set(USD(50.0));
    h.cycle(tm);
    EXPECT_TRUE(tm->block_size_threshold_flag->get());
    // At 59 s there is no reminder; at 60 s reminder #1 is sent.
    h.clock.advance(std::chrono::seconds(59));
    h.cycle(tm);
    h.clock.advance(std::chrono::seconds(1));
    h.cycle(tm);
    // The flag clears only at 100 + 10 % = 110; 109.99 keeps it raised, and 110 clears it with a
    // "more than" alarm, the third entry.
    limit->set(USD(109.99));  // below 100 + 10 %
    h.cycle(tm);
    limit->set(USD(110.0));
    h.cycle(tm);
    EXPECT_FALSE(tm->block_size_threshold_flag->get());
    auto const e = [](std::string const& l, std::string const& v) { return journal::decorate_entity(l, v); };
    EXPECT_EQ(block_alarms(),
              (strings{e("Vert Block Size", "50.00 USD") + " is less than " + e("Threshold", "100.00 USD"),
                       e("Reminder #", "1") + e("Vert Block Size", "50.00 USD") + " is less than " +
                           e("Threshold", "100.00 USD"),
                       e("Vert Block Size", "110.00 USD") + " is more than " + e("Threshold", "100.00 USD")}));
}

}  // namespace
}  // namespace brisq::test

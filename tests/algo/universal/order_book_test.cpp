/*
 * Drives the order-book module against a scripted adapter link, and against an offline client on
 * the harness's fake clock. The first tests check that broadcast market data reaches the fields
 * and bus payloads with each field's own formatting and special rules, and that channel commands
 * reach only the addressed adapter. The OrderBookOtd fixture covers the stale-book flag: the age
 * of the older top line is compared with a threshold, and a delay must pass before the flag rises.
 * After that, reminders follow at the repeat interval, and a fresh two-sided book lowers the flag.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/order_book.hpp"
#include "core/commons.hpp"
#include "tests/algo/universal/adapter_mirror_support.hpp"
#include "tests/algo/universal/market_support.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::universal::AlarmSettings;
using algo::universal::OrderBook;
using namespace ipn::adapters;
using namespace std::chrono_literals;
using seconds_field = std::shared_ptr<CloudField<std::chrono::seconds>>;
using strings = std::vector<std::string>;

// The alarm settings the module is handed, registered as their owner would.
struct alarm_settings {
    // Three seconds fields, all 0 s at first; while the threshold is 0 s the stale-book check
    // stays silent.
    seconds_field threshold, interval, delay;
    explicit alarm_settings(module_harness& h)
        : threshold(h.cloud->register_field<std::chrono::seconds>(AlarmSettings::FIELD_OTD_THRESHOLD, 0s, false,
                                                                  nullptr, nullptr)),
          interval(h.cloud->register_field<std::chrono::seconds>(AlarmSettings::FIELD_REPEAT_INTERVAL, 0s, false,
                                                                 nullptr, nullptr)),
          delay(h.cloud->register_field<std::chrono::seconds>(AlarmSettings::FIELD_OTD_DELAY, 0s, false, nullptr,
                                                              nullptr)) {}
    // The module receives the threshold, repeat interval and delay fields when it is started.
    void start(module_harness& h, std::shared_ptr<OrderBook> const& m) { h.start(m, threshold, interval, delay); }
};

TEST(OrderBookModule, MarketDataIsRelayedAndTheFieldsFollowTheirRules) {
    module_harness h;
    alarm_settings alarms(h);
    auto& link = h.linked_client(Letter::A);
    auto m = h.make<OrderBook>(link.client.get());
    alarms.start(h, m);
    auto s = link.script();

    // Without an instrument (and for spot) a mark or index price is NaN, whatever it is.
    s.send<Broadcast_MarkPrice>(104.5);
    link.sync();
    EXPECT_TRUE(m->mark_price_field->get().isNaN());
    // XBT is linear and BTC is spot; their ids equal their tickers, so selecting by ticker finds
    // them.
    s.send<Broadcast_InstrumentsList>({instrument("XBT", ContractType::LINEAR), instrument("BTC", ContractType::SPOT)});
    s.send<Broadcast_Instrument>("XBT");
    s.send<Broadcast_MarkPrice>(105.25);
    s.send<Broadcast_IndexPrice>(105.5);
    // Switching to the spot instrument makes the index price NaN, so 106.0 is never relayed: the
    // 51 payloads show 105.5, then nan.
    s.send<Broadcast_Instrument>("BTC");
    s.send<Broadcast_IndexPrice>(106.0);
    s.send<Broadcast_MaxPrice>(123456.789);
    s.send<Broadcast_MinPrice>(0.5);
    s.send<Broadcast_LastPrice>(123456.789);
    s.send<Broadcast_MaxBuyOrderQuantity>(script::ASSET(7.0));
    s.send<Broadcast_Orderbook>(book(102, 100, 1, 2));
    s.send<Broadcast_OrderbookChannel>("books5");
    link.sync();
    EXPECT_EQ(h.payloads(53), strings{lv("A", "105.25000000")});
    EXPECT_EQ(h.payloads(51), (strings{lv("A", "105.50000000"), lv("A", "nan")}));
    // Max and min prices travel at single precision, the last price at double.
    EXPECT_EQ(h.payloads(34), strings{lv("A", "123456.789062") + "\x1F" + "0"});
    EXPECT_EQ(h.payloads(35), strings{lv("A", "0.500000") + "\x1F" + "0"});
    EXPECT_EQ(h.payloads(52), strings{lv("A", "123456.78900000")});
    EXPECT_EQ(h.payloads(545), strings{lv("A", "7.00000000")});
    // The book goes out as its byte dump at depth 5.
    EXPECT_EQ(h.payloads(47), strings{lv("A", book(102, 100, 1, 2).dump_bytes(5))});
    EXPECT_EQ(h.payloads(331), strings{lv("A", "books5")});

    // On Bitmex the quantities read -1, whatever the adapter says.
    s.send<Broadcast_ExchangeCode>(2);
    s.send<Broadcast_MaxSellOrderQuantity>(script::ASSET(3.0));
    link.sync();
    EXPECT_EQ(static_cast<double>(m->max_sell_order_quantity_field->get()), -1.0);

    // A dashboard connection: relays, the four fields, then the channel; the OTD flag is not sent.
    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.types({330, 47, 52, 34, 35, 545, 546, 53, 51, 331}),
              (std::vector<int>{330, 47, 52, 34, 35, 545, 546, 53, 51, 331}));
}

TEST(OrderBookModule, ChannelCommandReachesOnlyTheAddressedAdapter) {
    module_harness h;
    alarm_settings alarms(h);
    auto& a = h.linked_client(Letter::A);
    auto& b = h.linked_client(Letter::B);
    auto ma = h.make<OrderBook>(a.client.get());
    auto mb = h.make<OrderBook>(b.client.get());
    alarms.start(h, ma);
    alarms.start(h, mb);
    // Each command names its adapter by letter; B must receive exactly one channel request.
    h.send(54, lv("B", "trades"));
    h.send(54, lv("A", "books"));
    EXPECT_EQ(b.script().expect<Set_OrderbookChannel>(), "trades");
    EXPECT_EQ(a.script().expect<Set_OrderbookChannel>(), "books");
    EXPECT_EQ(b.script().sent<Set_OrderbookChannel>().size(), 1u);
}

// The stale-book check on the fake clock.
struct OrderBookOtd : ::testing::Test {
    module_harness h;
    alarm_settings alarms{h};
    // An offline client lets the test set the order book directly, without a link.
    adapters::Client* client = h.offline_client(Letter::C);
    std::shared_ptr<OrderBook> m = h.make<OrderBook>(client);

    void SetUp() override { alarms.start(h, m); }
    // The fake clock's now minus d, in epoch milliseconds, the unit the book stamps use.
    std::uint64_t ms_ago(std::chrono::milliseconds d) const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>((brisq::clock::now() - d).time_since_epoch())
                .count());
    }
    std::vector<journal_entry> alarms_written() {
        // Journal records are queued; flushing first makes every record written so far visible.
        journal::flush_queue();
        return h.journal();
    }
};

TEST_F(OrderBookOtd, ThresholdZeroKeepsTheFlagDownSilently) {
    // Hour-old stamps over three cycles still raise nothing while the threshold is 0 s.
    client->orderbook.set(book(102, 100, ms_ago(1h), ms_ago(1h)));
    h.cycle(m, 3);
    EXPECT_FALSE(m->otd_flag_field->get());
    EXPECT_TRUE(alarms_written().empty());
}

TEST_F(OrderBookOtd, StaleTopRaisesTheFlagAfterTheDelayThenRemindsAndFalls) {
    alarms.threshold->set(10s);
    alarms.delay->set(5s);
    alarms.interval->set(60s);
    // Both top lines 20 s old: the ask's price and stamp are reported.
    auto const stamp = ms_ago(20s);
    client->orderbook.set(book(102, 100, stamp, stamp));
    h.cycle(m);  // sets the deadline
    h.clock.advance(4s);
    h.cycle(m);
    // Four seconds into the 5 s delay the flag is still down; one more second raises it.
    EXPECT_FALSE(m->otd_flag_field->get());
    h.clock.advance(1s);
    h.cycle(m);
    ASSERT_TRUE(m->otd_flag_field->get());
    auto const stamp_text =
        commons::time_point_to_str(std::chrono::system_clock::time_point{std::chrono::milliseconds(stamp)});
    // The deviation is 25 s: the stamps were 20 s old at the start, and the clock has since moved
    // 5 s. Both lines share the stamp, and the ask's price, 102, is reported.
    std::string const raised = journal::decorate_title("OTD Flag C") + " is now " + journal::decorate_negative("TRUE") +
                               journal::decorate_entity("Deviation", "25s") +
                               journal::decorate_entity("Threshold", "10s") +
                               journal::decorate_entity("Price", "102.000000") +
                               journal::decorate_entity("TS", stamp_text);
    std::string const still = journal::decorate_title("OTD Flag C") + " is still " + journal::decorate_negative("TRUE");

    // With a 60 s interval, the first reminder comes at 60 s rather than 59 s, and the second 60 s
    // later.
    h.clock.advance(59s);
    h.cycle(m);
    h.clock.advance(1s);
    h.cycle(m);
    h.clock.advance(60s);
    h.cycle(m);
    // A one-sided book freezes everything: no reminder however long.
    client->orderbook.set(book(102, 0, stamp, 0));
    h.clock.advance(600s);
    h.cycle(m);
    EXPECT_TRUE(m->otd_flag_field->get());
    // A fresh two-sided book lowers the flag and journals FALSE.
    client->orderbook.set(book(102, 100, ms_ago(0s), ms_ago(500ms)));
    h.cycle(m);
    EXPECT_FALSE(m->otd_flag_field->get());

    auto const written = alarms_written();
    strings texts;
    for (auto const& e : written) {
        texts.push_back(e.message);
        // Every stale-book record carries alarm code 1.
        EXPECT_EQ(e.alarm, 1);
    }
    EXPECT_EQ(texts, (strings{raised, journal::decorate_entity("Reminder #", "1") + still,
                              journal::decorate_entity("Reminder #", "2") + still,
                              journal::decorate_title("OTD Flag C") + " is now " + journal::decorate_positive("FALSE")}));
}

TEST_F(OrderBookOtd, AFreshBookBeforeTheDelayRunsOutStartsTheDelayOver) {
    alarms.threshold->set(10s);
    alarms.delay->set(5s);
    client->orderbook.set(book(102, 100, ms_ago(1s), ms_ago(30s)));  // the bid is the older line
    h.cycle(m);
    h.clock.advance(3s);
    // A fresh book inside the delay cancels the pending raise; the stale book after it starts a
    // new 5 s delay.
    client->orderbook.set(book(102, 100, ms_ago(1s), ms_ago(1s)));
    h.cycle(m);
    client->orderbook.set(book(102, 100, ms_ago(1s), ms_ago(30s)));
    h.cycle(m);  // arms again
    h.clock.advance(3s);
    h.cycle(m);
    EXPECT_FALSE(m->otd_flag_field->get());
    h.clock.advance(2s);
    h.cycle(m);
    // 3 s and then 2 s after the delay restarted complete the 5 s delay.
    EXPECT_TRUE(m->otd_flag_field->get());
    auto const written = alarms_written();
    ASSERT_EQ(written.size(), 1u);
    // The reported price is the bid's, 100, because the bid is the older line.
    EXPECT_NE(written[0].message.find(journal::decorate_entity("Price", "100.000000")), std::string::npos);

    // Setting the threshold to 0 s drops the flag without a record.
    alarms.threshold->set(0s);
    h.cycle(m);
    EXPECT_FALSE(m->otd_flag_field->get());
    EXPECT_EQ(alarms_written().size(), 1u);
}

}  // namespace
}  // namespace brisq::test

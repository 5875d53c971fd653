/*
 * Exercises the messaging event catalogue in four groups: structured events, integer, flag and
 * void events, double, money and text events, and exchange, adapter and dashboard events. For each
 * event the tests check the topic number, how fields are written into a payload of items joined by
 * US, and how they are read back from a record built by record_with. They pin conversions at the
 * edges: truncation, 32-bit overflow, NaN, negative durations and unsigned wrap. Malformed input
 * is refused in set ways: a missing item throws brisq::exception, while text that is not a number,
 * or a number out of range, throws std::invalid_argument or std::out_of_range.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/trade_vertical_signal.hpp"
#include "core/exception.hpp"
#include "core/order.hpp"
#include "core/orderbook.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"
#include "tests/messaging/probe.hpp"
#include "tests/support/wait.hpp"

using namespace brisq;
using namespace brisq::messaging;
using namespace std::chrono_literals;
using brisq::currency::Currency;
using brisq::test::record_with;
using std::chrono::system_clock;

namespace {

// Separator placed between payload items; an empty item goes out as a single space, as several
// cases below show.
std::string const US = "\x1F";
using items = std::vector<std::string>;

// --- structured payloads ---

TEST(StructuredEvents, HandshakeWritesIdFirstAndReadsTheUnitOnlyFromSixItems) {
    ev_ipn_handshake built("1.2", "X1", "d", "o", "c", 7);
    // The built event writes the id first, although the constructor takes the version first.
    EXPECT_EQ(built.payload(), "X1" + US + "1.2" + US + "d" + US + "o" + US + "c" + US + "7");
    EXPECT_TRUE(built.id.empty());
    // A built handshake leaves id empty and unit_id at 0; these fields are filled only when an
    // event is read from a record.
    EXPECT_EQ(built.unit_id, 0);

    ev_ipn_handshake no_comment("1.2", "X1", "d", "o", "", 7);
    ev_ipn_handshake back(no_comment.raw_event());
    // The empty comment goes out as a space and reads back as an empty text.
    EXPECT_EQ(no_comment.payload(), "X1" + US + "1.2" + US + "d" + US + "o" + US + " " + US + "7");
    EXPECT_EQ(back.id, "X1");
    EXPECT_EQ(back.version, "1.2");
    EXPECT_EQ(back.device, "d");
    EXPECT_EQ(back.os, "o");
    EXPECT_EQ(back.comment, "");
    EXPECT_EQ(back.unit_id, 7);

    struct Case {
        std::string payload;
        int unit;
    };
    // The unit is read only from exactly six items: five items give 0, and seven items also give
    // 0.
    for (auto const& c : {Case{"a" + US + "b" + US + "c" + US + "d" + US + "e", 0},
                          Case{"a" + US + "b" + US + "c" + US + "d" + US + "e" + US + "7" + US + "x", 0}})
        EXPECT_EQ(ev_ipn_handshake(record_with(c.payload)).unit_id, c.unit) << c.payload;
    // Six items with a unit that is not a number fail in the number conversion.
    EXPECT_THROW(ev_ipn_handshake(record_with("a" + US + "b" + US + "c" + US + "d" + US + "e" + US + "x")),
                 std::invalid_argument);
    // Fewer than five items, or an empty payload, is refused with brisq::exception.
    EXPECT_THROW(ev_ipn_handshake(record_with("a" + US + "b" + US + "c" + US + "d")), brisq::exception);
    EXPECT_THROW(ev_ipn_handshake(record_with("")), brisq::exception);
}

TEST(StructuredEvents, OrderRequestsReadTheirItemsAndRefuseShortLists) {
    // The letter item " a" is read as A despite the leading space and lower case; the amount gets
    // precision 8.
    ev_place_market_order market(record_with("1" + US + " a" + US + "0.5" + US + "3"));
    EXPECT_EQ(market.side, 1);
    EXPECT_EQ(market.letter, Letter::A);
    EXPECT_DOUBLE_EQ(market.amount.value(), 0.5);
    EXPECT_EQ(market.amount.precision(), 8);
    EXPECT_EQ(market.portions, 3);

    ev_place_limit_order limit(record_with("2" + US + "B" + US + "1" + US + "0" + US + "4"));
    // A zero price is accepted, and "nan" reads as NaN rather than failing.
    EXPECT_EQ(limit.price, 0.0);
    EXPECT_EQ(limit.portions, 4);
    EXPECT_TRUE(std::isnan(ev_place_fok_order(record_with("2" + US + "B" + US + "1" + US + "nan" + US + "4")).price));
    // An unknown letter gives Letter{0} instead of throwing.
    EXPECT_EQ(ev_place_ioc_order(record_with("2" + US + "x" + US + "1" + US + "5" + US + "4")).letter, Letter{0});

    // Three items are too few for a market order, and four are too few for a post-only order.
    EXPECT_THROW(ev_place_market_order(record_with("1" + US + "A" + US + "0.5")), brisq::exception);
    EXPECT_THROW(ev_place_post_only_order(record_with("1" + US + "A" + US + "0.5" + US + "100")), brisq::exception);
    // A side that is not a number throws invalid_argument; 99999999999 portions exceed the int
    // range and throw out_of_range.
    EXPECT_THROW(ev_place_market_order(record_with("buy" + US + "A" + US + "0.5" + US + "3")), std::invalid_argument);
    EXPECT_THROW(ev_place_limit_order(record_with("1" + US + "A" + US + "1" + US + "1" + US + "99999999999")),
                 std::out_of_range);
}

TEST(StructuredEvents, TradeSignalItems) {
    auto signal = std::make_shared<TradeVerticalSignal>();
    signal->amount = 250;
    signal->reason = "Position limit reached";
    // Without a target barrier, the last two items are 0; the amount is written with six decimals.
    EXPECT_EQ(ev_broadcast_trade_signal(signal).items, (items{"0", "250.000000", "Position limit reached", "0", "0"}));

    signal->target_barrier = std::make_shared<Barrier>(BarrierDirection{2}, 3, 1.0, 0.5, -1000.0, true);
    signal->way = TradeVerticalWay{2};
    signal->reason.clear();
    ev_broadcast_trade_signal with_target(signal);
    // The empty reason stays empty among the items but is written as a space in the payload.
    EXPECT_EQ(with_target.items, (items{"2", "250.000000", "", "3", "2"}));
    EXPECT_EQ(with_target.payload(), "2" + US + "250.000000" + US + " " + US + "3" + US + "2");

    // A null signal still builds five items, with zeros and an empty reason.
    EXPECT_EQ(ev_broadcast_trade_signal(nullptr).items, (items{"0", "0.000000", "", "0", "0"}));
}

TEST(StructuredEvents, BuiltListsAndTexts) {
    // Doubles in this list are written with eight decimals.
    EXPECT_EQ(ev_broadcast_final_barrier(1, 2, 105.5, 100).payload(),
              "1.00000000" + US + "2.00000000" + US + "105.50000000" + US + "100.00000000");
    // An empty order task text still gives a complete frame.
    EXPECT_EQ(ev_broadcast_order_tasks("").raw_event()->dump(), "#147\x1C\x1C\x1C");
    EXPECT_EQ(ev_broadcast_order_tasks("[1,2]").payload(), "[1,2]");
    // The empty first item becomes a space, and the second item is copied as it is.
    EXPECT_EQ(ev_broadcast_stats_verticals_list("", "i[0]i$$").payload(), " " + US + "i[0]i$$");
    EXPECT_EQ(ev_stats_verticals_dataset_size("c1", 12).payload(), "c1" + US + "12");
    EXPECT_EQ(ev_broadcast_stats_fundings_dataset_size("c1", -1).items, (items{"c1", "-1"}));

    auto const when = system_clock::time_point(1715299200123ms);
    ev_broadcast_stats_funding_to_dashboard notice(Letter::C, when, Currency<currency::USD>(12.5),
                                                   Currency<currency::PERCENT>(0.01));
    // The time item is in milliseconds since the epoch; USD is written with two decimals and a
    // unit, the percent with eight.
    EXPECT_EQ(notice.items, (items{"C", "1715299200123", "12.50 USD", "0.01000000 %"}));
}

// --- integer, flag and void events ---

TEST(IntegralEvents, ValueConversions) {
    // 1999999999 ns is just under 2 s, so the millisecond stamp is 1999 and the second stamp is 1:
    // both truncate.
    auto const tick = system_clock::time_point(1999999999ns);
    // 2^31 seconds is one more than the largest 32-bit second count, so it goes out as
    // -2147483648, while one second less gives 2147483647.
    auto const y2038 = system_clock::time_point(std::chrono::seconds(std::int64_t(1) << 31));
    struct Case {
        std::string what;
        std::shared_ptr<raw_event> record;
        int mt;
        std::string payload;
    };
    // NaN and infinity cannot be turned into an integer; both come out as -2147483648, as do 2^31
    // and values just below -2^31.
    Currency<currency::USD> const nan_usd(std::numeric_limits<double>::quiet_NaN());
    for (auto const& c : {
             // The block size truncates toward zero: 1234.99 gives 1234, -1234.99 gives -1234 and
             // -0.5 gives 0.
             Case{"K", ev_broadcast_K(7).raw_event(), 84, "7"},
             Case{"client connected", ev_velyx_client_connected().raw_event(), 41, ""},
             Case{"block 1234.99", ev_broadcast_block_size(Currency<currency::USD>(1234.99)).raw_event(), 93, "1234"},
             Case{"block -1234.99", ev_broadcast_block_size(Currency<currency::USD>(-1234.99)).raw_event(), 93, "-1234"},
             Case{"block -0.5", ev_broadcast_block_size(Currency<currency::USD>(-0.5)).raw_event(), 93, "0"},
             Case{"block NaN", ev_broadcast_block_size(nan_usd).raw_event(), 93, "-2147483648"},
             Case{"block inf", ev_broadcast_block_size(Currency<currency::USD>(HUGE_VAL)).raw_event(), 93, "-2147483648"},
             Case{"block 2^31", ev_broadcast_ld_max_block(Currency<currency::USD>(2147483648.0)).raw_event(), 377, "-2147483648"},
             Case{"block near -2^31", ev_broadcast_ld_max_block(Currency<currency::USD>(-2147483648.5)).raw_event(), 377, "-2147483648"},
             Case{"ms stamp", ev_broadcast_timestamp(tick).raw_event(), 723, "1999"},
             Case{"s stamp 64", ev_broadcast_results_date_start(tick).raw_event(), 551, "1"},
             Case{"2038", ev_broadcast_adj_hst_prd_start(y2038).raw_event(), 495, "-2147483648"},
             Case{"2038 - 1s", ev_broadcast_adj_hst_prd_end(y2038 - 1s).raw_event(), 496, "2147483647"},
             Case{"ms delay", ev_broadcast_flat_mode_switch_delay(1500ms).raw_event(), 154, "1500"},
             Case{"2^32 ms", ev_broadcast_signal_delay(std::chrono::milliseconds(std::int64_t(1) << 32)).raw_event(), 90, "4294967296"},
             Case{"negative ms", ev_broadcast_signal_delay(-1ms).raw_event(), 90, "18446744073709551615"},
             Case{"s delay", ev_broadcast_repos_delay(90s).raw_event(), 292, "90"},
             Case{"leverage", ev_broadcast_leverage("A", -1).raw_event(), 119, "A" + US + "-1"},
             Case{"ld state", ev_broadcast_ld_state("B", LDState{5}).raw_event(), 268, "B" + US + "5"},
             Case{"symbol s", ev_broadcast_hh_raredizeve_delay("S", 30s).raw_event(), 717, "S" + US + "30"},
             Case{"symbol ms", ev_broadcast_ffr_date("A", tick).raw_event(), 400, "A" + US + "1999"},
             Case{"order type", ev_broadcast_order_type_a(OrderType::POST_ONLY).raw_event(), 91, "3"},
             Case{"funding mode", ev_broadcast_fr_t40_mode(algo::funding_mode{2}).raw_event(), 181, "2"},
             Case{"flag", ev_broadcast_inop(true).raw_event(), 773, "1"},
             Case{"symbol flag", ev_broadcast_moving_enabled("C", false).raw_event(), 117, "C" + US + "0"},
         }) {
        // Compares the topic number each event writes into its record.
        EXPECT_EQ(static_cast<int>(c.record->mt), c.mt) << c.what;
        // The 2^32 ms delay is kept whole, while -1 ms wraps to the largest unsigned 64-bit value.
        EXPECT_EQ(c.record->payload, c.payload) << c.what;
    }
    // The leverage value is kept as a long long -1.
    EXPECT_EQ(ev_broadcast_leverage("A", -1).value, -1LL);
}

TEST(IntegralEvents, AccessorsConvertWithoutChecking) {
    // Accessors take the number as read: negative delays stay negative, and 9000000000 s passes
    // even though it exceeds 32 bits.
    EXPECT_EQ(ev_set_repos_delay(record_with("90")).get(), 90s);
    EXPECT_EQ(ev_set_repos_delay(record_with("-5")).get(), -5s);
    EXPECT_EQ(ev_set_equalization_delay(record_with("12")).value_sec(), 12s);
    EXPECT_EQ(ev_set_hh_raredizeve_delay(record_with("V" + US + "9000000000")).get(), 9000000000s);
    // OrderType{99} is returned though no such order type is named; the enum value is not checked.
    EXPECT_EQ(ev_set_flat_mode_order_type_a(record_with("99")).get_order_type(), OrderType{99});
    EXPECT_EQ(ev_set_equalization_order_type(record_with("2")).get(), OrderType::LIMIT);
    EXPECT_EQ(ev_set_operating_mode(record_with("2")).get_operating_mode(), OperatingMode::MANUAL);
    EXPECT_EQ(ev_set_trade_mode(record_with("1")).get_trade_mode(), TradeMode::VOLATILE);
    EXPECT_EQ(ev_set_exec_timing(record_with("1")).get(), algo::ExecTiming{1});
    EXPECT_EQ(ev_set_adj_sbc_drc(record_with("2")).get(), TradeVerticalSignalDirection::BA);
    EXPECT_EQ(set_stable_coin_rate_algo(record_with("4")).get(), algo::usd_rate_algo{4});
    EXPECT_EQ(set_usd_rate_algo_c(record_with("5")).get_usd_rate_algo(), algo::usd_rate_algo{5});
    EXPECT_EQ(ev_set_fr_t168_mode(record_with("3")).get_value(), algo::funding_mode{3});
    EXPECT_EQ(ev_set_moving_method(record_with("A" + US + "2")).get_moving_method(), MovingMethod::MAKER_TICK);
    // Only text that is not a number fails.
    EXPECT_THROW(ev_set_repos_delay(record_with("soon")), std::invalid_argument);
}

TEST(IntegralEvents, LookAlikeLeavesKeepTheirOwnNumbers) {
    // Events with the same shape still carry their own topic numbers, 277 and 754.
    EXPECT_EQ(ev_clear_ld_counters(record_with("A")).topic(), mt{277});
    EXPECT_EQ(ev_clear_ld_rps_counters(record_with("A")).topic(), mt{754});
    EXPECT_EQ(ev_clear_ld_rps_counters(record_with("A")).symbol, "A");
}

// Subscriptions made by topic number reach handlers without an event class.
TEST(IntegralEvents, ClasslessNumbersReachTheirSubscribers) {
    evloop bus;
    std::atomic<int> connected{0}, rps{0}, other{0};
    auto pipe = bus.add_pipe();
    pipe->subscribe(mtg::user_connected, [&](auto const&) { ++connected; });
    pipe->subscribe(ev_clear_ld_rps_counters::MT, [&](auto const&) { ++rps; });
    pipe->subscribe(ev_clear_ld_counters::MT, [&](auto const&) { ++other; });
    // Frames are built by hand and published from a session source.
    for (std::string const frame : {"#42\x1C\x1C\x1C", "#41\x1C\x1C\x1C", "#754\x1C\x1C" "A\x1C" "A"})
        bus.publish(std::make_shared<raw_event>(frame, "session"));
    // Both the 42 and the 41 frames reach the user_connected subscription, and the 754 frame
    // reaches only the rps handler.
    ASSERT_TRUE(brisq::test::wait_until([&] { return connected == 2 && rps == 1; }));
    // The 277 handler never fires, so 754 is not confused with its look-alike.
    EXPECT_EQ(other, 0);
}

// --- double, money and text events ---

TEST(ValueEvents, MoneyLeavesOnDoubleOrMoneyBases) {
    Currency<currency::PERCENT> fee(0.123456789);
    fee.set_precision(2);
    // The taker fee goes out on a double base with eight decimals and ignores the precision set to
    // 2, matching a plain double rate.
    EXPECT_EQ(ev_broadcast_taker_fee_a(fee).payload(), "0.12345679");
    EXPECT_EQ(ev_broadcast_taker_fee_a(fee).payload(), broadcast_usd_rate(0.123456789).payload());
    // This event goes out on a money base and keeps the precision of 2, so 0.123456789 is written
    // as 0.12.
    EXPECT_EQ(ev_broadcast_affordable_divergence(fee).payload(), "0.12");
    EXPECT_EQ(ev_broadcast_bcd(Currency<currency::NPTS>(1.5)).payload(), "1.50000000");

    EXPECT_EQ(ev_broadcast_results_fees(Letter::C, Currency<currency::USD>(3)).payload(), "C" + US + "3.00");
    // Letter{9} has no name, so the symbol is empty.
    EXPECT_EQ(ev_broadcast_results_fees(Letter{9}, Currency<currency::USD>(3)).symbol, "");
    // This double is written with six decimals.
    EXPECT_EQ(ev_broadcast_funding_result("AB", 0.5).payload(), "AB" + US + "0.500000");

    ev_set_repos_block block(record_with("250.129"));
    Currency<currency::USD> copy = block.get();
    // The read value keeps all its digits, 250.129, while its precision is 2.
    EXPECT_DOUBLE_EQ(copy.value(), 250.129);
    EXPECT_EQ(block.get().precision(), 2);
}

TEST(ValueEvents, OrderbookGoesOutAtDepthFive) {
    Orderbook book;
    // Eight ask levels and three bid levels, so depth 5 cuts the asks and keeps every bid.
    for (int i = 0; i < 8; ++i) book.asks[100.0 + i] = {100.0 + i, 1.0, 0};
    for (int i = 0; i < 3; ++i) book.bids[99.0 - i] = {99.0 - i, 2.0, 0};
    broadcast_orderbook_optimized ev("A", book);
    EXPECT_EQ(ev.topic(), mt{47});
    EXPECT_EQ(ev.value, book.dump_bytes(5));
    // The event carries only five levels, so it differs from the depth-8 dump.
    EXPECT_NE(ev.value, book.dump_bytes(8));
    EXPECT_EQ(ev.payload(), "A" + US + book.dump_bytes(5));
}

TEST(ValueEvents, CancelOrderTakesTheTextAfterTheSymbol) {
    ev_cancel_order cancel(record_with("B" + US + "ex-1" + US + "tail"));
    EXPECT_EQ(cancel.symbol, "B");
    // The order id takes everything after the symbol, including further separators.
    EXPECT_EQ(std::string(cancel.get_order_id()), "ex-1" + US + "tail");
}

TEST(ValueEvents, PageRequestsConvertTheirItems) {
    struct Case {
        std::string payload;
        std::int32_t first, count;
    };
    // A negative first index becomes 0 and a count of -1 is kept. "7x" reads as 7 and " 3" as 3,
    // and a third item is ignored.
    for (auto const& c : {Case{"-5" + US + "20", 0, 20}, Case{"7" + US + "-1", 7, -1}, Case{"7x" + US + " 3" + US + "junk", 7, 3}}) {
        ev_request_stats_verticals_data_page page(record_with(c.payload));
        EXPECT_EQ(page.first_idx(), c.first) << c.payload;
        EXPECT_EQ(page.count(), c.count) << c.payload;
    }
    ev_request_stats_fundings_data_page fundings(record_with("7" + US + "-1"));
    EXPECT_EQ(fundings.first_idx(), 7u);
    // For fundings, the count -1 becomes the largest unsigned 64-bit value.
    EXPECT_EQ(fundings.count(), std::numeric_limits<std::uint64_t>::max());

    EXPECT_THROW(ev_request_stats_verticals_data_page(record_with("abc" + US + "1")).first_idx(), std::invalid_argument);
    // 3000000000 exceeds the 32-bit index and throws out_of_range.
    EXPECT_THROW(ev_request_stats_verticals_data_page(record_with("3000000000" + US + "1")).first_idx(), std::out_of_range);
    // A missing item is refused, never read.
    EXPECT_THROW(ev_request_stats_verticals_data_page(record_with("5")).count(), brisq::exception);
    // An empty payload has no first item and is refused with brisq::exception.
    EXPECT_THROW(ev_request_stats_fundings_data_page(record_with("")).first_idx(), brisq::exception);
}

TEST(ValueEvents, DateRangesAreMillisecondsSinceTheEpoch) {
    ev_sync_stats_fundings_list sync(record_with("0" + US + "999"));
    // Item 0 is the epoch itself, and 999 is 999 ms after it.
    EXPECT_EQ(sync.get_date_from(), system_clock::time_point{});
    EXPECT_EQ(sync.get_date_till(), system_clock::time_point(999ms));
    ev_rebuild_stats_agg_fundings_list rebuild(record_with("1715299200000" + US + "1715385600000x"));
    // 1715385600000 minus 1715299200000 is 86400000 ms, which is 24 hours; the trailing x is
    // ignored.
    EXPECT_EQ(rebuild.get_date_till() - rebuild.get_date_from(), std::chrono::hours(24));
    EXPECT_THROW(ev_sync_stats_fundings_list(record_with("x" + US + "1")).get_date_from(), std::invalid_argument);
    // Text that is not a number throws invalid_argument, and this large value is refused with
    // out_of_range.
    EXPECT_THROW(ev_sync_stats_fundings_list(record_with("1" + US + "99999999999999999")).get_date_till(),
                 std::out_of_range);
    // One item leaves no end date and is refused with brisq::exception.
    EXPECT_THROW(ev_rebuild_stats_agg_fundings_list(record_with("1")).get_date_till(), brisq::exception);
}

// --- exchange, adapter and dashboard events ---

TEST(ConnectorEvents, PayloadsAndSources) {
    auto mark = exchange::ev_broadcast_mark_price("A", 1850.5).raw_event();
    EXPECT_EQ(mark->payload, "A" + US + "1850.50000000");
    // The mark price event takes its symbol as its source.
    EXPECT_EQ(mark->source, "A");
    EXPECT_EQ(exchange::ev_broadcast_min_amount_usd(Letter{2}, Currency<currency::USD>(5)).payload(), "B" + US + "5.00000000");
    // Letter{2} is written as B; Letter{0} gives an empty symbol, so the payload starts with the
    // separator.
    EXPECT_EQ(exchange::ev_broadcast_min_amount_usd(Letter{0}, Currency<currency::USD>(5)).payload(), US + "5.00000000");
    EXPECT_EQ(exchange::ev_broadcast_position("C", Currency<currency::CONT>(-2)).payload(), "C" + US + "-2.00000000");
    EXPECT_EQ(exchange::ev_broadcast_contract_type("A", ContractType{3}).payload(), "A" + US + "3");
    EXPECT_EQ(adapter::ev_broadcast_adapter_exchange("D", Exchange::UNISWAP).payload(), "D" + US + "4");
    EXPECT_EQ(adapter::ev_broadcast_adapter_connection_status("A", true).payload(), "A" + US + "1");
    // The float 70123.45f is not exact, and six decimals show the stored value, 70123.453125.
    EXPECT_EQ(exchange::long_limit_event("A", 70123.45f, 0).payload(), "A" + US + "70123.453125" + US + "0");
    EXPECT_EQ(exchange::short_limit_event("A", 64250.5f, 0).payload(), "A" + US + "64250.500000" + US + "0");
    // This event has no symbol, so its source is empty.
    EXPECT_EQ(exchange::ev_broadcast_cold_storage_ab(1.5).raw_event()->source, "");

    auto channels = adapter::ev_broadcast_orderbook_channels_list("C", {{"depth", "x"}, {"book", "y"}});
    // Channels come out ordered by name, not in the order given, each as a name and a value joined
    // by a tab.
    EXPECT_EQ(channels.items, (items{"C", "book\ty", "depth\tx"}));
    EXPECT_EQ(channels.source(), "");
}

TEST(ConnectorEvents, Parsing) {
    EXPECT_TRUE(adapter::ev_set_auto_leverage(record_with("A" + US + "1")).value);
    // Only "1" is read as true; the text "true" reads as false.
    EXPECT_FALSE(adapter::ev_set_auto_leverage(record_with("A" + US + "true")).value);

    adapter::ev_set_post_only_tries_count tries(record_with("A" + US + "12"));
    EXPECT_EQ(tries.connector, "A");
    EXPECT_EQ(tries.value, 12);
    adapter::ev_set_post_only_tries_delay bare(record_with("7"));
    EXPECT_EQ(bare.connector, "7");
    // With a single item, that item is used both as the connector and as the number.
    EXPECT_EQ(bare.value, 7);
    EXPECT_THROW(adapter::ev_set_post_only_tries_count(record_with("A" + US + "x")), std::invalid_argument);

    // The instrument takes all items after the connector, separators included.
    EXPECT_EQ(exchange::ev_set_instrument(record_with("A" + US + "BTC" + US + "USDT")).value, "BTC" + US + "USDT");

    // probe gives access to parse, so one event object can be filled again from several records.
    brisq::test::probe<exchange::connector_timestamped_double_event> stamped("", 0.0, 0);
    stamped.parse(record_with("A" + US + "1.5" + US + "99"));
    EXPECT_EQ(stamped.connector, "A");
    EXPECT_EQ(stamped.value, 1.5);
    EXPECT_EQ(stamped.stamp, 99u);
    // Here a missing item fails as invalid_argument, not brisq::exception.
    EXPECT_THROW(stamped.parse(record_with("A" + US + "99")), std::invalid_argument);
    EXPECT_THROW(stamped.parse(record_with("A")), std::invalid_argument);

    dashboard::ev_dbd_stop_instance stop(record_with("core" + US + "1"));
    EXPECT_EQ(stop.target, "core");
    EXPECT_EQ(stop.detail, "1");
    // A detail of a single space reads back as an empty text.
    EXPECT_EQ(dashboard::ev_dbd_restart_instance(record_with("B" + US + " ")).detail, "");
    // A lone target, or an empty payload, is refused with brisq::exception.
    EXPECT_THROW(dashboard::ev_dbd_restart_instance(record_with("core")), brisq::exception);
    EXPECT_THROW(dashboard::ev_dbd_stop_instance(record_with("")), brisq::exception);
}

}  // namespace

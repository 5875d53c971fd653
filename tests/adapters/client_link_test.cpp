// The client's connection life cycle against a simulated adapter over TLS: the settings it
// pushes when the link becomes operative, the reset of its mirrors when the link or the
// adapter's exchange goes down, a slot without an address, start and stop.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/adapters/adapter_fixture.hpp"

namespace brisq::test {
namespace {

// Topic numbers of the settings frames that the client sends to the adapter; the tests use them
// only as keys into what the simulated adapter received.
constexpr std::uint16_t SET_LETTER = 47544, SET_UNIT_ID = 39263, SET_CORE_ADDRESS = 43517, SET_CORE_ID = 18185,
                        SET_FUNDINGS_INTERVAL = 23888;
// The tests compare the filtered topic sequence against this list, so its order is the order in
// which a full push is expected to arrive.
std::vector<std::uint16_t> const SETTINGS{SET_LETTER, SET_UNIT_ID, SET_CORE_ADDRESS, SET_CORE_ID,
                                          SET_FUNDINGS_INTERVAL};

using LinkLifecycle = LinkTest;

// Only a CORE client pushes settings on connect; the dashboard test below checks that other kinds
// push none.
TEST_F(LinkLifecycle, SettingsArePushedInOrderOnEveryConnect) {
    // Letter B is expected to go out as "2"; the other pushed values checked below are whatever
    // make gives the client.
    make(application::CORE, Letter::B);
    start();
    // While no interval is set, SET_CORE_ID is the last setting pushed, so waiting for it means
    // the whole batch is there before the checks read it.
    ASSERT_TRUE(adapter->wait_for_frame(SET_CORE_ID));
    EXPECT_EQ(sent_topics(SETTINGS), (std::vector<std::uint16_t>{SET_LETTER, SET_UNIT_ID, SET_CORE_ADDRESS, SET_CORE_ID}))
        << "no interval is pushed while none is set";
    EXPECT_EQ(sent(SET_LETTER), std::vector<std::string>{"2"});
    // The unit id is sent with six decimals, so 7.5 arrives as "7.500000".
    EXPECT_EQ(sent(SET_UNIT_ID), std::vector<std::string>{"7.500000"});
    EXPECT_EQ(sent(SET_CORE_ADDRESS), std::vector<std::string>{"10.1.2.3"});
    EXPECT_EQ(sent(SET_CORE_ID), std::vector<std::string>{"core01"});
    EXPECT_EQ(connected_count(), 1);

    // Zero counts as a set interval: it is sent at once and, as the reconnect below shows, pushed
    // again on every connect.
    client->set_fundings_request_interval(std::chrono::seconds(0));
    ASSERT_TRUE(adapter->wait_for_frame(SET_FUNDINGS_INTERVAL));
    // Clearing drops the immediate send from the record, so the checks after the reconnect see
    // only what the new connection pushed.
    adapter->clear_received();

    // A reconnect pushes everything again, the interval of 0 s included.
    adapter->drop();
    // The adapter side closes the link and the client reconnects by itself; the connected hook
    // counts the second connection.
    ASSERT_TRUE(wait_until([&] { return connected_count() == 2; }));
    ASSERT_TRUE(adapter->wait_for_frame(SET_FUNDINGS_INTERVAL));
    // With an interval set, all five settings arrive and the interval comes last.
    EXPECT_EQ(sent_topics(SETTINGS), SETTINGS);
    EXPECT_EQ(sent(SET_FUNDINGS_INTERVAL), std::vector<std::string>{"0"});
    EXPECT_EQ(disconnected_count(), 1);

    // A negative interval is sent once but no longer pushed on connect.
    client->set_fundings_request_interval(std::chrono::seconds(-1));
    // The count is taken since the last clear: one frame from the reconnect push and one from this
    // immediate send.
    ASSERT_TRUE(adapter->wait_for_frame(SET_FUNDINGS_INTERVAL, 2));
    adapter->clear_received();
    adapter->drop();
    ASSERT_TRUE(wait_until([&] { return connected_count() == 3; }));
    // No interval frame should come, so the wait is on the core id, and sync lets anything still
    // queued arrive before its absence is checked.
    ASSERT_TRUE(adapter->wait_for_frame(SET_CORE_ID));
    sync();
    EXPECT_EQ(sent_topics(SETTINGS), (std::vector<std::uint16_t>{SET_LETTER, SET_UNIT_ID, SET_CORE_ADDRESS, SET_CORE_ID}));
}

TEST_F(LinkLifecycle, OtherProgramKindsPushNoSettingsButStillCallTheConnectedHooks) {
    start(application::DASHBOARD);
    // Without this sync an empty topic list could just mean the frames had not arrived yet.
    sync();
    EXPECT_EQ(connected_count(), 1);
    EXPECT_TRUE(sent_topics(SETTINGS).empty());
}

// Each mirror with its test for the default, in the order the reset walks them.
struct Mirror {
    // Used only in failure messages.
    std::string name;
    // Returns true while the client's mirror holds its reset value.
    std::function<bool(adapters::Client&)> at_default;
};

// Numeric mirrors reset to NaN; the cast lets one check serve mirrors whose value type is not
// double.
template <class T>
bool nan_of(T const& v) {
    return std::isnan(static_cast<double>(v));
}

// Collections must be empty, enums UNDEFINED, numbers NaN, position_id 0, each consistent set both
// empty and flagged inconsistent, and the current instrument null; report_everything must move
// every entry off its default, or the reset checks would pass without proving anything.
std::vector<Mirror> reset_mirrors() {
    using C = adapters::Client;
    return {
        {"exchange", [](C& c) { return c.exchange.get() == Exchange::UNDEFINED; }},
        {"exchange_account", [](C& c) { return c.exchange_account.get().empty(); }},
        {"ticker", [](C& c) { return c.ticker.get().empty(); }},
        {"instruments", [](C& c) { return c.instruments.get().empty(); }},
        {"moving_enabled", [](C& c) { return !c.moving_enabled.get(); }},
        {"moving_method", [](C& c) { return c.moving_method.get() == MovingMethod::UNDEFINED; }},
        {"orderbook", [](C& c) { return c.orderbook.get() == Orderbook{}; }},
        {"orderbook_channel", [](C& c) { return c.orderbook_channel.get().empty(); }},
        {"orderbook_channels", [](C& c) { return c.orderbook_channels.get().empty(); }},
        {"position", [](C& c) { return nan_of(c.position.get()); }},
        {"free_margin", [](C& c) { return nan_of(c.free_margin.get()); }},
        {"locked_margin", [](C& c) { return nan_of(c.locked_margin.get()); }},
        {"margin_equity", [](C& c) { return nan_of(c.margin_equity.get()); }},
        {"bxbt", [](C& c) { return nan_of(c.bxbt.get()); }},
        {"maintenance_margin_ratio", [](C& c) { return nan_of(c.maintenance_margin_ratio.get()); }},
        {"withdrawable_margin", [](C& c) { return nan_of(c.withdrawable_margin.get()); }},
        {"frozen_margin", [](C& c) { return nan_of(c.frozen_margin.get()); }},
        {"adjusted_equity", [](C& c) { return nan_of(c.adjusted_equity.get()); }},
        {"wallet", [](C& c) { return nan_of(c.wallet.get()); }},
        {"equity_mark", [](C& c) { return nan_of(c.equity_mark.get()); }},
        {"upl_best", [](C& c) { return nan_of(c.upl_best.get()); }},
        {"upl_mark", [](C& c) { return nan_of(c.upl_mark.get()); }},
        {"avl", [](C& c) { return nan_of(c.avl.get()); }},
        {"lot_size", [](C& c) { return nan_of(c.lot_size.get()); }},
        {"tick_size", [](C& c) { return nan_of(c.tick_size.get()); }},
        {"max_buy_order_quantity", [](C& c) { return nan_of(c.max_buy_order_quantity.get()); }},
        {"max_sell_order_quantity", [](C& c) { return nan_of(c.max_sell_order_quantity.get()); }},
        {"cv", [](C& c) { return nan_of(c.cv.get()); }},
        {"cs", [](C& c) { return nan_of(c.cs.get()); }},
        {"index_price", [](C& c) { return nan_of(c.index_price.get()); }},
        {"last_price", [](C& c) { return nan_of(c.last_price.get()); }},
        {"mark_price", [](C& c) { return nan_of(c.mark_price.get()); }},
        {"leverage", [](C& c) { return nan_of(c.leverage.get()); }},
        {"max_leverage", [](C& c) { return nan_of(c.max_leverage.get()); }},
        {"max_price", [](C& c) { return nan_of(c.max_price.get()); }},
        {"min_price", [](C& c) { return nan_of(c.min_price.get()); }},
        {"entry_price", [](C& c) { return nan_of(c.entry_price.get()); }},
        {"liquidation_price", [](C& c) { return nan_of(c.liquidation_price.get()); }},
        {"opened_positions_quantity", [](C& c) { return nan_of(c.opened_positions_quantity.get()); }},
        {"first_funding_rate", [](C& c) { return nan_of(c.first_funding_rate.get()); }},
        {"second_funding_rate", [](C& c) { return nan_of(c.second_funding_rate.get()); }},
        {"wallets", [](C& c) { return c.consistent_wallets()->empty() && !c.is_wallets_consistent(); }},
        {"equity_marks", [](C& c) { return c.consistent_equity_marks()->empty() && !c.is_equity_marks_consistent(); }},
        {"upl_marks", [](C& c) { return c.consistent_upl_marks()->empty() && !c.is_upl_marks_consistent(); }},
        {"avls", [](C& c) { return c.consistent_avls()->empty() && !c.is_avls_consistent(); }},
        {"position_id", [](C& c) { return c.position_id.get() == 0; }},
        {"position_amount0", [](C& c) { return nan_of(c.position_amount0.get()); }},
        {"position_amount1", [](C& c) { return nan_of(c.position_amount1.get()); }},
        {"position_fee0", [](C& c) { return nan_of(c.position_fee0.get()); }},
        {"position_fee1", [](C& c) { return nan_of(c.position_fee1.get()); }},
        {"instrument", [](C& c) { return c.current_instrument() == nullptr; }},
    };
}

std::string const instruments_json =
    R"([{"id":"ETH-USD","ticker":"ETHUSD","tick_size":0.05,"lot_size":1,"contract_type":2,)"
    R"("multiplier":1,"is_futures":false,"currency":"ETH"}])";

// One report for every mirror the reset restores, and for the ones it keeps.
void report_everything(LinkTest& t) {
    // Pairs of topic and payload, pushed in this order; the last four go to mirrors that the reset
    // must leave alone, and the drop test checks them afterwards.
    std::vector<std::pair<std::uint16_t, std::string>> const reports = {
        {47141, "3"}, {30654, "main"}, {60351, instruments_json}, {17106, "ETH-USD"}, {40881, "1"}, {40887, "2"},
        {54417, std::string("101\x1F") + "1\x1F" "6\x1D" "99\x1F" "3\x1F" "7"}, {61757, "books5"},
        {15818, "books5\tBooks 5"}, {12862, "-3.5"}, {15086, "100.25"}, {42596, "5"}, {42595, "105"},
        {59132, "27000.5"}, {36006, "0.5"}, {23629, "3"}, {11761, "1"}, {64542, "104.5"}, {35660, "0.25"},
        {11194, "2"}, {61865, "0.125"}, {16576, "-0.5"}, {26945, "1.5"}, {20480, "0.001"}, {41601, "0.5"},
        {33854, "12.5"}, {51682, "0.001"}, {35273, "0.01"}, {60656, "0.0001"}, {58011, "27000.25"},
        {17157, "27001"}, {32726, "27000"}, {61802, "10"}, {15983, "125"}, {31990, "99999.5"}, {59089, "0.1"},
        {24906, "27000.5"}, {14390, "13000"}, {50763, "2"}, {12948, "0.0001"}, {21059, "-0.0002"},
        {43386, R"([["BTC","0.25"]])"}, {13472, R"({"BTC":1.5})"}, {48828, R"({"ETH":-0.25})"},
        {41718, R"({"USDT":100})"}, {36155, items("42|1.5|2000|0.001|2.5")},
        // Kept by the reset:
        {45999, "9"}, {60798, "0.35"}, {43395, "0.00000002"}, {45024, "core.example.net"},
    };
    // Pushing only queues the reports; the caller must sync before it reads the mirrors.
    for (auto const& [topic, payload] : reports) t.push(topic, payload);
}

TEST_F(LinkLifecycle, ADropResetsTheMirrorsOnceThenRunsTheDisconnectedHooks) {
    // The client is built without starting it, so the hooks are in place before the first
    // connection.
    auto& c = make();
    std::atomic<int> mark_hooks{0};
    // report_everything changes mark_price once, so the count is 1 before the drop.
    c.mark_price.hook_update_callback([&](adapters::Client*) { ++mark_hooks; });
    std::atomic<bool> mark_reset_before_disconnected_hook{false};
    // The hook records the state at the moment it runs: the reset must already have set mark_price
    // to NaN and cleared operative.
    c.hook_on_disconnected([&](adapters::Client* self) {
        mark_reset_before_disconnected_hook = std::isnan(self->mark_price.get()) && !self->is_operative();
    });
    // Set before start and expected to survive the reset.
    c.set_emergency_mode(true);
    start();
    // After this report the client is asserted operative; the second drop below shows that the
    // reset happens only in that state.
    push(30595, "1");
    report_everything(*this);
    sync();
    ASSERT_TRUE(c.is_operative());
    // Proves every mirror left its default, so the reset check after the drop means something.
    for (auto const& m : reset_mirrors()) EXPECT_FALSE(m.at_default(c)) << m.name << " was not reported";
    EXPECT_EQ(mark_hooks, 1);

    adapter->drop();
    ASSERT_TRUE(wait_until([&] { return disconnected_count() == 1; }));
    for (auto const& m : reset_mirrors()) EXPECT_TRUE(m.at_default(c)) << m.name << " was not reset";
    // One run for the report and one for the reset to NaN.
    EXPECT_EQ(mark_hooks, 2) << "a reset runs the hooks of each field it changes";
    EXPECT_TRUE(mark_reset_before_disconnected_hook);
    EXPECT_FALSE(c.is_operative());
    // These four come from the last reports in report_everything, which the reset keeps.
    EXPECT_DOUBLE_EQ(c.adapter_unit_id.get(), 9);
    EXPECT_DOUBLE_EQ(c.margin_ratio.get(), 0.35);
    EXPECT_DOUBLE_EQ(static_cast<double>(c.base_fee_per_gas.get()), 0.00000002);
    EXPECT_EQ(c.get_core_address(), "core.example.net");
    EXPECT_TRUE(c.emergency_mode.get());

    // Reconnected but the exchange not reported operative: a second drop resets nothing.
    ASSERT_TRUE(wait_until([&] { return connected_count() == 2; }));
    // The value check below shows that this topic feeds mark_price; the client is connected now
    // but not operative.
    push(32726, "5");
    sync();
    adapter->drop();
    ASSERT_TRUE(wait_until([&] { return disconnected_count() == 2; }));
    // The value survives the drop, and the hook count 3 is report, reset and this update, so the
    // drop changed nothing.
    EXPECT_DOUBLE_EQ(c.mark_price.get(), 5);
    EXPECT_EQ(mark_hooks, 3);
    client.reset();  // its last disconnect runs the hooks, which use this test's locals
}

TEST_F(LinkLifecycle, TheAdapterReportingItsExchangeDownResetsAtOnce) {
    // start returns the client, so no separate make is needed here.
    auto& c = start();
    push(30595, "1");
    report_everything(*this);
    sync();
    // The same topic with "0" triggers the full reset while the link stays up.
    push(30595, "0");
    sync();
    for (auto const& m : reset_mirrors()) EXPECT_TRUE(m.at_default(c)) << m.name << " was not reset";
    // No link was lost, so the disconnected hooks do not run.
    EXPECT_EQ(disconnected_count(), 0);
    EXPECT_TRUE(c.is_connected());
}

TEST_F(LinkLifecycle, StopWaitsForTheThreadsAndTheClientCanRunAgain) {
    // Captures console output for the log checks below.
    ConsoleText console;
    auto& c = start();
    c.run();  // already running: nothing new
    sync();
    // The second run opened no second connection.
    EXPECT_EQ(adapter->accepted_count(), 1u);
    // What is still queued for the adapter when the link stops is dropped with it, so the
    // first connection's settings are awaited before the count below relies on them.
    ASSERT_TRUE(adapter->wait_for_frame(SET_CORE_ID));

    // The log lines below show that this call waits for the worker thread before it returns.
    c.stop(false);
    EXPECT_FALSE(c.is_running());
    EXPECT_FALSE(c.is_connected());
    EXPECT_TRUE(console.contains("[brisq::adapters::Client[A]::stop()] Stopping adapter client..."));
    EXPECT_TRUE(console.contains("[brisq::adapters::Client[A]::stop()] Awaiting Worker Thread to finish..."));
    EXPECT_TRUE(console.contains("[brisq::adapters::Client[A]::stop()] Adapter client stopped..."));
    // A second stop only logs that it is ignored.
    c.stop(false);
    EXPECT_TRUE(console.contains("[brisq::adapters::Client[A]::stop()] Ignoring stop command because we're not running"));

    // The same client starts again after a stop; the connected count carries over from the first
    // run, hence 2.
    c.run();
    ASSERT_TRUE(wait_until([&] { return connected_count() == 2; }));
    // There was no clear, so the first run's frame and this run's frame make 2.
    ASSERT_TRUE(adapter->wait_for_frame(SET_CORE_ID, 2));
    // stop_async already reports not running when it returns, and wait_until_stopped blocks until
    // it is done, before the fixture tears down.
    c.stop_async();
    EXPECT_FALSE(c.is_running());
    c.wait_until_stopped();
}

// An empty host or port 0 makes the slot unavailable; port 1 is enough to make it available.
TEST(LinkDisabledSlot, ASlotWithoutAddressRunsButNeverConnects) {
    ConsoleText console;
    EXPECT_FALSE(adapters::Client(application::CORE, "", 5000, nullptr, Letter::A, 0, "", "").is_available());
    EXPECT_FALSE(adapters::Client(application::CORE, "127.0.0.1", 0, nullptr, Letter::A, 0, "", "").is_available());
    EXPECT_TRUE(adapters::Client(application::CORE, "127.0.0.1", 1, nullptr, Letter::A, 0, "", "").is_available());

    // Letter C appears in the disabled message checked below.
    auto client = offline_client(Letter::C);
    int connected = 0;
    client->hook_on_connected([&](adapters::Client*) { ++connected; });
    client->run();
    EXPECT_TRUE(client->is_running());
    // The slot runs and logs once that it is disabled, instead of trying to connect.
    EXPECT_TRUE(console.contains("Invalid IPN host or port, IPN Client [C] disabled"));
    // Requests are dropped without a trace.
    client->cancel_all_orders();
    client->set_leverage(3);
    client->close_all_positions();
    client->set_fundings_request_interval(std::chrono::seconds(60));
    EXPECT_FALSE(client->is_connected());
    EXPECT_FALSE(client->is_operative());
    EXPECT_EQ(connected, 0);
    // Stop still works on a slot that never connected.
    client->stop(false);
    EXPECT_FALSE(client->is_running());
}

}  // namespace
}  // namespace brisq::test

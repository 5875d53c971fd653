// The requests a module sends through the client, as the adapter receives them, and the
// lookups over the client's mirrors.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ipn/event.hpp"
#include "tests/adapters/adapter_fixture.hpp"

namespace brisq::test {
namespace {

using adapters::Client;
using namespace std::chrono_literals;

using Requests = LinkTest;

TEST_F(Requests, EachRequestSendsItsFrame) {
    auto& c = start();
    uid const request(std::string("AbCdEf12"));
    struct Case {
        std::string name;
        std::function<void()> call;
        std::uint16_t topic;
        std::string payload;
    };
    std::vector<Case> const cases = {
        {"interval", [&] { c.set_fundings_request_interval(3600s); }, 23888, "3600"},
        {"moving on", [&] { c.set_moving_enabled(true); }, 40880, "1"},
        {"moving method", [&] { c.set_moving_method(MovingMethod::MAKER_TICK); }, 40888, "2"},
        {"ticker", [&] { c.set_ticker("BTC-USDT-SWAP"); }, 58254, "BTC-USDT-SWAP"},
        {"channel", [&] { c.set_orderbook_channel("books5"); }, 31735, "books5"},
        {"leverage", [&] { c.set_leverage(12.5); }, 16375, "12.500000"},
        {"cancel by external id", [&] { c.cancel_order(ExternalOrderID("E-9"), request); }, 52964,
         items(" |E-9|AbCdEf12")},
        {"cancel by internal id", [&] { c.cancel_order(InternalOrderID("I-7"), request); }, 52964,
         items("I-7| |AbCdEf12")},
        {"cancel all", [&] { c.cancel_all_orders(); }, 10064, ""},
        {"close all", [&] { c.close_all_positions(); }, 10490, ""},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        auto const before = adapter->count(k.topic);
        k.call();
        auto const frame = adapter->wait_for_frame(k.topic, before + 1);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->payload, k.payload);
    }
    EXPECT_EQ(c.get_fundings_request_interval(), 3600s);
    EXPECT_TRUE(std::isnan(c.leverage.get())) << "the mirror waits for the adapter's report";

    using ms = std::chrono::milliseconds;
    c.request_funding_history(clock::system_time(ms(1000)), clock::system_time(ms(5000)), {});
    auto const history = adapter->wait_for_frame(37501);
    ASSERT_TRUE(history);
    auto const parts = ipn::split_items(history->payload);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].size(), 8u) << "a fresh request id";
    EXPECT_EQ(parts[1], "1000");
    EXPECT_EQ(parts[2], "5000");
}

TEST_F(Requests, LeverageIsLoggedAndJournaled) {
    ConsoleText console;
    clear_journal();
    auto& c = start(application::CORE, Letter::B);
    c.set_leverage(10);
    EXPECT_TRUE(console.contains(
        "[brisq::adapters::Client::set_leverage()] Setting leverage on adapter \"B\" to \"10.000000\""));
    auto const rows = journal_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, 3);
    EXPECT_EQ(rows[0].topic, 0);
    EXPECT_EQ(rows[0].routine_id, "0");
    EXPECT_EQ(rows[0].message,
              "[brisq::adapters::Client::set_leverage()] Setting [=Leverage|10.000000=] on adapter [%B%]");
}

TEST_F(Requests, EmergencyModeBlocksClosingAllPositions) {
    auto& c = start();
    c.set_emergency_mode(true);
    c.close_all_positions();
    c.set_emergency_mode(false);
    c.close_all_positions();
    c.cancel_all_orders();  // sent after both: once it arrives, nothing else is on its way
    ASSERT_TRUE(adapter->wait_for_frame(10064));
    EXPECT_EQ(adapter->count(10490), 1u);
    EXPECT_FALSE(c.emergency_mode.get());
}

TEST_F(Requests, EveryFundingHistoryReplyGoesToTheLatestCallback) {
    auto& c = start();
    std::vector<std::string> first, second;
    c.request_funding_history({}, {}, [&](Client*, std::string* reply) { first.push_back(*reply); });
    c.request_funding_history({}, {}, [&](Client*, std::string* reply) { second.push_back(*reply); });
    ASSERT_TRUE(adapter->wait_for_frame(37501, 2)) << "both requests go out";
    push(44659, "[[1,0.01,0.5]]");
    push(44659, "[]");
    sync();
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, (std::vector<std::string>{"[[1,0.01,0.5]]", "[]"}));
}

TEST(RequestLookups, TickPrecisionCountsTheDecimalsOfTheTickSize) {
    auto client = offline_client();
    double const nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::pair<double, int>> const cases = {
        {1, 0}, {25, 0}, {0.5, 1}, {0.1, 1}, {0.01, 2}, {0.0005, 4}, {nan, 0}, {0, 0}, {-0.5, 0}, {1e-300, 255},
    };
    for (auto const& [tick, decimals] : cases) {
        client->tick_size.set(tick);
        EXPECT_EQ(client->get_tick_precision(), decimals) << tick;
    }
}

TEST(RequestLookups, LookupsWithNothingReported) {
    auto client = offline_client();
    EXPECT_EQ(client->current_instrument(), nullptr);
    EXPECT_EQ(client->get_contract_type(), ContractType::UNDEFINED);
    EXPECT_TRUE(client->get_asset_equity_mark("BTC").isNaN());
    EXPECT_FALSE(client->is_wallets_consistent());
    EXPECT_EQ(client->get_fundings_request_interval(), -1s);
    EXPECT_EQ(client->get_server_id(), "");
}

}  // namespace
}  // namespace brisq::test

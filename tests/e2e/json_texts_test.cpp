// What dashboards receive from the real bq-core while figures are unknown: the account lists of
// the first moments, before any equity is known, a hand trade's market order, and an order the
// core adopts from a venue's report with nothing known but its ids. Every JSON text among it must
// be read by a standard (strict) JSON parser, which has no nan or inf.

#include <csignal>

#include "tests/e2e/e2e_fixture.hpp"
#include "tests/support/ipn/adapter_script.hpp"

namespace brisq::test {
namespace {

constexpr int HAND_MARKET_ORDER = 141;
constexpr int ORDERS_LIST = 245, ACTIVE_ORDERS = 259;

// The texts of a frame a dashboard reads as JSON: the payload, or an item of it (after the letter,
// say), that opens as a JSON array or object does. "[=" opens the trade signal's tagged lines,
// never JSON.
std::vector<std::string> json_parts(std::string const& message) {
    std::string payload;
    if (message.rfind("#", 0) == 0) {
        payload = messaging::raw_event(message, "").payload;
    } else if (message.rfind("@", 0) == 0) {
        auto const at = message.find('\x1c');
        if (at == std::string::npos) return {};
        payload = message.substr(at + 1);
    } else {
        return {};
    }
    std::vector<std::string> out;
    auto take = [&](std::string const& text) {
        if (text.rfind("[=", 0) == 0) return;
        if (text.rfind("[", 0) == 0 || text.rfind("{", 0) == 0) out.push_back(text);
    };
    take(payload);
    std::size_t from = 0;
    for (auto at = payload.find('\x1f'); at != std::string::npos; at = payload.find('\x1f', from)) {
        take(payload.substr(from, at - from));
        from = at + 1;
    }
    if (from > 0) take(payload.substr(from));
    return out;
}

// Fails for every JSON part of every frame the dashboard got that a strict parser refuses.
::testing::AssertionResult all_strict_json(dashboard_client const& client) {
    std::size_t parts = 0;
    auto failure = ::testing::AssertionFailure();
    bool failed = false;
    for (auto const& m : client.messages()) {
        for (auto const& part : json_parts(m)) {
            ++parts;
            if (nlohmann::json::accept(part)) continue;
            failed = true;
            failure << "\n" << m.substr(0, m.find('\x1c')) << ": " << part.substr(0, 300);
        }
    }
    if (failed) return failure;
    if (parts == 0) return ::testing::AssertionFailure() << "no JSON text received";
    return ::testing::AssertionSuccess();
}

bool listed(dashboard_client const& client, int mt, std::string const& symbol, std::string const& id) {
    for (auto const& v : values_seen(client, mt, symbol))
        if (v.find(id) != std::string::npos) return true;
    return false;
}

class StrictJson : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        open_pair(41, a, b);
    }

    std::unique_ptr<SimulatedVenue> a, b;
};

TEST_F(StrictJson, WhatDashboardsGetAfterAHandTradeAndAnAdoptedOrderIsStrictJson) {
    auto core = start_core();
    auto first = dashboard();

    // Venue A reports an order the core never placed, as an exchange does for one placed
    // elsewhere: nothing of it but its ids is known.
    Order unknown;
    unknown.id = "ADOPTED-0001";
    unknown.external_id = "VENUE-77";
    AdapterScript(a->adapter()).send<ipn::adapters::Broadcast_OrderInfo>(unknown);
    command(*first, HAND_MARKET_ORDER, "1|A|5|1");
    ASSERT_TRUE(wait_until([&] { return a->order_ids().size() == 1; }, long_wait)) << core->output();
    std::string const hand = a->order_ids()[0];
    ASSERT_TRUE(wait_until([&] { return listed(*first, ORDERS_LIST, "", hand); }, long_wait)) << core->output();
    ASSERT_TRUE(wait_until([&] { return listed(*first, ACTIVE_ORDERS, "A", unknown.id); }, long_wait))
        << core->output();

    // A dashboard that connects now gets both again with the whole state.
    auto second = dashboard();
    ASSERT_TRUE(wait_until(
        [&] { return listed(*second, ORDERS_LIST, "", hand) && listed(*second, ACTIVE_ORDERS, "A", unknown.id); },
        long_wait))
        << core->output();
    EXPECT_TRUE(all_strict_json(*first));
    EXPECT_TRUE(all_strict_json(*second));
    core->send_signal(SIGTERM);
    EXPECT_TRUE(exits_with(*core, 0));
}

}  // namespace
}  // namespace brisq::test

// Binary frames from an adapter, through the whole link: taken as texts when they hold valid
// UTF-8, refused whole (and harmless) when they do not.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "tests/adapters/adapter_fixture.hpp"

namespace brisq::test {
namespace binary_frames_test {

using ipn::adapters::Broadcast_ExchangeOperative;
using ipn::adapters::Broadcast_OrderAccepted;
using ipn::adapters::Broadcast_OrderRejected;
using ipn::adapters::PlaceOrder;

std::string const bad_utf8 = "<\xff\xfe|\xc3\x28|\x80|\xc0\xaf>";

class BinaryFrames : public LinkTest {
public:
    void SetUp() override {
        LinkTest::SetUp();
        clear_journal();
    }

    // The status and external id of the client's only order.
    std::pair<int, std::string> order() {
        auto const list = client->orders();
        if (list->empty()) return {0, ""};
        return {list->front()->status, list->front()->external_id};
    }

    ConsoleText console;
};

TEST_F(BinaryFrames, AnOrderReportWithInvalidUtf8IsRefusedAndTheValidOneStillCounts) {
    make();
    start();
    script().send<Broadcast_ExchangeOperative>(true);
    sync();
    client->place_limit_order(InternalOrderID("o1"), OrderSide::BUY, 2.0, 100.5, true);
    script().expect<PlaceOrder>();
    ASSERT_TRUE(wait_until([&] { return order().first == 3; }));
    clear_journal();

    std::vector<std::string> const refused{
        script::frame<Broadcast_OrderAccepted>({InternalOrderID("o1"), ExternalOrderID("E-" + bad_utf8)})->dump(),
        script::frame<Broadcast_OrderRejected>({InternalOrderID("o1"), OrderRejectionReason::NONE, bad_utf8})->dump(),
    };
    for (auto const& bytes : refused) adapter->send_binary(bytes);
    sync();
    EXPECT_EQ(order(), (std::pair<int, std::string>{3, ""}));
    EXPECT_EQ(journal_rows().size(), 0u);
    EXPECT_EQ(console.count("refused: not valid UTF-8"), refused.size()) << console.text();
    // The link stayed up: no new connection, no disconnected hook.
    EXPECT_EQ(adapter->accepted_count(), 1u);
    EXPECT_EQ(disconnected_count(), 0);

    adapter->send_binary(
        script::frame<Broadcast_OrderAccepted>({InternalOrderID("o1"), ExternalOrderID("E-caf\xC3\xA9")})->dump());
    ASSERT_TRUE(wait_until([&] { return order().first == 6; }));
    EXPECT_EQ(order().second, "E-caf\xC3\xA9");
    for (auto const& row : journal_rows()) EXPECT_TRUE(utf8::valid(row.message)) << row.message;
}

}  // namespace binary_frames_test
}  // namespace brisq::test

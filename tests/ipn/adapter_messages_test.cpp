/*
 * Checks the adapter message catalogue against the shared sample rows and pins a few exact wire
 * texts. Each row must agree with its catalogue entry on topic, name and direction, and its sample
 * frame must decode to the row's expected text. The outgoing and incoming type lists, joined in
 * that order, must reproduce the catalogue entry by entry, with no topic reused and none taken
 * from the core's own messages. The last cases fix how commands and settings are written and which
 * standard exceptions the simple broadcasts throw on bad payloads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>

#include "tests/ipn/adapter_message_rows.hpp"

using namespace brisq::ipn;
using namespace brisq::ipn::adapters;
using brisq::test::adapter_rows::frame;
using brisq::test::adapter_rows::wire;

namespace {

template <class... M>
std::vector<std::uint16_t> topics_of(message_list<M...>) {
    // The pack expands in declaration order, so the caller can compare the result with the
    // catalogue index by index and catch a reordering as well as a missing class.
    return {M::topic...};
}

}  // namespace

TEST(AdapterCatalogue, EveryClassHasItsTopicDirectionAndSample) {
    auto const rows = brisq::test::adapter_rows::rows();
    ASSERT_EQ(rows.size(), catalogue.size());
    std::set<std::uint16_t> seen;
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.class_topic, row.topic);
        // std::set::insert reports false in its second member for a value already present, so a
        // topic used by two rows fails here.
        EXPECT_TRUE(seen.insert(row.topic).second) << "two rows for one topic";
        EXPECT_EQ(message_name(row.topic), row.name);
        auto const entry =
            std::find_if(catalogue.begin(), catalogue.end(), [&](auto const& e) { return e.topic == row.topic; });
        ASSERT_NE(entry, catalogue.end());
        EXPECT_EQ(entry->way, row.way);

        // The sample is wrapped in a frame under the row's own topic, so a class whose reported
        // topic differs from its constant shows up in the first check.
        auto const [topic, text] = row.run(frame(row.topic, row.sample));
        EXPECT_EQ(topic, row.topic) << "get_topic() disagrees with the topic constant";
        EXPECT_EQ(text, row.expected);
    }
}

TEST(AdapterCatalogue, ListsFollowTheCatalogueAndTopicsStayClearOfTheCoresOwn) {
    auto out = topics_of(outgoing_messages{});
    auto const in = topics_of(incoming_messages{});
    EXPECT_EQ(out.size(), 18u);
    EXPECT_EQ(in.size(), 80u);
    out.insert(out.end(), in.begin(), in.end());
    ASSERT_EQ(out.size(), catalogue.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i], catalogue[i].topic) << catalogue[i].name;
        // Outgoing classes come first: entries 0 to 17 go to the adapter and the remaining 80 go
        // to the core.
        EXPECT_EQ(catalogue[i].way, i < 18 ? direction::to_adapter : direction::to_core) << catalogue[i].name;
    }

    std::set<std::uint16_t> const distinct(out.begin(), out.end());
    // 18 + 80 = 98 distinct values means no topic is shared between an outgoing and an incoming
    // class.
    EXPECT_EQ(distinct.size(), 98u);
    // Handshake 1-8, the core's two broadcasts, the journal's live feed and its six page messages.
    for (std::uint16_t const other :
         {1, 2, 3, 4, 5, 6, 7, 8, 39895, 31406, 44911, 47565, 31514, 14546, 36878, 31862, 20262})
        EXPECT_EQ(distinct.count(other), 0u) << other;
    EXPECT_EQ(message_name(ev::IPN_Handshake::TOPIC), "");
}

TEST(AdapterCatalogue, CommandsWithoutArgumentsEndWithTheSeparator) {
    // A frame dumps as '@', the decimal topic, the 0x1C separator, then the payload, which is
    // empty for these commands.
    EXPECT_EQ(CancelAllOrders().raw_event()->dump(), "@10064\x1C");
    EXPECT_EQ(CloseAllPositions().raw_event()->dump(), "@10490\x1C");
    EXPECT_EQ(Set_UnitID(7).raw_event()->dump(),
              "@39263\x1C"
              "7.000000");
}

TEST(AdapterCatalogue, SettingsKeepTheirValuesOnTheWire) {
    EXPECT_EQ(Set_MovingEnabled(false).payload(), "0");
    EXPECT_EQ(Set_FundingsRequestInterval(std::chrono::seconds(-1)).payload(), "-1");
    // Beyond 32 bits the interval is clamped, never wrapped into another interval.
    EXPECT_EQ(Set_FundingsRequestInterval(std::chrono::seconds(5'000'000'000LL)).payload(), "2147483647");
    EXPECT_EQ(Set_FundingsRequestInterval(std::chrono::seconds(-5'000'000'000LL)).payload(), "-2147483648");
    EXPECT_EQ(Set_Letter(brisq::Letter::A).payload(), "1");
    EXPECT_EQ(Set_MovingMethod(brisq::MovingMethod::MAKER).payload(), "1");
}

TEST(AdapterCatalogue, SimpleValuesDecodeOrFailWithTheStandardErrors) {
    // An empty payload decodes to false for this flag rather than throwing.
    EXPECT_FALSE(Broadcast_MovingEnabled(frame(Broadcast_MovingEnabled::topic, "")).value);
    EXPECT_TRUE(Broadcast_ExchangeOperative(frame(Broadcast_ExchangeOperative::topic, "1")).value);
    EXPECT_EQ(Broadcast_Position(frame(Broadcast_Position::topic, "-3.5")).get_value(), -3.5);
    EXPECT_TRUE(std::isnan(Broadcast_MarkPrice(frame(Broadcast_MarkPrice::topic, "nan")).value));
    EXPECT_EQ(Broadcast_BXBT(frame(Broadcast_BXBT::topic, "3.14159")).get_value().value(), 3.14159);

    // These are the exceptions the standard string-to-number functions throw: invalid_argument for
    // text with no number, out_of_range for a value the target type cannot hold, such as 1e999 as
    // a double.
    EXPECT_THROW(Broadcast_Letter(frame(Broadcast_Letter::topic, "A")), std::invalid_argument);
    EXPECT_THROW(Broadcast_MovingMethod(frame(Broadcast_MovingMethod::topic, "")), std::invalid_argument);
    EXPECT_THROW(Broadcast_ExchangeCode(frame(Broadcast_ExchangeCode::topic, "99999999999")), std::out_of_range);
    EXPECT_THROW(Broadcast_TickSize(frame(Broadcast_TickSize::topic, "tick")), std::invalid_argument);
    EXPECT_THROW(Broadcast_LastPrice(frame(Broadcast_LastPrice::topic, "1e999")), std::out_of_range);
    EXPECT_THROW(Broadcast_Wallet(frame(Broadcast_Wallet::topic, "")), std::invalid_argument);
    EXPECT_THROW(Broadcast_FreeMargin(frame(Broadcast_FreeMargin::topic, "USD")), std::invalid_argument);
}

// The record lists the store announces, kept in blocks and published from the store's own
// thread, and the dashboard's verticals requests made in parts while the main thread goes on.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "messaging/events.hpp"
#include "tests/statistics/statistics_rig.hpp"

namespace brisq::test {
namespace {

namespace m = messaging;
using PTS = currency::Currency<currency::PTS>;

// The last text each list was announced with, by bus type.
std::map<int, std::string> last_lists(stats_rig& r) {
    std::map<int, std::string> out;
    for (auto const& rec : r.h.bus())
        if (rec.mt == 245 || rec.mt == 244 || rec.mt == 246 || rec.mt == 540 || rec.mt == 248 || rec.mt == 534)
            out[rec.mt] = rec.payload;
    return out;
}

// Every list as the store renders it whole, with the bounds of its announcement.
std::map<int, std::string> whole_lists(stats_rig& r) {
    return {{245, r.s->dump_orders(500)},       {244, r.s->dump_trades(0)},        {246, r.s->dump_horizontals(0)},
            {540, r.s->dump_oh_junctions(0)},   {248, r.s->dump_iterations(20)},   {534, r.s->dump_agg_fundings(0)}};
}

// Orders with trades (booked into horizontals and junctions) beyond a block's worth, then random
// fills, new orders, trades, removals and clears, a cycle after each few; after every cycle each
// list announced last equals the list rendered whole. A dashboard's connect re-announces them all.
TEST(StatisticsLists, AnnouncedListsEqualTheListsRenderedWholeAfterRandomChanges) {
    stats_rig r;
    std::mt19937_64 rng(77);
    std::vector<std::string> ids;
    int made = 0;
    auto order = [&](bool fill) {
        std::string const id = "O" + std::to_string(100000 + made++);
        r.h.clock.advance(std::chrono::milliseconds(1 + rng() % 3));
        auto const letter = rng() % 2 ? Letter::A : Letter::B;
        r.created(id, letter, rng() % 2 ? OrderSide::BUY : OrderSide::SELL, 1.0, 100.0 + static_cast<double>(rng() % 10));
        if (fill) r.finished(id, 1.0, 100.0);
        r.s->report_trade(r.trade("T" + id, id, 0.0001, statistics::ms_since_epoch(r.h.clock.system_now())));
        ids.push_back(id);
    };
    for (int i = 0; i < 2200; ++i) order(true);
    r.cycle();
    r.h.dashboard_connects();
    EXPECT_EQ(last_lists(r), whole_lists(r));
    r.h.clear_bus();

    for (int step = 0; step < 60; ++step) {
        for (int k = 0; k < 3; ++k) {
            auto const op = rng() % 100;
            if (op < 40) {
                order(rng() % 2);
            } else if (op < 60 && !ids.empty()) {
                r.finished(ids[rng() % ids.size()], 1.0, 100.0);
            } else if (op < 75 && !ids.empty()) {
                r.s->remove_order(ids[rng() % ids.size()]);
            } else if (op < 90 && !ids.empty()) {
                r.s->remove_trade("T" + ids[rng() % ids.size()]);
            } else if (op < 92) {
                r.s->clear_trades();
            } else if (op < 93) {
                r.s->clear_orders();
            } else if (op < 95) {
                r.s->clear_horizontals();
            } else if (op < 97) {
                r.s->clear_oh_junctions();
            }
        }
        r.cycle();
        auto const got = last_lists(r);
        auto const whole = whole_lists(r);
        for (auto const& [mt, text] : got) EXPECT_EQ(text, whole.at(mt)) << "list " << mt << " at step " << step;
        if (step % 20 == 19) {
            r.h.dashboard_connects();
            EXPECT_EQ(last_lists(r), whole_lists(r)) << "at step " << step;
        }
        r.h.clear_bus();
    }
}

// Announcements of one list that pile up while the publisher is busy give way to the newest:
// the texts arrive in the order made, the last always among them.
TEST(StatisticsLists, ALaterAnnouncementOfAListNeverArrivesBeforeAnEarlierOne) {
    stats_rig r;
    for (int i = 0; i < 200; ++i) {
        std::string const id = "P" + std::to_string(1000 + i);
        r.h.clock.advance(std::chrono::milliseconds(1));
        r.created(id, Letter::A, OrderSide::BUY, 1.0);
        r.s->report_trade(r.trade("T" + id, id, 0.0001, statistics::ms_since_epoch(r.h.clock.system_now())));
        r.s->notify_trades_list_change();
        r.s->notify_orders_list_change();
    }
    auto const trades = r.h.payloads(244);
    ASSERT_FALSE(trades.empty());
    EXPECT_EQ(trades.back(), r.s->dump_trades(0));
    for (std::size_t i = 1; i < trades.size(); ++i) EXPECT_LT(trades[i - 1].size(), trades[i].size());
    EXPECT_EQ(r.h.payloads(245).back(), r.s->dump_orders(500));
}

// What the store announced last before it ends is published.
TEST(StatisticsLists, TheLastAnnouncementsArePublishedWhenTheStoreEnds) {
    stats_rig r;
    r.created("Q1", Letter::A, OrderSide::BUY, 1.0);
    r.cycle();
    auto const orders = r.s->dump_orders(500);
    r.s.reset();
    EXPECT_EQ(r.h.payloads(245).back(), orders);
}

std::shared_ptr<statistics::Vertical> ended(stats_rig& r, bool filled) {
    uid const id;
    auto v = r.s->report_vertical_start(id, TradeVerticalSignalDirection::AB, USD(100), USD(101), TradeMode::FLAT, PTS(7));
    if (filled)
        r.s->report_vertical_filled(id, 2.0, statistics::VerticalCategory::regular);
    else
        r.s->report_vertical_empty(id, statistics::VerticalCategory::regular);
    return v;
}

// A filter over many verticals is filled in parts: cycles that add and end verticals go on while
// it runs, and its reply, and the counters it is sent as verticals change after, equal those of
// the same filter asked again once all is still.
TEST(StatisticsLists, AVerticalsFilterLetsCyclesRunAndAnswersAsItWouldAtRest) {
    stats_rig r;
    for (int i = 0; i < 20000; ++i) {
        r.h.clock.advance(std::chrono::milliseconds(1));
        ended(r, i % 3 != 0);
    }
    r.cycle();
    std::string const filter = R"([{"col":"result","value":["Filled"]}])";
    r.h.clear_bus();
    auto request = [&](std::string const& key) {
        auto e = std::make_shared<m::raw_event>();
        e->mt = m::ev_set_stats_verticals_filter::MT;
        e->sender = key;
        e->payload = filter;
        m::evloop::notify(e);
    };
    request("dash-1");
    // Asked without a pause: the fill may be short.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!r.s->filling_verticals_dataset() && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_TRUE(r.s->filling_verticals_dataset());
    int cycles_during = 0;
    for (;;) {
        r.h.clock.advance(std::chrono::milliseconds(1));
        ended(r, cycles_during % 2 == 0);
        r.cycle();
        if (!r.s->filling_verticals_dataset()) break;
        ++cycles_during;
    }
    EXPECT_GT(cycles_during, 0) << "no cycle ran while the filter filled its dataset";
    // Then verticals start, end and are finalized with the dataset in use: each change counts
    // again only the newest verticals, and the counters still equal those counted at rest.
    for (int i = 0; i < 30; ++i) {
        r.h.clock.advance(std::chrono::milliseconds(1));
        ended(r, i % 3 != 1);
        r.cycle();
    }
    // What the store said until all is still, and what a new client is told then.
    auto then_at_rest = [&](std::string const& key) {
        r.cycle();
        r.h.settle();
        auto said = r.h.bus();
        r.h.clear_bus();
        r.h.send(m::ev_set_stats_verticals_filter::MT, filter, key);
        return std::pair{said, r.h.bus()};
    };
    auto const [during, after] = then_at_rest("dash-2");
    auto reply = [](std::vector<bus_record> const& records, int mt, std::string const& key) {
        std::string last;
        for (auto const& rec : records)
            if (rec.mt == mt && rec.payload.rfind(key, 0) == 0) last = rec.payload.substr(key.size());
        return last;
    };
    EXPECT_EQ(reply(during, 502, "dash-1"), reply(after, 502, "dash-2"));
    EXPECT_EQ(reply(during, 508, "dash-1"), reply(after, 508, "dash-2"));
    EXPECT_NE(reply(after, 502, "dash-2"), "");

    // A page near the end, walked in parts, is the page of the dataset at rest.
    r.h.clear_bus();
    r.h.send(m::ev_request_stats_verticals_data_page::MT, "13000" + std::string(1, '\x1f') + "3", "dash-1");
    r.h.send(m::ev_request_stats_verticals_data_page::MT, "13000" + std::string(1, '\x1f') + "3", "dash-2");
    auto const pages = r.h.payloads(247);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].substr(pages[0].find('\x1f')), pages[1].substr(pages[1].find('\x1f')));
    EXPECT_NE(pages[0].find("i[13000]i"), std::string::npos);

    // An old vertical removed: both datasets count every newer one again, in parts, while cycles
    // go on; what they are told at the end equals a count at rest without it.
    auto const old_id = r.s->verticals_list().at(300)->id();
    auto removal = std::make_shared<m::raw_event>();
    removal->mt = m::ev_stats_remove_vertical::MT;
    removal->payload = old_id.as_string();
    m::evloop::notify(removal);
    for (int i = 0; i < 40 || r.s->get_vertical(old_id); ++i) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline + std::chrono::seconds(20)) << "the removal never ran";
        r.h.clock.advance(std::chrono::milliseconds(1));
        ended(r, i % 2 == 0);
        r.cycle();
    }
    auto const [removed, rest] = then_at_rest("dash-3");
    for (auto const* key : {"dash-1", "dash-2"}) {
        EXPECT_EQ(reply(removed, 502, key), reply(rest, 502, "dash-3")) << key;
        EXPECT_EQ(reply(removed, 508, key), reply(rest, 508, "dash-3")) << key;
    }
}

}  // namespace
}  // namespace brisq::test

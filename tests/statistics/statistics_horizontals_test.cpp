// Finished orders booked into horizontals, their junctions, the totals and the rebuild.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/algo/universal/account_support.hpp"
#include "tests/statistics/statistics_rig.hpp"

namespace brisq::test {
namespace {

using statistics::HorizontalMaturity;
using H = std::shared_ptr<statistics::Horizontal>;
using J = std::shared_ptr<statistics::OHJunction>;

// Looks up the junction by the order's id and the horizontal's id; it is nullptr when the order
// has no part in that leg.
J junction(stats_rig& r, std::shared_ptr<statistics::Order> const& o, H const& h) {
    return r.s->get_oh_junction(uid(o->id()), h->_id);
}

// Amounts are compared within 1e-9, since the split legs are built from fractional shares.
void expect_leg(H const& h, HorizontalMaturity maturity, OrderSide side, double cont, double usd) {
    EXPECT_EQ(h->maturity(), maturity);
    EXPECT_EQ(h->_side, side);
    EXPECT_NEAR(h->amount_cont().value(), cont, 1e-9);
    EXPECT_NEAR(h->amount_usd().value(), usd, 1e-9);
}

bool holds(H const& h, uid const& routine) {
    for (auto const& id : h->_routine_ids)
        if (id == routine) return true;
    return false;
}

// Trace: O1 buys 10 for 1000 and opens semi leg H1. O2 sells 4 for 410 and closes 4 of H1, which
// becomes round with 4 + 4 = 8 cont and 400 + 410 = 810 USD and an exit price of 410 / 4 = 102.5;
// O1's other 6 open H2. O3 sells 10 and closes H2's 6 (share 0.6), making it 12 and 1200, and its
// other 4 open a sell leg. That makes five junctions.
TEST(StatisticsHorizontals, TheWorkedExampleOfThreeOrders) {
    stats_rig r;
    auto const o1 = r.filled("AAAAAAO1", Letter::A, OrderSide::BUY, 10, 1000);
    auto hs = r.s->horizontals_list();
    ASSERT_EQ(hs.size(), 1u);
    auto const h1 = hs[0];
    expect_leg(h1, HorizontalMaturity::semi, OrderSide::BUY, 10, 1000);
    EXPECT_EQ(h1->_date_open, o1->timestamp());
    EXPECT_EQ(h1->_symbol, "XBTUSD");
    EXPECT_EQ(junction(r, o1, h1)->_share, 1.0);

    auto const o2 = r.filled("AAAAAAO2", Letter::A, OrderSide::SELL, 4, 410);
    hs = r.s->horizontals_list();
    ASSERT_EQ(hs.size(), 2u);
    auto const h2 = hs[1];
    expect_leg(h1, HorizontalMaturity::round, OrderSide::BUY, 8, 810);
    EXPECT_EQ(h1->_date_close, o2->timestamp());
    EXPECT_DOUBLE_EQ(h1->_exit_price.value(), 102.5);
    expect_leg(h2, HorizontalMaturity::semi, OrderSide::BUY, 6, 600);
    EXPECT_EQ(h2->_date_open, o2->timestamp());
    EXPECT_NEAR(junction(r, o1, h1)->_share, 0.4, 1e-12);
    EXPECT_NEAR(junction(r, o1, h2)->_share, 0.6, 1e-12);
    EXPECT_TRUE(junction(r, o1, h2)->is_open());
    EXPECT_EQ(junction(r, o2, h1)->_share, 1.0);
    EXPECT_FALSE(junction(r, o2, h1)->is_open());
    EXPECT_TRUE(holds(h2, o1->routineId()));

    auto const o3 = r.filled("AAAAAAO3", Letter::A, OrderSide::SELL, 10, 1000);
    hs = r.s->horizontals_list();
    ASSERT_EQ(hs.size(), 3u);
    expect_leg(h2, HorizontalMaturity::round, OrderSide::BUY, 12, 1200);
    expect_leg(hs[2], HorizontalMaturity::semi, OrderSide::SELL, 4, 400);
    EXPECT_NEAR(junction(r, o3, h2)->_share, 0.6, 1e-12);
    EXPECT_FALSE(junction(r, o3, h2)->is_open());
    EXPECT_NEAR(junction(r, o3, hs[2])->_share, 0.4, 1e-12);
    EXPECT_TRUE(junction(r, o3, hs[2])->is_open());
    EXPECT_EQ(r.s->oh_junctions_list().size(), 5u);
    // The junction list text.
    auto const text = r.s->dump_oh_junctions(1);
    auto const first = r.s->oh_junctions_list()[0];
    // Each field is wrapped by its type letter, s for text, d for double and b for flag, the share
    // has six decimals, and $$ ends the record.
    EXPECT_EQ(text, "s[" + first->_id.as_string() + "]ss[" + h1->_id.as_string() + "]ss[AAAAAAO1]sd[0.400000]db[1]b$$");
}

TEST(StatisticsHorizontals, WhichLegAnOrderMeets) {
    stats_rig r;
    // Nothing filled books nothing.
    r.created("AAAAAAA0", Letter::A, OrderSide::BUY, 1);
    r.finished("AAAAAAA0", 0, 0);
    EXPECT_TRUE(r.s->horizontals_list().empty());

    // These two lines leave the first sell leg reset, which no later order extends.
    r.filled("AAAAAAA1", Letter::A, OrderSide::SELL, 2, 200);  // sell leg
    r.s->reset_horizontals();
    r.filled("AAAAAAA2", Letter::A, OrderSide::SELL, 2, 200);  // a reset leg is never met: a new one
    r.filled("AAAAAAA3", Letter::B, OrderSide::BUY, 3, 300);   // another letter: its own leg
    r.filled("AAAAAAA4", Letter::A, OrderSide::SELL, 1, 100);  // enlarges the newest sell leg of A
    auto hs = r.s->horizontals_list();
    ASSERT_EQ(hs.size(), 3u);
    EXPECT_EQ(hs[0]->maturity(), HorizontalMaturity::reset);
    expect_leg(hs[0], HorizontalMaturity::reset, OrderSide::SELL, 2, 200);
    expect_leg(hs[1], HorizontalMaturity::semi, OrderSide::SELL, 3, 300);
    EXPECT_EQ(hs[2]->_instrument, Letter::B);

    // An exact close: round, doubled, no new leg.
    r.filled("AAAAAAA5", Letter::A, OrderSide::BUY, 3, 310);
    hs = r.s->horizontals_list();
    ASSERT_EQ(hs.size(), 3u);
    expect_leg(hs[1], HorizontalMaturity::round, OrderSide::SELL, 6, 610);

    // A reset leaves round legs alone and turns every other into reset.
    r.s->reset_horizontals();
    EXPECT_EQ(hs[1]->maturity(), HorizontalMaturity::round);
    EXPECT_EQ(hs[2]->maturity(), HorizontalMaturity::reset);
}

// The opening orders are consumed oldest first: selling 5 of 9 takes P1's 3 whole and 2 of P2's 4,
// so H becomes 5 + 5 = 10 cont and 1000 USD, and P2's other 2 plus P3's 2 form the new leg N of 4.
TEST(StatisticsHorizontals, APartialCloseSplitsTheOpeningJunctionsInOrderOfTime) {
    stats_rig r;
    auto const p1 = r.filled("AAAAAAP1", Letter::A, OrderSide::BUY, 3, 300);
    auto const p2 = r.filled("AAAAAAP2", Letter::A, OrderSide::BUY, 4, 400);
    auto const p3 = r.filled("AAAAAAP3", Letter::A, OrderSide::BUY, 2, 200);
    auto const h = r.s->horizontals_list()[0];
    expect_leg(h, HorizontalMaturity::semi, OrderSide::BUY, 9, 900);
    r.filled("AAAAAAC1", Letter::A, OrderSide::SELL, 5, 500);
    auto const n = r.s->horizontals_list()[1];
    expect_leg(h, HorizontalMaturity::round, OrderSide::BUY, 10, 1000);
    expect_leg(n, HorizontalMaturity::semi, OrderSide::BUY, 4, 400);
    // P1 stays whole in H, P2 is cut (2 of its 4 stay), P3 moves to N.
    EXPECT_EQ(junction(r, p1, h)->_share, 1.0);
    EXPECT_NEAR(junction(r, p2, h)->_share, 0.5, 1e-12);
    EXPECT_NEAR(junction(r, p2, n)->_share, 0.5, 1e-12);
    EXPECT_EQ(junction(r, p3, h), nullptr);
    EXPECT_EQ(junction(r, p3, n)->_share, 1.0);
    EXPECT_TRUE(holds(n, p2->routineId()));
    EXPECT_TRUE(holds(n, p3->routineId()));
    EXPECT_FALSE(holds(h, p3->routineId()));
}

TEST(StatisticsHorizontals, AnOrderWithAnUnknownFillBooksNothing) {
    stats_rig r;
    r.filled("AAAAAAA1", Letter::A, OrderSide::BUY, 2, 200);
    r.created("AAAAAAA2", Letter::A, OrderSide::SELL, 2);
    // With a NaN fill amount the order is not booked, and the buy leg stays as it was.
    r.finished("AAAAAAA2", std::nan(""), 200);
    auto const hs = r.s->horizontals_list();
    ASSERT_EQ(hs.size(), 1u);
    expect_leg(hs[0], HorizontalMaturity::semi, OrderSide::BUY, 2, 200);
}

TEST(StatisticsHorizontals, TotalsCountValidValuesOfTheirLegsOnly) {
    stats_rig r;
    auto const o = r.filled("AAAAAAA1", Letter::A, OrderSide::BUY, 2, 200);
    r.filled("AAAAAAA2", Letter::A, OrderSide::SELL, 2, 200);  // round, closed a second later
    r.filled("AAAAAAA3", Letter::A, OrderSide::BUY, 1, 100);   // semi
    r.filled("AAAAAAA4", Letter::B, OrderSide::BUY, 1, 100);   // semi of B
    auto const hs = r.s->horizontals_list();
    ASSERT_EQ(hs.size(), 3u);
    for (auto const& h : hs) {
        // The expected totals are the fields times the rate 2: round revenue 10 gives 20 and fees
        // 1 + 0.5 give 3, while the semi fee (2 × 1 + 0.5) × 2 gives 5.
        h->_usd_rate = 2.0;
        h->_revenue = 10.0;
        h->_open_fee = 1.0;
        h->_close_fee = 0.5;
    }
    hs[2]->_revenue = std::nan("");
    auto const closed = statistics::time_from_ms(hs[0]->_date_close);
    EXPECT_EQ(r.s->get_total_round_horizontals_revenue_usd(Letter::A, closed).value(), 20.0);
    // The since bound is inclusive: one millisecond after the close drops the leg.
    EXPECT_EQ(r.s->get_total_round_horizontals_revenue_usd(Letter::A, closed + std::chrono::milliseconds(1)).value(), 0);
    EXPECT_EQ(r.s->get_total_round_horizontals_fee_usd(Letter::A, closed).value(), 3.0);
    EXPECT_EQ(r.s->get_total_semi_horizontals_revenue_usd(Letter::A).value(), 20.0);
    EXPECT_EQ(r.s->get_total_semi_horizontals_revenue_usd(Letter::B).value(), 0.0);  // NaN left out
    // Open: the open fee counts twice; the since argument does not restrict it.
    EXPECT_EQ(r.s->get_total_semi_horizontals_fee_usd(Letter::A, closed + std::chrono::hours(1)).value(), 5.0);
    (void)o;
}

// The round totals as a walk of every leg sums them, in key order.
std::pair<double, double> walked(stats_rig& r, Letter letter, std::uint64_t since) {
    // Non-finite values are skipped, and the sums go in list order, so a running total kept in
    // another order could differ in the last bit.
    USD revenue{0}, fee{0};
    for (auto const& h : r.s->horizontals_list()) {
        if (h->maturity() != HorizontalMaturity::round || h->_instrument != letter || h->_date_close < since) continue;
        if (std::isfinite(h->revenue_usd().value())) revenue = revenue + h->revenue_usd();
        if (std::isfinite(h->feeUsd().value())) fee = fee + h->feeUsd();
    }
    return {revenue.value(), fee.value()};
}

TEST(StatisticsHorizontals, RoundTotalsKeptAsLegsCloseAreTheWalksToTheBit) {
    stats_rig r;
    auto totals = [&](Letter l, std::uint64_t since) {
        auto const t = statistics::time_from_ms(since);
        return std::pair{r.s->get_total_round_horizontals_revenue_usd(l, t).value(),
                         r.s->get_total_round_horizontals_fee_usd(l, t).value()};
    };
    // Figures no booking sets, given to the open leg before it closes.
    auto figures = [&](double revenue) {
        auto const h = r.s->horizontals_list().back();
        h->_usd_rate = 0.3;
        h->_revenue = revenue;
        h->_open_fee = 0.07;
        h->_close_fee = 0.011;
    };
    r.filled("AAAAAAA1", Letter::A, OrderSide::BUY, 4, 400);
    figures(0.1);
    EXPECT_EQ(totals(Letter::A, 0), std::pair(0.0, 0.0));
    for (auto const& [id, revenue] : std::vector<std::pair<std::string, double>>{{"AAAAAAA2", 0.2}, {"AAAAAAA3", 0.7}}) {
        r.filled(id, Letter::A, OrderSide::SELL, 1, 100);  // closes a part, the rest is a new leg
        figures(revenue);
        EXPECT_EQ(totals(Letter::A, 0), walked(r, Letter::A, 0));
    }
    r.filled("AAAAAAA4", Letter::A, OrderSide::SELL, 2, 200);  // closes the rest
    EXPECT_EQ(totals(Letter::A, 0), walked(r, Letter::A, 0));
    EXPECT_NE(walked(r, Letter::A, 0).first, 0.0);
    auto const hs = r.s->horizontals_list();
    auto const second_close = hs[1]->_date_close;
    EXPECT_EQ(totals(Letter::A, second_close), walked(r, Letter::A, second_close));
    // As the dashboard test shows, a message of type 500 with a horizontal's id deletes that leg;
    // the running totals must drop it as well.
    r.h.send(500, hs[2]->_id.as_string());
    EXPECT_EQ(totals(Letter::A, second_close), walked(r, Letter::A, second_close));
    EXPECT_EQ(totals(Letter::B, 0), std::pair(0.0, 0.0));

    // A stored open leg older than a stored round one closes after it.
    database::db::exec("INSERT INTO stats_horizontals_v10 (id, date_open, maturity, instrument, side, amount, "
                       "amount_cont, usd_rate, revenue, fee_open, fee_close, date_close) VALUES "
                       "(71, 1000, 2, 2, 1, 100, 1, 0.3, 0.2, 0.07, 0.011, 0), "
                       "(72, 2000, 1, 2, 1, 200, 2, 0.3, 0.7, 0.07, 0.011, 2500);");
    r.restart();
    EXPECT_EQ(totals(Letter::B, 0), walked(r, Letter::B, 0));
    // This sell closes leg 71, which then counts as round with a close time after leg 72's.
    r.filled("AAAAAAB1", Letter::B, OrderSide::SELL, 1, 100);
    EXPECT_EQ(r.s->horizontals_list().front()->maturity(), HorizontalMaturity::round);
    EXPECT_EQ(totals(Letter::B, 0), walked(r, Letter::B, 0));
}

TEST(StatisticsHorizontals, RemovingAndClearingFromTheDashboard) {
    stats_rig r;
    r.filled("AAAAAAA1", Letter::A, OrderSide::BUY, 2, 200);
    r.filled("AAAAAAA2", Letter::B, OrderSide::BUY, 2, 200);
    r.cycle();
    auto const id = r.s->horizontals_list()[0]->_id.as_string();
    r.h.clear_bus();
    // Texts that are not a horizontal's id delete nothing and still announce the list.
    // (Announcements of one list still waiting give way to the newest: one send at a time.)
    for (auto const& bad : {"0" + id, std::string("1; DROP TABLE stats_horizontals_v10"), std::string("")}) {
        r.h.clear_bus();
        r.h.send(500, bad);
        EXPECT_EQ(r.h.payloads(246).size(), 1u);
    }
    EXPECT_EQ(row_count(Statistics::HORIZONTALS_TABLE_NAME), 2);
    EXPECT_EQ(r.s->horizontals_list().size(), 2u);
    r.h.send(500, id);
    EXPECT_EQ(row_count(Statistics::HORIZONTALS_TABLE_NAME), 1);
    EXPECT_EQ(row_count(Statistics::OH_JUNCTIONS_TABLE_NAME), 2);  // its junctions stay
    // Type 254 empties the table, and the last announcement is the empty array.
    r.h.send(254, "");
    EXPECT_EQ(row_count(Statistics::HORIZONTALS_TABLE_NAME), 0);
    EXPECT_EQ(r.h.payloads(246).back(), "[]");
    r.s->clear_oh_junctions();
    EXPECT_EQ(row_count(Statistics::OH_JUNCTIONS_TABLE_NAME), 0);
}

// ---- the rebuild ----

struct rebuild_rig : stats_rig {
    // The base rig is built without starting, so letter A's linked client can get its linear USD
    // instrument first; start() then runs with it.
    rebuild_rig() : stats_rig(false) {
        auto& link = h.linked_client(Letter::A);
        give_instrument(link, ContractType::LINEAR, "USD");
        a = link.client.get();
        start();
    }
    // Sets letter A's position fields; entry price 100 and cv 1 are the defaults.
    void position(double cont, double usd, double entry = 100.0, double cv = 1.0) {
        using algo::universal::Positions;
        field<CONT>(Positions::FIELD_POSITION + "A")->set(CONT(cont));
        field<USD>(Positions::FIELD_POSITION_USD + "A")->set(USD(usd));
        field<USD>(Positions::FIELD_ENTRY_PRICE + "A")->set(USD(entry));
        field<USD>(Positions::FIELD_CV + "A")->set(USD(cv));
    }
};

TEST(StatisticsRebuild, TheLetterGetsOneLegOfItsPositionWithItsFee) {
    rebuild_rig r;
    r.filled("AAAAAAA1", Letter::A, OrderSide::BUY, 2, 200);
    r.filled("AAAAAAA2", Letter::A, OrderSide::SELL, 2, 200);  // round
    r.filled("AAAAAAA3", Letter::A, OrderSide::BUY, 1, 100);   // semi
    r.filled("AAAAAAA4", Letter::B, OrderSide::BUY, 1, 100);   // B's
    // The command rebuilds only letter A from a position of -3 cont and -300 USD: A's semi leg
    // becomes rebuilt, the round one stays, and a new sell leg of 3 and 300 is opened by an
    // imitated order at the entry price of 100.
    r.position(-3, -300);
    r.h.clear_bus();
    r.h.send(654, R"({"cb_a": true, "fee_a": 0.05, "cb_b": false, "fee_b": 0, "cb_c": false, "fee_c": 0})");
    auto const hs = r.s->horizontals_list();
    ASSERT_EQ(hs.size(), 4u);
    EXPECT_EQ(hs[0]->maturity(), HorizontalMaturity::round);
    EXPECT_EQ(hs[1]->maturity(), HorizontalMaturity::rebuilt);
    EXPECT_EQ(hs[2]->maturity(), HorizontalMaturity::semi);  // B is untouched
    expect_leg(hs[3], HorizontalMaturity::semi, OrderSide::SELL, 3, 300);
    auto const o = r.s->orders_list().back();
    EXPECT_EQ(o->_type, OrderType::IMITATED);
    EXPECT_EQ(o->_external_order_id, o->id());
    EXPECT_NEAR(o->fee().value(), 0.0015, 1e-12);
    EXPECT_DOUBLE_EQ(o->factPrice().value(), 100.0);
    EXPECT_EQ(r.s->get_oh_junction(uid(o->id()), hs[3]->_id)->_share, 1.0);
    // Saved at once, and announced.
    EXPECT_EQ(row_count(Statistics::HORIZONTALS_TABLE_NAME), 4);
    // The three announcement types come in the order 246, 245, 540.
    EXPECT_EQ(r.h.types({245, 246, 540}), (std::vector<int>{246, 245, 540}));
}

TEST(StatisticsRebuild, AZeroOrUnknownPositionOrAMalformedCommandChangesNothing) {
    rebuild_rig r;
    r.filled("AAAAAAA1", Letter::A, OrderSide::BUY, 1, 100);
    std::string const command = R"({"cb_a": true, "fee_a": 0.05, "cb_b": false, "fee_b": 0, "cb_c": false, "fee_c": 0})";
    // A position of zero, or one with a NaN contract or USD amount, leaves every leg and order as
    // it was.
    for (auto const& [cont, usd] : std::vector<std::pair<double, double>>{{0, 0}, {std::nan(""), 1}, {1, std::nan("")}}) {
        r.position(cont, usd);
        r.h.send(654, command);
    }
    r.position(1, 100);
    // Text that is not JSON, a flag given as a string, and an object that lacks the other letters'
    // keys are all ignored.
    for (auto const* bad : {"not json", R"({"cb_a": "yes"})", R"({"cb_a": true, "fee_a": 1})"}) r.h.send(654, bad);
    ASSERT_EQ(r.s->horizontals_list().size(), 1u);
    EXPECT_EQ(r.s->horizontals_list()[0]->maturity(), HorizontalMaturity::semi);
    EXPECT_EQ(r.s->orders_list().size(), 1u);
}

}  // namespace
}  // namespace brisq::test

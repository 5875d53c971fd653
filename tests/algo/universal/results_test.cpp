/*
 * Tests the Results module against the statistics store of a rig. Each case puts legs, funding
 * rows and field values in place, cycles the module, and checks the per-letter and summed profit
 * fields, the bus payloads and the stored start point. The fixture links clients A and B to
 * simulated adapters and registers the equity, hedge and rate fields the module reads, so a test
 * sets those fields directly before a cycle. Funding rows are inserted into the database and
 * reloaded into the store, timed against the module's date of start. The last case builds a second
 * module after a rig restart and checks what it finds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/abx/algorithm.hpp"
#include "algo/universal/account.hpp"
#include "algo/universal/cold_storage.hpp"
#include "algo/universal/results.hpp"
#include "cloud/candlebox.hpp"
#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/statistics/statistics_rig.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::universal::Account;
using algo::universal::ColdStorage;
using algo::universal::Results;
using strings = std::vector<std::string>;

// One-character separator that starts the payloads and the candle answer; expected strings are
// built with it.
std::string const sep(1, '\x1f');
// Short aliases that keep the table rows compact.
constexpr ContractType L = ContractType::LINEAR;
constexpr ContractType I = ContractType::INVERSE;
constexpr ContractType Q = ContractType::QUANTO;

// The module on the statistics store of the rig (whose own clients are offline), with clients A
// and B linked to simulated adapters that name the instruments, and the account, rate and hedge
// fields registered as their owners would.
struct ResultsModule : ::testing::Test {
    stats_rig r;
    module_harness& h = r.h;
    adapter_link& a = h.linked_client(Letter::A);
    adapter_link& b = h.linked_client(Letter::B);
    // The per-letter mark equities start as NaN, so a case that never sets them sees no equity;
    // the sums and best values start at zero.
    std::shared_ptr<CloudField<USD>> eq_mark_a = sibling_field(h, Account::FIELD_EQ_MARK_A_USD, USD(nan));
    std::shared_ptr<CloudField<USD>> eq_mark_b = sibling_field(h, Account::FIELD_EQ_MARK_B_USD, USD(nan));
    std::shared_ptr<CloudField<USD>> eq_mark_sum = sibling_field(h, Account::FIELD_EQ_MARK_SUM_USD, USD(0.0));
    std::shared_ptr<CloudField<USD>> eq_best_a = sibling_field(h, Account::FIELD_EQ_BEST_A_USD, USD(0.0));
    std::shared_ptr<CloudField<USD>> eq_best_b = sibling_field(h, Account::FIELD_EQ_BEST_B_USD, USD(0.0));
    std::shared_ptr<CloudField<USD>> eq_best_sum = sibling_field(h, Account::FIELD_EQ_BEST_SUM_USD, USD(0.0));
    std::shared_ptr<CloudField<bool>> experimental = sibling_field(h, algo::ABX::algorithm::FIELD_EXPERIMENTAL, false);
    std::shared_ptr<CloudField<USD>> hedge = sibling_field(h, ColdStorage::FIELD_HEDGE_AB_AMOUNT, USD(0.0));
    // The two rates are looked up in the cloud by key rather than registered here as siblings.
    std::shared_ptr<CloudField<double>> stable = h.cloud->get_field<double>(algo::universal::UsdRate::FIELD_STABLE_COIN_RATE);
    std::shared_ptr<CloudField<double>> rate_c = h.cloud->get_field<double>(algo::universal::UsdRate::FIELD_USD_RATE_C);
    std::shared_ptr<Results> m;

    // Member initialisers run before SetUp, so every sibling field exists before the module is
    // made and started.
    void SetUp() override {
        m = h.make<Results>(a.client.get(), b.client.get(), r.s);
        h.start(m, eq_mark_a, eq_mark_b, eq_mark_sum);
    }
    // The loop in the contract-type case calls this again to switch types between cycles.
    void instruments(ContractType ta, std::string const& ca, ContractType tb, std::string const& cb) {
        give_instrument(a, ta, ca);
        give_instrument(b, tb, cb);
    }
    // A funding record of the letter, paid `after` the date of start.
    void funding(int id, Letter letter, double usd, std::chrono::milliseconds after = std::chrono::seconds(1)) {
        // Both timestamps are the date of start plus `after`, in milliseconds; a negative `after`
        // puts the row before the start, and such a row must not count.
        auto const ts = statistics::ms_since_epoch(m->date_of_start_field->get() + after);
        // The letter is stored as the integer value of its enum.
        database::db::exec("INSERT INTO " + Statistics::FUNDINGS_TABLE_NAME +
                           " (id, timestamp, funding_timestamp, letter, funding_cost_usd) VALUES (" + std::to_string(id) +
                           ", " + std::to_string(ts) + ", " + std::to_string(ts) + ", " +
                           std::to_string(static_cast<int>(letter)) + ", " + std::to_string(usd) + ");");
        // The store reloads after each insert, so the next cycle sees the new row.
        r.s->load_fundings_from_database();
    }
};

TEST_F(ResultsModule, FiguresComeFromTheStoreSinceTheDateOfStart) {
    instruments(L, "USDT", L, "USDT");
    r.filled("AAAAAAA1", Letter::A, OrderSide::BUY, 1, 100);  // an open leg of A
    auto const leg = r.s->horizontals_list().at(0);
    leg->_usd_rate = 1.0;
    leg->_revenue = 12.30;
    leg->_open_fee = 1.0;
    // After this send, the open leg's revenue of 12.30 becomes A's initial floating revenue.
    h.send(319, "anything");
    EXPECT_DOUBLE_EQ(m->a.floating_revenue_init->get().value(), 12.30);

    leg->_revenue = 15.80;
    funding(1, Letter::A, 1.5);
    funding(2, Letter::B, 2.0);
    funding(3, Letter::A, 100.0, -std::chrono::milliseconds(1));  // before the date of start
    // The change is 15.80 - 12.30 = 3.50. Row 3 lies 1 ms before the start and is left out, so A's
    // fundings are 1.5, not 101.5, and the total over both letters is 1.5 + 2.0 = 3.5.
    h.cycle(m);
    EXPECT_DOUBLE_EQ(m->a.floating_revenue_change->get().value(), 3.50);
    EXPECT_DOUBLE_EQ(m->floating_revenue_change_usd_field->get().value(), 3.50);
    EXPECT_DOUBLE_EQ(m->a.fundings->get().value(), 1.5);
    EXPECT_DOUBLE_EQ(m->fundings_usd_field->get().value(), 3.5);
    EXPECT_DOUBLE_EQ(m->a.fees->get().value(), 1.0) << "half of the open leg's fee (its open fee counts twice)";
    EXPECT_DOUBLE_EQ(m->a.profit->get().value(), 3.50 + 1.5 - 1.0);
    EXPECT_DOUBLE_EQ(m->b.profit->get().value(), 2.0);
    // A's 4.0 plus B's 2.0.
    EXPECT_DOUBLE_EQ(m->profit_calc_usd_field->get().value(), 6.0);

    // A reset takes the open revenue as the new start.
    h.send(319, "");
    h.cycle(m);
    EXPECT_DOUBLE_EQ(m->a.floating_revenue_change->get().value(), 0.0);
    // A reset moves the date of start to the clock's current time.
    EXPECT_EQ(m->date_of_start_field->get(), h.clock.system_now());
}

TEST_F(ResultsModule, ProfitPerContractTypeAddsCToQuantoSidesAndSkipsOtherTypes) {
    funding(1, Letter::A, 1.0);
    funding(2, Letter::B, 4.0);
    funding(3, Letter::C, 2.0);
    struct row {
        ContractType ta, tb;
        double a, b;
    };
    // Fundings are A 1, B 4, C 2, and C's funding is added to each quanto side. Q/L gives A 1 + 2
    // = 3 and B 4. L/I gives A 1 and B 4. Q/Q gives A 3 and B 4 + 2 = 6.
    for (auto const& x : std::vector<row>{{Q, L, 3, 4}, {L, I, 1, 4}, {Q, Q, 3, 6}}) {
        instruments(x.ta, "USD", x.tb, "USD");
        h.cycle(m);
        EXPECT_DOUBLE_EQ(m->a.profit->get().value(), x.a);
        EXPECT_DOUBLE_EQ(m->b.profit->get().value(), x.b);
        EXPECT_DOUBLE_EQ(m->profit_calc_usd_field->get().value(), x.a + x.b);
    }
    // Spot on A: its profit keeps its last value.
    funding(4, Letter::A, 10.0);
    // A's new funding of 10 is not added, because a spot contract gets no profit update.
    instruments(ContractType::SPOT, "USD", L, "USD");
    h.cycle(m);
    EXPECT_DOUBLE_EQ(m->a.profit->get().value(), 3.0);

    // Without an instrument on A the sums still run; profits and a reset change nothing.
    take_instrument(a);
    funding(5, Letter::B, 1.0);
    auto const since = m->date_of_start_field->get();
    // The clock moves first, so a reset that took effect would show a date other than `since`.
    h.clock.advance(std::chrono::seconds(5));
    h.send(319, "");
    h.cycle(m);
    // B's fundings sum 4 + 1 = 5, yet its profit stays at the earlier 4.0.
    EXPECT_DOUBLE_EQ(m->b.fundings->get().value(), 5.0);
    EXPECT_DOUBLE_EQ(m->b.profit->get().value(), 4.0);
    EXPECT_EQ(m->date_of_start_field->get(), since);
}

TEST_F(ResultsModule, TheEquityProfitOfOneSharedAccountOfExperimentalAndOfSeparateAccounts) {
    // Both "" and the same type: one shared account; B's equity is not added.
    instruments(L, "USDT", L, "USDT");
    m->a.eq_mark_init->set(USD(1000.0));
    eq_mark_a->set(USD(1010.234));
    eq_mark_b->set(USD(99999.0));
    h.cycle(m);
    // On one shared account the profit is 1010.234 - 1000 = 10.234, and B's 99999 plays no part.
    EXPECT_NEAR(m->profit_mod_usd_field->get().value(), 10.234, 1e-9);
    // 10.239 truncates to the stored cents: neither stored nor announced; 10.241 is.
    h.clear_bus();
    eq_mark_a->set(USD(1010.239));
    h.cycle(m);
    EXPECT_NEAR(m->profit_mod_usd_field->get().value(), 10.234, 1e-9);
    EXPECT_TRUE(h.payloads(564).empty());
    eq_mark_a->set(USD(1010.241));
    h.cycle(m);
    // The announcement carries two decimals: 10.241 gives "10.24".
    EXPECT_EQ(h.payloads(564), strings{"10.24"});

    // Profit 0 against a computed 5: the divergence is infinite.
    eq_mark_a->set(USD(1000.0));
    funding(1, Letter::A, 5.0);
    h.clear_bus();
    h.cycle(m);
    EXPECT_TRUE(std::isinf(m->profit_div_percent_field->get().value()));
    EXPECT_EQ(h.payloads(567), strings{"Infinity"});

    // Separate accounts: each asset's equity at the rate its currency chooses, plus the hedge.
    instruments(L, "USDT", I, "XBT");
    b.client->exchange_account.set("sub-2");
    stable->set(1.0);
    rate_c->set(40000.0);
    {
        auto marks = a.client->consistent_equity_marks();
        (*marks)["USDT"] = ASSET(1000.0);
    }
    {
        auto marks = b.client->consistent_equity_marks();
        (*marks)["XBT"] = ASSET(0.5);
    }
    m->a.eq_mark_init->set(USD(900.0));
    m->b.eq_mark_init->set(USD(19000.0));
    hedge->set(USD(50.0));
    h.cycle(m);
    // A: 1000 USDT at the stable rate 1.0, minus 900, is 100. B: 0.5 XBT at 40000, minus 19000, is
    // 1000. With the hedge of 50 the total is 1150.
    EXPECT_DOUBLE_EQ(m->profit_mod_usd_field->get().value(), 1150.0);
    // The divergence is the computed profit (fundings of 5) minus the equity profit.
    EXPECT_DOUBLE_EQ(m->profit_div_usd_field->get().value(), 5.0 - 1150.0);

    experimental->set(true);
    eq_best_sum->set(USD(500.0));
    m->eq_best_init_field->set(USD(100.0));
    h.cycle(m);
    // In experimental mode the profit is the best-price sum minus its start: 500 - 100 = 400.
    EXPECT_DOUBLE_EQ(m->profit_mod_usd_field->get().value(), 400.0);

    // An asset the client holds no equity for makes the equity profit and its divergence NaN.
    experimental->set(false);
    {
        auto marks = b.client->consistent_equity_marks();
        marks->erase("XBT");
    }
    h.cycle(m);
    EXPECT_TRUE(m->profit_mod_usd_field->get().isNaN());
    EXPECT_TRUE(m->profit_div_usd_field->get().isNaN());
    EXPECT_TRUE(m->profit_div_percent_field->get().isNaN());
}

TEST_F(ResultsModule, TheConnectResendAndTheCandleAnswer) {
    h.clear_bus();
    h.dashboard_connects();
    // Each type may appear several times; h.types keeps only the listed types, in the order they
    // went out.
    std::vector<int> const order{551, 552, 552, 558, 768, 768, 768, 553, 553, 553, 554, 554, 554, 555, 555, 555, 556,
                                 556, 556, 557, 557, 557, 559, 560, 561, 562, 563, 563, 564, 565, 566, 567, 568, 569};
    EXPECT_EQ(h.types(order), order);
    EXPECT_EQ(h.payloads(551), strings{"1700000000"});
    EXPECT_EQ(h.payloads(768).at(2), sep + "0.00");
    ASSERT_EQ(h.payloads(564).size(), 1u);
    // No mark equity has been reported yet, so the announced equity profit reads as nan.
    EXPECT_NE(h.payloads(564)[0].find("nan"), std::string::npos) << h.payloads(564)[0];

    // A value of the equity profit is a point of its candles, and the answer is newest first.
    instruments(L, "USDT", L, "USDT");
    h.clock.advance(std::chrono::hours(1));  // an hour of its own: its first point is stored at once
    eq_mark_a->set(USD(12.5));
    h.cycle(m);
    h.clear_bus();
    h.send(747, Results::CANDLE_TAG_PROFIT_MOD);
    auto const answer = h.payloads(748);
    ASSERT_EQ(answer.size(), 1u);
    // The tag "profit_mod" is ten characters and the separator one, so the JSON starts at offset
    // 11.
    ASSERT_EQ(answer[0].substr(0, 11), "profit_mod" + sep);
    auto const candles = nlohmann::json::parse(answer[0].substr(11));
    // Each candle is a row: its hour at index 0, a null at index 1 when the hour has no data, and
    // the value at index 2. Row 0 is the current hour.
    ASSERT_GE(candles.size(), 169u);
    EXPECT_EQ(candles[0][0].get<std::uint64_t>(), candlebox::current_hour());
    EXPECT_EQ(candles[0][2].get<double>(), 12.5);
    EXPECT_TRUE(candles.back()[1].is_null()) << "an hour without data";
    EXPECT_GT(candles[0][0].get<std::uint64_t>(), candles[1][0].get<std::uint64_t>());
    // The JSON is compact, with no spaces.
    EXPECT_EQ(answer[0].find(' '), std::string::npos);

    h.clear_bus();
    h.send(747, "");
    // An empty tag gets the separator and null.
    EXPECT_EQ(h.payloads(748), strings{sep + "null"});
}

// The first module is destroyed before the restart. The clock then moves two hours, so a start
// date taken anew would differ from `start`.
TEST(ResultsStore, TheStartingPointSurvivesARestart) {
    stats_rig r;
    auto* a = r.h.offline_client(Letter::A);
    auto* b = r.h.offline_client(Letter::B);
    auto m = r.h.make<Results>(a, b, r.s);
    m->a.eq_mark_init->set(USD(321.0));
    m->c.floating_revenue_init->set(USD(4.0));
    auto const start = m->date_of_start_field->get();
    m.reset();
    r.h.clock.advance(std::chrono::hours(2));
    r.restart();
    auto again = r.h.make<Results>(a, b, r.s);
    EXPECT_DOUBLE_EQ(again->a.eq_mark_init->get().value(), 321.0);
    EXPECT_DOUBLE_EQ(again->a.eq_best_init->get().value(), 321.0) << "defaults to the mark-price start";
    EXPECT_DOUBLE_EQ(again->c.floating_revenue_init->get().value(), 4.0);
    EXPECT_EQ(again->date_of_start_field->get(), start) << "the first start's date is kept, not the restart's";
}

}  // namespace
}  // namespace brisq::test

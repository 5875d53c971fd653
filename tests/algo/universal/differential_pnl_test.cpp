/*
 * Unit tests for the differential P&L module. The module runs on a linked pair A/B and an offline
 * client C, and the sibling fields it reads (positions, rates, K, hysteresis) are registered by
 * hand. Tests call reset(), reset_start_prices() or drive cycles through the harness, then read
 * the module's published fields. They cover the position snapshot and implied positions, start and
 * end prices, implied P&L, threshold presets, the flag with its hysteresis, rebasing on outside
 * position changes, and dashboard commands. One test outside the fixture checks that a stored
 * threshold is picked up at construction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "adapters/client.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/differential_pnl.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/symbol_state.hpp"
#include "algo/universal/usd_rate.hpp"
#include "cloud/registry.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/algo/universal/books.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::universal::AlarmSettings;
using algo::universal::DifferentialPNL;
using algo::universal::K;
using algo::universal::Positions;
using algo::universal::SymbolState;
using algo::universal::UsdRate;
using Mode = DifferentialPNL::Mode;
using USD = currency::Currency<currency::USD>;
using CONT = currency::Currency<currency::CONT>;
using ASSET = currency::Currency<currency::ASSET>;
using PTS = currency::Currency<currency::PTS>;
using strings = std::vector<std::string>;

// Joins a command's text part to its value part in one payload, as in "usd" + sep + "150".
std::string const sep(1, '\x1f');

// The module on clients A and B linked to simulated adapters (which name the instruments), an
// offline client C, and the siblings' fields registered as their owners would.
struct DifferentialPNLModule : ::testing::Test {
    // The position fields of one side, keyed by letter, that the module reads: USD position, CV,
    // contract position and CS.
    struct side_fields {
        std::shared_ptr<CloudField<USD>> pos_usd, cv;
        std::shared_ptr<CloudField<CONT>> pos;
        std::shared_ptr<CloudField<ASSET>> cs;
    };

    // Every member below is initialized from h, so h must stay declared first; members are
    // initialized in declaration order.
    module_harness h;
    adapter_link& a = h.linked_client(Letter::A);
    adapter_link& b = h.linked_client(Letter::B);
    adapters::Client* c = h.offline_client(Letter::C);
    std::shared_ptr<SymbolState> state_a = h.make<SymbolState>("A");
    std::shared_ptr<SymbolState> state_b = h.make<SymbolState>("B");
    // Each side starts with NaN positions and CV and a CS of 1.0 until a test sets them.
    side_fields fa = side("A"), fb = side("B");
    std::shared_ptr<CloudField<double>> rate_ab = sibling_field(h, UsdRate::FIELD_USD_RATE_AB, 1.0);
    std::shared_ptr<CloudField<double>> rate_c = sibling_field(h, UsdRate::FIELD_USD_RATE_C, 1.0);
    std::shared_ptr<CloudField<double>> stable = sibling_field(h, UsdRate::FIELD_STABLE_COIN_RATE, 1.0);
    std::shared_ptr<CloudField<int>> k = sibling_field(h, K::FIELD_K, 1000);
    std::shared_ptr<CloudField<USD>> max_pos = sibling_field(h, K::FIELD_MAX_POSITION, USD(50000.0));
    // With hysteresis 10, a threshold of 150 gets a 15 USD offset in the flag messages below.
    std::shared_ptr<CloudField<int>> hysteresis = sibling_field(h, AlarmSettings::FIELD_FLAG_HYSTERESIS, 10);
    std::shared_ptr<DifferentialPNL> m;

    side_fields side(std::string const& letter) {
        return {sibling_field(h, Positions::FIELD_POSITION_USD + letter, USD(nan)),
                sibling_field(h, Positions::FIELD_CV + letter, USD(nan)),
                sibling_field(h, Positions::FIELD_POSITION + letter, CONT(nan)),
                sibling_field(h, Positions::FIELD_CS + letter, ASSET(1.0))};
    }
    // Both sides start linear in USDT; tests that need another contract type call give_instrument
    // again before reset or cycle.
    void SetUp() override {
        give_instrument(a, ContractType::LINEAR, "USDT");
        give_instrument(b, ContractType::LINEAR, "USDT");
        m = h.make<DifferentialPNL>(a.client.get(), b.client.get(), c, state_a, state_b);
        h.start(m);
    }
    void positions(double pa, double pb) {
        fa.pos->set(CONT(pa));
        fb.pos->set(CONT(pb));
    }
    void starts(double sa, double sb) {
        m->start_price_a_field->set(PTS(sa));
        m->start_price_b_field->set(PTS(sb));
    }
    // Each book is half a point either side of its mid, so its bid/ask average is the mid itself.
    void books(double mid_a, double mid_b) {
        a.client->orderbook.set(bid_ask_book(mid_a - 0.25, mid_a + 0.25));
        b.client->orderbook.set(bid_ask_book(mid_b - 0.25, mid_b + 0.25));
    }
};

TEST_F(DifferentialPNLModule, TheSnapshotGivesEachSideTheAverageUsdValueAtTheReferencePrice) {
    // Linear pair: P is start A.
    fa.cs->set(ASSET(1.0));
    fb.cs->set(ASSET(1.0));
    starts(100, 101);
    positions(3, -2);
    // P = start A = 100 and CS 1: A is 3 × 100 = 300 and B is −2 × 100 = −200 (at A's start, not
    // B's 101). Their average magnitude is (300 + 200) / 2 = 250, and each implied position is 250
    // / 100 = 2.5 with its own side's sign.
    m->reset();
    EXPECT_DOUBLE_EQ(m->snapshot_cont_a_field->get().value(), 3);
    EXPECT_DOUBLE_EQ(m->snapshot_usd_a_field->get().value(), 300);
    EXPECT_DOUBLE_EQ(m->snapshot_usd_b_field->get().value(), -200);
    EXPECT_DOUBLE_EQ(m->snapshot_avg_ab_field->get().value(), 250);
    EXPECT_DOUBLE_EQ(m->implied_a_field->get().value(), 2.5);
    EXPECT_DOUBLE_EQ(m->implied_b_field->get().value(), -2.5);

    // A flat side is worth nothing but is implied long: its sign is +1.
    positions(0, -2);
    // A is worth 0 and B 200, so the average is 100 and A's implied position is 100 / 100 × (+1) =
    // 1.
    m->reset();
    EXPECT_DOUBLE_EQ(m->snapshot_usd_a_field->get().value(), 0);
    EXPECT_DOUBLE_EQ(m->implied_a_field->get().value(), 1);

    // Inverse A decides P; linear B is valued at it.
    give_instrument(a, ContractType::INVERSE, "XBT");
    fa.cv->set(USD(100.0));
    fb.cs->set(ASSET(0.001));
    starts(50000, 50100);
    positions(-500, 1000);
    // Inverse A: −500 × CV 100 = −50000 USD. Linear B: 1000 × CS 0.001 × P 50000 = 50000. The
    // average 50000 is 500 contracts of CV 100 short on A and 50000 / (50000 × 0.001) = 1000 long
    // on B.
    m->reset();
    EXPECT_DOUBLE_EQ(m->snapshot_usd_a_field->get().value(), -50000);
    EXPECT_DOUBLE_EQ(m->snapshot_usd_b_field->get().value(), 50000);
    EXPECT_DOUBLE_EQ(m->snapshot_avg_ab_field->get().value(), 50000);
    EXPECT_DOUBLE_EQ(m->implied_a_field->get().value(), -500);
    EXPECT_DOUBLE_EQ(m->implied_b_field->get().value(), 1000);

    // A side without an instrument keeps its USD value and is implied flat; linear with nothing
    // matches no row, so P is 0 and the linear side is flat too.
    take_instrument(a);
    give_instrument(b, ContractType::LINEAR, "USDT");
    m->reset();
    EXPECT_DOUBLE_EQ(m->snapshot_usd_a_field->get().value(), -50000);
    EXPECT_DOUBLE_EQ(m->implied_a_field->get().value(), 0);
    EXPECT_DOUBLE_EQ(m->snapshot_usd_b_field->get().value(), 0);
    EXPECT_DOUBLE_EQ(m->implied_b_field->get().value(), 0);
}

TEST_F(DifferentialPNLModule, StartPricesAreTheBookAveragesAndAnEmptyBookGivesNaN) {
    books(100, 101);
    c->orderbook.set(bid_ask_book(nan, 30));
    // Books 99.75/100.25 and 100.75/101.25 average 100 and 101; C's bid is NaN, so its average,
    // and hence its start price, is NaN.
    m->reset_start_prices();
    EXPECT_DOUBLE_EQ(m->start_price_a_field->get().value(), 100);
    EXPECT_DOUBLE_EQ(m->start_price_b_field->get().value(), 101);
    EXPECT_TRUE(m->start_price_c_field->get().isNaN());
}

TEST_F(DifferentialPNLModule, TheCycleValuesTheImpliedPositionsAtEndPricesThatKeepTheStartSpread) {
    starts(100, 101);
    positions(2, -2);
    m->reset();
    // Implied positions and base are set by hand after reset so the cycle values exactly these
    // numbers.
    m->implied_a_field->set(CONT(2.0));
    m->implied_b_field->set(CONT(-2.0));
    m->base_field->set(USD(7.0));
    books(110, 110.5);
    rate_c->set(64000.5);
    // Books average 110 and 110.5, and the asserted end prices keep B one point (the start spread
    // 101 − 100) above A. UPL A = (109.75 − 100) × 2 = 19.5 and UPL B = (110.75 − 101) × −2 =
    // −19.5, so the value is the base 7 alone. End price C is the C rate set just above.
    h.cycle(m);
    EXPECT_DOUBLE_EQ(m->end_price_a_field->get().value(), 109.75);
    EXPECT_DOUBLE_EQ(m->end_price_b_field->get().value(), 110.75);
    EXPECT_DOUBLE_EQ(m->end_price_c_field->get().value(), 64000.5);
    EXPECT_DOUBLE_EQ(m->upl_implied_usd_a_field->get().value(), 19.5);
    EXPECT_DOUBLE_EQ(m->upl_implied_usd_b_field->get().value(), -19.5);
    EXPECT_DOUBLE_EQ(m->value_field->get().value(), 7.0);

    // A one-sided book makes both end prices and the value unknown.
    a.client->orderbook.set(bid_ask_book(109.75, nan));
    h.cycle(m);
    EXPECT_TRUE(m->end_price_b_field->get().isNaN());
    EXPECT_TRUE(m->value_field->get().isNaN());
}

TEST_F(DifferentialPNLModule, ThresholdsFollowThePresetModeAndTheMinimumPreset) {
    fa.pos_usd->set(USD(10000.0));
    fb.pos_usd->set(USD(-9000.0));
    // In rps mode the threshold comes out of the USD positions 10000 and −9000 and the preset 5 as
    // 95; the minimum preset 2 gives a minimum threshold of 100.
    h.send(602, "rps" + sep + "5");
    h.send(580, "2");
    h.cycle(m);
    EXPECT_DOUBLE_EQ(m->threshold_field->get().value(), 95);
    EXPECT_DOUBLE_EQ(m->min_threshold_field->get().value(), 100);
    // In usd mode the preset value becomes the threshold unchanged, and the same value is stored
    // in the registry under the effective-threshold key.
    h.send(602, "usd" + sep + "150");
    h.cycle(m);
    EXPECT_DOUBLE_EQ(m->threshold_field->get().value(), 150);
    EXPECT_EQ(m->threshold_preset_mode_field->get(), DifferentialPNL::ThresholdMode::USD);
    EXPECT_EQ(registry::getDouble(DifferentialPNL::FIELD_EFFECTIVE_THRESHOLD), 150);
}

// The value is driven through the base: both implied positions are 0 and the books consistent.
TEST_F(DifferentialPNLModule, TheFlagRisesAtTheThresholdAndFallsBeyondTheHysteresis) {
    positions(0, 0);
    m->reset();
    books(100, 100);
    std::string const loss_raised = "<%Differential P&L flag%> is now {-TRUE-}[=Diff P&L|-150.00 USD=] &#x2264; "
                                    "[=Diff P&L threshold|-150.00 USD=][=Min Threshold|-100.00 USD=]";
    std::string const loss_lowered = "<%Differential P&L flag%> is now {+FALSE+}[=Diff P&L|-134.99 USD=] > "
                                     "[=Diff P&L threshold|-150.00 USD=] + [=Hysteresis offset|15.00 USD=]"
                                     "[=Min Threshold|-100.00 USD=]";
    std::string const profit_raised = "<%Differential P&L flag%> is now {-TRUE-}[=Diff P&L|150.00 USD=] &#x2265; "
                                      "[=Diff P&L threshold|150.00 USD=][=Min Threshold|100.00 USD=]";
    struct step {
        double value;
        bool flag;
        std::string message;
    };
    struct scenario {
        int mode;
        double threshold, min_preset;
        std::vector<step> steps;
    };
    // Offset 15 on threshold 150: a raised profit flag holds at 140 and 135 and falls at 134.99,
    // and a raised loss flag holds at −140 and falls at −134.99. A threshold that is not beyond
    // the minimum (100 against 100) never raises the flag, and mode 3 leaves it alone.
    for (auto const& s : std::vector<scenario>{
             {1, 150, 2, {{149.99, false, ""}, {150.00, true, profit_raised}, {140, true, ""}, {135, true, ""},
                          {134.99, false, "FALSE"}}},
             {2, -150, -2, {{-149.99, false, ""}, {-150, true, loss_raised}, {-140, true, ""}, {-134.99, false, loss_lowered}}},
             {1, 100, 2, {{1000, false, ""}}},  // T <= M: never raised
             {3, 150, 2, {{1000, false, ""}}},  // no such mode: left alone
         }) {
        SCOPED_TRACE(::testing::Message() << "mode " << s.mode << " T " << s.threshold);
        // Each scenario starts lowered so that a flag raised by an earlier scenario cannot carry
        // over.
        m->flag_field->set(false);
        h.send(507, std::to_string(s.mode));
        h.send(602, "usd" + sep + std::to_string(s.threshold));
        h.send(580, std::to_string(s.min_preset));
        for (auto const& st : s.steps) {
            SCOPED_TRACE(st.value);
            // Only this cycle's journal is checked: nothing for an unchanged flag, and exactly one
            // record, on topic 0, for a change.
            h.clear_journal();
            m->base_field->set(USD(st.value));
            h.cycle(m);
            EXPECT_EQ(m->flag_field->get(), st.flag);
            auto const texts = h.journal_texts();
            if (st.message.empty()) {
                EXPECT_TRUE(texts.empty());
            } else {
                ASSERT_EQ(texts.size(), 1u);
                EXPECT_NE(texts[0].find(st.message), std::string::npos) << texts[0];
                EXPECT_EQ(h.journal()[0].topic, 0);
            }
        }
    }

    // Profit mode: lowering the threshold to the minimum lowers a raised flag.
    h.send(507, "1");
    h.send(602, "usd" + sep + "150");
    m->base_field->set(USD(200.0));
    h.cycle(m);
    ASSERT_TRUE(m->flag_field->get());
    // 100 equals the minimum threshold left by the last scenario's preset of 2, which counts as
    // not beyond it.
    h.send(602, "usd" + sep + "100");
    h.cycle(m);
    EXPECT_FALSE(m->flag_field->get());

    // A raised flag outlasts a cycle whose value is unknown, silently.
    h.send(602, "usd" + sep + "150");
    h.cycle(m);
    ASSERT_TRUE(m->flag_field->get());
    h.clear_journal();
    // A's NaN bid makes the value unknown whatever the base is.
    a.client->orderbook.set(bid_ask_book(nan, 100));
    m->base_field->set(USD(0.0));
    h.cycle(m);
    EXPECT_TRUE(m->flag_field->get());
    EXPECT_TRUE(h.journal().empty());
}

TEST_F(DifferentialPNLModule, AnOutsidePositionChangeRebasesOnceButNotDuringEqualizationNorOnNaN) {
    fa.cs->set(ASSET(1.0));
    fb.cs->set(ASSET(1.0));
    books(100, 101);
    positions(3, -2);
    h.cycle(m);  // the snapshot was 0: rebase
    EXPECT_DOUBLE_EQ(m->snapshot_cont_a_field->get().value(), 3);
    EXPECT_DOUBLE_EQ(m->start_price_a_field->get().value(), 100);
    // A 300 and B −200 at P 100 average 250, so A's implied position is 2.5, as in the snapshot
    // test.
    EXPECT_DOUBLE_EQ(m->implied_a_field->get().value(), 2.5);

    // Implied 2.5 long A gains (104 − 100) × 2.5 = 10, and implied −2.5 short B loses (105 − 101)
    // × 2.5 = 10.
    books(104, 105);
    h.cycle(m);  // no change of position: no rebase, the value moves
    EXPECT_DOUBLE_EQ(m->start_price_a_field->get().value(), 100);
    EXPECT_DOUBLE_EQ(m->value_field->get().value(), 0.0) << "both legs gained and lost the same";
    m->base_field->set(USD(12.0));
    h.cycle(m);
    // The value is the base 12 plus the zero leg result.
    USD const before = m->value_field->get();

    // A position change rebases: the base takes over the previous value, once.
    fa.pos->set(CONT(4.0));
    // The rebase takes A's start price from its book average, 104, and the new position 4 into the
    // snapshot.
    h.cycle(m);
    EXPECT_EQ(m->base_field->get(), before);
    EXPECT_DOUBLE_EQ(m->start_price_a_field->get().value(), 104);
    EXPECT_DOUBLE_EQ(m->snapshot_cont_a_field->get().value(), 4);
    // A later cycle without a position change leaves a hand-set base alone.
    m->base_field->set(USD(1.0));
    h.cycle(m);
    EXPECT_DOUBLE_EQ(m->base_field->get().value(), 1.0);

    // While A equalizes, its changes are the equalization's own; a NaN position never rebases.
    state_a->set_equalization();
    fa.pos->set(CONT(5.0));
    h.cycle(m);
    EXPECT_DOUBLE_EQ(m->snapshot_cont_a_field->get().value(), 4);
    state_a->clear_equalization();
    fa.pos->set(CONT(nan));
    h.cycle(m);
    EXPECT_DOUBLE_EQ(m->snapshot_cont_a_field->get().value(), 4);
}

TEST_F(DifferentialPNLModule, ARebaseWhileTheValueIsUnknownKeepsTheBase) {
    books(100, 101);
    positions(3, -2);
    h.cycle(m);
    m->base_field->set(USD(42.0));
    stable->set(nan);  // the linear results cannot be valued
    h.cycle(m);
    ASSERT_TRUE(m->value_field->get().isNaN());

    // B's position changes while the value is NaN: the snapshot follows it, but the base keeps 42
    // rather than taking NaN.
    fb.pos->set(CONT(-3.0));
    h.cycle(m);
    EXPECT_DOUBLE_EQ(m->snapshot_cont_b_field->get().value(), -3);
    EXPECT_DOUBLE_EQ(m->base_field->get().value(), 42.0);
    stable->set(1.0);
    h.cycle(m);
    EXPECT_FALSE(m->value_field->get().isNaN()) << "the guard works again without a manual clear";

    // The dashboard's reset keeps it too; its clear sets 0.
    stable->set(nan);
    h.cycle(m);
    h.send(608, "");
    EXPECT_DOUBLE_EQ(m->base_field->get().value(), 42.0);
    h.send(743, "");
    EXPECT_DOUBLE_EQ(m->base_field->get().value(), 0.0);
}

TEST_F(DifferentialPNLModule, DashboardCommandsAndTheConnectResend) {
    h.clear_bus();
    // On connect the module publishes these message types in this order, some more than once. The
    // two preset payloads carry mode and value with six decimals.
    h.dashboard_connects();
    std::vector<int> const order{256, 600, 663, 601, 765, 765, 603, 604, 604, 604, 606, 606, 607, 607,
                                 611, 612, 612, 609, 609, 610, 610, 613, 613, 613, 742, 579, 578};
    EXPECT_EQ(h.types(order), order);
    EXPECT_EQ(h.payloads(765), (strings{"usd" + sep + "0.000000", "usd" + sep + "0.000000"}));

    // Any preset text but "usd" selects rps; the same preset again announces nothing.
    h.clear_bus();
    h.send(602, "rps" + sep + "3.5");
    EXPECT_EQ(m->threshold_preset_mode_field->get(), DifferentialPNL::ThresholdMode::RPS);
    h.send(602, "other" + sep + "3.5");
    EXPECT_EQ(h.payloads(765), (strings{"usd" + sep + "3.500000", "rps" + sep + "3.500000"}));

    // The mode is journaled on every command, changed or not, also when undefined.
    h.clear_bus();
    // The first command publishes 1. The repeat publishes nothing but is still journaled, and the
    // undefined 9 is published and journaled as undefined.
    h.send(507, "1");
    h.send(507, "1");
    h.send(507, "9");
    EXPECT_EQ(h.payloads(256), (strings{"1", "9"}));
    EXPECT_EQ(h.journal_texts(), (strings{"<%Differential P&L Mode%> is set to {%profit%}",
                                          "<%Differential P&L Mode%> is set to {%profit%}",
                                          "<%Differential P&L Mode%> is set to {%undefined%}"}));
    // Mode records go to topic 13 of the journal.
    EXPECT_EQ(h.journal()[0].topic, 13);

    // Start prices by letter; other letters change nothing.
    h.send(605, "B" + sep + "101.5");
    h.send(605, "D" + sep + "7");
    EXPECT_DOUBLE_EQ(m->start_price_b_field->get().value(), 101.5);
    // Start prices that were not addressed keep their zero default.
    EXPECT_DOUBLE_EQ(m->start_price_a_field->get().value(), 0);
    EXPECT_DOUBLE_EQ(m->start_price_c_field->get().value(), 0);
}

// Runs without the fixture: the threshold is stored before the module is made, so the constructor
// reads it. Null symbol states are enough for construction.
TEST(DifferentialPNLStore, APresetStartsFromTheStoredThreshold) {
    module_harness h;
    registry::setDouble(DifferentialPNL::FIELD_EFFECTIVE_THRESHOLD, 150.0);
    auto* a = h.offline_client(Letter::A);
    auto* b = h.offline_client(Letter::B);
    auto* c = h.offline_client(Letter::C);
    auto m = h.make<DifferentialPNL>(a, b, c, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(m->threshold_preset_value_field->get(), 150.0);
    // With nothing sent, the mode is LOSS.
    EXPECT_EQ(m->mode_field->get(), Mode::LOSS);
}

}  // namespace
}  // namespace brisq::test

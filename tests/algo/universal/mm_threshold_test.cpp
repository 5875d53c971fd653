/*
 * Drives the MM threshold module through the test harness, with positions A and B and the AB
 * necessary transaction registered beside it. Thresholds arrive as bus commands of type 771, and
 * each cycle recomputes two estimates and the flag from the three sibling fields. market() writes
 * all three fields before a single cycle, so every check reads the state that one cycle produced.
 * The tests check journal records, payloads of types 769, 770 and 581, and the registry, to fix
 * what is announced, what is stored and what is resent.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/universal/mm_threshold.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/positions.hpp"
#include "cloud/registry.hpp"
#include "messaging/events.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::MM_Threshold;
using algo::universal::NecessaryTransaction;
using algo::universal::Positions;
using USD = currency::Currency<currency::USD>;
using strings = std::vector<std::string>;

std::string const raised = "<%Flag MM Threshold%> is now {%TRUE%}";
std::string const lowered = "<%Flag MM Threshold%> is now {%FALSE%}";
// One unit-separator character, placed between the letter and the value in threshold commands and
// in their echoes.
std::string const sep(1, '\x1f');

// Positions and the necessary transaction are registered as their owners would.
struct MMThresholdModule : ::testing::Test {
    module_harness h;
    // Positions start as NaN, so no estimate is defined until market() writes them.
    std::shared_ptr<algo::CloudField<USD>> pos_a = sibling_field(h, Positions::FIELD_POSITION_USD + "A", USD(nan));
    std::shared_ptr<algo::CloudField<USD>> pos_b = sibling_field(h, Positions::FIELD_POSITION_USD + "B", USD(nan));
    std::shared_ptr<algo::CloudField<USD>> nt = sibling_field(h, NecessaryTransaction::FIELD_NT + "AB", USD(0.0));
    std::shared_ptr<MM_Threshold> m = h.make<MM_Threshold>();

    void SetUp() override { h.start(m); }
    // std::to_string writes the value with six decimals; the echo on type 770 comes back with two.
    void set_threshold(std::string const& letter, double v) { h.send(771, letter + sep + std::to_string(v)); }
    void thresholds(double a, double b) {
        set_threshold("A", a);
        set_threshold("B", b);
    }
    void market(double a, double b, double n) {
        pos_a->set(USD(a));
        pos_b->set(USD(b));
        nt->set(USD(n));
        h.cycle(m);
    }
};

TEST_F(MMThresholdModule, TheFlagRisesOnlyWhileBothEstimatesAreStrictlyBelowTheirThresholds) {
    market(-3000, 2800, 150);
    // With these numbers, estimate A is 3000 + 150 and estimate B is 2800 + 150.
    EXPECT_EQ(m->estimate_a_field->get().value(), 3150);
    EXPECT_EQ(m->estimate_b_field->get().value(), 2950);
    EXPECT_FALSE(m->flag_field->get()) << "the default thresholds 0 keep it down";
    EXPECT_TRUE(h.journal().empty());

    // 3150 < 3200 and 2950 < 3000, so the next cycle raises the flag and journals it once.
    thresholds(3200, 3000);
    h.cycle(m);
    EXPECT_TRUE(m->flag_field->get());
    ASSERT_EQ(h.journal().size(), 1u);
    EXPECT_EQ(h.journal()[0].message, raised);
    EXPECT_EQ(h.journal()[0].alarm, 13);
    EXPECT_EQ(h.journal()[0].topic, 0);
    EXPECT_EQ(h.journal()[0].routine_id, "0");
    EXPECT_EQ(h.payloads(769), strings{"1"});

    struct row {
        double a, b, n;
        bool flag;
    };
    // Each row moves one input to an edge, and the row after it restores the raised state: -3050
    // puts estimate A at 3200, equal to its threshold, and 2850 puts B at 3000.
    for (auto const& r : std::vector<row>{
             {-3050, 2800, 150, false},  // A equal to its threshold
             {-3000, 2800, 150, true},
             {-3000, 2850, 150, false},  // B equal to its threshold
             {-3000, 2800, 150, true},
             {nan, 2800, 150, false},
             {-3000, 2800, 150, true},
             {-3000, 2800, nan, false},
         }) {
        SCOPED_TRACE(::testing::Message() << r.a << " " << r.b << " " << r.n);
        market(r.a, r.b, r.n);
        EXPECT_EQ(m->flag_field->get(), r.flag);
    }
    EXPECT_TRUE(m->estimate_a_field->get().isNaN());

    // Lowering a threshold below its estimate clears the flag in the next cycle.
    market(-3000, 2800, 150);
    h.clear_journal();
    thresholds(3100, 3000);
    // Setting a threshold does not recompute the flag; only the cycle does.
    EXPECT_TRUE(m->flag_field->get());
    h.cycle(m);
    EXPECT_FALSE(m->flag_field->get());
    EXPECT_EQ(h.journal_texts(), strings{lowered});
}

TEST_F(MMThresholdModule, ThresholdsAreStoredPerLetterAndOtherLettersAreIgnored) {
    set_threshold("A", 1000);
    set_threshold("C", 7);
    set_threshold("B", 2000);
    EXPECT_EQ(m->threshold_a_field->get().value(), 1000);
    EXPECT_EQ(m->threshold_b_field->get().value(), 2000);
    EXPECT_EQ(registry::getDouble(MM_Threshold::FIELD_THRESHOLD_A), 1000);
    // The command for C is neither stored nor echoed.
    EXPECT_EQ(h.payloads(770), (strings{"A" + sep + "1000.00", "B" + sep + "2000.00"}));

    // Only the thresholds come back from storage; the flag and the estimates start again from
    // their defaults.
    m.reset();
    h.restart();
    auto again = h.make<MM_Threshold>();
    EXPECT_EQ(again->threshold_b_field->get().value(), 2000);
    EXPECT_FALSE(again->flag_field->get());
    EXPECT_TRUE(again->estimate_a_field->get().isNaN());
}

TEST_F(MMThresholdModule, AReconnectingDashboardGetsTheFiveValuesInOrderWithoutANewAlarm) {
    thresholds(3200, 3000);
    market(-3000, 2800, 150);
    ASSERT_TRUE(m->flag_field->get());
    h.clear_bus();
    h.clear_journal();
    h.dashboard_connects();
    // The connection resends the flag, then both estimates, then both thresholds, and journals
    // nothing.
    EXPECT_EQ(h.types({769, 581, 770}), (std::vector<int>{769, 581, 581, 770, 770}));
    EXPECT_EQ(h.payloads(581), (strings{"A" + sep + "3150.00", "B" + sep + "2950.00"}));
    EXPECT_TRUE(h.journal().empty());
}

}  // namespace
}  // namespace brisq::test

/*
 * Checks the Recovery module in four areas: the block size command for each symbol and its
 * storage; B's inputs falling back to A's when they are not given; the rule that picks an increase
 * or a reduce operation; and the journal records a diagnosis command writes. The rig registers
 * every sibling field the module reads on the harness's Cloud before the module starts. The module
 * is built with null collaborators, so only commands, fields and the journal are exercised.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "algo/universal/recovery.hpp"
#include "cloud/registry.hpp"
#include "journal/journal.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::Recovery;
using USD = currency::Currency<currency::USD>;
using PTS = currency::Currency<currency::PTS>;
using CONT = currency::Currency<currency::CONT>;
using ASSET = currency::Currency<currency::ASSET>;
using strings = std::vector<std::string>;


// The module with the siblings' fields it reads registered on the harness's Cloud.
struct recovery_rig {
    // Declared first so that it exists when the members below register on it.
    module_harness h;
    // The fields it is started with are handed over later, in start().
    std::shared_ptr<Recovery> m = h.make<Recovery>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::shared_ptr<algo::CloudField<PTS>> aps_a = field<PTS>("ld::aps::A", 0.0);
    std::shared_ptr<algo::CloudField<USD>> best_a = field<USD>("eq_best:a:usd", 500.0);
    std::shared_ptr<algo::CloudField<USD>> nt_ab = field<USD>("nt:val:AB", 0.0);
    std::shared_ptr<algo::CloudField<USD>> pos_usd_a = field<USD>("positions:pos_usd:A", 0.0);
    std::shared_ptr<algo::CloudField<USD>> pos_usd_b = field<USD>("positions:pos_usd:B", 0.0);

    template <class T>
    std::shared_ptr<algo::CloudField<T>> field(std::string const& key, T initial) {
        return h.cloud->register_field<T>(key, initial, false, nullptr, nullptr);
    }

    // These fields are read but never changed by a test, and their values reappear in the expected
    // journal texts.
    recovery_rig() {
        field<USD>("adjpos:max_nt", 0.0);
        field<USD>("nt:val:C", 0.0);
        field<std::string>("nt:journal_formula:AB", "NT AB=J");
        field<std::string>("nt:journal_formula:C", "NT C=J");
        field<ASSET>("eq_best:a", 1.0);
        field<ASSET>("eq_best:b", 2.0);
        field<USD>("eq_best:b:usd", 600.0);
        field<USD>("eq_best:sum:usd", 1100.0);
        field<ASSET>("eq_mark:a", 3.0);
        field<ASSET>("eq_mark:b", 4.0);
        field<USD>("eq_mark:a:usd", 700.0);
        field<USD>("eq_mark:b:usd", 800.0);
        field<USD>("eq_mark:sum:usd", 1500.0);
        field<CONT>("positions:pos:A", -5.0);
        field<CONT>("positions:pos:B", 3.0);
        field<CONT>("positions:pos:C", 0.0);
        field<USD>("positions:pos_usd:C", 0.0);
    }

    // A null aps_b or best_b makes the module use A's fields in their place.
    void start(std::shared_ptr<algo::CloudField<PTS>> aps_b, std::shared_ptr<algo::CloudField<USD>> best_b) {
        h.start(m, field<USD>("hedge::ab::amount", 0.0), field<LDState>("ld::state::A", LDState{}),
                field<LDState>("ld::state::B", LDState{}), aps_a, std::move(aps_b), best_a, std::move(best_b));
    }
};

TEST(Recovery, TheBlockCommandSetsTheSizeItsSymbolNames) {
    recovery_rig r;
    r.start(nullptr, nullptr);
    auto& h = r.h;
    // A block command is the symbol name, the unit separator and a USD amount, and only AB and C
    // are accepted.
    h.send(217, "AB" + US + "100");
    h.send(217, "C" + US + "250.5");
    h.send(217, "D" + US + "999");
    h.send(217, "AB" + US + "100");  // unchanged: nothing announced
    // The amounts are announced with two decimals, and D and the repeated AB send nothing.
    EXPECT_EQ(h.payloads(216), (strings{"AB" + US + "100.00", "C" + US + "250.50"}));
    EXPECT_EQ(r.m->block_ab_field->get(), USD(100.0));
    EXPECT_EQ(r.m->block_c_field->get(), USD(250.5));
    // An unknown symbol is neither taken nor stored.
    EXPECT_FALSE(registry::contains("recovery::block:D"));

    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.payloads(216), (strings{"AB" + US + "100.00", "C" + US + "250.50"}));

    // The module is released before the restart so that the new one gets its values from the
    // registry alone.
    r.m.reset();
    h.restart();
    auto again = h.make<Recovery>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(again->block_ab_field->get(), USD(100.0));
    EXPECT_EQ(again->block_c_field->get(), USD(250.5));
}

TEST(Recovery, MissingValuesOfBTakeThoseOfA) {
    recovery_rig r;
    r.start(nullptr, nullptr);
    // With both B inputs null, the module holds A's own field objects for B.
    EXPECT_EQ(r.m->ld_aps_b, r.aps_a);
    EXPECT_EQ(r.m->eq_best_b_usd, r.best_a);
    // No run has begun yet, so the run id is still the zero id.
    EXPECT_EQ(r.m->run_id.as_string(), uid(std::uint64_t{0}).as_string());
}

TEST(Recovery, IncreaseOnlyWhenTheNecessaryTransactionAndBothPositionsShareASign) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct row {
        double nt, a, b;
        char const* operation;
    };
    // Increase needs all three values to be non-zero and of one sign; a zero, a mixed sign or a
    // NaN gives reduce.
    for (auto const& c : std::vector<row>{{-120, -50, -70, "increase"},
                                          {50, 10, 20, "increase"},
                                          {50, 10, -20, "reduce"},
                                          {-120, -50, 70, "reduce"},
                                          {-120, 50, 70, "reduce"},
                                          {0, 10, 20, "reduce"},
                                          {50, 0, 20, "reduce"},
                                          {50, 10, 0.004, "reduce"},  // zero at cents
                                          {nan, 10, 20, "reduce"},
                                          {50, nan, 20, "reduce"}}) {
        SCOPED_TRACE(std::to_string(c.nt) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        // operation is static, so no rig is needed.
        EXPECT_EQ(Recovery::operation(c.nt, c.a, c.b), c.operation);
    }
}

TEST(Recovery, TheABCommandJournalsTheDiagnosisUnderAFreshRunAndCDoesNothing) {
    recovery_rig r;
    r.start(nullptr, nullptr);
    r.nt_ab->set(-120.0);
    r.pos_usd_a->set(-50.0);
    r.pos_usd_b->set(-70.0);
    // Only AB has a diagnosis, so C and the unknown D journal nothing.
    r.h.send(218, "C");
    r.h.send(218, "D");
    EXPECT_TRUE(r.h.journal().empty());

    // NT -120 with positions -50 and -70 are all negative, so this run ends with an increase.
    r.h.send(218, "AB");
    auto const first = r.m->run_id.as_string();
    // B turns positive, so the second run's last record says reduce.
    r.pos_usd_b->set(70.0);
    r.h.send(218, "AB");
    auto const records = r.h.journal();
    // Six records per run, and there are two runs.
    ASSERT_EQ(records.size(), 12u);
    strings texts;
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(records[i].topic, 8);
        EXPECT_EQ(records[i].routine_id, first);
        // Each AB command begins a new run, and its records carry that run's id.
        EXPECT_EQ(records[i + 6].routine_id, r.m->run_id.as_string());
        texts.push_back(records[i].message);
    }
    EXPECT_NE(first, r.m->run_id.as_string());
    // The position lines show the contract fields -5, 3 and 0 at eight decimals, not the USD
    // positions the operation is chosen from.
    EXPECT_EQ(texts, (strings{"Recovery procedure initiated on instrument AB" + journal::decorate_start(), "NT AB=J",
                              entity("Position A", "-5.00000000 NTN") + entity("Position B", "3.00000000 NTN") +
                                  entity("Position C", "0.00000000 NTN"),
                              entity("Eq Best A", "1.00000000 NTN") + entity("Eq Best A", "500.00 USD") +
                                  entity("Eq Best B", "2.00000000 NTN") + entity("Eq Best B", "600.00 USD") +
                                  entity("Eq Best Sum", "1100.00 USD"),
                              entity("Eq Mark A", "3.00000000 NTN") + entity("Eq Mark A", "700.00 USD") +
                                  entity("Eq Mark B", "4.00000000 NTN") + entity("Eq Mark B", "800.00 USD") +
                                  entity("Eq Mark Sum", "1500.00 USD"),
                              "We need to make a " + journal::decorate_symbol("increase") + " operation"}));
    EXPECT_EQ(records[11].message, "We need to make a " + journal::decorate_symbol("reduce") + " operation");
}

}  // namespace
}  // namespace brisq::test

/*
 * Exercises the necessary-transaction module as two instances, "AB" and "C", built over the same
 * clients in one harness. The fixture registers every sibling field the module reads: positions,
 * alarm hysteresis and repeat interval, cold-storage hedges and NT bounds. Each instance is
 * started with its own hedge and bounds. A case sets contract types and exchanges on the legs,
 * writes positions, cycles an instance, then checks its formula, NT, colour flag, deviation flag,
 * journaled alarms and bus payloads. Commands of type 741 set a per-instance deviation threshold.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/universal/adjust_position.hpp"
#include "algo/universal/adjust_position_c.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/cold_storage.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/positions.hpp"
#include "cloud/registry.hpp"
#include "journal/journal.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::universal::AdjustPosition;
using algo::universal::AdjustPositionC;
using algo::universal::AlarmSettings;
using algo::universal::ColdStorage;
using algo::universal::NecessaryTransaction;
using algo::universal::Positions;
using USD = currency::Currency<currency::USD>;
using Flag = NecessaryTransactionFlag;
using strings = std::vector<std::string>;
using journal_ = brisq::journal;

// Short names for the contract types used in the tables; N means leg A has no instrument at all.
auto const L = ContractType::LINEAR, I = ContractType::INVERSE, Q = ContractType::QUANTO, S = ContractType::SPOT,
           P = ContractType::POOL, N = ContractType::UNDEFINED;


class NecessaryTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        pos_a = sibling_field<USD>(h, Positions::FIELD_POSITION_USD + "A", USD(0.0));
        pos_b = sibling_field<USD>(h, Positions::FIELD_POSITION_USD + "B", USD(0.0));
        pos_c = sibling_field<USD>(h, Positions::FIELD_POSITION_USD + "C", USD(0.0));
        hysteresis = sibling_field<int>(h, AlarmSettings::FIELD_FLAG_HYSTERESIS, 0);
        repeat = sibling_field<std::chrono::seconds>(h, AlarmSettings::FIELD_REPEAT_INTERVAL, std::chrono::seconds(0));
        hedge_ab = sibling_field<USD>(h, ColdStorage::FIELD_HEDGE_AB_AMOUNT, USD(0.0));
        hedge_c = sibling_field<USD>(h, ColdStorage::FIELD_HEDGE_C_AMOUNT, USD(0.0));
        // The AB lower bound starts at 10, so an AB NT of 0 reads GREEN until a test changes the
        // bounds.
        min_ab = sibling_field<USD>(h, AdjustPosition::FIELD_MIN_NT, USD(10.0));
        max_ab = sibling_field<USD>(h, AdjustPosition::FIELD_MAX_NT, USD(0.0));
        min_c = sibling_field<USD>(h, AdjustPositionC::FIELD_MIN_NT, USD(0.0));
        max_c = sibling_field<USD>(h, AdjustPositionC::FIELD_MAX_NT, USD(0.0));
        c = h.offline_client(Letter::C);
        nt_ab = h.make<NecessaryTransaction>("AB", a.client.get(), b.client.get(), c);
        nt_c = h.make<NecessaryTransaction>("C", a.client.get(), b.client.get(), c);
        // AB is started with the AB hedge and bounds, C with the C ones.
        h.start(nt_ab, hedge_ab, min_ab, max_ab);
        h.start(nt_c, hedge_c, min_c, max_c);
    }

    void legs(ContractType ta, ContractType tb, Exchange exchange_a = Exchange::OKX) {
        // N takes A's instrument away, so A's contract type is undefined; B always gets one and
        // always sits on Bybit.
        if (ta == N)
            take_instrument(a);
        else
            give_instrument(a, ta, "A");
        give_instrument(b, tb, "B");
        a.client->exchange.set(exchange_a);
        b.client->exchange.set(Exchange::BYBIT);
    }

    // A defined NT of "AB" equal to `nt` (both legs linear, so the hedge plays no part).
    void ab_nt(double nt) {
        // The NT is -(A + B), so A = -nt and B = 0 give exactly nt: for nt 20, -(-20 + 0) = 20.
        pos_a->set(USD(-nt));
        pos_b->set(USD(0.0));
        h.cycle(nt_ab);
    }

    // The zero-deviation alarms (code 4, topic 0) journaled so far.
    strings alarms() {
        strings out;
        for (auto const& e : h.journal()) {
            // Records with any other alarm code are skipped.
            if (e.alarm != 4) continue;
            EXPECT_EQ(e.topic, 0);
            EXPECT_EQ(e.type, JournalRecordType::MESSAGE);
            out.push_back(e.message);
        }
        return out;
    }

    module_harness h;
    adapter_link& a = h.linked_client(Letter::A);
    adapter_link& b = h.linked_client(Letter::B);
    adapters::Client* c = nullptr;
    std::shared_ptr<CloudField<USD>> pos_a, pos_b, pos_c, hedge_ab, hedge_c, min_ab, max_ab, min_c, max_c;
    std::shared_ptr<CloudField<int>> hysteresis;
    std::shared_ptr<CloudField<std::chrono::seconds>> repeat;
    std::shared_ptr<NecessaryTransaction> nt_ab, nt_c;
};

TEST_F(NecessaryTransactionTest, AbTakesItsSumFromTheFirstRowOfTheContractTableThatHolds) {
    pos_a->set(USD(100.0));
    pos_b->set(USD(-250.0));
    hedge_ab->set(USD(40.0));
    // -(100 + -250) = 150; with the 40 hedge, -(100 - 250 + 40) = 110.
    std::string const without_h = "-({POSITION A|100.00}+{POSITION B|-250.00})={150.00}";
    std::string const with_h = "-({POSITION A|100.00}+{POSITION B|-250.00}+{HEDGE|40.00})={110.00}";
    struct row {
        ContractType a, b;
        Exchange exchange_a;
        std::string formula;
    };
    auto const okx = Exchange::OKX, uni = Exchange::UNISWAP;
    // Rows as traced: quanto beside linear leaves the hedge out; quanto beside inverse, any
    // inverse/linear mix and two inverses add it; two linears leave it out; two quantos, spot or
    // pool on A off Uniswap, or no instrument on A leave the NT undefined.
    std::vector<row> const rows{
        {I, I, uni, without_h},  // Uniswap decides before the contract types
        {P, S, uni, without_h},  {Q, L, okx, without_h}, {L, Q, okx, without_h}, {Q, I, okx, with_h},
        {I, Q, okx, with_h},     {I, L, okx, with_h},    {L, I, okx, with_h},    {L, L, okx, without_h},
        {I, I, okx, with_h},     {Q, Q, okx, "UNDEFINED"}, {S, L, okx, "UNDEFINED"}, {P, I, okx, "UNDEFINED"},
        {N, L, okx, "UNDEFINED"},
    };
    for (auto const& r : rows) {
        legs(r.a, r.b, r.exchange_a);
        h.cycle(nt_ab);
        std::string const what = std::to_string(static_cast<int>(r.a)) + "/" + std::to_string(static_cast<int>(r.b));
        EXPECT_EQ(nt_ab->formula_field->get(), r.formula) << what;
        // An undefined NT is NaN, is journaled as UNDEFINED and reads GREEN.
        if (r.formula == "UNDEFINED") {
            EXPECT_TRUE(nt_ab->nt_field->get().isNaN()) << what;
            EXPECT_EQ(nt_ab->journal_formula_field->get(), entity("NT AB", "UNDEFINED")) << what;
            EXPECT_EQ(nt_ab->flag_field->get(), Flag::GREEN) << what;
        } else {
            EXPECT_DOUBLE_EQ(nt_ab->nt_field->get(), r.formula == with_h ? 110.0 : 150.0) << what;
        }
    }

    legs(I, L);
    h.cycle(nt_ab);
    // The journal form writes each amount with its currency and joins the terms with spaced plus
    // signs; the hedge term appears only where the table adds it.
    EXPECT_EQ(nt_ab->journal_formula_field->get(),
              entity("NT AB", "110.00 USD") + " = -(" + entity("POSITION A", "100.00 USD") + " + " +
                  entity("POSITION B", "-250.00 USD") + " + " + entity("HEDGE", "40.00 USD") + ")");
    legs(L, L);
    h.cycle(nt_ab);
    EXPECT_EQ(nt_ab->journal_formula_field->get(), entity("NT AB", "150.00 USD") + " = -(" +
                                                       entity("POSITION A", "100.00 USD") + " + " +
                                                       entity("POSITION B", "-250.00 USD") + ")");
}

TEST_F(NecessaryTransactionTest, CIsDefinedOnlyForAQuantoLegBesideALinearOrInverseOne) {
    pos_a->set(USD(999.0));  // A and B decide the formula but are not part of it
    pos_c->set(USD(30.0));
    hedge_c->set(USD(20.0));
    // -(30 + 20) = -50: C's formula uses only position C and the C hedge.
    std::string const defined = "-({POSITION C|30.00}+{HEDGE|20.00})={-50.00}";
    struct row {
        ContractType a, b;
        Exchange exchange_a;
        std::string formula;
    };
    // C is defined when one leg is quanto and the other linear or inverse; Uniswap on A changes
    // nothing here, unlike for AB.
    std::vector<row> const rows{
        {Q, L, Exchange::OKX, defined},     {L, Q, Exchange::OKX, defined},     {Q, I, Exchange::OKX, defined},
        {I, Q, Exchange::OKX, defined},     {Q, L, Exchange::UNISWAP, defined},  // exchanges play no part
        {L, L, Exchange::OKX, "UNDEFINED"}, {I, I, Exchange::OKX, "UNDEFINED"}, {I, L, Exchange::OKX, "UNDEFINED"},
        {Q, Q, Exchange::OKX, "UNDEFINED"}, {L, L, Exchange::UNISWAP, "UNDEFINED"},
    };
    for (auto const& r : rows) {
        legs(r.a, r.b, r.exchange_a);
        h.cycle(nt_c);
        EXPECT_EQ(nt_c->formula_field->get(), r.formula)
            << static_cast<int>(r.a) << "/" << static_cast<int>(r.b) << " " << static_cast<int>(r.exchange_a);
    }
    legs(Q, I);
    h.cycle(nt_c);
    EXPECT_DOUBLE_EQ(nt_c->nt_field->get(), -50.0);
    EXPECT_EQ(nt_c->journal_formula_field->get(), entity("NT C", "-50.00 USD") + " = -(" +
                                                      entity("POSITION C", "30.00 USD") + " + " +
                                                      entity("HEDGE", "20.00 USD") + ")");
}

TEST_F(NecessaryTransactionTest, FlagComparesTheAbsoluteNtWithTheSignedBounds) {
    legs(L, L);
    struct row {
        double nt, lo, up;
        Flag flag;
    };
    // The rows trace the rule: |nt| below the lower bound is GREEN, from the lower bound up to and
    // including the upper is ORANGE, and above the upper is RED. So with lower 80 and upper 40, 50
    // is RED and 30 is GREEN.
    std::vector<row> const rows{
        {50, 10, 100, Flag::ORANGE},   {-50, 10, 100, Flag::ORANGE}, {100, 10, 100, Flag::ORANGE},  // upper bound is ORANGE
        {100.01, 10, 100, Flag::RED},  {5, 10, 100, Flag::GREEN},    {10, 10, 100, Flag::ORANGE},
        {50, 80, 40, Flag::RED},       {30, 80, 40, Flag::GREEN},  // lower above upper: never ORANGE
        {0.01, 0, 0, Flag::RED},       {0, 10, 0, Flag::GREEN},      {0, 0, 0, Flag::ORANGE},
        {nan, 0, 0, Flag::GREEN},
    };
    for (auto const& r : rows) {
        min_ab->set(USD(r.lo));
        max_ab->set(USD(r.up));
        ab_nt(r.nt);
        EXPECT_EQ(nt_ab->flag_field->get(), r.flag) << r.nt << " in " << r.lo << ".." << r.up;
    }
    // The flag is announced only on a change.
    h.clear_bus();
    // The last row already left the flag GREEN on NaN, so NaN changes nothing; the first 20
    // against bounds 0..0 turns it RED, and the repeated 20 sends nothing.
    ab_nt(nan);
    ab_nt(20);
    ab_nt(20);
    EXPECT_EQ(h.payloads(423), strings{"AB" + US + "2"});
}

TEST_F(NecessaryTransactionTest, DeviationFlagTurnsAtTheThresholdAndBackBelowItsHysteresis) {
    legs(L, L);
    // Threshold 1000 for AB; with hysteresis 20, a raised flag holds down to 800, 20 percent below
    // 1000, and falls at 799.99.
    h.send(741, "AB" + US + "1000");
    hysteresis->set(20);
    struct step {
        double nt;
        bool flag;
    };
    // Truncated at 2 decimals: 999.999 is below 1000.
    std::vector<step> const steps{{999.999, false}, {-1000, true}, {nan, true},   {800, true},
                                  {799.99, false}, {nan, false},  {1500, true}};
    // A NaN NT leaves the deviation flag as it was, raised or not.
    for (auto const& s : steps) {
        ab_nt(s.nt);
        EXPECT_EQ(nt_ab->deviation_flag_field->get(), s.flag) << s.nt;
    }
    // Builds the journal formula for ab_nt(nt): position A is the NT with its sign flipped, and B
    // is zero.
    auto const jf = [](std::string const& nt) {
        return entity("NT AB", nt) + " = -(" + entity("POSITION A", nt.front() == '-' ? nt.substr(1) : "-" + nt) +
               " + " + entity("POSITION B", "0.00 USD") + ")";
    };
    std::string const title = journal_::decorate_title("AB NT USD Zero Deviation Flag");
    std::string const thr = entity("NT USD Threshold", "1000.00 USD");
    // Only the three transitions are journaled, each with its comparison sign (the ≥ entity for
    // TRUE, < for FALSE), the threshold and the formula.
    strings const expected{
        title + " is now " + journal_::decorate_negative("TRUE") + entity("AB NT USD", "-1000.00 USD") + " &#x2265; " +
            thr + jf("-1000.00 USD"),
        title + " is now " + journal_::decorate_positive("FALSE") + entity("AB NT USD", "799.99 USD") + " < " + thr +
            jf("799.99 USD"),
        title + " is now " + journal_::decorate_negative("TRUE") + entity("AB NT USD", "1500.00 USD") + " &#x2265; " +
            thr + jf("1500.00 USD"),
    };
    EXPECT_EQ(alarms(), expected);
}

TEST_F(NecessaryTransactionTest, HysteresisAndThresholdEdges) {
    legs(L, L);
    struct c {
        double threshold;
        int hysteresis;
        std::vector<double> nts;
        std::vector<bool> flags;
    };
    // In the second case the release point is 1000 less 100 percent, i.e. 0, which no absolute NT
    // falls below; in the third, 0 ≥ 0 raises the flag.
    std::vector<c> const cases{
        {1000, 0, {1000, 999.99}, {true, false}},
        {1000, 100, {1000, 0, -0.01}, {true, true, true}},  // never released
        {0, 20, {0, 0, 5}, {true, true, true}},              // TRUE at once, even for 0
        {-1000, 0, {-1000, 500}, {true, false}},            // a negative threshold acts as its absolute value
    };
    for (auto const& k : cases) {
        // Start from FALSE: a threshold out of reach releases any raised flag.
        hysteresis->set(0);
        h.send(741, "AB" + US + "1000000000000");
        ab_nt(0);
        ASSERT_FALSE(nt_ab->deviation_flag_field->get());
        h.send(741, "AB" + US + std::to_string(k.threshold));
        hysteresis->set(k.hysteresis);
        for (std::size_t i = 0; i < k.nts.size(); ++i) {
            ab_nt(k.nts[i]);
            EXPECT_EQ(nt_ab->deviation_flag_field->get(), k.flags[i])
                << "threshold " << k.threshold << " hysteresis " << k.hysteresis << " step " << i;
        }
    }
    // The journal prints the threshold as entered, sign included, although the comparison uses its
    // absolute value.
    EXPECT_NE(alarms().back().find(entity("NT USD Threshold", "-1000.00 USD")), std::string::npos);
}

TEST_F(NecessaryTransactionTest, RemindersFollowAtTheRepeatIntervalWhileTheFlagIsRaised) {
    legs(L, L);
    h.send(741, "AB" + US + "100");
    // A reminder needs a full interval after the previous record: none at 59 s, the first at 60 s.
    repeat->set(std::chrono::seconds(60));
    ab_nt(200);  // TRUE
    h.clock.advance(std::chrono::seconds(59));
    ab_nt(200);
    h.clock.advance(std::chrono::seconds(1));
    ab_nt(200);  // reminder 1
    h.clock.advance(std::chrono::seconds(60));
    ab_nt(nan);  // reminder 2: they go on while the NT is NaN
    ab_nt(0);    // FALSE
    ab_nt(300);  // TRUE again: the count starts over
    h.clock.advance(std::chrono::seconds(60));
    ab_nt(300);  // reminder 1
    auto const texts = alarms();
    // TRUE, two reminders, FALSE, TRUE and one reminder make six records.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[1], entity("Reminder #", "1") + journal_::decorate_title("AB NT USD Zero Deviation Flag") +
                            " is still " + journal_::decorate_negative("TRUE") + entity("AB NT USD", "200.00 USD") +
                            " &#x2265; " + entity("NT USD Threshold", "100.00 USD") + entity("NT AB", "200.00 USD") +
                            " = -(" + entity("POSITION A", "-200.00 USD") + " + " + entity("POSITION B", "0.00 USD") +
                            ")");
    EXPECT_EQ(texts[2].rfind(entity("Reminder #", "2"), 0), 0u);
    EXPECT_EQ(texts[5].rfind(entity("Reminder #", "1"), 0), 0u);
}

TEST_F(NecessaryTransactionTest, ThresholdCommandReachesOnlyTheNamedInstanceAndConnectResendsFourFields) {
    h.send(741, "C" + US + "500.5");
    EXPECT_DOUBLE_EQ(nt_c->threshold_field->get(), 500.5);
    // Only the C instance took the command; AB keeps its default threshold of 0.
    EXPECT_DOUBLE_EQ(nt_ab->threshold_field->get(), 0.0);
    EXPECT_DOUBLE_EQ(registry::getDouble(NecessaryTransaction::FIELD_NT_THRESHOLD + "C"), 500.5);
    // The echo on 740 carries the value with two decimals.
    EXPECT_EQ(h.payloads(740), strings{"C" + US + "500.50"});

    legs(L, L);
    ab_nt(12.5);
    h.clear_bus();
    h.dashboard_connects();
    // Each of the two instances resends the same four types in the same order: 65, 423 (colour
    // flag), 506 (formula) and 740 (threshold).
    EXPECT_EQ(h.types({65, 423, 506, 740}), (std::vector<int>{65, 423, 506, 740, 65, 423, 506, 740}));
    EXPECT_EQ(h.payloads(506).front(), "AB" + US + "-({POSITION A|-12.50}+{POSITION B|0.00})={12.50}");
}

TEST_F(NecessaryTransactionTest, RunRefusesAMissingPosition) {
    // Instance X is built over client D, whose position field was never registered.
    auto const other = h.make<NecessaryTransaction>("X", a.client.get(), b.client.get(), h.offline_client(Letter::D));
    try {
        // Starting it must throw a brisq::exception that names the missing position key.
        h.start(other, hedge_ab, min_ab, max_ab);
        FAIL() << "no error";
    } catch (brisq::exception const& e) {
        EXPECT_STREQ(e.what(), "Cloud field with name <positions:pos_usd:D> is not exists");
    }
}

}  // namespace
}  // namespace brisq::test

/*
 * Tests AccountBalancing through a module harness: offline adapters A and B stand in for the
 * exchange clients, the test sets their margin figures and runs one module cycle, then reads the
 * module's fields, the journal and the payloads broadcast on the bus. Adapter C only completes the
 * Account module, whose mark equity fields serve as the I-F limits on OKX. On BitMEX, margin
 * health is free margin over margin equity in percent. Each flag raises at its threshold and
 * clears only past the threshold plus a hysteresis offset, a share of the threshold set in the
 * alarm settings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/universal/account.hpp"
#include "algo/universal/account_balancing.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "cloud/registry.hpp"
#include "journal/journal.hpp"
#include "tests/algo/universal/adapter_mirror_support.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::Account;
using algo::universal::AccountBalancing;
using algo::universal::AlarmSettings;
using std::chrono::seconds;
using strings = std::vector<std::string>;
using PERCENT = currency::Currency<currency::PERCENT>;
using USD = currency::Currency<currency::USD>;
using ASSET = currency::Currency<currency::ASSET>;

// A raised flag is written with the journal's negative decoration and a cleared one with the
// positive decoration.
std::string now_true(std::string const& flag) { return title(flag) + " is now " + journal::decorate_negative("TRUE"); }
std::string now_false(std::string const& flag) { return title(flag) + " is now " + journal::decorate_positive("FALSE"); }

// Adapters A and B operative on one exchange account, with the alarm settings and the
// account module's mark equities beside them.
struct AccountBalancingModule : ::testing::Test {
    module_harness h;
    adapters::Client* a = h.offline_client(Letter::A);
    adapters::Client* b = h.offline_client(Letter::B);
    adapters::Client* c = h.offline_client(Letter::C);
    std::shared_ptr<AlarmSettings> alarms = h.make<AlarmSettings>();
    std::shared_ptr<Account> account = h.make<Account>(a, b, c);
    std::shared_ptr<AccountBalancing> m = h.make<AccountBalancing>(a, b);

    void SetUp() override {
        // The module checks only while A and B are both operative and share the account "main".
        // Tests that try another case change these values and then set them back.
        for (auto* client : {a, b}) {
            client->operative.set(true);
            client->exchange_account.set("main");
        }
        h.start(m);
    }

    void bitmex(double equity, double free, double locked) {
        a->exchange.set(Exchange::BITMEX);
        a->margin_equity.set(USD(equity));
        a->free_margin.set(USD(free));
        a->locked_margin.set(USD(locked));
        // health(4.5) passes free margin 45 on equity 1000, that is 45 / 1000 × 100 = 4.5 %; the
        // locked margin plays no part in the health.
        h.cycle(m);
    }
    // A margin health of `health` % on an equity of 1000.
    void health(double health) { bitmex(1000, health * 10, 500); }

    // The records with an alarm code, or the plain messages.
    std::vector<journal_entry> entries(bool alarms) {
        // entries(true) keeps the margin-health alarms, which carry alarm code 2. The OKX flags
        // are written with code 0, so they appear only in messages().
        std::vector<journal_entry> out;
        for (auto const& e : h.journal())
            if ((e.alarm != 0) == alarms) out.push_back(e);
        return out;
    }
    strings messages() {
        strings out;
        for (auto const& e : entries(false)) out.push_back(e.message);
        return out;
    }
};

TEST_F(AccountBalancingModule, ChecksOnlyWhileBothAdaptersShareOneLiveAccount) {
    m->margin_health_threshold->set(5);
    health(10);
    EXPECT_EQ(m->margin_health->get(), 10);
    struct row {
        char const* name;
        bool a_on, b_on;
        std::string account_a, account_b;
    };
    for (auto const& r : std::vector<row>{{"A not operative", false, true, "main", "main"},
                                          {"B not operative", true, false, "main", "main"},
                                          {"other accounts", true, true, "main", "sub"},
                                          {"no account", true, true, "", ""}}) {
        SCOPED_TRACE(r.name);
        a->operative.set(r.a_on);
        b->operative.set(r.b_on);
        a->exchange_account.set(r.account_a);
        b->exchange_account.set(r.account_b);
        // Health 1 is below the threshold of 5, so a check would raise the flag. Instead the
        // health reads NaN and the minimum of 10 from the first pass survives.
        health(1);  // would raise the flag
        EXPECT_TRUE(m->margin_health->get().isNaN());
        EXPECT_FALSE(m->margin_health_flag->get());
        EXPECT_EQ(m->margin_health_min->get(), 10);
        a->operative.set(true);
        b->operative.set(true);
        a->exchange_account.set("main");
        b->exchange_account.set("main");
    }
    // Adapter A on Bybit: the pass changes nothing.
    health(10);
    // With A on Bybit, a free margin of 10 would mean 1 %, yet the health stays at 10 and nothing
    // is journalled.
    a->exchange.set(Exchange::BYBIT);
    a->free_margin.set(USD(10));
    h.cycle(m);
    EXPECT_EQ(m->margin_health->get(), 10);
    EXPECT_TRUE(h.journal().empty());
}

TEST_F(AccountBalancingModule, MamFiguresAndMarginHealthWithTheirExtremes) {
    bitmex(2000, 900, 1000);
    bitmex(2500, 500, 1500);
    EXPECT_EQ(m->mam_equity.value->get(), 2500);
    EXPECT_EQ(m->mam_equity.min->get(), 2000);
    EXPECT_EQ(m->mam_equity.max->get(), 2500);
    EXPECT_EQ(m->mam_free.min->get(), 500);
    EXPECT_EQ(m->mam_locked.max->get(), 1500);
    // The first pass gives 900 / 2000 = 45 % and the second 500 / 2500 = 20 %; the extremes keep
    // both values.
    EXPECT_EQ(m->margin_health->get(), 20);
    EXPECT_EQ(m->margin_health_max->get(), 45);
    EXPECT_EQ(m->margin_health_min->get(), 20);
    // Equity broadcasts (755) carry only what changed: the second pass sends CUR and MAX, because
    // 2000 is still the minimum.
    EXPECT_EQ(h.payloads(755), (strings{lv("CUR", "2000.00"), lv("MAX", "2000.00"), lv("MIN", "2000.00"),
                                        lv("CUR", "2500.00"), lv("MAX", "2500.00")}));

    // A NaN figure changes no extreme; an equity of 0 gives an infinite health, a valid extreme.
    bitmex(nan, 500, 1500);
    EXPECT_TRUE(m->margin_health->get().isNaN());
    EXPECT_EQ(m->mam_equity.min->get(), 2000);
    EXPECT_EQ(m->margin_health_max->get(), 45);
    // Free margin 500 over equity 0 divides to infinity, which becomes the new maximum health,
    // while 0 becomes the equity minimum.
    bitmex(0, 500, 1500);
    EXPECT_TRUE(m->margin_health_max->get().isInfinity());
    EXPECT_EQ(m->mam_equity.min->get(), 0);

    // A reset announces each extreme that was a number, the maximum first; the next value is both.
    h.clear_bus();
    h.send(660, "");
    // The second reset finds both extremes already NaN and announces nothing, so only one 659 and
    // one 658 appear.
    h.send(660, "");
    EXPECT_EQ(h.types({658, 659}), (std::vector<int>{659, 658}));
    bitmex(1000, 300, 1500);
    EXPECT_EQ(m->margin_health_min->get(), 30);
    EXPECT_EQ(m->margin_health_max->get(), 30);
    // 756 clears only the equity extremes and leaves free margin's maximum at 900; 758 and 760
    // then clear the free minimum and the locked maximum.
    h.send(756, "");
    EXPECT_TRUE(m->mam_equity.max->get().isNaN());
    EXPECT_TRUE(m->mam_equity.min->get().isNaN());
    EXPECT_EQ(m->mam_free.max->get(), 900);
    h.send(758, "");
    h.send(760, "");
    EXPECT_TRUE(m->mam_free.min->get().isNaN());
    EXPECT_TRUE(m->mam_locked.max->get().isNaN());
}

TEST_F(AccountBalancingModule, MarginHealthFlagWithHysteresisAndReminders) {
    m->margin_health_threshold->set(5);
    alarms->flag_hysteresis_field->set(10);  // offset 0.5
    alarms->repeat_interval_field->set(seconds{60});
    // 5.5 is above 5 and the flag was never raised, so nothing is written; 4.5 ≤ 5 raises it with
    // the first alarm.
    health(5.5);
    EXPECT_FALSE(m->margin_health_flag->get());
    health(4.5);
    EXPECT_TRUE(m->margin_health_flag->get());
    h.clock.advance(seconds{59});
    health(5.5);  // at T + O: still raised
    EXPECT_TRUE(m->margin_health_flag->get());
    h.clock.advance(seconds{1});
    health(nan);  // NaN: the flag holds, the reminder comes all the same
    h.clock.advance(seconds{30});
    // At 90 s only 30 s have passed since reminder #1, so this pass writes nothing; the pass at
    // 120 s brings reminder #2.
    health(4);
    h.clock.advance(seconds{30});
    health(4);
    health(5.51);
    EXPECT_FALSE(m->margin_health_flag->get());
    h.clock.advance(seconds{600});
    // 5.51 is past 5 + 0.5 and cleared the flag. Health 6 ten minutes later writes nothing,
    // because a cleared flag sends no reminders.
    health(6);

    auto const alarms_written = entries(true);
    // Four alarms are written: the raise, reminders #1 and #2, and the clear. The flag broadcast
    // 595 carries only the two changes.
    ASSERT_EQ(alarms_written.size(), 4u);
    for (auto const& e : alarms_written) {
        EXPECT_EQ(e.alarm, 2);
        EXPECT_EQ(e.topic, 13);
    }
    std::string const t = entity("Margin health threshold", "5.00000000 %");
    EXPECT_EQ(alarms_written[0].message,
              now_true("Margin health flag") + entity("Margin health", "4.50000000 %") + " &#x2264; " + t);
    EXPECT_EQ(alarms_written[1].message, entity("Reminder #", "1") + title("Margin health flag") + " is still " +
                                             journal::decorate_negative("TRUE") + entity("Margin health", "nan %") +
                                             " &#x2264; " + t);
    EXPECT_EQ(alarms_written[2].message, entity("Reminder #", "2") + title("Margin health flag") + " is still " +
                                             journal::decorate_negative("TRUE") +
                                             entity("Margin health", "4.00000000 %") + " &#x2264; " + t);
    EXPECT_EQ(alarms_written[3].message, now_false("Margin health flag") + entity("Margin health", "5.51000000 %") +
                                             " &#x2265; " + t + " + " + entity("Hysteresis offset", "0.50000000 %"));
    EXPECT_EQ(h.payloads(595), (strings{"1", "0"}));
}

TEST_F(AccountBalancingModule, WithoutHysteresisOrIntervalTheFlagClearsAtOnceAndNothingRepeats) {
    m->margin_health_threshold->set(5);
    health(5);  // V = T raises
    EXPECT_TRUE(m->margin_health_flag->get());
    h.clock.advance(seconds{3600});
    // With hysteresis and repeat interval left at their defaults, any value above 5 clears the
    // flag. An hour spent raised brought no reminder, so only the raise and the clear are written.
    health(5.01);
    EXPECT_FALSE(m->margin_health_flag->get());
    EXPECT_EQ(entries(true).size(), 2u);
}

TEST_F(AccountBalancingModule, ARaisedFlagRestoredAfterARestartRemindsAtOnce) {
    m->margin_health_threshold->set(5);
    health(4);
    // All three modules are dropped before the restart, so the new ones begin from what was stored
    // before, including the raised flag and the minimum of 4.
    m.reset();
    account.reset();
    alarms.reset();
    h.restart();
    alarms = h.make<AlarmSettings>();
    alarms->repeat_interval_field->set(seconds{60});
    account = h.make<Account>(a, b, c);
    m = h.make<AccountBalancing>(a, b);
    h.start(m);
    EXPECT_TRUE(m->margin_health_flag->get());
    EXPECT_EQ(m->margin_health_min->get(), 4);
    h.clear_journal();
    // The restored flag counts as already raised, so the first pass below the threshold writes
    // reminder #1 instead of a new raise.
    health(4);
    ASSERT_EQ(entries(true).size(), 1u);
    EXPECT_EQ(entries(true)[0].message.rfind(entity("Reminder #", "1"), 0), 0u);
}

TEST_F(AccountBalancingModule, OkxFlagsForRatioLimitsAndFrozenMargin) {
    // A hysteresis of 10 % gives offsets of 30 for MMR, 0.1 and 0.2 for the I-F limits A and B,
    // and 5 for frozen margin, as the clear messages show.
    alarms->flag_hysteresis_field->set(10);
    m->maintenance_margin_ratio_threshold->set(300);
    m->if_vault_threshold_a->set(ASSET(1));
    m->if_vault_threshold_b->set(ASSET(2));
    m->frozen_margin_threshold->set(50);
    auto eq_a = h.cloud->get_field<ASSET>(Account::FIELD_EQ_MARK_A);
    auto eq_b = h.cloud->get_field<ASSET>(Account::FIELD_EQ_MARK_B);
    a->exchange.set(Exchange::OKX);
    // The frozen margin flag uses frozen margin over adjusted equity: 500 / 1000 gives 50 %, and
    // 449 / 1000 gives 44.9 %.
    auto pass = [&](double ratio, double limit_a, double limit_b, double frozen, double adjusted) {
        a->maintenance_margin_ratio.set(PERCENT(ratio));
        eq_a->set(ASSET(limit_a));
        eq_b->set(ASSET(limit_b));
        a->frozen_margin.set(USD(frozen));
        a->adjusted_equity.set(USD(adjusted));
        h.cycle(m);
    };

    pass(300, 0.5, 1, 500, 1000);  // all three raised; both limits low, A named
    pass(329, 1.09, 3, 460, 1000);  // each inside its offset: nothing clears
    pass(nan, 1.2, 2.3, 449, 1000);  // ratio NaN: its flag holds, the other two clear
    pass(331, 1.2, 2.3, 449, 1000);

    EXPECT_EQ(messages(),
              (strings{
                  now_true("Maintenance margin ratio flag") + entity("MMR", "300.00000000 %") + " &#x2264; " +
                      entity("MMR threshold", "300.00000000 %"),
                  now_true("I-F limit flag") + entity("I-F limit A", "0.50000000 NTN") + " &#x2264; " +
                      entity("I-F limit A threshold", "1.00000000 NTN"),
                  now_true("Frozen margin flag") + entity("Frozen margin", "50.00000000 %") + " &#x2265; " +
                      entity("Frozen margin threshold", "50.00000000 %"),
                  now_false("I-F limit flag") + entity("I-F limit A", "1.20000000 NTN") + " > " +
                      entity("I-F limit A threshold", "1.00000000 NTN") + " + " +
                      entity("Hysteresis offset", "0.10000000 NTN") + entity("I-F limit B", "2.30000000 NTN") +
                      " > " + entity("I-F limit B threshold", "2.00000000 NTN") + " + " +
                      entity("Hysteresis offset", "0.20000000 NTN"),
                  now_false("Frozen margin flag") + entity("Frozen margin", "44.90000000 %") + " < " +
                      entity("Frozen margin threshold", "50.00000000 %") + " - " +
                      entity("Hysteresis offset", "5.00000000 %"),
                  now_false("Maintenance margin ratio flag") + entity("MMR", "331.00000000 %") + " &#x2265; " +
                      entity("MMR threshold", "300.00000000 %") + " + " + entity("Hysteresis offset", "30.00000000 %"),
              }));
    // Every OKX flag message goes to topic 13 without an alarm code.
    for (auto const& e : h.journal()) EXPECT_EQ(e.topic, 13);
    EXPECT_TRUE(entries(true).empty());

    // Limit B alone raises the I-F flag with its own text; A alone above does not clear it.
    h.clear_journal();
    pass(400, 5, 1.5, 0, 1000);
    // Limit B at 2.1 is still below 2 + 0.2, so the flag holds even though A at 5 is far above its
    // threshold; only the raise is written.
    pass(400, 5, 2.1, 0, 1000);
    EXPECT_EQ(messages(),
              strings{now_true("I-F limit flag") + entity("I-F limit B", "1.50000000 NTN") + " &#x2264; " +
                      entity("I-F limit B threshold", "2.00000000 NTN")});
    EXPECT_TRUE(m->if_vault_flag->get());
}

TEST_F(AccountBalancingModule, ZeroAdjustedEquityGivesARatioOfZeroWhichMeetsTheDefaultThreshold) {
    a->exchange.set(Exchange::OKX);
    // An adjusted equity of 0.004 yields a ratio of 0 rather than 10 / 0.004 × 100 = 250000 %, and
    // that 0 still raises the flag under the default threshold.
    a->adjusted_equity.set(USD(0.004));
    a->frozen_margin.set(USD(10));
    h.cycle(m);
    EXPECT_EQ(m->frozen_margin_ratio->get(), 0);
    EXPECT_TRUE(m->frozen_margin_flag->get());
}

TEST_F(AccountBalancingModule, FrozenMarginAndAdjustedEquityFromEitherAdapter) {
    a->frozen_margin.set(USD(10));
    b->frozen_margin.set(USD(20));
    b->adjusted_equity.set(USD(300));
    a->adjusted_equity.set(USD(400));
    EXPECT_EQ(m->frozen_margin->get(), 20);
    EXPECT_EQ(m->adjusted_equity->get(), 400);
    // Both payloads are labelled A, although the second figure came from B.
    EXPECT_EQ(h.payloads(585), (strings{lv("A", "10.00"), lv("A", "20.00")}));
}

// The two figures as the adapters send them: the latest change from either stands.
TEST(AccountBalancingLinked, FrozenMarginFromAdapterBAfterAdapterAStands) {
    module_harness h;
    auto& a = h.linked_client(Letter::A);
    auto& b = h.linked_client(Letter::B);
    auto alarms = h.make<AlarmSettings>();
    auto account = h.make<Account>(a.client.get(), b.client.get(), h.offline_client(Letter::C));
    auto m = h.make<AccountBalancing>(a.client.get(), b.client.get());
    a.script().send<ipn::adapters::Broadcast_AdjustedEquity>(USD(750));  // before the start: taken at it
    a.sync();
    h.start(m);
    EXPECT_EQ(m->adjusted_equity->get(), 750);

    a.script().send<ipn::adapters::Broadcast_FrozenMargin>(USD(10));
    a.sync();
    // B's later 20 replaces A's 10, as in the offline fixture test.
    b.script().send<ipn::adapters::Broadcast_FrozenMargin>(USD(20));
    b.sync();
    EXPECT_EQ(m->frozen_margin->get(), 20);
    EXPECT_EQ(h.payloads(585), (strings{lv("A", "10.00"), lv("A", "20.00")}));
}

TEST_F(AccountBalancingModule, ThresholdCommandsAndTheTwentySevenFieldsOnConnect) {
    h.send(598, "4.5");
    h.send(584, "70");
    h.send(589, "250");
    // The I-F threshold command is keyed by letter. C names neither threshold, so A stays at 0 and
    // B keeps 3.
    h.send(594, lv("B", "3"));
    h.send(594, lv("C", "9"));
    EXPECT_EQ(m->margin_health_threshold->get(), 4.5);
    EXPECT_EQ(m->frozen_margin_threshold->get(), 70);
    EXPECT_EQ(m->maintenance_margin_ratio_threshold->get(), 250);
    EXPECT_EQ(m->if_vault_threshold_b->get(), 3);
    EXPECT_EQ(m->if_vault_threshold_a->get(), 0);
    EXPECT_EQ(registry::getDouble(AccountBalancing::FIELD_IF_VAULT_THRESHOLD_B), 3.0);

    h.clear_bus();
    h.dashboard_connects();
    // Types 592 and 593 come twice each, and the extreme families 755, 757 and 759 come three
    // times each as CUR, MIN and MAX, which makes twenty-seven.
    std::vector<int> const order{599, 582, 585, 586, 583, 587, 588, 590, 591, 592, 592, 593, 593, 595,
                                 596, 597, 658, 659, 755, 755, 755, 757, 757, 757, 759, 759, 759};
    EXPECT_EQ(h.types({582, 583, 585, 586, 587, 588, 590, 591, 592, 593, 595, 596, 597, 599, 658, 659, 755, 757, 759}),
              order);
    EXPECT_EQ(h.payloads(593), (strings{lv("A", "0.00000000"), lv("B", "3.00000000")}));
    // No margin pass ran in this test, so all three figures are still nan.
    EXPECT_EQ(h.payloads(757), (strings{lv("CUR", "nan"), lv("MIN", "nan"), lv("MAX", "nan")}));
}

}  // namespace
}  // namespace brisq::test

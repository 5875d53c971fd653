#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/universal/account.hpp"
#include "algo/universal/cold_storage.hpp"
#include "algo/universal/usd_rate.hpp"
#include "cloud/registry.hpp"
#include "messaging/events.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::universal::Account;
using algo::universal::ColdStorage;
using algo::universal::UsdRate;
using ASSET = currency::Currency<currency::ASSET>;
namespace ex = messaging::exchange;


class ColdStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        rate_ab = sibling_field<double>(h, UsdRate::FIELD_USD_RATE_AB, 30000.0);
        rate_c = sibling_field<double>(h, UsdRate::FIELD_USD_RATE_C, 2000.0);
        eq_a = sibling_field<ASSET>(h, Account::FIELD_EQ_MARK_A, 1.5);
        eq_b = sibling_field<ASSET>(h, Account::FIELD_EQ_MARK_B, 0.5);
        cs = h.make<ColdStorage>(a.client.get(), b.client.get());
        h.start(cs);
    }

    void legs(ContractType ta, ContractType tb, bool shared) {
        give_instrument(a, ta, "A");
        give_instrument(b, tb, "B");
        a.client->exchange_account.set("acc-1");
        b.client->exchange_account.set(shared ? "acc-1" : "acc-2");
    }

    module_harness h;
    adapter_link& a = h.linked_client(Letter::A);
    adapter_link& b = h.linked_client(Letter::B);
    std::shared_ptr<CloudField<double>> rate_ab, rate_c;
    std::shared_ptr<CloudField<ASSET>> eq_a, eq_b;
    std::shared_ptr<ColdStorage> cs;
};

TEST_F(ColdStorageTest, AutomaticAbAmountTakesTheCoinMarginedLegPlusColdStorage) {
    struct row {
        ContractType a, b;
        bool shared;
        double coefficient, expected;
    };
    auto const L = ContractType::LINEAR, I = ContractType::INVERSE, Q = ContractType::QUANTO,
               S = ContractType::SPOT;
    // eq_mark A 1.5, B 0.5, cold storage 2, rate 30000.
    std::vector<row> const rows{
        {I, I, false, 100, 120000},  // both legs on two accounts
        {I, I, true, 100, 105000},   // one shared account: its equity once
        {I, L, false, 100, 105000},  // A is the inverse leg
        {L, I, false, 100, 75000},   // B is the inverse leg
        {Q, I, true, 100, 75000},    // any pair of differing types takes B unless A is inverse
        {L, L, false, 100, 0},       // no coin-margined leg
        {Q, Q, false, 100, 0},
        {S, S, true, 100, 0},
        {I, I, false, 50, 60000},  // the coefficient is in percent
    };
    h.send(350, "2");  // cold storage of the pair's base asset
    h.send(358, "1");  // automatic A/B amount
    for (auto const& r : rows) {
        legs(r.a, r.b, r.shared);
        h.send(362, std::to_string(r.coefficient));
        h.cycle(cs);
        EXPECT_DOUBLE_EQ(cs->hedge_ab_amount->get(), r.expected)
            << static_cast<int>(r.a) << "/" << static_cast<int>(r.b) << " shared " << r.shared;
    }
    // Stored: the automatic amount survives a restart.
    EXPECT_DOUBLE_EQ(registry::getDouble(ColdStorage::FIELD_HEDGE_AB_AMOUNT), 60000.0);
}

TEST_F(ColdStorageTest, AutomaticCAmountTakesTheQuantoLeg) {
    struct row {
        ContractType a, b;
        double expected;
    };
    auto const L = ContractType::LINEAR, I = ContractType::INVERSE, Q = ContractType::QUANTO;
    // eq_mark A 1.5, B 0.5, cold storage of C 3, rate C 2000.
    std::vector<row> const rows{
        {Q, L, (1.5 + 3) * 2000},
        {Q, Q, (1.5 + 3) * 2000},  // A first
        {I, Q, (0.5 + 3) * 2000},
        {L, I, 0},  // no quanto leg, whatever C's cold storage
    };
    h.send(352, "3");
    h.send(367, "1");
    for (auto const& r : rows) {
        legs(r.a, r.b, false);
        h.cycle(cs);
        EXPECT_DOUBLE_EQ(cs->hedge_c_amount->get(), r.expected) << static_cast<int>(r.a) << "/" << static_cast<int>(r.b);
    }
    // The stable-coin cold storage takes no part in either amount.
    legs(Q, L, false);
    h.send(354, "1000");
    h.cycle(cs);
    EXPECT_DOUBLE_EQ(cs->hedge_c_amount->get(), (1.5 + 3) * 2000);
}

TEST_F(ColdStorageTest, HandSetAmountsStayWhileAutomaticModeIsOffOrAnInstrumentIsMissing) {
    legs(ContractType::INVERSE, ContractType::INVERSE, false);
    h.send(356, "1234.5");
    h.send(365, "99");
    h.cycle(cs);
    EXPECT_DOUBLE_EQ(cs->hedge_ab_amount->get(), 1234.5);
    EXPECT_DOUBLE_EQ(cs->hedge_c_amount->get(), 99.0);

    // Automatic, but B has no instrument: both amounts are frozen.
    h.send(358, "1");
    h.send(367, "1");
    take_instrument(b);
    h.cycle(cs);
    EXPECT_DOUBLE_EQ(cs->hedge_ab_amount->get(), 1234.5);
    EXPECT_DOUBLE_EQ(cs->hedge_c_amount->get(), 99.0);

    // With the instrument back the next cycle replaces the hand-set amounts.
    give_instrument(b, ContractType::INVERSE, "B");
    h.cycle(cs);
    EXPECT_DOUBLE_EQ(cs->hedge_ab_amount->get(), 60000.0);
    EXPECT_DOUBLE_EQ(cs->hedge_c_amount->get(), 0.0);

    // Switching automatic mode off keeps the last amount.
    h.send(358, "0");
    eq_a->set(10.0);
    h.cycle(cs);
    EXPECT_DOUBLE_EQ(cs->hedge_ab_amount->get(), 60000.0);
}

TEST_F(ColdStorageTest, UnknownRateOrEquityMakesTheAutomaticAmountNaN) {
    legs(ContractType::INVERSE, ContractType::LINEAR, false);
    h.send(358, "1");
    rate_ab->set(nan);
    h.cycle(cs);
    EXPECT_TRUE(std::isnan(cs->hedge_ab_amount->get()));
    rate_ab->set(30000.0);
    h.cycle(cs);
    EXPECT_DOUBLE_EQ(cs->hedge_ab_amount->get(), 45000.0);
    eq_a->set(nan);
    h.cycle(cs);
    EXPECT_TRUE(std::isnan(cs->hedge_ab_amount->get()));
}

TEST_F(ColdStorageTest, FieldsAreStoredAndResentInTheDashboardOrder) {
    h.clear_bus();
    EXPECT_DOUBLE_EQ(cs->hedge_ab_coefficient->get(), 100.0);
    EXPECT_DOUBLE_EQ(cs->hedge_c_coefficient->get(), 100.0);
    h.send(362, "80");
    h.send(356, "1000");
    h.send(358, "1");
    h.send(350, "1.25");
    h.send(369, "70");
    h.send(365, "500");
    h.send(367, "1");
    h.send(352, "2.5");
    h.send(354, "3000");
    std::vector<int> const broadcasts{361, 355, 357, 349, 368, 364, 366, 351, 353};
    EXPECT_EQ(h.types(broadcasts), broadcasts);

    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.types(broadcasts), broadcasts);

    cs.reset();
    h.restart();
    auto again = h.make<ColdStorage>(a.client.get(), b.client.get());
    EXPECT_DOUBLE_EQ(again->hedge_ab_coefficient->get(), 80.0);
    EXPECT_DOUBLE_EQ(again->hedge_ab_amount->get(), 1000.0);
    EXPECT_TRUE(again->hedge_ab_auto->get());
    EXPECT_DOUBLE_EQ(again->cs_ab->get(), 1.25);
    EXPECT_DOUBLE_EQ(again->hedge_c_coefficient->get(), 70.0);
    EXPECT_DOUBLE_EQ(again->hedge_c_amount->get(), 500.0);
    EXPECT_TRUE(again->hedge_c_auto->get());
    EXPECT_DOUBLE_EQ(again->cs_c->get(), 2.5);
    EXPECT_DOUBLE_EQ(again->cs_nh->get(), 3000.0);
}

}  // namespace
}  // namespace brisq::test

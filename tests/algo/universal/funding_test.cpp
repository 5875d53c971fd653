/*
 * Drives the Funding module through a test harness with two client legs, A and B, and checks what
 * it publishes. That covers rates copied from each client, per-leg costs in USD, asset units and
 * points, next funding dates, window weights, the far/near split of the estimates, and the
 * settings it stores and announces. Sibling fields for contract values, k, price and USD rate are
 * made before the module so that its start finds them. Settings arrive as numbered messages
 * through h.send. h.cycle runs one computation pass, whose results are read back from the module's
 * fields or from bus payloads by message type.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "algo/universal/funding.hpp"
#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/usd_rate.hpp"
#include "cloud/registry.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/algo/universal/adapter_mirror_support.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using namespace std::chrono_literals;
using algo::CloudField;
using algo::funding_mode;
using algo::universal::Funding;
using algo::universal::GenSamPrice;
using algo::universal::K;
using algo::universal::Positions;
using algo::universal::UsdRate;
using time_point = std::chrono::system_clock::time_point;
using CONT = currency::Currency<currency::CONT>;
using PERCENT = currency::Currency<currency::PERCENT>;
using USD = currency::Currency<currency::USD>;
using strings = std::vector<std::string>;

// The fields are read as UTC through timegm, so the result does not depend on the machine's time
// zone. tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
time_point utc(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Gives milliseconds since the epoch as decimal text, the form in which date payloads are compared
// and in which failing schedule rows are labelled.
std::string ms(time_point t) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// The siblings' fields: contract values of 10 USD, k 1000, AB USD rate 50000.
struct Siblings {
    std::shared_ptr<CloudField<USD>> cv_a, cv_b;
    std::shared_ptr<CloudField<int>> k;
    std::shared_ptr<CloudField<double>> price, usd_rate;

    // Each sibling_field is registered in the harness under the name Funding looks up. price and
    // usd_rate are also handed to h.start as the module's inputs.
    explicit Siblings(module_harness& h)
        : cv_a(sibling_field<USD>(h, Positions::FIELD_CV + "A", USD(10.0))),
          cv_b(sibling_field<USD>(h, Positions::FIELD_CV + "B", USD(10.0))),
          k(sibling_field<int>(h, K::FIELD_K, 1000)),
          price(sibling_field<double>(h, GenSamPrice::FIELD_GEN_SAM_PRICE, 50000.0)),
          usd_rate(sibling_field<double>(h, UsdRate::FIELD_USD_RATE_AB, 50000.0)) {}
};

// Offline clients: neither has an instrument, so the estimates are the offsets alone.
struct FundingTest : ::testing::Test {
    module_harness h;
    adapters::Client* a = h.offline_client(Letter::A);
    adapters::Client* b = h.offline_client(Letter::B);
    // Members are built in declaration order, and s comes before f, so the sibling fields exist
    // before the Funding module is made and started.
    Siblings s{h};
    std::shared_ptr<Funding> f = h.make<Funding>(a, b);

    void SetUp() override { h.start(f, s.price, s.usd_rate); }
};

TEST_F(FundingTest, RatesAreCopiedAtOnceAndAnnouncedOnlyWhenTheyChange) {
    EXPECT_TRUE(std::isnan(f->a.first_rate->get()));
    // Rates are copied as soon as the client field is set, with no cycle. The repeated 0.01 is
    // announced once, so 392 holds one payload and 393 one.
    a->first_funding_rate.set(PERCENT(0.01));
    a->first_funding_rate.set(PERCENT(0.01));
    b->second_funding_rate.set(PERCENT(-0.02));
    EXPECT_DOUBLE_EQ(f->a.first_rate->get(), 0.01);
    EXPECT_DOUBLE_EQ(f->b.second_rate->get(), -0.02);
    EXPECT_EQ(h.payloads(392), strings{lv("A", "0.01000000")});
    EXPECT_EQ(h.payloads(393), strings{lv("B", "-0.02000000")});
    EXPECT_TRUE(std::isnan(f->a.second_rate->get()));
}

TEST_F(FundingTest, CostsInUsdAssetAndPoints) {
    a->first_funding_rate.set(PERCENT(0.01));
    a->second_funding_rate.set(PERCENT(-0.01));
    a->position.set(CONT(100.0));
    // Worked numbers: 100 contracts at 10 USD is 1000 USD. 0.01 % of that is 0.1, paid by the long
    // leg, so the cost is −0.1. In asset units that is −0.1 / 50000 = −0.000002. In points it is
    // 0.0001 × k 1000 = 0.1, with the sign opposite to the USD cost.
    h.cycle(f);
    EXPECT_DOUBLE_EQ(f->a.first_usd->get(), -0.1);
    EXPECT_DOUBLE_EQ(f->a.second_usd->get(), 0.1);  // a negative rate on a long position earns
    EXPECT_NEAR(f->a.first_ast->get(), -0.000002, 1e-15);
    EXPECT_NEAR(f->a.first_npts->get(), 0.1, 1e-12);
    EXPECT_NEAR(f->a.second_npts->get(), -0.1, 1e-12);
    // B has reported nothing: all its costs are unknown.
    for (auto const* v : {&f->b.first_usd, &f->b.second_usd}) EXPECT_TRUE((*v)->get().isNaN());
    for (auto const* v : {&f->b.first_ast, &f->b.second_ast}) EXPECT_TRUE((*v)->get().isNaN());
    for (auto const* v : {&f->b.first_npts, &f->b.second_npts}) EXPECT_TRUE((*v)->get().isNaN());

    // A USD rate of 0 or one that is no finite number leaves the asset cost unknown.
    for (double rate : {0.0, std::numeric_limits<double>::infinity(), nan}) {
        s.usd_rate->set(rate);
        // The USD cost does not use the USD rate, so it stays −0.1 while only the asset cost turns
        // NaN.
        h.cycle(f);
        EXPECT_TRUE(f->a.first_ast->get().isNaN()) << rate;
        EXPECT_DOUBLE_EQ(f->a.first_usd->get(), -0.1);
    }

    s.usd_rate->set(50000.0);
    a->position.set(CONT(0.0));
    h.cycle(f);
    // A flat position makes the USD and asset costs 0. The points cost stays 0.1 because it uses
    // only the rate and k.
    EXPECT_DOUBLE_EQ(f->a.first_usd->get(), 0.0);
    EXPECT_DOUBLE_EQ(f->a.first_ast->get(), 0.0);
    EXPECT_NEAR(f->a.first_npts->get(), 0.1, 1e-12);
}

TEST(FundingSchedule, FirstFundingOnTheHourAcrossDaysAndYears) {
    struct row {
        time_point now;
        bool schedule_1;
        time_point first;
    };
    // With schedule_1 true, fundings fall at 00, 08 and 16 UTC; with false, at 04, 12 and 20. A
    // time exactly on a funding hour yields the next one. The rows also cross a day, a year end
    // and a leap day.
    for (auto const& r : std::vector<row>{
             {utc(2024, 5, 10, 7, 59, 59), true, utc(2024, 5, 10, 8)},
             {utc(2024, 5, 10, 8, 0, 0), true, utc(2024, 5, 10, 16)},
             {utc(2024, 5, 10, 0, 0, 0), true, utc(2024, 5, 10, 8)},
             {utc(2024, 12, 31, 16, 30), true, utc(2025, 1, 1, 0)},
             {utc(2024, 5, 10, 23, 30), false, utc(2024, 5, 11, 4)},
             {utc(2024, 5, 10, 3, 59, 59), false, utc(2024, 5, 10, 4)},
             {utc(2024, 5, 10, 4, 0, 0), false, utc(2024, 5, 10, 12)},
             {utc(2024, 5, 10, 19, 59, 59), false, utc(2024, 5, 10, 20)},
             {utc(2024, 2, 29, 20, 0, 0), false, utc(2024, 3, 1, 4)},
         }) {
        EXPECT_EQ(Funding::first_funding(r.now, r.schedule_1), r.first) << ms(r.now);
    }
}

// Arguments as used here are mode, constant, minimum, maximum, secs and window length L, with
// percentages divided by 100. For min 20, max 60, secs 0 and L 28800: (20 + (28800 − 0) / 28800 ×
// 40) / 100 = 0.6.
TEST(FundingSchedule, WindowWeights) {
    // Mode 1: the constant. Any other mode: linear from the minimum (secs = L) to the maximum.
    EXPECT_DOUBLE_EQ(Funding::weight(funding_mode{1}, 100, 0, 0, 5000, 14400), 1.0);
    EXPECT_DOUBLE_EQ(Funding::weight(funding_mode{0}, 0, 0, 100, 14400, 14400), 0.0);
    EXPECT_DOUBLE_EQ(Funding::weight(funding_mode{0}, 0, 0, 100, 7200, 14400), 0.5);
    EXPECT_NEAR(Funding::weight(funding_mode{2}, 0, 0, 100, 1, 14400), 1.0, 1e-4);
    EXPECT_DOUBLE_EQ(Funding::weight(funding_mode{0}, 0, 20, 60, 0, 28800), 0.6);
    // Past the window's start the weight lies beyond its minimum.
    EXPECT_DOUBLE_EQ(Funding::weight(funding_mode{0}, 0, 0, 100, 14459, 14400), -59.0 * (100.0 / 14400) / 100);
}

TEST_F(FundingTest, DatesFollowEachLegsExchange) {
    // At 09:15:30 the OKX leg gets 16:00 and then 00:00 the next day, and the Bybit leg gets 12:00
    // and then 20:00. Each second date is 8 hours after the first. clear_bus drops earlier
    // traffic, so 400 shows only the two first dates, A then B.
    h.clock.set_system(utc(2024, 5, 10, 9, 15, 30));
    a->exchange.set(Exchange::OKX);
    b->exchange.set(Exchange::BYBIT);
    h.clear_bus();
    h.cycle(f);
    EXPECT_EQ(f->a.first_date->get(), utc(2024, 5, 10, 16));
    EXPECT_EQ(f->a.second_date->get(), utc(2024, 5, 11, 0));
    EXPECT_EQ(f->b.first_date->get(), utc(2024, 5, 10, 12));
    EXPECT_EQ(f->b.second_date->get(), utc(2024, 5, 10, 20));
    EXPECT_EQ(h.payloads(400), (strings{lv("A", ms(utc(2024, 5, 10, 16))), lv("B", ms(utc(2024, 5, 10, 12)))}));
}

// A on OKX: its first funding at 08:00 is 14,460 s away at 03:59:00 and 14,459 s at 03:59:01.
TEST_F(FundingTest, FarFlagChoosesTheEstimateAndTheWindowPosition) {
    a->exchange.set(Exchange::OKX);
    h.send(172, "1");
    h.send(174, "0.01");   // offset of A: 1000 x 0.0001 = 0.1
    h.send(176, "-0.02");  // offset of B: -0.2
    h.send(182, "0");      // t40 linear from 0 to 100
    h.send(188, "100");

    // At 03:59:00 the funding is 14460 s away and counts as far. Both offsets go to fp1, and the
    // window position is 14460 − 14400 = 60 s, so t40 = (14400 − 60) / 14400 ≈ 0.9958.
    h.clock.set_system(utc(2024, 5, 10, 3, 59, 0));
    h.cycle(f);
    EXPECT_DOUBLE_EQ(f->t40.value->get(), (14400 - 60) * (100.0 / 14400) / 100);  // secs = 60
    EXPECT_NEAR(f->a.fp1->get(), 0.1, 1e-12);
    EXPECT_NEAR(f->b.fp1->get(), -0.2, 1e-12);
    EXPECT_EQ(f->a.fp2->get(), 0.0);
    EXPECT_NEAR(f->a.result->get(), 0.1, 1e-12);
    EXPECT_NEAR(f->b.result->get(), -0.2, 1e-12);

    // One second later, at 14459 s, the funding counts as near. The offsets move to fp2 and fp1
    // drops to 0. The position is the full 14459 s, past L, so t40 turns negative. Results still
    // equal the offsets because offline legs have no window costs.
    h.clock.set_system(utc(2024, 5, 10, 3, 59, 1));
    h.cycle(f);
    EXPECT_DOUBLE_EQ(f->t40.value->get(), (14400 - 14459) * (100.0 / 14400) / 100);
    EXPECT_EQ(f->a.fp1->get(), 0.0);
    EXPECT_NEAR(f->a.fp2->get(), 0.1, 1e-12);
    EXPECT_NEAR(f->b.fp2->get(), -0.2, 1e-12);
    EXPECT_NEAR(f->a.result->get(), 0.1, 1e-12);
}

TEST_F(FundingTest, DurationSwitchAndCalculationOff) {
    a->first_funding_rate.set(PERCENT(0.01));
    h.send(172, "1");
    h.send(174, "0.01");
    h.send(184, "50");  // t40 constant 0.5
    // With calculation on and the t40 constant at 50, A's result is its offset, 0.01 × 10 = 0.1.
    h.cycle(f);
    EXPECT_DOUBLE_EQ(f->t40.value->get(), 0.5);
    EXPECT_NEAR(f->a.result->get(), 0.1, 1e-12);

    // Eight hours: fp1 and fp2 drop to 0, fp0 and the results follow; the four-hour weights stay.
    h.send(674, "100");
    // Duration 1 puts the whole estimate in fp0. A's new offset, 0.03 × 10 = 0.3, becomes fp0 and
    // the result, and after 674 "100" t80 reads 1.0.
    h.send(241, "1");
    h.send(174, "0.03");
    h.cycle(f);
    EXPECT_EQ(f->a.fp1->get(), 0.0);
    EXPECT_EQ(f->a.fp2->get(), 0.0);
    EXPECT_NEAR(f->a.fp0->get(), 0.3, 1e-12);
    EXPECT_NEAR(f->a.result->get(), 0.3, 1e-12);
    EXPECT_DOUBLE_EQ(f->t80.value->get(), 1.0);
    EXPECT_DOUBLE_EQ(f->t40.value->get(), 0.5);

    // Any other duration: stored and announced, and the estimates keep their values.
    h.clear_bus();
    // Duration 2 is announced on 240 and stored. The next cycle updates A's offset to 0.5 but
    // leaves the result at the earlier 0.3.
    h.send(241, "2");
    EXPECT_EQ(h.payloads(240), strings{"2"});
    EXPECT_EQ(static_cast<int>(f->duration_field->get()), 2);
    h.send(174, "0.05");
    h.cycle(f);
    EXPECT_NEAR(f->a.offset->get(), 0.5, 1e-12);
    EXPECT_NEAR(f->a.result->get(), 0.3, 1e-12);

    // Off: every estimate, offset, window cost, weight and result is 0; costs and dates go on.
    h.send(172, "0");
    // The clock moves nine hours before the cycle, so the first_date check proves that dates are
    // still recomputed while calculation is off.
    h.clock.advance(9h);
    h.cycle(f);
    for (auto const& v : {f->a.result, f->b.result, f->a.fp0, f->b.fp0, f->a.fp1, f->b.fp1, f->a.fp2, f->b.fp2,
                          f->t40.value, f->t80.value, f->t84.value, f->t128.value, f->t168.value, f->t1612.value})
        EXPECT_EQ(v->get(), 0.0);
    for (auto const& v : {f->a.offset, f->b.offset, f->a_fp1_c84, f->b_fp2_c84, f->a_fp0_c80})
        EXPECT_EQ(v->get().value(), 0.0);
    EXPECT_NEAR(f->a.first_npts->get(), 0.1, 1e-12);
    EXPECT_EQ(f->a.first_date->get(), utc(2024, 5, 10, 12));
}

TEST_F(FundingTest, SettingsAreStoredAndAnnouncedOnlyOnAChange) {
    struct row {
        int set;
        std::string payload;
        int broadcast;
        std::string key;
        std::string announced;
    };
    // Each setting is sent twice with the same payload yet announced once on its broadcast type,
    // in formatted form (averages with eight decimals). Its key is then found in the registry.
    for (auto const& r : std::vector<row>{
             {172, "1", 171, Funding::FIELD_CALCULATE, "1"},
             {174, "0.05", 173, Funding::FIELD_AVG_A, "0.05000000"},
             {180, "-4", 179, Funding::FIELD_CNT_B, "-4"},
             {672, "0", 671, Funding::FIELD_T80_MODE, "0"},
             {200, "75", 199, Funding::FIELD_T128_CONST, "75"},
             {686, "-10", 685, Funding::FIELD_T168_MIN, "-10"},
             {212, "120", 211, Funding::FIELD_T1612_MAX, "120"},
         }) {
        h.clear_bus();
        h.send(r.set, r.payload);
        h.send(r.set, r.payload);
        EXPECT_EQ(h.payloads(r.broadcast), strings{r.announced}) << r.key;
        EXPECT_TRUE(registry::contains(r.key)) << r.key;
    }
    // A change in the ninth decimal is none.
    h.clear_bus();
    // 0.050000001 differs from the stored 0.05 only in the ninth decimal, so 173 stays silent.
    h.send(174, "0.050000001");
    EXPECT_TRUE(h.payloads(173).empty());
}

TEST_F(FundingTest, ConnectResendsAllFieldsInItsOrder) {
    h.clear_bus();
    h.dashboard_connects();
    auto types = h.types();
    types.erase(types.begin());  // the connection itself
    // The expected list has 78 message types in a fixed order, led by the duration broadcast 240.
    // Types listed twice are sent twice.
    std::vector<int> const expected{
        240, 392, 392, 393, 393, 394, 394, 395, 395, 398, 398, 399, 399, 396, 396, 397, 397, 400, 400, 401, 401,
        171, 173, 175, 177, 179,
        679, 402, 403, 404, 689, 405,                 // weights
        671, 181, 189, 197, 681, 205,                 // modes
        673, 183, 191, 199, 683, 207,                 // constants
        675, 185, 193, 201, 685, 209,                 // minima
        677, 187, 195, 203, 687, 211,                 // maxima
        680, 680, 406, 406, 407, 407,
        408, 414, 409, 415, 410, 416, 411, 417, 690, 691, 692, 693, 412, 413,
        213, 213};
    EXPECT_EQ(expected.size(), 78u);
    EXPECT_EQ(types, expected);
    // Before any rate arrives, the first 392 payload carries A's unknown rate as "nan".
    EXPECT_EQ(h.payloads(392).front(), lv("A", "nan"));
}

TEST(FundingNeeds, RunFailsWithoutTheContractValues) {
    module_harness h;
    auto* a = h.offline_client(Letter::A);
    auto* b = h.offline_client(Letter::B);
    auto f = h.make<Funding>(a, b);
    // The contract values of both legs and k are required. This harness creates only a price
    // field, so start throws brisq::exception.
    EXPECT_EQ(f->needed_fields(), (strings{"positions:cv:A", "positions:cv:B", "k"}));
    auto price = sibling_field<double>(h, GenSamPrice::FIELD_GEN_SAM_PRICE, 1.0);
    EXPECT_THROW(h.start(f, price, price), brisq::exception);
}

// Leg A on a spot instrument takes its window costs, leg B on a futures contract only its offset.
TEST(FundingLinked, WindowCostsNeedAnInstrumentThatIsNotAFuturesContract) {
    module_harness h;
    Siblings s{h};
    auto& link_a = h.linked_client(Letter::A);
    auto& link_b = h.linked_client(Letter::B);
    auto f = h.make<Funding>(link_a.client.get(), link_b.client.get());
    h.start(f, s.price, s.usd_rate);

    auto sa = link_a.script();
    // A gets a spot instrument, exchange code 1, and rates of 0.01 % and 0.02 %. B gets a linear
    // contract and only a first rate. sync delivers each script's broadcasts before the module
    // reads them.
    sa.send<ipn::adapters::Broadcast_InstrumentsList>({{.id = "SPT", .ticker = "SPT", .tick_size = 0.5, .lot_size = 1,
                                                        .contract_type = ContractType::SPOT, .multiplier = 1,
                                                        .is_futures = false, .favorite = {}, .currency = "USD"}});
    sa.send<ipn::adapters::Broadcast_Instrument>("SPT");
    sa.send<ipn::adapters::Broadcast_ExchangeCode>(1);
    sa.send<ipn::adapters::Broadcast_FirstFundingRate>(script::PERCENT(0.01));
    sa.send<ipn::adapters::Broadcast_SecondFundingRate>(script::PERCENT(0.02));
    link_a.sync();
    give_instrument(link_b, ContractType::LINEAR, "USD");
    link_b.script().send<ipn::adapters::Broadcast_FirstFundingRate>(script::PERCENT(0.03));
    link_b.sync();
    EXPECT_DOUBLE_EQ(f->a.second_rate->get(), 0.02);

    h.send(172, "1");
    h.send(174, "0.01");    // a_o = 0.1
    h.send(176, "0.02");    // b_o = 0.2
    h.send(192, "50");      // t84 = 0.5
    h.send(208, "25");      // t1612 = 0.25
    h.send(184, "100");     // t40 = 1
    // 00:00 on OKX: the funding at 08:00 is far, so fp1 counts.
    h.cycle(f);
    EXPECT_NEAR(f->a_fp1_c84->get(), 0.1, 1e-12);
    EXPECT_NEAR(f->a_fp1_n1612->get(), 0.2, 1e-12);
    EXPECT_EQ(f->b_fp1_c40->get().value(), 0.0);
    EXPECT_NEAR(f->a.fp1->get(), 0.1 * 0.5 + 0.2 * 0.25 + 0.1, 1e-12);
    EXPECT_NEAR(f->b.fp1->get(), 0.2, 1e-12);
    EXPECT_NEAR(f->a.result->get(), 0.2, 1e-12);

    // An unknown rate makes the estimate NaN; the result shows 0 and says so every cycle.
    f->a.second_rate->set(PERCENT(nan));
    h.clear_bus();
    // Over two cycles with the NaN second rate, fp1 turns NaN and the result reads 0. 213 carries
    // A's 0 on both cycles, unlike the change-only announcements elsewhere.
    h.cycle(f, 2);
    EXPECT_TRUE(std::isnan(f->a.fp1->get()));
    EXPECT_EQ(f->a.result->get(), 0.0);
    EXPECT_EQ(h.payloads(213), (strings{lv("A", "0.000000"), lv("A", "0.000000")}));
}

}  // namespace
}  // namespace brisq::test

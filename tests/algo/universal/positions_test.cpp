/*
 * Checks the Positions module for client A. It derives contract value, multiplier, USD position
 * and minimum amount from the selected instrument's contract type, from the adapter's broadcasts,
 * and from rate and mark price fields registered on the Cloud. It also checks how the module
 * rounds what it announces, and that a close-all request goes only to the adapter it names. The
 * fixture sends every broadcast once in SetUp; each check then selects a ticker and runs one cycle
 * before it reads the fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/universal/order_book.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/usd_rate.hpp"
#include "tests/algo/universal/adapter_mirror_support.hpp"
#include "tests/algo/universal/market_support.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::universal::OrderBook;
using algo::universal::Positions;
using algo::universal::UsdRate;
using namespace ipn::adapters;
using ASSET = currency::Currency<currency::ASSET>;
using strings = std::vector<std::string>;

// Client A on a simulated adapter with the siblings' fields: AB rate 50000, C rate 1.1, mark
// price of A 40000. The adapter reports contract size 0.001, contract value 1 USD, size step 2,
// a position of 3 contracts, token amount 0 of 7, and a book of 100/102.
struct PositionsOfA : ::testing::Test {
    // Declared first because every member below registers on or links through this harness, and
    // members are initialised in declaration order.
    module_harness h;
    std::shared_ptr<CloudField<double>> ab_rate =
        h.cloud->register_field<double>(UsdRate::FIELD_USD_RATE_AB, 50000.0, false, nullptr, nullptr);
    std::shared_ptr<CloudField<double>> c_rate =
        h.cloud->register_field<double>(UsdRate::FIELD_USD_RATE_C, 1.1, false, nullptr, nullptr);
    std::shared_ptr<CloudField<ASSET>> mark = h.cloud->register_field<ASSET>(OrderBook::FIELD_MARK_PRICE + "A",
                                                                            ASSET(40000.0), false, nullptr, nullptr);
    adapter_link& link = h.linked_client(Letter::A);
    // Built on A's simulated client and started only in SetUp, after the fields it reads are
    // registered.
    std::shared_ptr<Positions> m = h.make<Positions>(link.client.get());

    void SetUp() override {
        h.start(m);
        auto s = link.script();
        // Each ticker carries one contract type, and only QNT has a multiplier other than 1.
        s.send<Broadcast_InstrumentsList>({instrument("LIN", ContractType::LINEAR, 1),
                                           instrument("INV", ContractType::INVERSE, 1),
                                           instrument("QNT", ContractType::QUANTO, 0.0001),
                                           instrument("SPT", ContractType::SPOT, 1),
                                           instrument("POOL", ContractType::POOL, 1)});
        s.send<Broadcast_CS>(script::ASSET(0.001));
        s.send<Broadcast_CV>(1.0);
        s.send<Broadcast_LotSize>(2.0);
        s.send<Broadcast_Position>(script::CONT(3.0));
        s.send<Broadcast_PositionTokens>({.id = 1, .amount0 = 7.0, .amount1 = 1.0, .fee0 = 0.0, .fee1 = 0.0});
        s.send<Broadcast_Orderbook>(book(102, 100));
        // Waits until the module has received everything scripted above, so the first select
        // starts from a complete state.
        link.sync();
    }
    // Switches the adapter to a ticker and runs one cycle so that every derived field reflects it.
    void select(std::string const& ticker) {
        link.script().send<Broadcast_Instrument>(ticker);
        link.sync();
        h.cycle(m);
    }
};

TEST_F(PositionsOfA, ContractValueByExchangeAndContractType) {
    struct row {
        std::string ticker;
        double cv;
        double multiplier;
    };
    // Worked values: LIN is 0.001 x 50000 = 50, QNT is 0.0001 x 40000 x 1.1 = 4.4, SPT is (100 +
    // 102) / 2 = 101, and the other rows keep the adapter's 1.
    for (auto const& r : std::vector<row>{{"LIN", 50, 1},            // contract size x AB rate
                                          {"INV", 1, 1},             // the adapter's value
                                          {"QNT", 4.4, 0.0001},      // multiplier x mark price x C rate
                                          {"SPT", 101, 1},           // the book's mid price
                                          {"POOL", 1, 1},            // the adapter's value
                                          {"NONE", 1, nan}}) {       // no instrument: the adapter's value
        select(r.ticker);
        EXPECT_NEAR(m->cv_field->get().value(), r.cv, 1e-9) << r.ticker;
        // The USD position is the 3 contracts times the contract value, for example 3 x 50 = 150
        // for LIN.
        EXPECT_NEAR(m->position_usd_field->get().value(), 3 * r.cv, 1e-9) << r.ticker;
        // The minimum amount is the size step of 2 times the contract value, for example 2 x 4.4 =
        // 8.8 for QNT.
        EXPECT_NEAR(m->min_amount_field->get().value(), 2 * r.cv, 1e-9) << r.ticker;
        // A ticker outside the list leaves the multiplier NaN, which equality cannot match, so it
        // is tested apart.
        if (std::isnan(r.multiplier))
            EXPECT_TRUE(std::isnan(m->multiplier_field->get())) << r.ticker;
        else
            EXPECT_EQ(m->multiplier_field->get(), r.multiplier) << r.ticker;
        // The position in contracts stays the adapter's 3 whatever instrument is selected.
        EXPECT_EQ(static_cast<double>(m->position_field->get()), 3.0);
    }

    // On Uniswap the contract value is the AB rate and the position is token amount 0.
    link.script().send<Broadcast_ExchangeCode>(4);
    select("LIN");
    EXPECT_EQ(m->cv_field->get().value(), 50000.0);
    EXPECT_EQ(static_cast<double>(m->position_field->get()), 7.0);
    // 7 tokens x 50000 USD.
    EXPECT_EQ(m->position_usd_field->get().value(), 350000.0);
}

TEST_F(PositionsOfA, MissingOperandsGiveNaNAndAZeroPositionGivesZero) {
    select("LIN");
    // Removing one operand of LIN's product is enough to make all three derived USD fields NaN.
    ab_rate->set(nan);
    h.cycle(m);
    EXPECT_TRUE(m->cv_field->get().isNaN());
    EXPECT_TRUE(m->position_usd_field->get().isNaN());
    EXPECT_TRUE(m->min_amount_field->get().isNaN());

    ab_rate->set(50000.0);
    link.script().send<Broadcast_Position>(script::CONT(0.0));
    link.sync();
    h.cycle(m);
    // Zero contracts give exactly zero, not NaN, as long as the contract value is known.
    EXPECT_EQ(m->position_usd_field->get().value(), 0.0);
}

TEST_F(PositionsOfA, ContractValueCountsToEightDecimalsAndOtherUsdFieldsToTwo) {
    // LIN is selected so that its product of contract size and AB rate is the value that changes.
    select("LIN");
    h.clear_bus();
    ab_rate->set(50000.001);  // cv moves by 0.000001 USD
    link.script().send<Broadcast_EntryPrice>(100.0);
    link.sync();
    // A move of 0.001 is below the two decimals counted for this field, so only the first value is
    // announced as type 59, though it is written with eight decimals.
    link.script().send<Broadcast_EntryPrice>(100.001);
    link.sync();
    h.cycle(m);
    // 0.001 x 50000.001 = 50.000001 is a change counted at eight decimals, so it is announced
    // once.
    EXPECT_EQ(h.payloads(335), strings{lv("A", "50.00000100")});
    EXPECT_EQ(h.payloads(59), strings{lv("A", "100.00000000")});

    // A dashboard connection gets eight fields, not the multiplier.
    h.clear_bus();
    h.dashboard_connects();
    // The filter lists nine types and keeps the bus order; type 66 is the one that never appears.
    EXPECT_EQ(h.types({73, 363, 335, 505, 66, 59, 289, 461, 67}), (std::vector<int>{73, 363, 335, 505, 59, 289, 461, 67}));
}

TEST(PositionsModule, CloseAllReachesOnlyTheAddressedAdapter) {
    module_harness h;
    // Both modules read these fields, and NaN is enough because only the routing of the command is
    // checked.
    h.cloud->register_field<double>(UsdRate::FIELD_USD_RATE_AB, nan, false, nullptr, nullptr);
    h.cloud->register_field<double>(UsdRate::FIELD_USD_RATE_C, nan, false, nullptr, nullptr);
    h.cloud->register_field<ASSET>(OrderBook::FIELD_MARK_PRICE + "A", ASSET(nan), false, nullptr, nullptr);
    h.cloud->register_field<ASSET>(OrderBook::FIELD_MARK_PRICE + "B", ASSET(nan), false, nullptr, nullptr);
    // Two modules, one per adapter, share one harness and its bus.
    auto [a, pa] = start_linked<Positions>(h, Letter::A);
    auto [b, pb] = start_linked<Positions>(h, Letter::B);
    // The request of type 418 carries the letter of the adapter it is meant for.
    h.send(418, "B");
    b.script().expect<CloseAllPositions>();
    // A later request to A is A's first.
    h.send(418, "A");
    a.script().expect<CloseAllPositions>();
    // One order each shows that B's request did not also reach A.
    EXPECT_EQ(a.script().sent<CloseAllPositions>().size(), 1u);
    EXPECT_EQ(b.script().sent<CloseAllPositions>().size(), 1u);
}

}  // namespace
}  // namespace brisq::test

/*
 * Tests the account module, which turns the A, B and C adapters' figures into per-letter asset and
 * USD fields, per-account fields, sums, currency lists and an asset summary for the dashboard. The
 * fixture registers the three USD-rate fields as plain cloud fields with fixed rates (AB 30000, C
 * 2000, stable 1). It then builds a cold storage module over A and B and the account module over
 * all three letters, and starts both. Each test scripts instruments and client figures through the
 * adapter links, runs account passes with h.cycle, and reads the module's fields or the bus
 * payloads. Some figures feed others only on the following pass, so several tests cycle twice.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "algo/universal/account.hpp"
#include "algo/universal/cold_storage.hpp"
#include "algo/universal/usd_rate.hpp"
#include "cloud/candlebox.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::universal::Account;
using algo::universal::ColdStorage;
using algo::universal::UsdRate;
using ASSET = currency::Currency<currency::ASSET>;
using USD = currency::Currency<currency::USD>;

// Short names for the contract types keep each table row below on one line.
auto const L = ContractType::LINEAR;
auto const I = ContractType::INVERSE;
auto const Q = ContractType::QUANTO;

class AccountTest : public ::testing::Test {
protected:
    // The rate fields are registered before the modules are made; sibling_field returns an already
    // registered field instead of registering its key a second time.
    void SetUp() override {
        // With this rate an inverse A amount of 2 converts to 2 * 30000 = 60000 USD, as the to_usd
        // table expects.
        rate_ab = sibling_field<double>(h, UsdRate::FIELD_USD_RATE_AB, 30000.0);
        rate_c = sibling_field<double>(h, UsdRate::FIELD_USD_RATE_C, 2000.0);
        stable = sibling_field<double>(h, UsdRate::FIELD_STABLE_COIN_RATE, 1.0);
        // Cold storage is built over A and B only, while the account module takes all three
        // clients.
        cold = h.make<ColdStorage>(a.client.get(), b.client.get());
        account = h.make<Account>(a.client.get(), b.client.get(), c.client.get());
        h.start(account);
        h.start(cold);
    }

    // Index 0, 1 and 2 map to A, B and C, the same order the module's per-letter field arrays use
    // in these tests.
    adapters::Client& client(int i) { return *std::array<adapter_link*, 3>{&a, &b, &c}[i]->client; }

    // Each letter's account name, instrument and figures in its asset.
    void letter(adapter_link& link, std::string const& name, ContractType type, std::string const& currency,
                double equity, double wallet, double upl_mark, double upl_best) {
        // UNDEFINED leaves the letter without an instrument: the adapter names one it never
        // listed.
        if (type == ContractType::UNDEFINED)
            take_instrument(link);
        else
            give_instrument(link, type, currency);
        link.client->exchange_account.set(name);
        link.client->equity_mark.set(ASSET(equity));
        link.client->wallet.set(ASSET(wallet));
        link.client->upl_mark.set(ASSET(upl_mark));
        link.client->upl_best.set(ASSET(upl_best));
        // Available balance is zeroed on every call, so a test that needs it sets it after
        // letter(), as the asset summary test does.
        link.client->avl.set(ASSET(0.0));
    }

    // Values each cold-storage amount at its own rate; with 100 in nh, 0.5 in ab and 2 in c this
    // gives 100 * 1 + 0.5 * 30000 + 2 * 2000 = 19100.
    double cold_storage_usd() const {
        return cold->cs_nh->get() * stable->get() + cold->cs_ab->get() * rate_ab->get() +
               cold->cs_c->get() * rate_c->get();
    }

    // The harness is declared before the link references because members initialise in declaration
    // order and a, b and c are taken from h.
    module_harness h;
    adapter_link& a = h.linked_client(Letter::A);
    adapter_link& b = h.linked_client(Letter::B);
    adapter_link& c = h.linked_client(Letter::C);
    std::shared_ptr<CloudField<double>> rate_ab, rate_c, stable;
    std::shared_ptr<ColdStorage> cold;
    std::shared_ptr<Account> account;
};

TEST_F(AccountTest, StartsUnknownAndResendsEveryFieldInTheDashboardOrder) {
    // A's and B's figures start as NaN (unknown), while C's start at 0, as the next checks show.
    EXPECT_TRUE(std::isnan(account->eq_mark.asset[0]->get()));
    EXPECT_TRUE(std::isnan(account->eq_mark.usd[1]->get()));
    EXPECT_DOUBLE_EQ(account->eq_mark.asset[2]->get(), 0.0);
    EXPECT_DOUBLE_EQ(account->eq_mark.usd[2]->get(), 0.0);
    // Every list field of every figure group starts as the empty JSON array.
    for (auto const* f : {&account->eq_mark, &account->eq_best, &account->upl_mark, &account->upl_best,
                          &account->wallet, &account->avl})
        for (auto const& list : f->list) EXPECT_EQ(list->get(), "[]") << list->key;
    EXPECT_EQ(account->asset_summary->get(), "");

    // Setting the equity sum also writes the current hour's candle, whose close then reads 1111.
    account->eq_mark.sum->set(USD(1111.0));
    auto close = [] {
        return candlebox::fetch("eq_mark_sum_usd").at(candlebox::current_hour()).close;
    };
    EXPECT_DOUBLE_EQ(close(), 1111.0);
    // A different value goes into the same candle, so the check after the re-send tells whether
    // the sum was sampled again.
    candlebox::push("eq_mark_sum_usd", 5.0);

    // The bus is cleared first so that only what the dashboard connection triggers is compared.
    h.clear_bus();
    h.dashboard_connects();
    // Builds one figure group's bus types: the sum, an asset/USD pair per letter, then three
    // account entries and three lists (lists first when asked); e.g. figure(451, 452, 453, 522,
    // 530, false) gives 451, 452, 453, 452, 453, 452, 453, 522, 522, 522, 530, 530, 530.
    auto figure = [](int sum, int asset, int usd, int acc, int list, bool lists_first) {
        std::vector<int> out{sum, asset, usd, asset, usd, asset, usd};
        std::vector<int> const accs(3, acc), lists(3, list);
        out.insert(out.end(), (lists_first ? lists : accs).begin(), (lists_first ? lists : accs).end());
        out.insert(out.end(), (lists_first ? accs : lists).begin(), (lists_first ? accs : lists).end());
        return out;
    };
    std::vector<int> expected{544};
    for (auto const& part : {figure(451, 452, 453, 522, 530, false), figure(454, 455, 456, 521, 531, false),
                             std::vector<int>{348, 348, 348, 450, 450, 450}, figure(440, 446, 447, 449, 529, false),
                             figure(441, 442, 443, 445, 528, true), figure(520, 518, 519, 523, 532, false),
                             figure(525, 527, 526, 524, 533, false)})
        expected.insert(expected.end(), part.begin(), part.end());
    // One leading type, six groups of 13 and one run of six make 1 + 78 + 6 = 85.
    ASSERT_EQ(expected.size(), 85u);
    // Among what the started cold storage re-sends too.
    EXPECT_EQ(h.types(expected), expected);
    // A payload joins the letter and the value with a 0x1f separator; A's asset figure is still
    // unknown, so it reads nan.
    EXPECT_EQ(h.payloads(452).front(), "A" + std::string(1, '\x1f') + "nan") << "symbol first";
    // The equity sums sample the candle store on every re-send.
    EXPECT_DOUBLE_EQ(close(), 1111.0);
}

TEST_F(AccountTest, ToUsdPicksTheRateByLetterAndContractType) {
    struct row {
        adapter_link* link;
        ContractType type;
        double expected;  // for an amount of 2
    };
    // A and B inverse use the AB rate (2 * 30000), A quanto and C inverse the C rate (2 * 2000),
    // linear stays 2; spot, C quanto and pool are NaN.
    std::vector<row> const rows{
        {&a, I, 60000.0}, {&a, Q, 4000.0}, {&a, L, 2.0}, {&b, I, 60000.0}, {&a, ContractType::SPOT, nan},
        {&c, L, 2.0},     {&c, I, 4000.0}, {&c, Q, nan}, {&c, ContractType::POOL, nan},
    };
    for (auto const& r : rows) {
        // The currency does not choose the rate; only the letter and the contract type do.
        give_instrument(*r.link, r.type, "X");
        double const usd = account->to_usd(r.link->client.get(), ASSET(2.0));
        if (std::isnan(r.expected))
            EXPECT_TRUE(std::isnan(usd)) << static_cast<int>(r.type);
        else
            EXPECT_DOUBLE_EQ(usd, r.expected) << static_cast<int>(r.type);
    }
    // Without an instrument the conversion is unknown.
    take_instrument(a);
    EXPECT_TRUE(std::isnan(account->to_usd(a.client.get(), ASSET(2.0))));
    // An unknown AB rate leaves an inverse A amount unknown even once an instrument is named.
    rate_ab->set(nan);
    give_instrument(a, I, "BTC");
    EXPECT_TRUE(std::isnan(account->to_usd(a.client.get(), ASSET(2.0))));
}

TEST_F(AccountTest, OpenedPositionsWarnWhenMorePositionsAreOpenThanTheLettersOwn) {
    struct row {
        ContractType type;
        double position, quantity;
        bool warning;
    };
    // Linear warns as soon as more orders are open than the position (1 tolerates 1, not 2);
    // quanto tolerates one more (1 tolerates 2, not 3); an unknown quantity always warns.
    std::vector<row> const rows{
        {L, 1, 1, false}, {L, 1, 2, true}, {Q, 1, 2, false}, {Q, 1, 3, true},
        {L, 0, 1, true},  {L, 0, 0, false}, {L, 0, nan, true},
    };
    auto& client = *a.client;
    for (auto const& r : rows) {
        give_instrument(a, r.type, "X");
        client.position.set(currency::Currency<currency::CONT>(r.position));
        client.opened_positions_quantity.set(-1.0);  // the hook runs on a change only
        client.opened_positions_quantity.set(r.quantity);
        EXPECT_EQ(account->sym_open_warning[0]->get(), r.warning) << r.position << " " << r.quantity;
        // For a NaN quantity only the warning is checked.
        if (!std::isnan(r.quantity)) {
            EXPECT_DOUBLE_EQ(account->sym_open[0]->get(), r.quantity);
        }
    }
    // A change of the position alone does not recompute the warning.
    client.opened_positions_quantity.set(1.0);
    ASSERT_TRUE(account->sym_open_warning[0]->get());
    client.position.set(currency::Currency<currency::CONT>(1.0));
    EXPECT_TRUE(account->sym_open_warning[0]->get());
    // B and C have fields of their own.
    b.client->opened_positions_quantity.set(4.0);
    EXPECT_DOUBLE_EQ(account->sym_open[1]->get(), 4.0);
    EXPECT_DOUBLE_EQ(account->sym_open[0]->get(), 1.0);
}

TEST_F(AccountTest, WalletAndMarkUplHooksSetTheLettersFiguresOutsideUniswap) {
    give_instrument(a, I, "BTC");
    a.client->wallet.set(ASSET(0.5));
    EXPECT_DOUBLE_EQ(account->wallet.asset[0]->get(), 0.5);
    // 0.5 of A's inverse asset at the AB rate is 0.5 * 30000 = 15000 USD.
    EXPECT_DOUBLE_EQ(account->wallet.usd[0]->get(), 15000.0);
    a.client->upl_mark.set(ASSET(0.1));
    EXPECT_DOUBLE_EQ(account->upl_mark.asset[0]->get(), 0.1);
    // 0.1 * 30000 = 3000.
    EXPECT_DOUBLE_EQ(account->upl_mark.usd[0]->get(), 3000.0);

    // A liquidity position's UPL belongs to the pass; its wallet still follows the hook.
    a.client->exchange.set(Exchange::UNISWAP);
    a.client->upl_mark.set(ASSET(0.2));
    a.client->wallet.set(ASSET(0.25));
    // Under Uniswap the mark-UPL hook no longer writes, so the earlier 0.1 stays, while a 0.25
    // wallet still converts to 0.25 * 30000 = 7500.
    EXPECT_DOUBLE_EQ(account->upl_mark.asset[0]->get(), 0.1);
    EXPECT_DOUBLE_EQ(account->wallet.usd[0]->get(), 7500.0);

    // A letter beyond C has no fields: the hooks of an unknown letter set nothing.
    a.client->letter.store(Letter::D);
    a.client->wallet.set(ASSET(9.0));
    EXPECT_DOUBLE_EQ(account->wallet.asset[0]->get(), 0.25);
}

TEST_F(AccountTest, UniswapLetterShowsItsTokensAndFees) {
    give_instrument(a, ContractType::POOL, "ETH");
    a.client->exchange.set(Exchange::UNISWAP);
    a.client->position_amount0.set(ASSET(2.0));
    a.client->position_fee0.set(ASSET(0.1));
    a.client->position_amount1.set(ASSET(1000.0));
    a.client->position_fee1.set(ASSET(5.0));
    // The pool figures are computed on a pass, not by hooks, hence the cycle.
    h.cycle(account);
    EXPECT_TRUE(std::isnan(account->eq_mark.asset[0]->get()));
    // Token 0 with its fee, 2 + 0.1 = 2.1, is valued at the AB rate and token 1 with its fee, 1000
    // + 5 = 1005, passes as USD: 63000 + 1005 = 64005.
    EXPECT_DOUBLE_EQ(account->eq_mark.usd[0]->get(), 2.1 * 30000.0 + 1005.0);
    // The mark UPL carries token 0's fee (0.1 → 3000 USD) and the best UPL token 1's fee (5 → 5
    // USD).
    EXPECT_DOUBLE_EQ(account->upl_mark.asset[0]->get(), 0.1);
    EXPECT_DOUBLE_EQ(account->upl_mark.usd[0]->get(), 3000.0);
    EXPECT_DOUBLE_EQ(account->upl_best.asset[0]->get(), 5.0);
    EXPECT_DOUBLE_EQ(account->upl_best.usd[0]->get(), 5.0);
}

TEST_F(AccountTest, BestEquityAddsCsUplToAQuantoABesideALinearB) {
    letter(a, "1", Q, "BTC", 1, 1.0, 0, 0.25);
    letter(b, "2", L, "USDT", 100, 100.0, 0, 1.0);
    letter(c, "3", I, "ETH", 1, 1.0, 0, 0.5);
    h.cycle(account, 2);  // the best UPL of one pass enters the best equity of the next
    // A's best equity is its equity 1 plus its own best UPL 0.25 plus C's 0.5; quanto A is valued
    // at the C rate, 1.75 * 2000 = 3500.
    EXPECT_DOUBLE_EQ(account->eq_best.asset[0]->get(), 1.0 + 0.25 + 0.5);
    // B and C each add only their own best UPL: 100 + 1 = 101 and 1 + 0.5 = 1.5.
    EXPECT_DOUBLE_EQ(account->eq_best.asset[1]->get(), 101.0);
    EXPECT_DOUBLE_EQ(account->eq_best.asset[2]->get(), 1.5);
    EXPECT_DOUBLE_EQ(account->eq_best.usd[0]->get(), 1.75 * 2000.0);

    // Once B is quanto too, A no longer takes C's UPL: 1 + 0.25 = 1.25.
    give_instrument(b, Q, "USDT");
    h.cycle(account);
    EXPECT_DOUBLE_EQ(account->eq_best.asset[0]->get(), 1.25);

    a.client->upl_best.set(ASSET(0.75));
    h.cycle(account);
    // The new best UPL shows on the first pass but reaches the best equity only on the second,
    // giving 1 + 0.75 = 1.75.
    EXPECT_DOUBLE_EQ(account->upl_best.asset[0]->get(), 0.75);
    EXPECT_DOUBLE_EQ(account->eq_best.asset[0]->get(), 1.25) << "one pass later";
    h.cycle(account);
    EXPECT_DOUBLE_EQ(account->eq_best.asset[0]->get(), 1.75);
}

TEST_F(AccountTest, ListsShowTheAssetsOfTheInstrumentCurrencies) {
    letter(a, "1", I, "BTC", 0.5, 0.5, 0, 0.5);
    letter(b, "2", L, "USDT", 100, 100, 0, 0);
    {
        // The extra entries go into A's own equity-mark map; the braces end the handle before the
        // pass runs.
        auto marks = a.client->consistent_equity_marks();
        (*marks)["BTC"] = ASSET(0.5);
        (*marks)["ETH"] = ASSET(2.0);  // no instrument's currency
    }
    h.cycle(account, 2);
    // The mark list quotes its figures with eight and two decimals: 0.5 BTC at 30000 is
    // "15000.00".
    EXPECT_EQ(account->eq_mark.list[0]->get(), R"([["BTC","0.50000000","15000.00"]])");
    EXPECT_EQ(account->wallet.list[0]->get(), "null") << "an empty map";
    // The best-equity list has its own hand-written format with unquoted figures: equity 0.5 plus
    // best UPL 0.5 makes 1.00000000, or 30000.00 USD.
    EXPECT_EQ(account->eq_best.list[0]->get(), R"([["BTC", 1.00000000, 30000.00]])");
    // The best-UPL list is a third format, with plain JSON numbers.
    EXPECT_EQ(account->upl_best.list[0]->get(), R"([["BTC",0.5,15000.0]])");
    EXPECT_EQ(account->upl_best.list[2]->get(), "[]") << "C's list only when all three share";

    // A shared account lists both letters; one currency on both is converted with A's rules.
    give_instrument(b, L, "BTC");
    b.client->exchange_account.set("1");
    a.client->withdrawable_margin.set(ASSET(0.2));
    b.client->withdrawable_margin.set(ASSET(0.3));
    b.client->upl_best.set(ASSET(0.25));
    h.cycle(account);
    // Each letter of the shared account gets its own available-balance list, both at the AB rate
    // here: 0.2 → 6000 and 0.3 → 9000.
    EXPECT_EQ(account->avl.list[0]->get(), R"([["BTC","0.20000000","6000.00"]])");
    EXPECT_EQ(account->avl.list[1]->get(), R"([["BTC","0.30000000","9000.00"]])");
    // The shared best UPL adds both letters: 0.5 + 0.25 = 0.75, worth 0.5 * 30000 + 0.25 =
    // 15000.25.
    EXPECT_EQ(account->upl_best.list[0]->get(), R"([["BTC","0.75000000","15000.25"]])");
    EXPECT_EQ(account->upl_best.list[1]->get(), account->upl_best.list[0]->get());

    give_instrument(b, L, "USDT");
    h.cycle(account);
    // With B on USDT the shared list holds one row per currency, B's 0.3 converting one to one.
    EXPECT_EQ(account->avl.list[0]->get(), R"([["BTC","0.20000000","6000.00"],["USDT","0.30000000","0.30"]])");
}

// The best-equity lists are written by hand: a figure that is no finite number is null, and a
// currency is a JSON string whatever the adapter calls it, so the dashboard's parser takes the
// list (bus 531 carries it after the letter).
TEST_F(AccountTest, BestEquityListsStayStrictJsonWhateverTheFigures) {
    // Local infinity and NaN are used so the negative forms can be built in the table.
    double const inf = std::numeric_limits<double>::infinity();
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string currency;
        double wallet, rate;
        std::string list;
    };
    // Quotes, backslashes and control bytes in a currency must come out escaped, and every
    // non-finite wallet gives null for both the asset figure and the USD figure.
    std::vector<Case> const cases{
        {"BTC", 1.0, 30000.0, R"([["BTC", 1.00000000, 30000.00]])"},
        {"BTC", 1.0, nan, R"([["BTC", 1.00000000, null]])"},
        {"BTC", nan, 30000.0, R"([["BTC", null, null]])"},
        {"BTC", -nan, 30000.0, R"([["BTC", null, null]])"},
        {"BTC", inf, 30000.0, R"([["BTC", null, null]])"},
        {"BTC", -inf, 30000.0, R"([["BTC", null, null]])"},
        {"B\"T\\C\x01", 1.0, 30000.0, R"([["B\"T\\C\u0001", 1.00000000, 30000.00]])"},
    };
    // B is fixed once; only A changes between cases.
    letter(b, "2", L, "USDT", 100, 100, 0, 0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.list);
        letter(a, "1", I, c.currency, c.wallet, c.wallet, 0, 0);
        rate_ab->set(c.rate);
        h.cycle(account);
        EXPECT_EQ(account->eq_best.list[0]->get(), c.list);
        std::string const a_list = "A" + std::string(1, '\x1f');
        std::string last_of_a;
        // Keeps the last payload that starts with A's letter and the separator, i.e. the newest
        // list for A.
        for (auto const& p : h.payloads(531))
            if (p.rfind(a_list, 0) == 0) last_of_a = p.substr(a_list.size());
        EXPECT_EQ(last_of_a, c.list);
        // Parsing proves the text is strict JSON and that the escaped currency reads back
        // unchanged.
        EXPECT_EQ(nlohmann::json::parse(last_of_a).at(0).at(0), c.currency);
    }
}

TEST_F(AccountTest, AvailableBalanceOfTheExchangeAccountWhereTheExchangeReportsIt) {
    // An OKX exchange account's available balance is adjusted equity minus frozen margin: 1000 -
    // 200 = 800.
    a.client->exchange.set(Exchange::OKX);
    a.client->adjusted_equity.set(USD(1000.0));
    a.client->frozen_margin.set(USD(200.0));
    // BitMEX reports free margin directly, so 300 is taken as it is.
    b.client->exchange.set(Exchange::BITMEX);
    b.client->free_margin.set(USD(300.0));
    c.client->exchange.set(Exchange::BYBIT);
    // Bybit gets no computed value, so the pass leaves the 7 written by hand.
    account->avl.account[2]->set(USD(7.0));
    h.cycle(account);
    EXPECT_DOUBLE_EQ(account->avl.account[0]->get(), 800.0);
    EXPECT_DOUBLE_EQ(account->avl.account[1]->get(), 300.0);
    EXPECT_DOUBLE_EQ(account->avl.account[2]->get(), 7.0);
}

TEST_F(AccountTest, AccountFiguresAndSumsFollowWhichLettersShareAnAccount) {
    h.send(354, "100");  // stable coin in cold storage
    h.send(350, "0.5");
    h.send(352, "2");
    struct row {
        std::string name_a, name_b, name_c;
        ContractType ta, tb;
        // Expected account figures of a, b, c in terms of the letters' own USD figures.
        std::function<std::array<double, 3>(std::array<double, 3> const&)> mark;
        bool shared_sum;
    };
    auto own = [](std::array<double, 3> const& v) { return v; };
    // Separate accounts keep their own figures; a linear pair on one account shows A's figure
    // alone, while a linear and an inverse add; A and C sharing while B stands apart zeroes all
    // three; empty names count as one shared account.
    std::vector<row> const rows{
        {"1", "2", "3", L, I, own, false},
        {"1", "1", "3", L, L, [](auto const& v) { return std::array<double, 3>{v[0], v[0], 0}; }, true},
        {"1", "1", "3", L, I, [](auto const& v) { return std::array<double, 3>{v[0] + v[1], v[0] + v[1], 0}; }, true},
        {"1", "2", "1", L, L, [](auto const&) { return std::array<double, 3>{0, 0, 0}; }, false},
        {"1", "2", "2", Q, L, own, false},
        {"", "", "", L, L, [](auto const& v) { return std::array<double, 3>{v[0] + v[1], v[0] + v[1], v[0] + v[1]}; },
         true},
        {"1", "", "1", L, L, own, false},  // C with A but B unknown: every letter on its own
    };
    for (auto const& r : rows) {
        letter(a, r.name_a, r.ta, "A", 1.0, 1.0, 0.01, 0.02);
        letter(b, r.name_b, r.tb, "B", 2.0, 2.0, 0.03, 0.04);
        letter(c, r.name_c, I, "C", 3.0, 3.0, 0.05, 0.06);
        h.cycle(account, 2);
        std::string const what = r.name_a + "/" + r.name_b + "/" + r.name_c;
        std::array<double, 3> mark;
        for (int i = 0; i < 3; ++i) mark[i] = account->eq_mark.usd[i]->get();
        auto const expected = r.mark(mark);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(account->eq_mark.account[i]->get(), expected[i], 0.01) << what << i;
        // A shared account enters the sum once, separate ones each; C's account figure is not
        // added.
        double const accounts = r.shared_sum ? expected[0] : expected[0] + expected[1];
        // The equity sum also carries cold storage at its rates, here 100 * 1 + 0.5 * 30000 + 2 *
        // 2000 = 19100.
        EXPECT_NEAR(account->eq_mark.sum->get(), accounts + cold_storage_usd(), 0.01) << what;
    }

    // A quanto A and a linear B on another account, C on B's: C's UPL goes to the quanto leg.
    letter(a, "1", Q, "A", 1.0, 1.0, 0.01, 0.02);
    letter(b, "2", L, "B", 2.0, 2.0, 0.03, 0.04);
    letter(c, "2", I, "C", 3.0, 3.0, 0.05, 0.06);
    h.cycle(account, 2);
    auto const um = [&](int i) { return static_cast<double>(account->upl_mark.usd[i]->get()); };
    EXPECT_NEAR(account->upl_mark.account[0]->get(), um(0) + um(2), 0.01);
    EXPECT_NEAR(account->upl_mark.account[1]->get(), um(1), 0.01);
    EXPECT_NEAR(account->upl_mark.account[2]->get(), um(2), 0.01);
    EXPECT_NEAR(account->upl_mark.sum->get(), um(0) + um(2) + um(1), 0.01) << "no cold storage in UPL sums";
}

// An instance without C has no C rate: cold storage that holds nothing of a kind adds nothing,
// whatever its rate, while an amount held at an unknown rate leaves the sum unknown.
TEST_F(AccountTest, ColdStorageThatHoldsNothingOfAKindNeedsNoRateForIt) {
    h.send(350, "0.5");
    // Only C's rate is unknown, and nothing of C is held yet.
    rate_c->set(std::numeric_limits<double>::quiet_NaN());
    letter(a, "1", L, "A", 1.0, 1.0, 0.01, 0.02);
    letter(b, "2", L, "B", 2.0, 2.0, 0.03, 0.04);
    h.cycle(account, 2);
    double const accounts = account->eq_mark.account[0]->get() + account->eq_mark.account[1]->get();
    // The C term drops out, so the sum is both accounts plus 0.5 * 30000 from the AB holding.
    EXPECT_NEAR(account->eq_mark.sum->get(), accounts + 0.5 * 30000.0, 0.01);
    EXPECT_NEAR(account->eq_best.sum->get(),
                account->eq_best.account[0]->get() + account->eq_best.account[1]->get() + 0.5 * 30000.0, 0.01);
    // Once 2 of C are held at the NaN rate, the equity sum is NaN too.
    h.send(352, "2");
    h.cycle(account, 2);
    EXPECT_TRUE(std::isnan(static_cast<double>(account->eq_mark.sum->get())));
}

TEST_F(AccountTest, AssetSummaryListsTheLegsWithTheirColdStorage) {
    letter(a, "1", L, "USDT", 1000, 990, 10, 20);
    a.client->avl.set(ASSET(250.0));
    letter(b, "1", L, "USDT", 0, 0, 0, 0);
    h.cycle(account, 2);
    // The summary is one JSON object keyed by figure in alphabetical order; A and B share a linear
    // USDT account, so best equity is 1000 + 20 = 1010 and B's zeros add nothing.
    EXPECT_EQ(account->asset_summary->get(),
              R"({"avl":[["USDT",250.0]],"eq_best":[["USDT",1010.0]],"eq_mark":[["USDT",1000.0]],)"
              R"("upl_best":[["USDT",20.0]],"upl_mark":[["USDT",10.0]],"wallet":[["USDT",990.0]]})");

    struct row {
        bool shared;
        ContractType ta, tb;
        std::string expected_eq_mark, expected_upl_mark;
    };
    // A: BTC equity 1, UPL 0.1; B: ETH equity 2, UPL 0.2; cold storage nh 100, ab 0.5, c 3.
    h.send(354, "100");
    h.send(350, "0.5");
    h.send(352, "3");
    // Cold storage joins the legs: shared inverse pair BTC 1 + 0.5 = 1.5; shared quanto pair 1 + 3
    // = 4; separate quanto pair 1 + 2 + 3 = 6; linear A takes the 100 (101) while inverse B takes
    // 0.5 (2.5).
    std::vector<row> const rows{
        {true, I, I, R"([["BTC",1.5]])", R"([["BTC",0.30000000000000004]])"},
        {true, Q, Q, R"([["BTC",4.0]])", R"([["BTC",0.1]])"},
        {false, Q, Q, R"([["BTC",6.0]])", R"([["BTC",0.30000000000000004]])"},
        {true, L, I, R"([["BTC",101.0],["ETH",2.5]])", R"([["BTC",0.1],["ETH",0.2]])"},
        {false, Q, I, R"([["BTC",4.0],["ETH",2.5]])", R"([["BTC",0.1],["ETH",0.2]])"},
    };
    for (auto const& r : rows) {
        letter(a, "1", r.ta, "BTC", 1, 1, 0.1, 0);
        letter(b, r.shared ? "1" : "2", r.tb, "ETH", 2, 2, 0.2, 0);
        h.cycle(account);
        auto const summary = nlohmann::json::parse(account->asset_summary->get());
        EXPECT_EQ(summary["eq_mark"].dump(), r.expected_eq_mark) << static_cast<int>(r.ta) << static_cast<int>(r.tb);
        EXPECT_EQ(summary["upl_mark"].dump(), r.expected_upl_mark) << static_cast<int>(r.ta) << static_cast<int>(r.tb);
    }

    // Same currency on a mixed pair: the leg assigned second replaces the first.
    letter(a, "1", L, "BTC", 1, 1, 0.1, 0);
    letter(b, "1", I, "BTC", 2, 2, 0.2, 0);
    h.cycle(account);
    EXPECT_EQ(nlohmann::json::parse(account->asset_summary->get())["eq_mark"].dump(), R"([["BTC",101.0]])");

    // With a spot A leg the summary becomes "null".
    give_instrument(a, ContractType::SPOT, "BTC");
    h.cycle(account);
    EXPECT_EQ(account->asset_summary->get(), "null");

    // Without B's instrument the summary keeps its value.
    give_instrument(a, L, "BTC");
    take_instrument(b);
    h.cycle(account);
    EXPECT_EQ(account->asset_summary->get(), "null");
}

}  // namespace
}  // namespace brisq::test

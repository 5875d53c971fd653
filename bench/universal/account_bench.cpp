// One account pass: three letters on shared and separate accounts, with 20 assets in each
// client's equity, UPL and wallet maps; a fourth adapter runs beside them as in the 2+X robot.
#include <benchmark/benchmark.h>

#include <string>

#include "algo/universal/account.hpp"
#include "algo/universal/cold_storage.hpp"
#include "algo/universal/usd_rate.hpp"
#include "tests/algo/universal/account_support.hpp"

namespace {

using namespace brisq;
using brisq::test::module_harness;
using ASSET = currency::Currency<currency::ASSET>;

// Fills one client as an OKX account named by `account`, with balances scaled from `base`: for
// base 1.5 the wallet is 1.35, avl 0.75, UPL 0.015 and withdrawable margin 0.6.
void fill(adapters::Client& client, std::string const& currency, std::string const& account, double base) {
    client.exchange.set(Exchange::OKX);
    client.exchange_account.set(account);
    client.equity_mark.set(ASSET(base));
    client.wallet.set(ASSET(base * 0.9));
    client.avl.set(ASSET(base * 0.5));
    client.upl_best.set(ASSET(base * 0.01));
    client.withdrawable_margin.set(ASSET(base * 0.4));
    // Each map gets 20 entries: the client's own currency at `base` and AST0 to AST18 at base + i,
    // so base 3 puts AST18 at 21.
    auto assets = [&](ThreadSafeObject<adapters::Client::AssetMap> view) {
        (*view)[currency] = ASSET(base);
        for (int i = 0; i < 19; ++i) (*view)["AST" + std::to_string(i)] = ASSET(base + i);
    };
    assets(client.consistent_equity_marks());
    assets(client.consistent_upl_marks());
    assets(client.consistent_wallets());
}

// A and B share account "one", C is alone on "two" and D on "three"; D is linked and filled but
// given to neither module.
void BM_AccountPass(benchmark::State& state) {
    module_harness h;
    auto& a = h.linked_client(Letter::A);
    auto& b = h.linked_client(Letter::B);
    auto& c = h.linked_client(Letter::C);
    auto& d = h.linked_client(Letter::D);
    test::give_instrument(a, ContractType::INVERSE, "BTC");
    test::give_instrument(b, ContractType::LINEAR, "USDT");
    test::give_instrument(c, ContractType::QUANTO, "ETH");
    test::give_instrument(d, ContractType::LINEAR, "USDT");
    fill(*a.client, "BTC", "one", 1.5);
    fill(*b.client, "USDT", "one", 50000);
    fill(*c.client, "ETH", "two", 3);
    fill(*d.client, "USDT", "three", 1000);
    // The rates the modules read to turn asset amounts into USD: 60000 for the AB coin, 3000 for
    // C, 1.0 for the stable coin.
    test::sibling_field<double>(h, algo::universal::UsdRate::FIELD_USD_RATE_AB, 60000.0);
    test::sibling_field<double>(h, algo::universal::UsdRate::FIELD_USD_RATE_C, 3000.0);
    test::sibling_field<double>(h, algo::universal::UsdRate::FIELD_STABLE_COIN_RATE, 1.0);
    // Cold storage is built on A and B beside the account module, and both are started before the
    // first pass.
    auto cold = h.make<algo::universal::ColdStorage>(a.client.get(), b.client.get());
    auto account = h.make<algo::universal::Account>(a.client.get(), b.client.get(), c.client.get());
    h.start(account);
    h.start(cold);
    account->routine();  // the first pass announces everything; later ones compare
    for (auto _ : state) account->routine();
}
// Reported in microseconds, since one pass over four clients with 20 assets a map is far below a
// millisecond.
BENCHMARK(BM_AccountPass)->Unit(benchmark::kMicrosecond);

}  // namespace

#include <benchmark/benchmark.h>

#include "algo/universal/account.hpp"
#include "algo/universal/account_balancing.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using brisq::Exchange;
using brisq::Letter;
using namespace brisq::algo::universal;
using USD = brisq::currency::Currency<brisq::currency::USD>;

// One pass of the Bitmex checks with A and B on one live account; the free margin moves each
// cycle, so the figures and the margin health change while the flag stays down.
void BM_AccountBalancingBitmexPass(benchmark::State& state) {
    brisq::test::module_harness h;
    auto* a = h.offline_client(Letter::A);
    auto* b = h.offline_client(Letter::B);
    auto* c = h.offline_client(Letter::C);
    auto alarms = h.make<AlarmSettings>();
    auto account = h.make<Account>(a, b, c);
    auto m = h.make<AccountBalancing>(a, b);
    h.start(m);
    m->margin_health_threshold->set(5);
    for (auto* client : {a, b}) {
        client->operative.set(true);
        client->exchange_account.set("main");
    }
    a->exchange.set(Exchange::BITMEX);
    a->margin_equity.set(USD(2000));
    a->locked_margin.set(USD(1000));
    bool flip = false;
    for (auto _ : state) {
        a->free_margin.set(USD((flip = !flip) ? 900 : 901));
        m->routine();
    }
}
BENCHMARK(BM_AccountBalancingBitmexPass);

}  // namespace

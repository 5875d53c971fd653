/*
 * Times InstrumentSelector's routine on one offline client whose ticker is "XBTUSD". There is no
 * other setup and no untimed first call.
 */
#include <benchmark/benchmark.h>

#include "algo/universal/instrument_selector.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using brisq::algo::universal::InstrumentSelector;

void BM_InstrumentSelectorRoutine(benchmark::State& state) {
    brisq::test::module_harness h;
    auto* client = h.offline_client(brisq::Letter::A);
    client->ticker.set("XBTUSD");
    auto m = h.make<InstrumentSelector>(client);
    h.start(m);
    for (auto _ : state) m->routine();
}
BENCHMARK(BM_InstrumentSelectorRoutine);

}  // namespace

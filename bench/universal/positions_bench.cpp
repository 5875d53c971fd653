/*
 * Times one positions routine() for offline client A with fixed inputs. The two USD rates, A's
 * mark price, the contract value, a 3-contract position and the lot size are all set before the
 * module starts, and nothing changes between calls.
 */
#include <benchmark/benchmark.h>

#include <limits>

#include "algo/universal/order_book.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/usd_rate.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using brisq::algo::universal::OrderBook;
using brisq::algo::universal::Positions;
using brisq::algo::universal::UsdRate;

void BM_PositionsRoutine(benchmark::State& state) {
    brisq::test::module_harness h;
    h.cloud->register_field<double>(UsdRate::FIELD_USD_RATE_AB, 50000.0, false, nullptr, nullptr);
    h.cloud->register_field<double>(UsdRate::FIELD_USD_RATE_C, 1.0, false, nullptr, nullptr);
    h.cloud->register_field<Positions::ASSET>(OrderBook::FIELD_MARK_PRICE + "A", Positions::ASSET(40000.0), false,
                                              nullptr, nullptr);
    auto* client = h.offline_client(brisq::Letter::A);
    client->cv.set(Positions::USD(1.0));
    client->position.set(Positions::CONT(3.0));
    client->lot_size.set(1.0);
    auto m = h.make<Positions>(client);
    h.start(m);
    // Nothing is written between calls, so each timed call repeats the same cycle over the same
    // values.
    for (auto _ : state) m->routine();
}
BENCHMARK(BM_PositionsRoutine);

}  // namespace

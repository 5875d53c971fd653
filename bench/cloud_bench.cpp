#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "cloud/cloud_field.hpp"
#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "core/currency.hpp"
#include "tests/support/temp_dir.hpp"

// Every allocation in the process is counted, so each benchmark can report allocations per set().
namespace {
std::atomic<long long> allocations{0};
}

// The replacements pair malloc with free; GCC cannot see that new and delete are both ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using brisq::algo::CloudField;
using brisq::currency::Currency;
using brisq::currency::USD;

// One database for the process, in a fresh folder on the machine's disk, with SQLite's
// default settings (the program runs no pragmas).
void open_database() {
    static bool opened = [] {
        static brisq::test::temp_dir dir;
        brisq::database::db::run(dir.str() + "/");
        brisq::database::db::init();
        brisq::registry::init();
        return true;
    }();
    (void)opened;
}

void report_allocations(benchmark::State& state, long long before) {
    state.counters["allocs/set"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

template <class T>
void BM_SetUnchanged(benchmark::State& state, T v, bool persistent) {
    open_database();
    CloudField<T> field(v, persistent ? "bench:unchanged" : "", [](auto*) {}, [](auto*) {});
    long long before = allocations.load();
    for (auto _ : state) field.set(v);
    report_allocations(state, before);
}
BENCHMARK_CAPTURE(BM_SetUnchanged, double_memory, 1.5, false);
BENCHMARK_CAPTURE(BM_SetUnchanged, double_persistent, 1.5, true);
BENCHMARK_CAPTURE(BM_SetUnchanged, usd_persistent, Currency<USD>(10.004), true);
BENCHMARK_CAPTURE(BM_SetUnchanged, text_persistent, std::string(64, 'x'), true);

// A changed in-memory value: the change callback runs (an empty one here).
void BM_SetChangedMemory(benchmark::State& state) {
    CloudField<double> field(0.0, "", [](auto*) {}, [](auto*) {});
    double v = 0.0;
    long long before = allocations.load();
    for (auto _ : state) field.set(v += 1.0);
    report_allocations(state, before);
}
BENCHMARK(BM_SetChangedMemory);

// A changed persistent value: one registry write, a commit of its own on the caller's thread.
// With `synchronous` lowered, the difference to the default shows what the file syncs cost.
void BM_SetChangedPersistent(benchmark::State& state) {
    open_database();
    brisq::database::db::exec(state.range(0) ? "PRAGMA synchronous = FULL;" : "PRAGMA synchronous = OFF;");
    CloudField<double> field(0.0, "bench:changed", [](auto*) {}, [](auto*) {});
    double v = 0.0;
    long long before = allocations.load();
    for (auto _ : state) field.set(v += 1.0);
    report_allocations(state, before);
    brisq::database::db::exec("PRAGMA synchronous = FULL;");
}
BENCHMARK(BM_SetChangedPersistent)->ArgName("synchronous_full")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

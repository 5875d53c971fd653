/*
 * Micro-benchmarks that time Currency<USD> comparisons, arithmetic, assignment and text
 * formatting, plus uid generation, construction from a number and parsing from text. Each currency
 * benchmark builds one 1024-value vector before its timed loop. It walks that vector with a
 * counter masked by 1023, so the index wraps without a division. DoNotOptimize keeps each result
 * from being discarded.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/currency.hpp"
#include "core/uid.hpp"

namespace {

using brisq::currency::Currency;
using brisq::currency::USD;

// Values are (i mod 997) × 1.37 − 300, ranging from −300 to about 1064.52. Because 997 differs
// from 1024, the tail repeats the first values, for example i = 998 gives 1 × 1.37 − 300 =
// −298.63.
std::vector<Currency<USD>> amounts(std::size_t n) {
    std::vector<Currency<USD>> v;
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i) v.emplace_back(static_cast<double>(i % 997) * 1.37 - 300.0);
    return v;
}

void BM_CurrencyEqual(benchmark::State& state) {
    auto const v = amounts(1024);
    std::size_t i = 0;
    for (auto _ : state) {
        bool r = v[i & 1023] == v[(i + 1) & 1023];
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_CurrencyEqual);

void BM_CurrencyLess(benchmark::State& state) {
    auto const v = amounts(1024);
    std::size_t i = 0;
    for (auto _ : state) {
        bool r = v[i & 1023] < v[(i + 7) & 1023];
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_CurrencyLess);

void BM_CurrencyEqualDouble(benchmark::State& state) {
    auto const v = amounts(1024);
    std::size_t i = 0;
    for (auto _ : state) {
        bool r = v[i & 1023] == 10.0;
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_CurrencyEqualDouble);

void BM_CurrencyAdd(benchmark::State& state) {
    auto const v = amounts(1024);
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = v[i & 1023] + v[(i + 3) & 1023];
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_CurrencyAdd);

void BM_CurrencyMulDiv(benchmark::State& state) {
    auto const v = amounts(1024);
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = v[i & 1023] * 1.5 / 3.0;
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_CurrencyMulDiv);

void BM_CurrencyAssign(benchmark::State& state) {
    auto const v = amounts(1024);
    Currency<USD> target;
    // The precision is set once, outside the timed loop, so only the assignment itself is
    // measured.
    target.set_precision(8);
    std::size_t i = 0;
    for (auto _ : state) {
        target = v[i & 1023];
        benchmark::DoNotOptimize(target);
        ++i;
    }
}
BENCHMARK(BM_CurrencyAssign);

void BM_CurrencyText(benchmark::State& state) {
    Currency<USD> const a(1234.5678);
    for (auto _ : state) benchmark::DoNotOptimize(a.as_string(true));
}
BENCHMARK(BM_CurrencyText);

void BM_UidGenerate(benchmark::State& state) {
    brisq::uid u(0);
    for (auto _ : state) {
        u.generate();
        benchmark::DoNotOptimize(u);
    }
}
// ThreadRange(1, 8) runs this with 1, 2, 4 and 8 threads, and each thread uses its own uid.
BENCHMARK(BM_UidGenerate)->ThreadRange(1, 8);

void BM_UidFromNumber(benchmark::State& state) {
    std::uint64_t n = 3521614606208ULL;
    for (auto _ : state) {
        // Incrementing n gives each iteration a different number to convert.
        brisq::uid u(n++);
        benchmark::DoNotOptimize(u.as_string().data());
    }
}
BENCHMARK(BM_UidFromNumber);

void BM_UidParse(benchmark::State& state) {
    std::string const text = "Ab3xZ9qK";
    for (auto _ : state) {
        brisq::uid u(text);
        benchmark::DoNotOptimize(u.as_number());
    }
}
BENCHMARK(BM_UidParse);

}  // namespace

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "algo/universal/data_retention.hpp"
#include "cloud/registry.hpp"
#include "messaging/events.hpp"
#include "tests/algo/universal/retention_sources.hpp"
#include "tests/support/module_harness.hpp"

// Heap bytes in use and their high-water mark, for the peak memory of an export. Counts every
// plain operator new of the program; aligned ones are left to the library.
namespace {
std::atomic<std::size_t> heap_live{0};
std::atomic<std::size_t> heap_peak{0};

void note_allocation(void* p) {
    auto const now = heap_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    auto seen = heap_peak.load();
    while (now > seen && !heap_peak.compare_exchange_weak(seen, now)) {
    }
}
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_allocation(p);
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    if (!p) return;
    heap_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using brisq::algo::universal::DataRetention;
using Record = DataRetention::Record;

constexpr std::size_t export_records = 1'000'000;

// A module holding a million samples one second apart, of prices, positions and distances as
// they look in practice, restored from the registry as at start.
struct loaded_module {
    brisq::test::module_harness h;
    brisq::test::source_fields src{*h.cloud};
    std::shared_ptr<DataRetention> m;

    // `prepare` sets the module's fields before it starts (and loads the list).
    explicit loaded_module(std::size_t count, std::function<void(DataRetention&)> prepare = {}) {
        std::vector<Record> records(count);
        std::int64_t const start = std::int64_t{1715299200} * 1'000'000'000;
        for (std::size_t i = 0; i < count; ++i) {
            auto& r = records[i];
            auto const t = start + static_cast<std::int64_t>(i) * 1'000'000'000 + 123'000'000;
            for (auto& time : r.times) time = t - static_cast<std::int64_t>(i % 7) * 250'000'000;
            double const drift = static_cast<double>(i % 1000) * 0.37;
            r.values = {61234.5 + drift, 61240.25 - drift, 48000.125 + drift, 75000.5, 1200.0, -1200.0,
                        87.654321,       15000.33 + drift, 42000.01,          3.25e3,  0.2345, 2.9e3,   0.1875};
        }
        brisq::registry::setBlob(DataRetention::FIELD_DATASET, DataRetention::encode(records));
        m = h.make<DataRetention>();
        if (prepare) prepare(*m);
        h.start(m);
    }

    void switches_on(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) m->switch_fields[i]->set(true);
    }
};

// The whole export of a million samples: the copy under the list's lock and the text built from
// it. peak_MB is the most heap the export held at once beyond what was in use before it.
void BM_DataRetentionExport(benchmark::State& state) {
    loaded_module l(export_records);
    l.switches_on(static_cast<std::size_t>(state.range(0)));
    std::size_t body = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        auto const before = heap_live.load();
        heap_peak.store(before);
        auto const text = l.m->csv();
        peak = std::max(peak, heap_peak.load() - before);
        body = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["body_MB"] = static_cast<double>(body) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_DataRetentionExport)->Arg(1)->Arg(DataRetention::SWITCHES)->Unit(benchmark::kMillisecond)->Iterations(3);

// What an export costs sampling on the main thread: cycles run back to back (each takes a
// sample and compares it under the list's lock) while another thread exports a million samples
// with every column, three times. worst_ms is the longest cycle seen, cycles how many ran.
void BM_DataRetentionCycleDuringExport(benchmark::State& state) {
    loaded_module l(export_records, [](DataRetention& m) {
        m.interval_field->set(std::chrono::seconds(0));
        m.period_field->set(std::chrono::seconds(100'000'000));
        m.enabled_field->set(true);
        for (auto const& s : m.switch_fields) s->set(true);
    });
    for (auto _ : state) {
        std::atomic<int> exports{0};
        std::thread exporter([&] {
            for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(l.m->csv().size());
            exports = 3;
        });
        std::chrono::steady_clock::duration worst{};
        std::size_t cycles = 0;
        while (exports < 3) {
            auto const begin = std::chrono::steady_clock::now();
            l.h.clock.advance(std::chrono::nanoseconds(1));  // no save within the run
            l.m->routine();
            worst = std::max(worst, std::chrono::steady_clock::now() - begin);
            ++cycles;
        }
        exporter.join();
        state.counters["worst_ms"] = std::chrono::duration<double, std::milli>(worst).count();
        state.counters["cycles"] = static_cast<double>(cycles);
    }
}
BENCHMARK(BM_DataRetentionCycleDuringExport)->Unit(benchmark::kMillisecond)->Iterations(1);

// One cycle while enabled: a sample taken in every cycle (interval 0, a source changing).
void BM_DataRetentionCycle(benchmark::State& state) {
    brisq::test::module_harness h;
    brisq::test::source_fields src{*h.cloud};
    auto m = h.make<DataRetention>();
    h.start(m);
    h.send(brisq::messaging::ev_set_data_retention_interval::MT, state.range(0) ? "60" : "0");
    h.send(brisq::messaging::ev_set_data_retention_period::MT, "10");
    h.send(brisq::messaging::ev_set_data_retention_enabled::MT, "1");
    double v = 1.0;
    for (auto _ : state) {
        h.clock.advance(std::chrono::milliseconds(10));
        src.aps_a->set(v += 1.0);
        m->routine();
    }
}
// 0: on change (a record every cycle, ~1000 kept); 1: every 60 s.
BENCHMARK(BM_DataRetentionCycle)->Arg(0)->Arg(1);

}  // namespace

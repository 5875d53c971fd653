#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "algo/universal/data_retention.hpp"
#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "ipn/server.hpp"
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

    // `prepare` sets the module's fields before it starts (and loads the list); the export is
    // added to `server`, when given.
    explicit loaded_module(std::size_t count, std::function<void(DataRetention&)> prepare = {},
                           brisq::ipn::Server* server = nullptr) {
        h.cloud->server = server;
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

// The export as the web server serves it: the answer taken from the router, the text counted and
// then made piece by piece, as the connection's writes ask for them. peak_MB as above: what one
// export holds at once, against the whole text of BM_DataRetentionExport.
void BM_DataRetentionServedExport(benchmark::State& state) {
    brisq::ipn::Server server(brisq::application::CORE, 0, nullptr);
    server.add_http_get_request_handler([](brisq::ipn::HttpRequest&, brisq::ipn::HttpResponse&) { return false; });
    loaded_module l(export_records, {}, &server);
    l.switches_on(static_cast<std::size_t>(state.range(0)));
    std::uint64_t body = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        auto const before = heap_live.load();
        heap_peak.store(before);
        brisq::ipn::HttpRequest request;
        request.method = "GET";
        request.target = DataRetention::CSV_PATH;
        auto response = server.handle_request(request);
        auto stream = response.deferred(response);
        if (!stream) {
            state.SkipWithError("no streamed body");
            break;
        }
        std::string piece;
        std::uint64_t made = 0;
        for (bool more = true; more;) {
            piece.clear();
            more = stream->next(piece);
            made += piece.size();
        }
        if (made != stream->size) state.SkipWithError("made another size than counted");
        peak = std::max(peak, heap_peak.load() - before);
        body = made;
    }
    state.counters["body_MB"] = static_cast<double>(body) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_DataRetentionServedExport)->Arg(1)->Arg(DataRetention::SWITCHES)->Unit(benchmark::kMillisecond)->Iterations(3);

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

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// What the save of a million samples costs others: the main loop at 100 cycles a second (a sample
// taken in each, as with interval 0 and a moving source) for the 4 s after a save falls due, while
// another thread sets a persistent field every 2 ms. cycle_* are the cycles' own times, write_*
// how long each of those field writes took to be stored.
void BM_DataRetentionSaveUnderLoad(benchmark::State& state) {
    using namespace std::chrono;
    loaded_module l(export_records, [](DataRetention& m) {
        m.interval_field->set(seconds(0));
        m.period_field->set(seconds(100'000'000));
        m.enabled_field->set(true);
    });
    auto const probe = l.h.cloud->register_field<double>("bench:probe", 0.0, true, nullptr, nullptr);
    auto const ms_since = [](steady_clock::time_point t) {
        return duration<double, std::milli>(steady_clock::now() - t).count();
    };
    for (auto _ : state) {
        std::vector<double> cycles;
        std::vector<double> writes;
        writes.reserve(10'000);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            double v = 0;
            while (!done) {
                auto const begin = steady_clock::now();
                probe->set(v += 1);
                writes.push_back(ms_since(begin));
                std::this_thread::sleep_for(milliseconds(2));
            }
        });
        l.h.clock.advance(DataRetention::DATA_SAVE_INTERVAL);
        double v = 0;
        auto next = steady_clock::now();
        auto const end = next + seconds(4);
        while (steady_clock::now() < end) {
            auto const begin = steady_clock::now();
            l.h.clock.advance(milliseconds(10));
            l.src.aps_a->set(v += 1);
            l.m->routine();
            cycles.push_back(ms_since(begin));
            next += milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        done = true;
        writer.join();
        state.counters["cycle_p99_us"] = 1000 * percentile(cycles, 0.99);
        state.counters["cycle_max_ms"] = *std::max_element(cycles.begin(), cycles.end());
        state.counters["write_p99_ms"] = percentile(writes, 0.99);
        state.counters["write_max_ms"] = *std::max_element(writes.begin(), writes.end());
        state.counters["cycles"] = static_cast<double>(cycles.size());
    }
}
BENCHMARK(BM_DataRetentionSaveUnderLoad)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Pages the shared connection has written to the database (its log), in bytes.
std::uint64_t bytes_written() {
    int pages = 0, unused = 0;
    sqlite3_db_status(brisq::database::db::ptr(), SQLITE_DBSTATUS_CACHE_WRITE, &pages, &unused, 0);
    sqlite3_stmt* s = nullptr;
    std::uint64_t page_size = 4096;
    if (sqlite3_prepare_v2(brisq::database::db::ptr(), "PRAGMA page_size;", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        page_size = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    return static_cast<std::uint64_t>(pages) * page_size;
}

// The steady saves of range(0) samples, each after ten seconds of a sample per cycle at 100
// cycles a second. For each save: the bytes it wrote (written_kb, with nothing else writing), its
// time on the saver thread (save_ms: from the cycle that asks for it to the stored list), and, in
// a second round of saves, the longest time a persistent field that another thread sets every
// millisecond took to be stored (write_max_ms). The first save after the load, which stores
// the list as an earlier version left it, is timed apart: first_save_ms, and first_write_max_ms
// for the field meanwhile.
void BM_DataRetentionSaves(benchmark::State& state) {
    using namespace std::chrono;
    auto const count = static_cast<std::size_t>(state.range(0));
    loaded_module l(count, [](DataRetention& m) {
        m.interval_field->set(seconds(0));
        m.period_field->set(seconds(100'000'000));
        m.enabled_field->set(true);
    });
    auto const probe = l.h.cloud->register_field<double>("bench:probe", 0.0, true, nullptr, nullptr);
    double v = 0;
    // Ten seconds of sampling, then the cycle in which the save falls due; the save's time.
    auto const ten_seconds_and_save = [&] {
        for (int i = 0; i < 999; ++i) {
            l.h.clock.advance(milliseconds(10));
            l.src.aps_a->set(v += 1);
            l.m->routine();
        }
        l.h.clock.advance(milliseconds(10));
        l.src.aps_a->set(v += 1);
        auto const begin = steady_clock::now();
        l.m->routine();
        l.m->wait_for_save();
        return duration<double, std::milli>(steady_clock::now() - begin).count();
    };
    // Sets the probe every millisecond until the returned stop is called; the longest set.
    auto probing = [&](std::vector<double>& writes) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto writer = std::make_shared<std::thread>([&writes, done, &probe] {
            double w = 0;
            while (!*done) {
                auto const begin = steady_clock::now();
                probe->set(w += 1);
                writes.push_back(duration<double, std::milli>(steady_clock::now() - begin).count());
                std::this_thread::sleep_for(milliseconds(1));
            }
        });
        return [done, writer, &writes] {
            *done = true;
            writer->join();
            return writes.empty() ? 0.0 : *std::max_element(writes.begin(), writes.end());
        };
    };
    std::vector<double> first_writes;
    first_writes.reserve(100'000);
    auto stop_first = probing(first_writes);
    double const first_save_ms = ten_seconds_and_save();
    double const first_write_max_ms = stop_first();
    constexpr int saves = 5;
    for (auto _ : state) {
        std::vector<double> kb, save_ms;
        for (int i = 0; i < saves; ++i) {
            auto const before = bytes_written();
            save_ms.push_back(ten_seconds_and_save());
            kb.push_back(static_cast<double>(bytes_written() - before) / 1024.0);
        }
        std::vector<double> writes;
        writes.reserve(100'000);
        auto stop = probing(writes);
        for (int i = 0; i < saves; ++i) save_ms.push_back(ten_seconds_and_save());
        state.counters["write_max_ms"] = stop();
        state.counters["written_kb"] = percentile(kb, 0.5);
        state.counters["save_ms"] = percentile(save_ms, 0.5);
        state.counters["save_max_ms"] = *std::max_element(save_ms.begin(), save_ms.end());
        state.counters["first_save_ms"] = first_save_ms;
        state.counters["first_write_max_ms"] = first_write_max_ms;
    }
}
BENCHMARK(BM_DataRetentionSaves)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Start-up with range(0) samples stored as a save leaves them: the module's run(), which loads
// them.
void BM_DataRetentionLoad(benchmark::State& state) {
    using namespace std::chrono;
    loaded_module l(static_cast<std::size_t>(state.range(0)), [](DataRetention& m) {
        m.interval_field->set(seconds(0));
        m.period_field->set(seconds(100'000'000));
        m.enabled_field->set(true);
    });
    l.h.clock.advance(DataRetention::DATA_SAVE_INTERVAL);
    l.m->routine();
    l.m->wait_for_save();
    for (auto _ : state) {
        l.m.reset();
        l.h.restart();
        brisq::test::source_fields src{*l.h.cloud};
        l.m = l.h.make<DataRetention>();
        auto const begin = steady_clock::now();
        l.h.start(l.m);
        state.SetIterationTime(duration<double>(steady_clock::now() - begin).count());
        state.counters["loaded"] = static_cast<double>(l.m->records().size());
    }
}
BENCHMARK(BM_DataRetentionLoad)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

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

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "cloud/cloud_field.hpp"
#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "core/commons.hpp"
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

// One database for the process, in a fresh folder on the machine's disk, opened as the program
// opens it.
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

// Per-operation latencies, reported as their median (p50) and 99th percentile in microseconds:
// the caller of a persistent set() waits for each write, so its p50 is what a module pays.
class latencies {
public:
    explicit latencies(benchmark::State& state) : state_(state) { samples_.reserve(1 << 16); }
    template <class F>
    void time(F&& f) {
        auto const t0 = std::chrono::steady_clock::now();
        f();
        samples_.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    ~latencies() {
        if (samples_.empty()) return;
        auto at = [this](double q) {
            auto const i = static_cast<std::size_t>(q * static_cast<double>(samples_.size() - 1));
            std::nth_element(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(i), samples_.end());
            return samples_[i];
        };
        state_.counters["p50_us"] = at(0.50);
        state_.counters["p99_us"] = at(0.99);
    }

private:
    benchmark::State& state_;
    std::vector<double> samples_;
};

// A changed persistent value: one registry write, a commit of its own on the caller's thread,
// with the program's own settings (WAL, synchronous=NORMAL).
void BM_SetChangedPersistent(benchmark::State& state) {
    open_database();
    CloudField<double> field(0.0, "bench:changed", [](auto*) {}, [](auto*) {});
    double v = 0.0;
    long long before = allocations.load();
    {
        latencies l(state);
        for (auto _ : state) l.time([&] { field.set(v += 1.0); });
    }
    report_allocations(state, before);
}
BENCHMARK(BM_SetChangedPersistent)->Unit(benchmark::kMicrosecond);

// The floor for the above, in the same run: the bare SQLite work of one such write, a prepared
// one-row upsert of the same text on a connection of its own, with no registry, field or lock.
// Arg 1 uses the program's settings (WAL, synchronous=NORMAL); arg 0 SQLite's defaults (a
// rollback journal and a full sync per commit), as the program ran before.
void BM_BareSqliteUpsert(benchmark::State& state) {
    brisq::test::temp_dir dir;
    sqlite3* db = nullptr;
    sqlite3_open((dir.str() + "/bare.db").c_str(), &db);
    if (state.range(0)) sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE registry (key TEXT NOT NULL UNIQUE, value TEXT, PRIMARY KEY(key));", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO registry (key, value) VALUES (:key, :value) ON CONFLICT(key) DO UPDATE SET value = "
                       ":value;",
                       -1, &s, nullptr);
    std::string const key = "bench:changed";
    double v = 0.0;
    {
        latencies l(state);
        for (auto _ : state) {
            l.time([&] {
                std::string const text = brisq::commons::to_string_with_precision(v += 1.0, 8);
                sqlite3_reset(s);
                sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
                sqlite3_bind_text(s, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
                if (sqlite3_step(s) != SQLITE_DONE) state.SkipWithError("upsert failed");
            });
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSqliteUpsert)->ArgName("wal")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Where the time of storing one 160 MB registry value (a million retention samples) goes, on a
// connection of its own with the program's settings, each step a transaction of its own. Every
// other writer of the file waits for each one (one writer at a time):
//   upsert_ms  the value written in one statement, as the program does;
//   zeroblob_ms, piece_max_ms, swap_ms  the route through a staging row: the row made at its full
//     size, the longest of its 4 MB incremental-blob writes (last piece first, so that no piece
//     walks pages written before it), and the swap (the old row deleted, the staging row renamed to
//     the key: SQLite rewrites the whole record for that).
void BM_LargeValueRoutes(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    auto const ms = [](clock::time_point t) { return std::chrono::duration<double, std::milli>(clock::now() - t).count(); };
    brisq::test::temp_dir dir;
    sqlite3* db = nullptr;
    sqlite3_open((dir.str() + "/large.db").c_str(), &db);
    auto const exec = [db](std::string const& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); };
    exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA secure_delete = FAST;");
    exec("CREATE TABLE registry (key TEXT NOT NULL UNIQUE, value TEXT, PRIMARY KEY(key));");
    std::size_t const size = 160'000'000, piece = 4'000'000;
    std::vector<std::uint8_t> value(size);
    for (std::size_t i = 0; i < size; ++i) value[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    sqlite3_stmt* upsert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO registry (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2;", -1,
                       &upsert, nullptr);
    // A sample more or less: a value of the same size is overwritten in place, page by page.
    auto const put = [&](char const* key, std::size_t drop) {
        sqlite3_reset(upsert);
        sqlite3_bind_text(upsert, 1, key, -1, SQLITE_STATIC);
        sqlite3_bind_blob64(upsert, 2, value.data() + drop, value.size() - drop, SQLITE_STATIC);
        return sqlite3_step(upsert) == SQLITE_DONE;
    };
    std::string const key = "data_retention:dataset:v3", staging = "data_retention:dataset:s3";  // same length
    if (!put(key.c_str(), 160)) state.SkipWithError("first upsert failed");
    for (auto _ : state) {
        auto t = clock::now();
        put(key.c_str(), 0);
        state.counters["upsert_ms"] = ms(t);
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);

        t = clock::now();
        exec("INSERT INTO registry (key, value) VALUES ('" + staging + "', zeroblob(" + std::to_string(size) + "));");
        state.counters["zeroblob_ms"] = ms(t);
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        sqlite3_int64 const row = sqlite3_last_insert_rowid(db);
        double longest = 0;
        for (std::size_t at = (size - 1) / piece * piece;; at -= piece) {
            t = clock::now();
            exec("BEGIN IMMEDIATE;");
            sqlite3_blob* blob = nullptr;
            sqlite3_blob_open(db, "main", "registry", "value", row, 1, &blob);
            sqlite3_blob_write(blob, value.data() + at, static_cast<int>(std::min(piece, size - at)), static_cast<int>(at));
            sqlite3_blob_close(blob);
            exec("COMMIT;");
            longest = std::max(longest, ms(t));
            if (at == 0) break;
        }
        state.counters["piece_max_ms"] = longest;
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);

        t = clock::now();
        exec("BEGIN IMMEDIATE; DELETE FROM registry WHERE key = '" + key + "'; UPDATE registry SET key = '" + key +
             "' WHERE key = '" + staging + "'; COMMIT;");
        state.counters["swap_ms"] = ms(t);
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    sqlite3_finalize(upsert);
    sqlite3_close(db);
}
BENCHMARK(BM_LargeValueRoutes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

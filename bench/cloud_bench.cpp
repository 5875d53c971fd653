#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <filesystem>
#include <string>
#include <thread>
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

// Four threads committing small rows without pause for three seconds, as a busy save pass, the
// journal and settings can: how long the log (the -wal file) grows, and what a commit costs
// meanwhile (p50, p99 in microseconds, over all four threads). Arg 1: through the program's
// connection and its log copier; arg 0, the reference: one connection of its own shared the same
// way, with SQLite's automatic checkpoint (at 1000 pages, on the committing thread).
void BM_LogUnderBusyWriters(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    bool const program = state.range(0) != 0;
    std::optional<brisq::test::temp_dir> own_folder;
    sqlite3* handle = nullptr;
    std::string file;
    if (program) {
        open_database();
        handle = brisq::database::db::ptr();
        file = brisq::database::db::instance().file;
    } else {
        own_folder.emplace();
        file = own_folder->str() + "/reference.db";
        sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr);
        sqlite3_exec(handle, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(handle, 2000);
    }
    // One transaction as the program makes it: the connection held from BEGIN to COMMIT.
    auto const commit = [&](std::function<int()> const& body) {
        if (program) return brisq::database::db::write_transaction(body);
        sqlite3_mutex_enter(sqlite3_db_mutex(handle));
        int rc = sqlite3_exec(handle, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) rc = body();
        rc = sqlite3_exec(handle, rc == SQLITE_OK ? "COMMIT;" : "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_mutex_leave(sqlite3_db_mutex(handle));
        return rc;
    };
    sqlite3_exec(handle, "CREATE TABLE IF NOT EXISTS bench_log (x BLOB);", nullptr, nullptr, nullptr);
    std::string const log = file + "-wal";
    std::vector<std::uint8_t> const row(1000, 0x42);
    for (auto _ : state) {
        sqlite3_exec(handle, "DELETE FROM bench_log; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
        std::atomic<bool> go{true};
        std::uintmax_t peak = 0;
        std::vector<std::vector<double>> took(4);
        std::vector<std::thread> writers;
        auto const end = clock::now() + std::chrono::seconds(3);
        for (auto& mine : took)
            writers.emplace_back([&, &mine = mine] {
                sqlite3_stmt* s = nullptr;
                sqlite3_prepare_v2(handle, "INSERT INTO bench_log VALUES (?);", -1, &s, nullptr);
                while (go.load()) {
                    auto const t0 = clock::now();
                    commit([&] {
                        sqlite3_reset(s);
                        sqlite3_bind_blob(s, 1, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
                        return sqlite3_step(s) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
                    });
                    mine.push_back(std::chrono::duration<double, std::micro>(clock::now() - t0).count());
                }
                sqlite3_finalize(s);
            });
        while (clock::now() < end) {
            std::error_code ec;
            peak = std::max<std::uintmax_t>(peak, std::filesystem::file_size(log, ec));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        go = false;
        for (auto& w : writers) w.join();
        std::vector<double> all;
        for (auto const& t : took) all.insert(all.end(), t.begin(), t.end());
        auto at = [&all](double q) {
            auto const i = static_cast<std::size_t>(q * static_cast<double>(all.size() - 1));
            std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
            return all[i];
        };
        state.counters["peak_log_MB"] = static_cast<double>(peak) / 1e6;
        state.counters["commits"] = static_cast<double>(all.size());
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
    }
    if (!program) sqlite3_close(handle);
}
BENCHMARK(BM_LogUnderBusyWriters)->ArgName("program")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

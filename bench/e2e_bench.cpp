// The 2+X algorithm with every module of this build, running against two simulated venues whose
// books move, over TLS on 127.0.0.1, for a set time:
//   - cycle time: one cycle's module steps, the limiter's pause left out (p50/p99, µs);
//   - tick to PlaceOrder: from a book change at a venue to the next PlaceOrder that venue reads
//     off the wire (p50/p99, µs), the orders being the verticals' legs as the spread moves;
//   - CPU of the process over the run (percent of one core) and resident memory at start, at
//     the end and at its highest (MB): flat memory means no growth.
// TwoPlusXWithRetention runs the same with the data-retention module holding a million samples and
// taking one each cycle; its dataset is saved every 10 s. It adds, for the 3 s from each save's due
// time, the cycles' p99 and longest time, and the longest wait of a persistent field that another
// thread sets every 2 ms (save_*), besides that field's longest wait over the whole run (write_max_ms).
// The process holds the venues too; their share of the CPU is small beside the core's.
//   bench_e2e [--bq_seconds=N] [benchmark flags]      (N defaults to 20; the issue's figure is 600)

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <nlohmann/json.hpp>
#include <vector>

#include "adapters/client.hpp"
#include "algo/abx/algorithm.hpp"
#include "algo/universal/data_retention.hpp"
#include "algo/universal/operating_mode_switch.hpp"
#include "algo/universal/trade_mode.hpp"
#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "core/console.hpp"
#include "ipn/server.hpp"
#include "journal/journal.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/simulated_venue.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace brisq;
using clock_type = std::chrono::steady_clock;

int run_seconds = 20;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto const i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto const s = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// The database, journal and registry of one instance in a temporary folder.
struct instance_environment {
    test::temp_dir folder;
    std::string const id = "bench01";
    instance_environment() {
        std::filesystem::create_directories(folder.path() / "root" / id);
        journal::set_log_folder(folder.path() / "log");
        database::db::run(folder.str() + "/");
        database::db::init();
        journal::init(application::CORE, nullptr, id, std::chrono::days(2));
        registry::init();
    }
};

// A million samples one second apart, of prices, positions and distances as they look in practice.
std::vector<std::uint8_t> retention_blob(std::size_t count) {
    std::vector<algo::universal::DataRetention::Record> records(count);
    std::int64_t const start = std::int64_t{1715299200} * 1'000'000'000;
    for (std::size_t i = 0; i < count; ++i) {
        auto& r = records[i];
        auto const t = start + static_cast<std::int64_t>(i) * 1'000'000'000;
        for (auto& time : r.times) time = t;
        double const drift = static_cast<double>(i % 1000) * 0.37;
        r.values = {61234.5 + drift, 61240.25 - drift, 48000.125 + drift, 75000.5, 1200.0, -1200.0, 87.654321,
                    15000.33 + drift, 42000.01, 3.25e3, 0.2345, 2.9e3, 0.1875};
    }
    return algo::universal::DataRetention::encode(records);
}

void run_two_plus_x(benchmark::State& state, std::size_t retention_records) {
    static std::ostream quiet(nullptr);  // the console's lines would drown the figures
    console::set_output(&quiet);
    static instance_environment env;
    test::certificate cert;
    auto venue_options = [&](char const* id, std::uint64_t seed, double price) {
        test::SimulatedVenue::Options o;
        o.adapter.chain_file = cert.chain_file();
        o.adapter.key_file = cert.key_file();
        o.adapter.id = id;
        o.seed = seed;
        o.start_price = price;
        o.tick_interval = std::chrono::milliseconds(5);  // 200 book changes a second on each venue
        o.funding_interval = std::chrono::seconds(10);
        return o;
    };
    test::SimulatedVenue a(venue_options("BenchA", 1, 50000)), b(venue_options("BenchB", 2, 50010));

    auto configuration = std::make_shared<InstanceConfiguration>();
    configuration->id = env.id;
    configuration->address = "127.0.0.1";
    configuration->production = false;
    algo::driver_settings settings;
    settings.root = env.folder.path() / "root";
    // The dashboard's server, as the entry point runs it; no dashboard connects.
    ipn::Server server(application::CORE, 0, configuration);
    server.listen_address = "127.0.0.1";
    server.certificate_chain_file = cert.chain_file();
    server.private_key_file = cert.key_file();
    server.run();
    using algo::universal::DataRetention;
    // The stored samples are loaded by the module's run(); recent ones are kept for good. What an
    // earlier run stored goes first, whatever its form.
    database::db::exec("DELETE FROM registry WHERE key LIKE 'data_retention:dataset:%';");
    registry::setBlob(DataRetention::FIELD_DATASET, retention_records ? retention_blob(retention_records)
                                                                      : std::vector<std::uint8_t>{});
    algo::ABX::algorithm alg(configuration, &server, "127.0.0.1", a.port(), "127.0.0.1", b.port(), "", 0, "", 0,
                             settings);
    if (retention_records) {
        alg.cloud->get_field<std::chrono::seconds>(DataRetention::FIELD_PERIOD)->set(std::chrono::seconds(1'000'000'000));
        alg.cloud->get_field<std::chrono::seconds>(DataRetention::FIELD_INTERVAL)->set(std::chrono::seconds(0));
    }
    alg.cloud->get_field<bool>(DataRetention::FIELD_ENABLED)->set(retention_records > 0);
    // Another thread's persistent field, set every 2 ms: when and how long each write took.
    auto const probe = alg.cloud->register_field<double>("bench:probe", 0.0, true, nullptr, nullptr);
    std::vector<std::pair<double, double>> writes;  // (start s after run(), ms)
    writes.reserve(static_cast<std::size_t>(run_seconds) * 1000);
    std::atomic<bool> writing{false};
    std::atomic<bool> stop_writing{false};
    // Written in place before the run, so that keeping the samples does not grow the memory
    // being measured.
    std::vector<double> cycles(static_cast<std::size_t>(run_seconds) * 150, -1.0);
    std::vector<double> cycle_starts(cycles.size(), 0.0);  // s after run()
    std::size_t cycle_count = 0;
    clock_type::time_point cycle_start;
    // The limiter's pause is taken as it would be; the cycle ends where the pause begins.
    alg.pause = [&](std::chrono::milliseconds ms) {
        if (cycle_count < cycles.size())
            cycles[cycle_count++] = std::chrono::duration<double, std::micro>(clock_type::now() - cycle_start).count();
        if (ms.count() > 0) std::this_thread::sleep_for(ms);
    };
    auto const started = clock_type::now();
    auto const since_start = [&](clock_type::time_point t) { return std::chrono::duration<double>(t - started).count(); };
    alg.run();
    std::thread writer([&] {
        double v = 0;
        while (!stop_writing && retention_records) {
            auto const begin = clock_type::now();
            probe->set(v += 1);
            if (writing && writes.size() < writes.capacity())
                writes.emplace_back(since_start(begin),
                                    std::chrono::duration<double, std::milli>(clock_type::now() - begin).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    bool const up = test::wait_until(
        [&] { return alg.client_a->is_operative() && alg.client_b->is_operative(); }, std::chrono::seconds(30));
    if (!up) {
        state.SkipWithError("the venues did not become operative");
        stop_writing = true;
        writer.join();
        alg.stop();
        server.stop();
        return;
    }

    // A trader's settings, as the main job's: verticals of 100 USD open and close as the spread
    // between the two walks moves, so that their orders are timed from the book change before them.
    alg.cloud->set_barriers(nlohmann::json::parse(
        R"({"ab":[{"enabled":true,"limit":0,"open":0,"close":-0.17},{"enabled":true,"limit":-100,"open":0.22,"close":-0.17}],)"
        R"("ba":[{"enabled":true,"limit":0,"open":0,"close":-0.17},{"enabled":true,"limit":100,"open":5,"close":-0.17}]})"));
    alg.cloud->get_field<currency::Currency<currency::USD>>(algo::universal::TradeMode::FIELD_FLAT_BLOCK_SIZE)
        ->set(currency::Currency<currency::USD>(100.0));
    alg.cloud->get_field<OperatingMode>(algo::universal::OperatingModeSwitch::FIELD_OPERATING_MODE)
        ->set(OperatingMode::AUTOMATIC);

    // The list is stored once before the run (an earlier version's store is rewritten in full by
    // the first save): the saves timed are those of a robot that has been running.
    if (retention_records) {
        alg.data_retention->save_dataset();
        alg.data_retention->wait_for_save();
    }
    double rss_start = 0, rss_max = 0, cpu = 0, wall = 0;
    for (auto _ : state) {
        cycle_count = 0;
        rss_start = rss_max = rss_mb();
        double const cpu0 = cpu_seconds();
        auto const t0 = clock_type::now();
        auto next_sample = t0 + std::chrono::seconds(1);
        auto const end = t0 + std::chrono::seconds(run_seconds);
        writing = true;
        while (clock_type::now() < end) {
            cycle_start = clock_type::now();
            if (cycle_count < cycle_starts.size()) cycle_starts[cycle_count] = since_start(cycle_start);
            alg.routine();
            if (cycle_start >= next_sample) {
                rss_max = std::max(rss_max, rss_mb());
                next_sample += std::chrono::seconds(1);
            }
        }
        wall = std::chrono::duration<double>(clock_type::now() - t0).count();
        cpu = cpu_seconds() - cpu0;
        writing = false;
    }
    double const rss_end = rss_mb();
    stop_writing = true;
    writer.join();
    alg.stop();
    server.stop();

    cycles.resize(cycle_count);
    cycle_starts.resize(cycle_count);
    // The module saves 10 s after its run() and every 10 s after that.
    auto const in_save = [](double at) {
        double const since_due = std::fmod(at, 10.0);
        return at >= 10.0 && since_due < 3.0;
    };
    std::vector<double> save_cycles;
    for (std::size_t i = 0; i < cycles.size(); ++i)
        if (in_save(cycle_starts[i])) save_cycles.push_back(cycles[i]);
    double write_max = 0, save_write_max = 0;
    for (auto const& [at, ms] : writes) {
        write_max = std::max(write_max, ms);
        if (in_save(at)) save_write_max = std::max(save_write_max, ms);
    }
    // Each PlaceOrder against the last book change of its venue before it.
    std::vector<double> latencies;
    for (auto* v : {&a, &b})
        for (auto const d : v->tick_to_order()) latencies.push_back(std::chrono::duration<double, std::micro>(d).count());

    state.counters["seconds"] = wall;
    state.counters["cycles"] = static_cast<double>(cycles.size());
    state.counters["cycle_p50_us"] = percentile(cycles, 0.50);
    state.counters["cycle_p99_us"] = percentile(cycles, 0.99);
    state.counters["orders"] = static_cast<double>(latencies.size());
    state.counters["tick_to_order_p50_us"] = percentile(latencies, 0.50);
    state.counters["tick_to_order_p99_us"] = percentile(latencies, 0.99);
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
    state.counters["rss_start_mb"] = rss_start;
    state.counters["rss_end_mb"] = rss_end;
    state.counters["rss_max_mb"] = rss_max;
    state.counters["cycle_max_us"] = cycles.empty() ? 0 : *std::max_element(cycles.begin(), cycles.end());
    state.counters["write_max_ms"] = write_max;
    if (retention_records) {
        state.counters["save_cycle_p99_us"] = percentile(save_cycles, 0.99);
        state.counters["save_cycle_max_us"] =
            save_cycles.empty() ? 0 : *std::max_element(save_cycles.begin(), save_cycles.end());
        state.counters["save_write_max_ms"] = save_write_max;
    }
}

void TwoPlusXAgainstMovingBooks(benchmark::State& state) { run_two_plus_x(state, 0); }
void TwoPlusXWithRetention(benchmark::State& state) { run_two_plus_x(state, static_cast<std::size_t>(state.range(0))); }

}  // namespace

BENCHMARK(TwoPlusXAgainstMovingBooks)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(TwoPlusXWithRetention)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--bq_seconds=", 13) == 0)
            run_seconds = std::max(1, std::atoi(argv[i] + 13));
        else
            rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

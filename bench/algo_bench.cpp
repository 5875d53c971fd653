#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>

#include "algo/abx/algorithm.hpp"
#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "core/console.hpp"
#include "ipn/server.hpp"
#include "journal/journal.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// A 2+X algorithm with the modules of this build and no adapters, on a throw-away database.
std::unique_ptr<brisq::algo::ABX::algorithm> make_algorithm(brisq::test::temp_dir const& dir) {
    static std::ostringstream quiet;
    brisq::console::set_output(&quiet);
    brisq::journal::set_log_folder(dir.path() / "log");
    brisq::database::db::run(dir.str() + "/");
    brisq::database::db::init();
    brisq::registry::init();
    auto conf = std::make_shared<brisq::InstanceConfiguration>();
    conf->id = "bench";
    std::filesystem::create_directories(dir.path() / "bench");
    brisq::algo::driver_settings s;
    s.root = dir.path();
    // Built, never run: the journal module subscribes on it.
    static brisq::ipn::Server server(brisq::application::CORE, 0, conf);
    auto alg = std::make_unique<brisq::algo::ABX::algorithm>(conf, &server, "", 0, "", 0, "", 0, "", 0, s);
    alg->run();
    return alg;
}

// One cycle and the limiter's arithmetic, without its pause.
void BM_AbxCycleOverhead(benchmark::State& state) {
    brisq::test::temp_dir dir;
    auto alg = make_algorithm(dir);
    alg->pause = [](std::chrono::milliseconds) {};
    for (auto _ : state) alg->routine();
    alg->stop();
}
BENCHMARK(BM_AbxCycleOverhead);

// Cycles per second with the limiter's real pauses.
void BM_AbxCyclesPerSecond(benchmark::State& state) {
    brisq::test::temp_dir dir;
    auto alg = make_algorithm(dir);
    std::int64_t cycles = 0;
    for (auto _ : state) {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end) {
            alg->routine();
            ++cycles;
        }
    }
    state.counters["cycles_per_s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kAvgIterations);
    alg->stop();
}
BENCHMARK(BM_AbxCyclesPerSecond)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

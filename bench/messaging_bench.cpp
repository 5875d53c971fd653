/*
 * Measures the evloop bus with Google Benchmark in two ways: the delay from publish to a handler
 * on a pipe that has gone idle, and the rate at which one publisher feeds one or three pipes. Each
 * benchmark builds its own evloop and pipes and subscribes one handler per pipe to a single mt
 * value. The benchmark thread learns of handling only through atomics the handlers write, spinning
 * or yielding until they change.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "messaging/evloop.hpp"
#include "messaging/raw_event.hpp"

using namespace brisq::messaging;

namespace {

using steady = std::chrono::steady_clock;

// Publish -> handler latency when the pipe's thread is asleep waiting for work.
void BM_IdlePipeLatency(benchmark::State& state) {
    evloop bus;
    auto pipe = bus.add_pipe();
    // Zero means not handled yet; otherwise it holds the handler's steady_clock tick count, which
    // is compared with `sent`.
    std::atomic<steady::rep> handled_at{0};
    pipe->subscribe(mt{41}, [&](auto const&) { handled_at.store(steady::now().time_since_epoch().count()); });
    std::vector<double> micros;
    micros.reserve(100000);
    for (auto _ : state) {
        // Pausing keeps the sleep and the record's allocation out of the timing, so only publish
        // to handler is measured.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(300));  // let the pipe fall idle
        // Cleared before publishing so the spin below cannot see the previous iteration's
        // timestamp.
        handled_at.store(0);
        auto rec = std::make_shared<raw_event>();
        rec->mt = mt{41};
        state.ResumeTiming();
        auto const sent = steady::now();
        bus.publish(rec);
        steady::rep at;
        while ((at = handled_at.load()) == 0) {
        }
        micros.push_back(std::chrono::duration<double, std::micro>(steady::duration(at) - sent.time_since_epoch()).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        // With the 5000 iterations registered, p50 reads index 2500 and p99 reads index 4950 of
        // the sorted samples.
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
}
BENCHMARK(BM_IdlePipeLatency)->Iterations(5000)->UseRealTime();

// Records per second from one publisher into N pipes, each with one handler: every
// iteration publishes a batch and waits until every pipe has handled all of it.
void BM_Throughput(benchmark::State& state) {
    constexpr long BATCH = 10000;
    int const pipes = static_cast<int>(state.range(0));
    evloop bus;
    std::vector<std::shared_ptr<event_pipe>> keep;
    // Each atomic sits behind a unique_ptr because the vector cannot hold atomics directly, and
    // the address each handler captures stays fixed while the vector grows.
    std::vector<std::unique_ptr<std::atomic<long>>> counts;
    for (int i = 0; i < pipes; ++i) {
        auto& c = counts.emplace_back(std::make_unique<std::atomic<long>>(0));
        auto p = bus.add_pipe();
        p->subscribe(mt{84}, [c = c.get()](auto const&) { c->fetch_add(1, std::memory_order_relaxed); });
        keep.push_back(p);
    }
    std::string const payload("7");
    long published = 0;
    for (auto _ : state) {
        for (long i = 0; i < BATCH; ++i) {
            auto rec = std::make_shared<raw_event>();
            rec->mt = mt{84};
            rec->payload = payload;
            bus.publish(rec);
        }
        // The total is cumulative, so after the third batch every counter must reach 30000.
        published += BATCH;
        for (auto& c : counts)
            while (c->load(std::memory_order_relaxed) < published) std::this_thread::yield();
    }
    // Each record counts once even though every pipe handles it, so Arg(3) reports records
    // published, not handler calls.
    state.SetItemsProcessed(published);
}
BENCHMARK(BM_Throughput)->Arg(1)->Arg(3)->UseRealTime()->MinTime(1.0);

}  // namespace

// The minimal program the adapter link is measured against in the same run: a bare Beast
// TLS 1.3 WebSocket client on 127.0.0.1 with one io thread, no strand and TCP_NODELAY,
// written the way Beast's own examples write one, and the store that lets a benchmark
// report its figures as ratios to those of its minimal counterpart. The client's Beast code
// compiles once, in minimal_client.cpp, however many benchmarks use it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brisq::bench {

class minimal_client {
public:
    // Called on the io thread with the text of every message read.
    using on_message_fn = std::function<void(std::string_view)>;

    minimal_client(std::uint16_t port, on_message_fn on_message);
    ~minimal_client();
    minimal_client(minimal_client const&) = delete;
    minimal_client& operator=(minimal_client const&) = delete;

    bool wait_open(std::chrono::seconds deadline = std::chrono::seconds(10));

    // Hands the text to the io thread, which writes the texts one at a time in call order.
    void send(std::shared_ptr<std::string const> text);

private:
    struct link;
    std::unique_ptr<link> link_;
};

// Figures of the minimal benchmarks of this run, kept so that a benchmark measured after its
// minimal counterpart reports each figure as a ratio to the counterpart's median over its
// repetitions. Google Benchmark runs every repetition of one benchmark before the next, so
// registering the minimal benchmark first is enough.
class same_run {
public:
    static void record(std::string const& benchmark, std::string const& figure, double value) {
        std::lock_guard lock(mutex());
        figures()[benchmark + "/" + figure].push_back(value);
    }

    // Sets `<figure>_x` to value / the counterpart's median, when the counterpart ran.
    static void ratio(benchmark::State& state, std::string const& counterpart, std::string const& figure,
                      double value) {
        std::lock_guard lock(mutex());
        auto const it = figures().find(counterpart + "/" + figure);
        if (it == figures().end() || it->second.empty()) return;
        auto v = it->second;
        std::sort(v.begin(), v.end());
        double const median = v[v.size() / 2];
        if (median > 0) state.counters[figure + "_x"] = value / median;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, std::vector<double>>& figures() {
        static std::map<std::string, std::vector<double>> f;
        return f;
    }
};

}  // namespace brisq::bench

// What one change costs the statistics store as its history grows: one order created, filled
// and traded, then the cycle that saves it and announces the changed lists, over a store that
// already holds range(0) orders with their trades (1,000, 20,000, and 730,000: a year, with its
// verticals, fundings, horizontals, junctions, iterations and volumes in a year's proportions).
//
// - ChangeCycle: the main thread's time for the change (the reports, the store's cycle with its
//   save and announcements, the results module's cycle), per iteration. Counters p50_us, p90_us,
//   p99_us; cycle_p50_us and cycle_p99_us are the cycle alone (without the reports);
//   cpu_p50_us, cpu_p99_us and faults_p50_n, faults_p99_n are the main thread's CPU time and page
//   faults for the change: a change long on the clock but not on the CPU waited. sql_p50_us and
//   sql_p99_us are the part of the change spent in SQLite statements.
// - ChangeCycleWithDashboard: the same while a dashboard asks, every 100 ms from another
//   thread, for a verticals filter (mt 503), a page near the dataset's end (mt 504) and the
//   fundings dump (mt 571). A round is not asked while the last one is unanswered:
//   dashboard_rounds are the rounds asked, rounds_skipped the ticks passed over.
// - ChangeToDashboard: from the store's cycle (the save) to the last byte of the trades list
//   (mt 244) read by one dashboard over TLS on 127.0.0.1 from the real server; p50_ms, p90_ms,
//   p99_ms, and list_mb, the size of the list. range(1) is the server's limit on what waits for
//   a session in MiB (0: its default): lists_delivered counts the changes timed, session_closed
//   is 1 when the server closed the dashboard; cycle_p50_ms and cycle_cpu_p50_ms (and p99) are
//   the store's cycle on the clock and on the main thread's CPU.
// - SlowDashboardRss: the process's RSS high-water mark over 50 changes in a row, one cycle
//   after the other, while one dashboard has stopped reading; hwm_mb, its rise over the RSS
//   before (hwm_rise_mb), and slow_closed (1 when the server closed the slow dashboard). The
//   fills stop early (fills < 50) once the RSS has risen by BQ_RSS_CAP_MB (4096 by default).
// - RemoveOldVertical, WholeFundingsPage: a dashboard's removal of an old vertical, and its page
//   of every funding, while the main thread calls the store (see there).
//
// Every iteration waits (untimed) until the change's trades list has been published, so one
// change's announcements never run into the next one's timing; with BQ_NO_WAIT set, ChangeCycle
// times changes back to back instead (lists still being made while the next change runs, as
// when fills come quickly), which also lets a profile see many changes at a year. The number of
// changes timed at a year is BQ_YEAR_CHANGES (20 by default): at 20, p99 is the slowest change
// and p90 the second. With BQ_READY_FILE set, that file is written each time a rig is built, so
// that a profiler can attach after the load. With BQ_SETTLE_MS set, the main thread waits after
// each change until its last list (junctions) is out, then idles that many milliseconds: each
// change then starts on a core that has been quiet, without lists still being made beside it.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/universal/results_rig.hpp"
#include "cloud/database.hpp"
#include "core/console.hpp"
#include "core/instance_configuration.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"
#include "tests/statistics/statistics_history.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/local_server.hpp"
#include "tests/support/ipn/quiet_console.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace brisq;
using algo::universal::Results;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int trades_list_mt = 244;
constexpr int junctions_list_mt = 540;  // the last list a save announces
constexpr int verticals_dataset_size_mt = 502;
constexpr int verticals_filter_mt = 503;
constexpr int verticals_page_mt = 504;
constexpr int verticals_list_mt = 247;
constexpr int fundings_dump_request_mt = 571;
constexpr int fundings_dump_mt = 572;
constexpr int remove_vertical_mt = 499;
constexpr int fundings_filter_mt = 548;
constexpr int fundings_dataset_size_mt = 547;
constexpr int fundings_page_request_mt = 549;
constexpr int fundings_page_mt = 511;
constexpr milliseconds announcement_deadline{60'000};

std::string const FS = "\x1C";
std::string const US = "\x1F";

void publish(int mt, std::string const& payload, std::string const& sender) {
    auto r = std::make_shared<messaging::raw_event>();
    r->mt = static_cast<messaging::mt>(mt);
    r->sender = sender;
    r->payload = payload;
    messaging::evloop::notify(r);
}

// Counts the bus records of some types as a pipe of their own receives them, and keeps the
// last verticals dataset size a client was told.
class bus_watch {
public:
    explicit bus_watch(std::set<int> const& types) : pipe(messaging::evloop::register_pipe()) {
        for (int mt : types) {
            counts[mt] = std::make_unique<std::atomic<std::uint64_t>>(0);
            pipe->subscribe(static_cast<messaging::mt>(mt), [this, mt](messaging::record_ptr const& r) {
                if (mt == verticals_dataset_size_mt) {
                    auto const at = r->payload.rfind(US);
                    try {
                        dataset_size = std::stoll(r->payload.substr(at == std::string::npos ? 0 : at + 1));
                    } catch (std::exception const&) {
                    }
                }
                ++*counts.at(mt);
            });
        }
    }
    ~bus_watch() { pipe->stop(); }
    bus_watch(bus_watch const&) = delete;
    bus_watch& operator=(bus_watch const&) = delete;

    std::uint64_t count(int mt) const { return counts.at(mt)->load(); }
    // True once more than `seen` records of the type have arrived.
    bool wait_past(int mt, std::uint64_t seen, milliseconds deadline = announcement_deadline) const {
        return test::wait_until([&] { return count(mt) > seen; }, deadline);
    }

    std::atomic<std::int64_t> dataset_size{0};

private:
    std::map<int, std::unique_ptr<std::atomic<std::uint64_t>>> counts;
    std::shared_ptr<messaging::event_pipe> pipe;
};

// The store restarted on a history of `orders` orders and the results module on it; the
// harness follows the bus without copying its texts.
struct change_rig {
    test::stats_rig r;
    std::shared_ptr<Results> m;
    bus_watch watch{{trades_list_mt, junctions_list_mt, fundings_dataset_size_mt, fundings_page_mt, verticals_dataset_size_mt, verticals_list_mt, fundings_dump_mt}};
    int orders = 0;

    explicit change_rig(std::int64_t history) {
        r.h.keep_bus(false);
        database::db::exec("PRAGMA synchronous = NORMAL;");
        test::write_history(test::history_of_orders(history), static_cast<std::uint64_t>(history),
                            r.h.clock.system_now());
        m.reset();
        r.restart();
        m = test::start_results(r);
        m->date_of_start_field->set(r.h.clock.system_now() - std::chrono::days(366));
        r.s->iteration_block->set(test::USD(test::block));
        cycle();
        // The lists' texts are made once, at the first announcement after a start.
        change();
    }
    ~change_rig() { m.reset(); }

    void cycle() {
        r.s->routine();
        m->routine();
    }
    // One order placed and filled on A a millisecond after the last, and its trade: every second
    // one closes the leg the one before opened.
    void order_and_trade() {
        r.h.clock.advance(milliseconds(1));
        std::string const id = "NEW" + std::to_string(100000 + ++orders);
        r.created(id, Letter::A, orders % 2 ? OrderSide::BUY : OrderSide::SELL, 1.0, 2500.0);
        r.finished(id, 1.0, 2500.0, 2500.0);
        r.s->report_trade(r.trade("T" + id, id, 0.0001, statistics::ms_since_epoch(r.h.clock.system_now())));
    }
    // One change and its cycle, returned once its trades list is on the bus; false when it was
    // not within the deadline.
    bool change() {
        auto const seen = watch.count(trades_list_mt);
        order_and_trade();
        cycle();
        return watch.wait_past(trades_list_mt, seen);
    }
    void counters(benchmark::State& state) {
        state.counters["orders"] = static_cast<double>(r.s->orders_list().size());
        state.counters["verticals"] = static_cast<double>(r.s->verticals_list().size());
        state.counters["fundings"] = static_cast<double>(r.s->fundings_list().size());
    }
};

// One rig at a time, kept for the benchmarks of its size while its history has grown by less than
// a tenth: building it is most of the run at a year. The last one is left to the end of the
// process: the harness's database folder goes first.
change_rig& rig(std::int64_t history) {
    static change_rig* held = nullptr;
    static std::int64_t held_history = -1;
    if (held_history != history || held->orders * 10 > history) {
        delete held;
        held = nullptr;
        held = new change_rig(history);
        held_history = history;
        // A profiler attaches once the history is loaded.
        if (char const* ready = std::getenv("BQ_READY_FILE")) std::ofstream(ready) << history << '\n';
    }
    return *held;
}

double quantile(std::vector<double> samples, double q) {
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    auto const rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

void report_quantiles(benchmark::State& state, std::vector<double> const& samples, std::string const& prefix,
                      std::string const& unit, bool all = true) {
    state.counters[prefix + "p50_" + unit] = quantile(samples, 0.50);
    if (all) state.counters[prefix + "p90_" + unit] = quantile(samples, 0.90);
    state.counters[prefix + "p99_" + unit] = quantile(samples, 0.99);
}

double since(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The calling thread's CPU time and page faults so far: a change that takes long on the clock
// but not on the CPU waited (a lock, the disk, another process).
struct thread_use {
    double cpu_us = 0;
    long faults = 0;
    static thread_use now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return {static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3, u.ru_minflt + u.ru_majflt};
    }
};

// The time the main thread spent in statements on the shared connection, while it lives: each
// from its first step to its reset (COMMIT's log writes included). SQLite's own profile time
// counts in milliseconds, so the clock is read here, at the statement's start and end.
class main_thread_sql {
public:
    main_thread_sql() : main(std::this_thread::get_id()) {
        sqlite3_trace_v2(database::db::ptr(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &main_thread_sql::traced, this);
    }
    ~main_thread_sql() { sqlite3_trace_v2(database::db::ptr(), 0, nullptr, nullptr); }
    main_thread_sql(main_thread_sql const&) = delete;
    main_thread_sql& operator=(main_thread_sql const&) = delete;

    double us() const { return std::chrono::duration<double, std::micro>(spent).count(); }

private:
    static int traced(unsigned what, void* self, void* statement, void*) {
        auto& me = *static_cast<main_thread_sql*>(self);
        if (std::this_thread::get_id() != me.main) return 0;
        auto const now = clock_type::now();
        if (what == SQLITE_TRACE_STMT) {
            me.started[statement] = now;
        } else if (auto const it = me.started.find(statement); it != me.started.end()) {
            me.spent += now - it->second;
            me.started.erase(it);
        }
        return 0;
    }
    std::thread::id main;
    std::map<void*, clock_type::time_point> started;  // the main thread's only
    clock_type::duration spent{};
};

// The main thread's change, timed: reports and cycle, and the cycle alone.
void timed_changes(benchmark::State& state, change_rig& y) {
    main_thread_sql const sql_time;
    std::vector<double> total, cycle, cpu, faults, sql;
    std::int64_t late = 0;
    for (auto _ : state) {
        auto const seen = y.watch.count(trades_list_mt);
        auto const seen_junctions = y.watch.count(junctions_list_mt);
        auto const u0 = thread_use::now();
        auto const sql0 = sql_time.us();
        auto const t0 = clock_type::now();
        y.order_and_trade();
        auto const t1 = clock_type::now();
        y.cycle();
        auto const t2 = clock_type::now();
        auto const u2 = thread_use::now();
        state.SetIterationTime(since(t0, t2));
        total.push_back(since(t0, t2) * 1e6);
        cycle.push_back(since(t1, t2) * 1e6);
        cpu.push_back(u2.cpu_us - u0.cpu_us);
        faults.push_back(static_cast<double>(u2.faults - u0.faults));
        sql.push_back(sql_time.us() - sql0);
        if (!std::getenv("BQ_NO_WAIT") && !y.watch.wait_past(trades_list_mt, seen)) ++late;
        if (char const* settle = std::getenv("BQ_SETTLE_MS")) {
            y.watch.wait_past(junctions_list_mt, seen_junctions);
            std::this_thread::sleep_for(milliseconds(std::atoi(settle)));
        }
    }
    report_quantiles(state, total, "", "us");
    report_quantiles(state, cycle, "cycle_", "us", false);
    report_quantiles(state, cpu, "cpu_", "us", false);
    report_quantiles(state, faults, "faults_", "n", false);
    report_quantiles(state, sql, "sql_", "us", false);
    state.counters["late_lists"] = static_cast<double>(late);
    y.counters(state);
}

void BM_StatisticsChangeCycle(benchmark::State& state) {
    auto& y = rig(state.range(0));
    timed_changes(state, y);
}

// A dashboard's requests every 100 ms on a thread of its own, as the server's pipe relays them
// onto the bus: a verticals filter, the page of 50 before the dataset's end, the fundings dump.
class paced_dashboard {
public:
    static constexpr milliseconds period{100};
    static inline std::string const sender = "dash-bench";
    static inline std::string const filter = R"([{"col":"profit","method":"gt","value":0}])";

    explicit paced_dashboard(bus_watch& w) : watch(w), thread([this] { run(); }) {}
    ~paced_dashboard() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    paced_dashboard(paced_dashboard const&) = delete;
    paced_dashboard& operator=(paced_dashboard const&) = delete;

    // Rounds asked, and ticks passed over while the last round was unanswered.
    std::int64_t rounds = 0, skipped = 0;

private:
    void run() {
        try {
            auto const answered_before = watch.count(fundings_dump_mt);
            auto next = clock_type::now();
            std::unique_lock lock(mutex);
            while (!stopping) {
                lock.unlock();
                // A round still unanswered is not asked again: the requests would pile up in
                // the Cloud's pipe without bound and run on into the next benchmark.
                if (watch.count(fundings_dump_mt) - answered_before < static_cast<std::uint64_t>(rounds)) {
                    ++skipped;
                } else {
                    publish(verticals_filter_mt, filter, sender);
                    auto const size = watch.dataset_size.load();
                    publish(verticals_page_mt, std::to_string(std::max<std::int64_t>(0, size - 50)) + US + "50",
                            sender);
                    publish(fundings_dump_request_mt, "", sender);
                    ++rounds;
                }
                next += period;
                lock.lock();
                wake.wait_until(lock, next, [&] { return stopping; });
            }
        } catch (std::exception const& e) {
            console::log(std::string("The paced dashboard stopped: ") + e.what());
        }
    }

    bus_watch& watch;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

void BM_StatisticsChangeCycleWithDashboard(benchmark::State& state) {
    auto& y = rig(state.range(0));
    auto const pages = y.watch.count(verticals_list_mt);
    auto const dumps = y.watch.count(fundings_dump_mt);
    std::int64_t rounds = 0, skipped = 0;
    {
        paced_dashboard dashboard(y.watch);
        // The first answers have come: the dataset's size is known before the timing starts.
        y.watch.wait_past(verticals_list_mt, pages);
        timed_changes(state, y);
        rounds = dashboard.rounds;
        skipped = dashboard.skipped;
    }
    // The last round is answered before the next benchmark.
    if (rounds > 0) y.watch.wait_past(fundings_dump_mt, dumps + static_cast<std::uint64_t>(rounds) - 1);
    state.counters["dashboard_rounds"] = static_cast<double>(rounds);
    state.counters["rounds_skipped"] = static_cast<double>(skipped);
    state.counters["pages_answered"] = static_cast<double>(y.watch.count(verticals_list_mt) - pages);
    state.counters["dumps_answered"] = static_cast<double>(y.watch.count(fundings_dump_mt) - dumps);
    state.counters["dataset_size"] = static_cast<double>(y.watch.dataset_size.load());
}

// Calls the store from this thread as the main thread's modules do, again and again until `done`,
// and notes how long each call took: what the main thread waits for while a dashboard's request
// holds a lock it needs.
template <class Done, class Call>
void call_until(Done done, Call call, std::vector<double>& waits) {
    auto const end = clock_type::now() + announcement_deadline;
    while (!done() && clock_type::now() < end) {
        auto const c0 = clock_type::now();
        call();
        waits.push_back(since(c0, clock_type::now()) * 1e3);
    }
}

// Times the benchmark's requests, each sent by `request` and answered once another record of
// `answer_mt` is on the bus, while `call` is made again and again (`call_until`): p50_ms and
// p99_ms from the request to its answer; wait_max_ms and wait_p99_ms how long one call waited,
// and waits_over_1ms how many waited longer than a millisecond. The calls come without a pause,
// so they meet every part of a request that takes the lock in parts.
template <class Request, class Call>
void time_requests(benchmark::State& state, change_rig& y, int answer_mt, Request request, Call call) {
    std::vector<double> took, waits;
    for (auto _ : state) {
        auto const answers = y.watch.count(answer_mt);
        auto const t0 = clock_type::now();
        request();
        call_until([&] { return y.watch.count(answer_mt) > answers; }, call, waits);
        auto const t1 = clock_type::now();
        state.SetIterationTime(since(t0, t1));
        took.push_back(since(t0, t1) * 1e3);
    }
    report_quantiles(state, took, "", "ms", false);
    report_quantiles(state, waits, "wait_", "ms", false);
    state.counters["wait_max_ms"] = waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end());
    state.counters["waits_over_1ms"] =
        static_cast<double>(std::count_if(waits.begin(), waits.end(), [](double w) { return w > 1.0; }));
}

// A client's filter that keeps every record, sent as a dashboard would; false when its dataset
// was not announced.
bool filtered_all(benchmark::State& state, change_rig& y, int filter_mt, int size_mt, std::string const& sender) {
    auto const sizes = y.watch.count(size_mt);
    publish(filter_mt, "[]", sender);
    if (y.watch.wait_past(size_mt, sizes)) return true;
    state.SkipWithError("the dataset was not filled");
    return false;
}

// A dashboard's removal of a vertical long before the newest (50,000 back at a year, a third
// of the way in below that), relayed to the store's pipe as the server does, while one client's
// dataset holds every vertical and the main thread calls the store; answered by the client's
// new dataset size (`time_requests`).
void BM_StatisticsRemoveOldVertical(benchmark::State& state) {
    auto& y = rig(state.range(0));
    if (!filtered_all(state, y, verticals_filter_mt, verticals_dataset_size_mt, "dash-remove")) return;
    auto const held = y.r.s->verticals_list();
    auto const back = held.size() > 60'000 ? std::size_t{50'000} : held.size() * 2 / 3;
    std::size_t next = held.size() - back;
    time_requests(
        state, y, verticals_dataset_size_mt,
        [&] { publish(remove_vertical_mt, held.at(next++)->id().as_string(), "dash-remove"); },
        [&] { benchmark::DoNotOptimize(y.r.s->filling_verticals_dataset()); });
}

// A dashboard's fundings page of count 0 (the whole dataset: every funding, with a filter that
// keeps all) while the main thread reads its funding totals, which take the fundings' lock.
void BM_StatisticsWholeFundingsPage(benchmark::State& state) {
    auto& y = rig(state.range(0));
    if (!filtered_all(state, y, fundings_filter_mt, fundings_dataset_size_mt, "dash-fundings")) return;
    auto const since_start = y.r.h.clock.system_now() - std::chrono::days(400);
    time_requests(
        state, y, fundings_page_mt, [&] { publish(fundings_page_request_mt, "0" + US + "0", "dash-fundings"); },
        [&] { benchmark::DoNotOptimize(y.r.s->get_total_funding_cost_usd(Letter::A, since_start)); });
}

// The core's web server beside the store, with the certificate made once for the run.
struct local_server : test::local_server {
    static test::certificate& cert() {
        static test::quiet_console quiet;
        static test::certificate c;
        return c;
    }
    local_server() : test::local_server(cert()) {}
};

// A dashboard that notes when each trades list has arrived whole.
struct timing_dashboard {
    std::atomic<std::uint64_t> lists{0};
    std::atomic<std::int64_t> last_list_at{0};  // steady-clock ticks
    std::atomic<std::size_t> last_list_size{0};
    std::atomic<bool> ready{false};
    std::unique_ptr<test::dashboard_client> client;

    explicit timing_dashboard(std::uint16_t port) {
        std::string const list_prefix = "#" + std::to_string(trades_list_mt) + FS;
        std::string const ready_prefix = "@" + std::to_string(ipn::ev::IPN_Ready::TOPIC) + FS;
        client = std::make_unique<test::dashboard_client>(port, [this, list_prefix, ready_prefix](std::string const& m) {
            if (m.compare(0, list_prefix.size(), list_prefix) == 0) {
                last_list_at = clock_type::now().time_since_epoch().count();
                last_list_size = m.size();
                ++lists;
            } else if (m.compare(0, ready_prefix.size(), ready_prefix) == 0) {
                ready = true;
            }
        });
        client->send(ipn::ev::IPN_Handshake(4, "dash01", "1.0", "", "").raw_event()->dump());
        client->send(ipn::ev::IPN_Ready().raw_event()->dump());
        if (!test::wait_until([&] { return ready.load(); }))
            throw std::runtime_error("the dashboard was not answered with IPN_Ready");
    }
    // The next trades list after `seen` has arrived; false when the session ended first or the
    // deadline passed.
    bool list_past(std::uint64_t seen, ipn::Server& server) const {
        test::wait_until([&] { return lists.load() > seen || server.session_count() == 0; }, announcement_deadline);
        return lists.load() > seen;
    }
};

// range(1): the server's limit on what may wait for one session, in MiB (0: its own default).
void BM_StatisticsChangeToDashboard(benchmark::State& state) {
    auto& y = rig(state.range(0));
    local_server s;
    if (state.range(1) > 0) s.server->outbound_queue_limit = static_cast<std::size_t>(state.range(1)) << 20;
    timing_dashboard d(s.server->bound_port());
    // Its connection has the store announce every list again.
    bool open = d.list_past(0, *s.server);
    std::vector<double> latency, cycle, cycle_cpu;
    for (auto _ : state) {
        if (!open) {
            state.SetIterationTime(0.0);
            continue;
        }
        auto const seen = d.lists.load();
        y.order_and_trade();
        auto const u0 = thread_use::now();
        auto const t0 = clock_type::now();
        y.cycle();
        auto const t1 = clock_type::now();
        cycle_cpu.push_back((thread_use::now().cpu_us - u0.cpu_us) / 1e3);
        open = d.list_past(seen, *s.server);
        if (!open) {
            state.SetIterationTime(since(t0, clock_type::now()));
            continue;
        }
        auto const t2 = clock_type::time_point(clock_type::duration(d.last_list_at.load()));
        state.SetIterationTime(since(t0, t2));
        latency.push_back(since(t0, t2) * 1e3);
        cycle.push_back(since(t0, t1) * 1e3);
    }
    report_quantiles(state, latency, "", "ms");
    report_quantiles(state, cycle, "cycle_", "ms", false);
    report_quantiles(state, cycle_cpu, "cycle_cpu_", "ms", false);
    state.counters["lists_delivered"] = static_cast<double>(latency.size());
    // The server closed the dashboard's session (what waited for it passed the limit).
    state.counters["session_closed"] = s.server->session_count() == 0 ? 1.0 : 0.0;
    state.counters["list_mb"] = static_cast<double>(d.last_list_size.load()) / (1 << 20);
}

// The process's memory figures from /proc/self/status, in MiB.
double status_mb(std::string const& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0.0;
}

void BM_StatisticsSlowDashboardRss(benchmark::State& state) {
    constexpr int fills = 50;
    auto& y = rig(state.range(0));
    local_server s;
    timing_dashboard d(s.server->bound_port());
    d.list_past(0, *s.server);
    d.client->stop_reading();
    // The machine is shared: past this rise over the RSS before, no more fills.
    char const* cap_text = std::getenv("BQ_RSS_CAP_MB");
    double const cap = cap_text && std::atof(cap_text) > 0 ? std::atof(cap_text) : 4096.0;
    double before = 0, hwm = 0, after = 0;
    int done = 0;
    for (auto _ : state) {
        // The high-water mark starts again from the RSS of now.
        std::ofstream("/proc/self/clear_refs") << "5";
        before = status_mb("VmRSS");
        for (done = 0; done < fills && status_mb("VmRSS") - before < cap; ++done) {
            y.order_and_trade();
            y.cycle();
        }
        y.r.h.settle();
        // What the bus still carries reaches the server, which may close the slow session.
        test::wait_until([&] { return s.server->session_count() == 0; }, milliseconds(3000));
        hwm = status_mb("VmHWM");
        after = status_mb("VmRSS");
    }
    state.counters["rss_before_mb"] = before;
    state.counters["hwm_mb"] = hwm;
    state.counters["hwm_rise_mb"] = hwm - before;
    state.counters["rss_after_mb"] = after;
    state.counters["fills"] = done;
    state.counters["rss_cap_mb"] = cap;
    state.counters["slow_closed"] = s.server->session_count() == 0 ? 1.0 : 0.0;
    state.counters["list_mb"] = static_cast<double>(d.last_list_size.load()) / (1 << 20);
}

// The changes timed at a year: a change may take seconds there when whole lists are rendered.
std::int64_t year_changes() {
    char const* text = std::getenv("BQ_YEAR_CHANGES");
    std::int64_t const n = text ? std::atoll(text) : 0;
    return n > 0 ? n : 20;
}

// Size by size, so that each rig is built once.
int const registered = [] {
    for (std::int64_t history : {std::int64_t{1'000}, std::int64_t{20'000}, test::year_orders}) {
        std::int64_t const changes = history == test::year_orders ? year_changes() : history < 10'000 ? 300 : 1000;
        benchmark::RegisterBenchmark("BM_StatisticsChangeCycle", BM_StatisticsChangeCycle)
            ->Arg(history)
            ->UseManualTime()
            ->Iterations(changes)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_StatisticsChangeCycleWithDashboard", BM_StatisticsChangeCycleWithDashboard)
            ->Arg(history)
            ->UseManualTime()
            ->Iterations(changes)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_StatisticsChangeToDashboard", BM_StatisticsChangeToDashboard)
            ->Args({history, 0})
            ->Args({history, 1024})
            ->UseManualTime()
            ->Iterations(std::min<std::int64_t>(changes, 200))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_StatisticsRemoveOldVertical", BM_StatisticsRemoveOldVertical)
            ->Arg(history)
            ->UseManualTime()
            ->Iterations(20)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_StatisticsWholeFundingsPage", BM_StatisticsWholeFundingsPage)
            ->Arg(history)
            ->UseManualTime()
            ->Iterations(20)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_StatisticsSlowDashboardRss", BM_StatisticsSlowDashboardRss)
            ->Arg(history)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace

#include "algo/trade_algorithm.hpp"

#include <algorithm>
#include <thread>

#include "cloud/candlebox.hpp"
#include "core/clock.hpp"
#include "core/console.hpp"

namespace brisq::algo {

trade_algorithm::trade_algorithm(std::shared_ptr<InstanceConfiguration> conf_, ipn::Server* server_)
    : conf(std::move(conf_)), server(server_),
      pause([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }) {
    production = conf ? conf->production : false;
}

void trade_algorithm::run() { algo_run(); }

void trade_algorithm::stop() {
    algo_stop();
    // The candles pushed since the last pass; nothing writes them after this.
    if (!candlebox::flush())
        console::error("The candle values since the last stored pass could not be stored and are lost",
                       "ERROR brisq::trade_algorithm::stop()");
}

void trade_algorithm::routine() {
    algo_routine();
    limit_cycle_rate();
}

void trade_algorithm::limit_cycle_rate() {
    using namespace std::chrono;
    cycle_end = duration_cast<nanoseconds>(brisq::clock::now().time_since_epoch());
    current_second = duration_cast<seconds>(cycle_end).count();
    if (current_second == last_second) {
        ++cycle_count;
    } else {
        last_second = current_second;
        cycle_count = 0;
    }
    ms_in_second = duration_cast<milliseconds>(cycle_end).count() - current_second * 1000;

    std::int64_t const cycles_left = static_cast<std::int64_t>(max_cycles) - cycle_count;
    std::int64_t quotient = max_sleep_ms;
    // The budget of the second is spent only when the wall clock lags the pauses (slewed or
    // stepped back); the longest pause is then the safe choice.
    if (cycles_left > 0) quotient = (1000 - ms_in_second) / cycles_left;
    quotient = std::max<std::int64_t>(quotient, min_sleep_ms);
    quotient = std::min<std::int64_t>(quotient, max_sleep_ms);
    sleep_ms = static_cast<std::int32_t>(quotient);

    if (sleep_ms > 0) pause(milliseconds(sleep_ms));
}

}  // namespace brisq::algo

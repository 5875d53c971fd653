#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <string>

namespace brisq {

// Hourly candles of named numeric series. The current hour's candle of each tag is kept in
// memory and written to the table "candlebox" in passes at least `flush_interval` apart, and
// at once when a tag starts an hour that has no stored candle yet. Hours are counted from
// the epoch on the program clock (UTC). One mutex serialises every push and fetch.
class candlebox {
public:
    struct candle {
        double open = std::numeric_limits<double>::quiet_NaN();
        double close = std::numeric_limits<double>::quiet_NaN();
        double min = std::numeric_limits<double>::quiet_NaN();
        double max = std::numeric_limits<double>::quiet_NaN();
    };

    // Constructed on first use; the database must be open and initialised by then. A failed
    // construction throws and the next use tries again.
    static candlebox& instance();

    // Folds the value into the current hour's candle of the tag. NaN or an empty tag is
    // ignored without touching the store. Throws brisq::exception when a write pass fails;
    // the next push retries the whole pass.
    static void push(std::string const& tag, double const& value);

    // The stored candles of the tag for the hours h-168 through h (169 entries, all-NaN where
    // nothing is stored), oldest first; empty for an empty tag. Reads the table only.
    static std::map<std::uint64_t, candle> fetch(std::string const& tag);

    static std::uint64_t current_hour();

    candlebox(candlebox const&) = delete;
    candlebox& operator=(candlebox const&) = delete;

private:
    candlebox();
    // Writes nothing: at most one flush interval of values is lost at exit.
    ~candlebox() = default;

    void write_pass();

    std::chrono::nanoseconds flush_interval{std::chrono::seconds(60)};
    int fetch_hours = 168;
    sqlite3_stmt* upsert_stmt = nullptr;
    sqlite3_stmt* select_by_id_stmt = nullptr;
    sqlite3_stmt* select_by_tag_stmt = nullptr;
    std::map<std::string, std::map<std::uint64_t, candle>> candles;
    std::mutex mutex;
    std::chrono::system_clock::time_point next_flush;
};

}  // namespace brisq

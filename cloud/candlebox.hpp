#pragma once

#include <sqlite3.h>

#include <atomic>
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
// the epoch on the program clock (UTC). One mutex serialises every push, fetch and flush.
//
// A pass writes every cached candle in one transaction, retried while another program holds
// the database. A pass that fails is reported on the console and changes nothing stored: the
// candles stay cached, past hours included, and the next push (or flush) writes them again.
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
    // ignored without touching the store. Runs in fields' change callbacks: a failed write
    // pass is not thrown (see above).
    static void push(std::string const& tag, double const& value);

    // The stored candles of the tag for the hours h-168 through h (169 entries, all-NaN where
    // nothing is stored), oldest first; empty for an empty tag. Reads the table only.
    static std::map<std::uint64_t, candle> fetch(std::string const& tag);

    // Writes what the cache holds beyond the table, at once: the orderly stop calls it, so that
    // no value pushed since the last pass is lost. Waits up to `patience` for another program's
    // hold on the database. Does nothing when the store was never used; true when nothing is
    // left unwritten.
    static bool flush(std::chrono::milliseconds patience = std::chrono::seconds(10));

    static std::uint64_t current_hour();

    candlebox(candlebox const&) = delete;
    candlebox& operator=(candlebox const&) = delete;

private:
    candlebox();
    ~candlebox() = default;

    // One transaction for every cached candle; on success the next pass is due a flush
    // interval later and the candles of past hours leave the cache. Under `mutex`.
    bool write_pass(std::chrono::milliseconds patience);

    std::chrono::nanoseconds flush_interval{std::chrono::seconds(60)};
    int fetch_hours = 168;
    sqlite3_stmt* upsert_stmt = nullptr;
    sqlite3_stmt* select_by_id_stmt = nullptr;
    sqlite3_stmt* select_by_tag_stmt = nullptr;
    std::map<std::string, std::map<std::uint64_t, candle>> candles;
    std::mutex mutex;
    std::chrono::system_clock::time_point next_flush;
    // The cache holds values the table does not: set by a push, cleared by a pass that stored them.
    bool unwritten = false;
    // Failed passes in a row, for the console: the first is reported, and the pass that ends them.
    int failed_passes = 0;
    static std::atomic<bool> constructed;
};

}  // namespace brisq

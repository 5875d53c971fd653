#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/module.hpp"

namespace brisq::ipn {
struct HttpRequest;
struct HttpResponse;
}  // namespace brisq::ipn

namespace brisq::algo::universal {

// Keeps a time-ordered list of samples of the pair's risk values (mark and liquidation prices,
// positions, margin health, MAM margin, liquidation distances) while enabled: one every sampling
// interval, or, with an interval of 0, one in each cycle whose values differ from the last.
// Samples older than the retention period are dropped. What changed in the list is stored in the
// registry every 10 s (the list is kept there in blocks, see DATASET_INDEX) and the list is read
// back at start; it is served as a CSV file by the web server.
//
// Threads: besides the module's usual ones (see Module), a saver thread of its own encodes and
// stores the list that save_dataset() hands it, so that a list of millions of samples costs the
// main thread and the pipe only a copy of block pointers. It is started by the first save and
// joined by stop() or the destructor. Locks, in the order taken: the saver's, then the list's;
// the saver holds neither while it encodes and stores.
class DataRetention : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // FIELD_DATASET names no Cloud field: it is the registry key under which earlier versions
    // stored the whole list as one blob; it is read at start when no index is stored, and the
    // next save replaces it by the blocks.
    static inline const std::string FIELD_PERIOD = "data_retention:period";
    static inline const std::string FIELD_INTERVAL = "data_retention:interval";
    static inline const std::string FIELD_ENABLED = "data_retention:enabled";
    static inline const std::string FIELD_SWITCH_MARK_PRICE_A = "data_retention:switch:mark_price_a";
    static inline const std::string FIELD_SWITCH_MARK_PRICE_B = "data_retention:switch:mark_price_b";
    static inline const std::string FIELD_SWITCH_LIQ_PRICE_A = "data_retention:switch:lqp_a";
    static inline const std::string FIELD_SWITCH_LIQ_PRICE_B = "data_retention:switch:lqp_b";
    static inline const std::string FIELD_SWITCH_POS_CONT_A = "data_retention:switch:pos_cont_a";
    static inline const std::string FIELD_SWITCH_POS_CONT_B = "data_retention:switch:pos_cont_b";
    static inline const std::string FIELD_SWITCH_LDMH = "data_retention:switch:ldmh";
    static inline const std::string FIELD_SWITCH_LDMU = "data_retention:switch:ldmu";
    static inline const std::string FIELD_SWITCH_BALANCE = "data_retention:switch:balance";
    static inline const std::string FIELD_SWITCH_LDLP_A_APS = "data_retention:switch:ldlp_a_aps";
    static inline const std::string FIELD_SWITCH_LDLP_A_RPS = "data_retention:switch:ldlp_a_rps";
    static inline const std::string FIELD_SWITCH_LDLP_B_APS = "data_retention:switch:ldlp_b_aps";
    static inline const std::string FIELD_SWITCH_LDLP_B_RPS = "data_retention:switch:ldlp_b_rps";
    static inline const std::string FIELD_DATASET = "data_retention:dataset:v3";
    // The stored list: its blocks of up to 1024 samples (the blob form below, oldest first),
    // each under DATASET_CHUNK + the block's number, and the index naming them, a text
    // "<first block> <blocks> <samples of the first block no longer in the list> <samples>".
    static inline const std::string DATASET_INDEX = "data_retention:dataset:v4";
    static inline const std::string DATASET_CHUNK = "data_retention:dataset:v4:";

    // Time between two writes of the sample blob.
    static constexpr std::chrono::seconds DATA_SAVE_INTERVAL{10};

    // Where the web server serves the list.
    static inline const std::string CSV_PATH = "/widgets/retention/dump.csv";
    // Exports made at once in the whole process; a request past them is answered 503 with a
    // Retry-After of EXPORT_RETRY_AFTER. Each export holds one piece of its text at a time.
    static constexpr std::size_t MAX_EXPORTS = 2;
    static constexpr std::chrono::seconds EXPORT_RETRY_AFTER{5};
    static constexpr std::size_t EXPORT_PIECE_SIZE = 64 * 1024;

    // The switch names of the dashboard's command and broadcast, in field order.
    static constexpr std::size_t SWITCHES = 13;
    static std::array<std::string, SWITCHES> const SWITCH_NAMES;

    // One sample: the time it was taken, the last update times of six sources (nanoseconds since
    // the epoch) and the thirteen values. Stored as 160 little-endian bytes, in member order.
    struct Record {
        enum time_slot : std::size_t { TAKEN, MARK_PRICE_A_TS, MARK_PRICE_B_TS, LIQ_PRICE_A_TS, LIQ_PRICE_B_TS,
                                       MAM_FREE_TS, MAM_EQUITY_TS, TIME_SLOTS };
        enum value_slot : std::size_t { MARK_PRICE_A, MARK_PRICE_B, LIQ_PRICE_A, LIQ_PRICE_B, POSITION_A, POSITION_B,
                                        MARGIN_HEALTH, MAM_FREE, MAM_EQUITY, LD_APS_A, LD_RPS_A, LD_APS_B, LD_RPS_B,
                                        VALUE_SLOTS };

        std::array<std::int64_t, TIME_SLOTS> times{};
        std::array<double, VALUE_SLOTS> values{};

        // True when every value equals its counterpart; two values that are not normal numbers
        // (0, NaN, infinities, subnormals) count as equal. The times are not compared.
        bool compare_with(Record const& other) const;
    };
    static constexpr std::size_t RECORD_SIZE = 160;
    static_assert(sizeof(Record) == RECORD_SIZE);

    // Past this many samples (960 MB) the oldest go. Earlier versions stored the list as one
    // value, which SQLite bounds to 10^9 bytes: their stores always load whole.
    static constexpr std::size_t MAX_RECORDS = 6'000'000;

    // Registers the fields and adds the CSV export to the web server the Cloud holds (if any).
    explicit DataRetention(std::shared_ptr<Cloud> cloud);
    // As stop().
    ~DataRetention();

    // Looks up the thirteen sources and restores the stored list.
    void run();
    // Samples, ages and saves while enabled.
    void routine();

    // Hands the list as it is now to the saver, which stores what changed since its last store:
    // the blocks not stored yet or grown since, the removal of those aged out, and the index (an
    // empty list removes every stored block). The index is written last, with the removals, in
    // one transaction: the stored list is always a whole one. Returns at once; a list handed over
    // while an earlier one still waits replaces it. A failed store is reported, leaves the list
    // as it is and is tried again at the next saving time.
    void save_dataset();
    // Blocks until every list handed to the saver so far is stored, or its store has failed.
    void wait_for_save();
    // Finishes the saves asked for (and tries once more one that failed), then ends the saver.
    // The orderly stop calls it; a save asked for after it is stored on the asking thread.
    // Idempotent.
    void stop();
    // The orderly stop, once nothing samples or changes the list any more: stores the list as it
    // is now while sampling is on (a list switched off was stored when it was), then stop().
    void save_and_stop();
    // Replaces the list by the stored one, if one is stored: the blocks its index names, else an
    // earlier version's blob. A stored index that names what is not stored is reported and
    // leaves the list as it is; the next save then stores the list anew.
    void load_dataset();

    // The CSV file of the list, with the columns of the switches that are on: the whole text of
    // what the export serves in pieces.
    std::string csv() const;
    // Exports of the web server being made now, in the whole process.
    static std::size_t exports_in_progress();

    // A copy of the list, oldest first.
    std::vector<Record> records() const;

    // The blob form of a list, and back (a trailing part of fewer than 160 bytes is ignored).
    static std::vector<std::uint8_t> encode(std::vector<Record> const& records);
    static std::vector<Record> decode(std::vector<std::uint8_t> const& bytes);

    std::shared_ptr<CloudField<bool>> enabled_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> period_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> interval_field;
    std::array<std::shared_ptr<CloudField<bool>>, SWITCHES> switch_fields;

private:
    // What the export needs of the module. The web server keeps its handlers for its whole
    // life, so its handler holds this weakly and declines once the module is gone.
    struct dataset;
    struct saver;

    struct source {
        std::function<double()> value;
        std::function<std::chrono::system_clock::time_point()> updated;
    };

    // The GET handler: answers CSV_PATH (percent-decoded, query ignored) with the CSV, made once
    // the answers before it are written; declines any other path, and every path once the module
    // is gone.
    static bool answer(std::shared_ptr<dataset> const& d, ipn::HttpRequest& request, ipn::HttpResponse& response);

    void on_set_enabled(CloudField<bool>& field, messaging::record_ptr const& record);
    void on_set_interval(CloudField<std::chrono::seconds>& field, messaging::record_ptr const& record);
    Record take(std::chrono::system_clock::time_point t) const;

    std::shared_ptr<dataset> data;
    std::unique_ptr<saver> saving;
    // Value slots, in Record order; run() fills them.
    std::array<source, Record::VALUE_SLOTS> sources;
    // Main thread only.
    std::chrono::system_clock::time_point next_save{};
};

}  // namespace brisq::algo::universal

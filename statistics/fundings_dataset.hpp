#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/thread_safe_object.hpp"
#include "statistics/counter.hpp"
#include "statistics/field_filter.hpp"
#include "statistics/funding.hpp"

namespace brisq::statistics {

// One dashboard client's view of the fundings: those that pass its column
// filters, sorted by funding time, with a counter per column and paged text.
// Records are shared with the statistics module, never copied.
//
// The dataset's lock does not cover the fundings it points to: the statistics
// module must hold its own fundings lock around changes of a funding and
// around `dump` and the accessor's end, which read them.
class FundingsDataset {
public:
    static constexpr std::size_t column_count = 15;
    using Accessor = ExclusiveThreadSafeObject<FundingsDataset>;

    // Keyed by column; both maps hold all fifteen columns from construction on.
    std::map<std::string, Counter> counters;
    std::map<std::string, FieldFilter> filters;

    FundingsDataset();
    FundingsDataset(FundingsDataset const&) = delete;
    FundingsDataset& operator=(FundingsDataset const&) = delete;

    // Locks the dataset (not recursively); the accessor's end sorts by funding
    // time, recounts, then unlocks.
    Accessor acquire();

    // The operations below need the accessor held.

    // Replaces the filters by a JSON request. A text that is not JSON throws the
    // JSON parse error and changes nothing; an element of the wrong shape throws
    // the JSON type error, leaving the filters of the elements before it set and
    // every other one unset. Held records stay until offered again.
    void set_filter(std::string const& text);
    // Appends a passing record that is not held; drops a held one that fails.
    void set_record(std::shared_ptr<Funding> const& record);
    // Drops the entry with the record's id, keeping the order of the rest.
    void remove_record(std::shared_ptr<Funding> const& record);
    bool filter(std::shared_ptr<Funding> const& record) const;
    // Stable: fundings of one funding time keep the order they were added in.
    void sort();
    void update_counters();

    // 36 items: the count of each count-only column, sum/min/max/average of
    // each of the seven amount columns, in column order.
    std::string dump_counters() const;
    // A page from `first_idx` (lowered to the last record) for `count` records,
    // to the end when `count` is 0 or reaches past it. Takes the lock itself:
    // calling it while holding this dataset's accessor throws instead of
    // deadlocking.
    std::string dump(std::uint64_t const& first_idx, std::uint64_t const& count) const;
    // The same page as copies of its fundings with their positions, taken under the lock, so
    // that its text can be made with no lock held (render_page).
    std::vector<std::pair<std::uint64_t, Funding>> page(std::uint64_t const& first_idx,
                                                        std::uint64_t const& count) const;
    static std::string render_page(std::vector<std::pair<std::uint64_t, Funding>> const& page);

    // The held fundings in dataset order; complete once the accessor has ended.
    std::vector<std::shared_ptr<Funding>> const& records() const { return records_; }
    std::size_t size() const { return records_.size() - holes_; }

private:
    void compact();

    // A dropped entry leaves a null hole until the accessor's end compacts, so
    // that offering every funding after a filter change stays linear.
    std::vector<std::shared_ptr<Funding>> records_;
    std::unordered_map<std::uint64_t, std::size_t> positions_;  // id -> index in records_
    std::size_t holes_ = 0;
    mutable std::mutex mutex_;
    std::atomic<std::thread::id> holder_{};
    std::array<FieldFilter*, column_count> filter_by_column_{};
    std::array<Counter*, column_count> counter_by_column_{};
};

}  // namespace brisq::statistics

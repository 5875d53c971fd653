#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/thread_safe_object.hpp"
#include "statistics/field_filter.hpp"
#include "statistics/vertical.hpp"

namespace brisq::statistics {

// Running counters of the verticals dataset. Minimum and maximum take
// infinities in and skip NaN; the average skips both.
struct MinimumCounter {
    double value = std::numeric_limits<double>::infinity();
    void reset() { value = std::numeric_limits<double>::infinity(); }
    void push(double const& v) {
        if (!std::isnan(v) && value > v) value = v;
    }
};

struct MaximumCounter {
    double value = -std::numeric_limits<double>::infinity();
    void reset() { value = -std::numeric_limits<double>::infinity(); }
    void push(double const& v) {
        if (!std::isnan(v) && value < v) value = v;
    }
};

struct AverageCounter {
    std::int32_t count = 0;
    double total = 0.0;
    void reset() {
        count = 0;
        total = 0.0;
    }
    void push(double const& v);
    double value() const { return count > 0 ? total / static_cast<double>(count) : 0.0; }
};

// A dataset's counters over the records it holds; also the state its fold saves at each mark.
struct VerticalsCounters {
    static constexpr std::size_t numeric_columns = 21;
    std::array<std::int32_t, 8> counts{};
    std::array<double, numeric_columns> sums{};  // in counter column order
    std::int32_t total = 0;
    std::array<MinimumCounter, numeric_columns> minimums{};
    std::array<MaximumCounter, numeric_columns> maximums{};
    std::array<AverageCounter, numeric_columns> averages{};
};

// One dashboard client's view of the verticals: those that pass its column
// filters, keyed by start time in milliseconds, with per-column counters.
// Records are shared with the statistics module, never copied.
class VerticalsDataset : public VerticalsCounters {
public:
    // The column filters in their stored order; the 21 numeric ones follow
    // `numeric_keys` (which is neither the counters' nor the tests' order).
    struct Filters {
        NumericFieldFilter no;
        DateFieldFilter date;
        TextFieldFilter routine_id;
        EnumFieldFilter state;
        EnumFieldFilter result;
        EnumFieldFilter category;
        EnumFieldFilter type;
        EnumFieldFilter mode;
        EnumFieldFilter role;
        std::array<NumericFieldFilter, numeric_columns> numeric;
    };
    static std::array<char const*, numeric_columns> const numeric_keys;

    std::map<std::uint64_t, std::shared_ptr<Vertical>> records;
    Filters filters;
    // Moves whenever a record enters or leaves `records`, so that a walk made in parts knows its
    // place still holds.
    std::uint64_t membership_changes = 0;

    // The counters are kept as a fold over the records in key order, with the fold's state saved
    // every `mark_every` records: a change at one key folds again from the mark before it, so a
    // change among the newest records costs a block, not the dataset, and the counters are
    // exactly those of a count from scratch.
    static constexpr std::size_t mark_every = 128;

    VerticalsDataset() = default;
    VerticalsDataset(VerticalsDataset const&) = delete;
    VerticalsDataset& operator=(VerticalsDataset const&) = delete;

    // Locks the dataset; the accessor's end recounts, then unlocks.
    ThreadSafeObject<VerticalsDataset> acquire();
    // The same for an owner that offers every vertical whose values changed: the accessor's end
    // counts again only from the first record offered, removed or named by changed_from().
    ThreadSafeObject<VerticalsDataset> acquire_for_changes();
    // The same for an owner that counts in parts with count_some(): the accessor's end counts
    // nothing.
    ThreadSafeObject<VerticalsDataset> acquire_uncounted();

    // The operations below need the accessor held.

    // Replaces the filters by a JSON request. A text that is not JSON throws
    // the JSON parse error and changes nothing; an element of the wrong shape
    // throws the JSON type error, leaving the filters of the elements before it
    // set and every other one inactive. Held records stay until offered again.
    void set_filter(std::string const& text);
    // Adds, keeps or drops the record by the filters. The key is its start
    // millisecond: a second vertical of the same millisecond is not added.
    void set_record(std::shared_ptr<Vertical> record);
    // Drops the first vertical (in key order) whose id text is `id`. `start`, the start
    // millisecond of the store's first vertical of that id when known, is looked at first: a
    // walk over every held vertical is left for when it names another one.
    void remove_record(std::string const& id, std::optional<std::uint64_t> start = std::nullopt);
    void clear();
    bool filter(std::shared_ptr<Vertical> record) const;
    // Counts every record again from scratch.
    void update_counters();
    // The held records from `key` on may have changed: they are counted again by the next
    // count_some() or the accessor's end. set_record and remove_record say so themselves.
    void changed_from(std::uint64_t key);
    // Counts up to `limit` more records (0: all the rest); true once the counters are complete.
    bool count_some(std::size_t limit = 0);
    bool counted() const { return complete_; }

    // eq within 0.01, neq exact (NaN always differs), gt/lt inclusive; no
    // second bound, so r passes nothing.
    static bool numeric_filter(NumericFieldFilter const& filter, double const& v);

    // 93 items: the 8 counts, 21 sums, total, 21 averages, minimums, maximums.
    std::string dump_counters() const;
    // One page from position `first_idx` (lowered to the last record, then
    // raised to 0) for up to `count` records; a count <= 0 or an empty dataset
    // gives the empty text. Walks the shared records without copying them.
    std::string dump_page(std::int64_t first_idx, std::int64_t count) const;

private:
    bool filter(Vertical const& v) const;
    void reset_counters();
    void count(Vertical const& v);

    // marks_[k]: the fold over the records before key k. The counters are the fold over the
    // records before `next_`, or over all of them when `complete_`; `since_mark_` records were
    // counted since the last mark, and `last_counted_` is the key of the last one.
    std::map<std::uint64_t, VerticalsCounters> marks_{{0, VerticalsCounters{}}};
    std::uint64_t next_ = 0;
    std::optional<std::uint64_t> last_counted_;
    std::size_t since_mark_ = 0;
    bool complete_ = true;

    mutable std::recursive_mutex mutex_;
};

}  // namespace brisq::statistics

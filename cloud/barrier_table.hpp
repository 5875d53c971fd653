#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/barrier.hpp"

namespace brisq::algo::universal {

// The barrier table: two ordered lists of rows, AB (serves while B's position is negative) and
// BA (while it is positive); a row's index in its list is its level.
//
// The lists are replaced whole, from the pipe thread, while the main thread walks them: a
// replacement builds both lists aside and swaps them in under `lists_mtx`, and a reader takes a
// snapshot under the same lock and walks that. Rows are shared, so a snapshot stays valid after
// a replacement. Lock order: `write_mtx`, then `lists_mtx` or the registry's lock (a leaf).
class BarrierTable {
public:
    using row = std::shared_ptr<Barrier>;
    using list = std::vector<row>;
    struct lists {
        list ab;
        list ba;
    };

    // The registry key of the table text.
    static inline const std::string REGISTRY_KEY = "barriers";
    // Levels are 8 bits wide: a longer list would give two rows one level.
    static constexpr std::size_t max_rows = 256;

    // Replaces the whole table from its parsed text. Members "ab"/"ba" and a row's "enabled",
    // "limit", "close", "open" that are missing are added as null, so the stored text always
    // names both lists. A row that does not convert throws the JSON library's error; a list
    // longer than max_rows or a store that fails throws too; then nothing changes, in memory or
    // in the registry. On success the document is stored under REGISTRY_KEY and the dump is
    // published (ev_broadcast_barriers).
    void set(nlohmann::json table);

    // The table as compact JSON, rows with their final thresholds; an empty list is null.
    std::string dump() const;

    // The lists as they are now; a later replacement does not touch them.
    std::shared_ptr<lists const> snapshot() const;

    // The rows for B's USD position p: below 0 the AB list, above 0 the BA list, and for a flat
    // position (0 or NaN) a fresh zero barrier (current) or the row at level 1 of the BA (next)
    // or AB (previous) list. Empty when there is no such row.
    row current(double p) const;
    // The same current row, found in lists a caller already holds.
    static row current_in(lists const& t, double p);
    row next(double p) const;
    row prev(double p) const;

private:
    mutable std::mutex write_mtx;
    mutable std::mutex lists_mtx;
    std::shared_ptr<lists const> table = std::make_shared<lists const>();
};

}  // namespace brisq::algo::universal

/*
 * Holds the two barrier lists, AB and BA, read from a JSON document, persists the document to the
 * registry and broadcasts the table after each change. set() replaces the whole table under
 * write_mtx, while readers take a shared snapshot under lists_mtx and then work without locks.
 * current(), next() and prev() place a signed position in a list: negative positions use AB and
 * positive ones BA, while a flat one gets a level-zero row or row 1 of a list.
 */
#include "cloud/barrier_table.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "cloud/registry.hpp"
#include "core/exception.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"

namespace brisq::algo::universal {

namespace {

using json = nlohmann::json;
using list = BarrierTable::list;
using row = BarrierTable::row;

// Marks that no row was reached; it is the largest size_t, which no list index reaches.
constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Reads the rows of one list; `rows` is null (no rows) or the list's array. Missing members
// are added as null, and reading a null, or a value of another type, throws.
list read_list(json& rows, BarrierDirection direction, char const* name) {
    list out;
    for (auto& r : rows) {
        // The check runs before a row is added, so max_rows rows pass and the next one throws.
        if (out.size() == BarrierTable::max_rows) {
            throw brisq::exception("Barrier table refused: the " + std::string(name) + " list has more than " +
                                       std::to_string(BarrierTable::max_rows) + " rows",
                                   "brisq::algo::universal::BarrierTable::set()");
        }
        bool const enabled = r["enabled"].get<bool>();
        double const limit = r["limit"].get<double>();
        double const close = r["close"].get<double>();
        double const open = r["open"].get<double>();
        // A row's index is its position in its list, narrowed to uint8_t.
        out.push_back(std::make_shared<Barrier>(direction, static_cast<std::uint8_t>(out.size()), open, close,
                                                limit, enabled));
    }
    return out;
}

json row_json(Barrier const& b) {
    return json{{"close", b.close.load()},   {"close_f", b.close_f.load()}, {"enabled", b.enabled.load()},
                {"limit", b.limit.load()},   {"open", b.open.load()},       {"open_f", b.open_f.load()}};
}

// NaN compares false both ways, so a NaN position counts as flat, as do 0.0 and -0.0.
bool is_flat(double p) { return !(p < 0.0) && !(p > 0.0); }

// The list that serves position p (not flat), and the index of its first enabled row whose
// limit reaches p, or npos. A NaN limit reaches nothing.
std::pair<list const*, std::size_t> locate(BarrierTable::lists const& t, double p) {
    // A short position is tested against AB with limit <= p, and a long one against BA with limit
    // >= p. Example: BA limits 0, 1000, ..., 9000 and p = 4500 give index 5, the 5000 row.
    bool const ab = p < 0.0;
    list const& l = ab ? t.ab : t.ba;
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (!l[i]->enabled.load()) continue;
        double const limit = l[i]->limit.load();
        if (ab ? limit <= p : limit >= p) return {&l, i};
    }
    return {&l, npos};
}

row first_enabled_from(list const& l, std::size_t from) {
    for (std::size_t i = from; i < l.size(); ++i)
        if (l[i]->enabled.load()) return l[i];
    return {};
}

row last_enabled_before(list const& l, std::size_t end) {
    // i-- > 0 counts down from end-1 to 0 without wrapping the unsigned index; end = 0 gives no
    // row.
    for (std::size_t i = end; i-- > 0;)
        if (l[i]->enabled.load()) return l[i];
    return {};
}

// Index 1 is taken whether or not it is enabled; fewer than two rows give an empty pointer.
row level_one(list const& l) { return l.size() >= 2 ? l[1] : row{}; }

}  // namespace

void BarrierTable::set(json doc) {
    // Both lists are read before anything is stored, so a refused document leaves the registry and
    // the current table untouched.
    auto next = std::make_shared<lists>();
    next->ab = read_list(doc["ab"], BarrierDirection{1}, "AB");
    next->ba = read_list(doc["ba"], BarrierDirection{2}, "BA");
    // The text is dumped after reading, so a missing "ab" or "ba" has been added as null and is
    // stored that way, which reads back as no rows.
    std::string const text = doc.dump();
    std::string dumped;
    {
        // Store first: the table in memory never differs from what a restart loads.
        std::lock_guard writing(write_mtx);
        registry::setString(REGISTRY_KEY, text);
        {
            std::lock_guard lock(lists_mtx);
            table = std::move(next);
        }
        // dump() runs while write_mtx is still held, so the broadcast describes this set's table
        // and not a later writer's. Locks are always taken write_mtx first, then lists_mtx.
        dumped = dump();
    }
    // The notification goes out after both locks are released.
    messaging::evloop::notify(messaging::ev_broadcast_barriers(dumped).raw_event());
}

std::string BarrierTable::dump() const {
    auto const t = snapshot();
    // A list with no rows stays null, since push_back turns null into an array only when a row is
    // added; set() reads that null back as an empty list.
    json out{{"ab", nullptr}, {"ba", nullptr}};
    for (auto const& r : t->ab) out["ab"].push_back(row_json(*r));
    for (auto const& r : t->ba) out["ba"].push_back(row_json(*r));
    return out.dump();
}

std::shared_ptr<BarrierTable::lists const> BarrierTable::snapshot() const {
    std::lock_guard lock(lists_mtx);
    // Handing out the shared pointer lets a caller keep using the old lists after set() swaps in
    // new ones.
    return table;
}

BarrierTable::row BarrierTable::current(double p) const {
    // A flat position never looks at the table, so no snapshot is taken.
    if (is_flat(p)) return current_in(lists{}, p);
    return current_in(*snapshot(), p);
}

BarrierTable::row BarrierTable::current_in(lists const& t, double p) {
    // A flat position gets a fresh enabled row with direction 0, index 0 and all values zero.
    if (is_flat(p)) return std::make_shared<Barrier>(BarrierDirection{0}, 0, 0.0, 0.0, 0.0, true);
    auto const [l, hit] = locate(t, p);
    // Past every limit, the list's last enabled row serves, and with no enabled row the result is
    // empty. Example: BA limits up to 9000 and p = 12000 give the 9000 row.
    return hit != npos ? (*l)[hit] : last_enabled_before(*l, l->size());
}

BarrierTable::row BarrierTable::next(double p) const {
    auto const t = snapshot();
    // When flat, the next row is BA's row at index 1.
    if (is_flat(p)) return level_one(t->ba);
    auto const [l, hit] = locate(*t, p);
    // Example: p = 4500 hits index 5, so the next row is the first enabled one from index 6; with
    // no hit there is no next row.
    return hit != npos ? first_enabled_from(*l, hit + 1) : row{};
}

BarrierTable::row BarrierTable::prev(double p) const {
    auto const t = snapshot();
    if (is_flat(p)) return level_one(t->ab);
    auto const [l, hit] = locate(*t, p);
    // With a hit, prev is the last enabled row before it (index 4 for p = 4500). With none, it is
    // the list's last enabled row, the same row current() gives.
    return last_enabled_before(*l, hit != npos ? hit : l->size());
}

}  // namespace brisq::algo::universal

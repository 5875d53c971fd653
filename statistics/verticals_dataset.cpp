/*
 * Keeps the verticals that pass the current filters in a map keyed by millisecond timestamp and
 * folds them, in key order, into per-column counters. count_some folds forward from next_ and
 * saves a snapshot of the counters every mark_every records. changed_from rolls back to the last
 * snapshot at or before a changed key, so only records from there on are counted again. set_filter
 * replaces all filters from a JSON request and restarts the fold. set_record and remove_record
 * keep the map and the fold in step, and the dump methods write counters or a page as tagged text
 * under the mutex.
 */
#include "statistics/verticals_dataset.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "statistics/filter_json.hpp"
#include "statistics/tagged_text.hpp"

namespace brisq::statistics {

namespace {

using Value = double (*)(Vertical const&);

// A column's key and a captureless lambda that reads that column's value from a vertical as a
// double.
struct Column {
    char const* key;
    Value value;
};

// The numeric columns in the counters' order (column 1 to 21); from column 6 on
// only Filled verticals are counted.
constexpr std::size_t first_filled_only = 5;
// Counter order: entry c feeds slot c of sums, averages, minimums and maximums, so reordering
// entries moves the later slots in the dumped counters.
constexpr Column counter_columns[] = {
    {"border", [](Vertical const& v) -> double { return v._best_barrier; }},
    {"amount", [](Vertical const& v) -> double { return v._double_amount; }},
    {"price_plan_a", [](Vertical const& v) -> double { return v._price_plan_a; }},
    {"price_plan_b", [](Vertical const& v) -> double { return v._price_plan_b; }},
    {"delta_plan", [](Vertical const& v) -> double { return v._delta_plan; }},
    {"delta_fact", [](Vertical const& v) -> double { return v._delta_fact; }},
    {"price_fact_a", [](Vertical const& v) -> double { return v._price_fact_a; }},
    {"price_fact_b", [](Vertical const& v) -> double { return v._price_fact_b; }},
    {"slip", [](Vertical const& v) -> double { return v.slip(); }},
    {"slip_a", [](Vertical const& v) -> double { return v._slip_a; }},
    {"slip_b", [](Vertical const& v) -> double { return v._slip_b; }},
    {"fee_usd", [](Vertical const& v) -> double { return v._fee_usd; }},
    {"fee", [](Vertical const& v) -> double { return v.fee(); }},
    {"fee_a", [](Vertical const& v) -> double { return v._fee_a; }},
    {"fee_b", [](Vertical const& v) -> double { return v._fee_b; }},
    {"slip_fee_delta", [](Vertical const& v) -> double { return v.slipFeeDelta(); }},
    {"slip_fee_barrier", [](Vertical const& v) -> double { return v.slipFeeBarrier(); }},
    {"slip_barrier", [](Vertical const& v) -> double { return v.slipBarrier(); }},
    {"profit", [](Vertical const& v) -> double { return v._profit; }},
    {"usd_rate", [](Vertical const& v) -> double { return v._usd_rate; }},
    {"stable_coin_rate", [](Vertical const& v) -> double { return v._stable_coin_rate; }},
};
static_assert(std::size(counter_columns) == VerticalsDataset::numeric_columns);
// The index of "delta_fact" above. count leaves its non-finite values out of the sums, and only
// Filled verticals reach it because it is not below first_filled_only.
constexpr std::size_t delta_fact_column = 5;

// The order in which the numeric filters are tested.
constexpr char const* test_order_keys[] = {
    "border", "amount", "price_plan_a", "price_plan_b", "price_fact_a", "price_fact_b", "delta_plan",
    "delta_fact", "slip", "slip_a", "slip_b", "fee_usd", "fee", "fee_a", "fee_b", "slip_fee_delta",
    "slip_fee_barrier", "slip_barrier", "profit", "usd_rate", "stable_coin_rate",
};

std::size_t index_of(char const* const* keys, std::size_t n, std::string_view key) {
    for (std::size_t i = 0; i < n; ++i)
        if (key == keys[i]) return i;
    return n;
}

// Returns null for an unknown key; every test_order key has a column, so numeric_tests never
// stores a null.
Value value_of(std::string_view key) {
    for (auto const& c : counter_columns)
        if (key == c.key) return c.value;
    return nullptr;
}

struct NumericTest {
    std::size_t stored;  // index into Filters::numeric
    Value value;
};

// Built once: the numeric tests in test order, each naming its stored filter.
std::array<NumericTest, VerticalsDataset::numeric_columns> const& numeric_tests() {
    // Three orders meet here: counter order gives the value, numeric_keys order is where the
    // filter is stored, and test order is the order filter() checks them in. Example:
    // "price_fact_a" is counter index 6, stored index 5 and test index 4. The static is built
    // once.
    static auto const tests = [] {
        std::array<NumericTest, VerticalsDataset::numeric_columns> t{};
        for (std::size_t i = 0; i < t.size(); ++i) {
            auto const& keys = VerticalsDataset::numeric_keys;
            t[i] = {index_of(keys.data(), keys.size(), test_order_keys[i]), value_of(test_order_keys[i])};
        }
        return t;
    }();
    return tests;
}

bool is_filled(Vertical const& v) { return v._result == VerticalResult::filled; }

// The texts map to VerticalResult's codes; any other text gives -1, which set_filter skips.
std::int32_t result_code(std::string const& s) {
    if (s == "Processing") return 1;
    if (s == "Filled") return 2;
    if (s == "Partially Filled") return 5;
    if (s == "Empty") return 3;
    if (s == "Invalid") return 4;
    return -1;
}

std::int32_t state_code(std::string const& s) {
    if (s == "Processing") return 1;
    if (s == "Completed") return 2;
    return -1;
}

// "value" of an enumeration column: absent or null adds nothing. The JSON
// library walks a scalar as a one-element list, and so do we.
template <class F>
void for_each_value(filter_json::json::object_t const& obj, F f) {
    for (auto const& v : filter_json::member(obj, "value")) f(v);
}

}  // namespace

std::array<char const*, VerticalsDataset::numeric_columns> const VerticalsDataset::numeric_keys = {
    "border", "amount", "price_plan_a", "price_plan_b", "delta_plan", "price_fact_a", "price_fact_b",
    "delta_fact", "slip", "slip_a", "slip_b", "fee_usd", "fee", "fee_a", "fee_b", "slip_fee_delta",
    "slip_fee_barrier", "slip_barrier", "profit", "usd_rate", "stable_coin_rate",
};

// Non-finite values are left out of both count and total, so one NaN does not spoil the average.
void AverageCounter::push(double const& v) {
    if (!std::isfinite(v)) return;
    ++count;
    total += v;
}

// The three acquire forms share the mutex and differ only in the action handed to the guard: a
// full recount here, a resumed count_some, or none.
ThreadSafeObject<VerticalsDataset> VerticalsDataset::acquire() {
    return ThreadSafeObject<VerticalsDataset>(&mutex_, this, [this] { update_counters(); });
}

ThreadSafeObject<VerticalsDataset> VerticalsDataset::acquire_for_changes() {
    return ThreadSafeObject<VerticalsDataset>(&mutex_, this, [this] { count_some(); });
}

ThreadSafeObject<VerticalsDataset> VerticalsDataset::acquire_uncounted() {
    return ThreadSafeObject<VerticalsDataset>(&mutex_, this);
}

void VerticalsDataset::set_filter(std::string const& text) {
    namespace fj = filter_json;
    // nlohmann's parse throws on malformed text before any filter is touched.
    auto const request = fj::json::parse(text);

    // Every filter is reset first, so a request replaces the whole set and any column it does not
    // name ends up inactive.
    filters.no.active = false;
    filters.date.active = false;
    filters.routine_id.active = false;
    filters.routine_id.text.clear();
    for (auto* e : {&filters.state, &filters.result, &filters.category, &filters.type, &filters.mode, &filters.role}) {
        e->active = false;
        e->values.clear();
    }
    for (auto& n : filters.numeric) n.active = false;

    for (auto const& element : fj::elements(request)) {
        auto const& obj = fj::object(element);
        auto const& col_value = fj::member(obj, "col");
        if (col_value.is_null()) continue;
        auto const col = fj::read_string(col_value);

        // Every member is read before the filter changes, so an element that
        // throws leaves its column inactive.
        if (col == "date") {
            auto const method = fj::read_method(obj);
            auto const& range = fj::member(obj, "value");
            if (!range.is_object()) fj::type_error("date value must be an object");
            auto const& r = range.get_ref<fj::json::object_t const&>();
            auto const from = fj::read_ms(fj::member(r, "from"));
            auto const till = fj::read_ms(fj::member(r, "till"));
            // The till is widened by 999 ms and saturates instead of wrapping: a till of 5000
            // gives 5999, and any till above UINT64_MAX - 999 gives UINT64_MAX.
            auto const till_end = till > UINT64_MAX - 999 ? UINT64_MAX : till + 999;
            filters.date.method = method;
            filters.date.from = time_from_ms(from);
            filters.date.till = time_from_ms(till_end);
            filters.date.active = true;
        } else if (col == "result" || col == "state") {
            // Unknown or non-string values are skipped, not thrown on, so the filter turns active
            // only if at least one text names a code.
            auto& f = col == "result" ? filters.result : filters.state;
            auto const code = col == "result" ? result_code : state_code;
            for_each_value(obj, [&](fj::json const& v) {
                if (v.is_string())
                    if (auto c = code(v.get_ref<std::string const&>()); c >= 0) f.values.insert(c);
            });
            f.active = !f.values.empty();
        } else if (col == "category" || col == "type" || col == "mode" || col == "role") {
            EnumFieldFilter* f;
            std::int32_t (*code)(std::string const&);
            if (col == "category") {
                f = &filters.category;
                code = [](std::string const& s) { return static_cast<std::int32_t>(VerticalCategoryHelper::from_string(s)); };
            } else if (col == "type") {
                f = &filters.type;
                code = [](std::string const& s) {
                    return static_cast<std::int32_t>(TradeVerticalSignalDirectionHelper::from_string(s));
                };
            } else if (col == "mode") {
                f = &filters.mode;
                code = [](std::string const& s) { return static_cast<std::int32_t>(TradeModeHelper::from_string(s)); };
            } else {
                f = &filters.role;
                code = [](std::string const& s) { return static_cast<std::int32_t>(MarketRoleHelper::from_string(s)); };
            }
            // Collected first because read_string may throw. Repeated elements for the same column
            // add up, and an unknown category name adds the none code.
            std::set<std::int32_t> add;
            for_each_value(obj, [&](fj::json const& v) { add.insert(code(fj::read_string(v))); });
            f->values.insert(add.begin(), add.end());
            f->active = !f->values.empty();
        } else if (col == "routine_id") {
            auto const& v = fj::member(obj, "value");
            if (!v.is_array() || v.empty()) fj::type_error("routine_id value must be an array with a text");
            // Only the first array element is read; an empty text is stored but leaves the filter
            // inactive.
            auto text = fj::read_string(v[0]);
            filters.routine_id.active = !text.empty();
            filters.routine_id.text = std::move(text);
        } else {
            // "no" has its own filter; every other name is looked up in numeric_keys, the order
            // filters.numeric uses.
            NumericFieldFilter* f = nullptr;
            if (col == "no") {
                f = &filters.no;
            } else {
                auto const i = index_of(numeric_keys.data(), numeric_keys.size(), col);
                if (i < numeric_keys.size()) f = &filters.numeric[i];
            }
            if (f == nullptr) continue;  // names no column
            auto const method = fj::read_method(obj);
            auto const value = fj::read_double(fj::member(obj, "value"));
            f->method = method;
            f->value = value;
            f->active = true;
        }
    }
    // Only the counters are recounted from scratch; the records already held are not filtered
    // again here.
    update_counters();
}

bool VerticalsDataset::numeric_filter(NumericFieldFilter const& filter, double const& v) {
    if (!filter.active) return true;
    switch (filter.method) {
        // eq allows a difference of up to 0.01 either way, so a filter of 2.5 passes 2.495 and
        // 2.505. neq compares exactly, so a NaN value passes it.
        case FilterMethod::eq: return std::fabs(v - filter.value) <= 0.01;
        case FilterMethod::neq: return !(v == filter.value);
        // gt and lt include the bound itself: with a filter of 3, the value 3 passes both.
        case FilterMethod::gt: return v >= filter.value;
        case FilterMethod::lt: return v <= filter.value;
        case FilterMethod::r: return false;
    }
    return false;
}

bool VerticalsDataset::filter(Vertical const& v) const {
    auto const& f = filters;
    if (f.date.active && !date_passes(f.date.method, f.date.from, f.date.till, v._timestamp)) return false;
    if (!numeric_filter(f.no, static_cast<double>(v._no))) return false;
    auto const in = [](EnumFieldFilter const& e, auto code) {
        return !e.active || e.values.count(static_cast<std::int32_t>(code)) != 0;
    };
    if (!in(f.result, v._result)) return false;
    // The id's text passes if it contains the filter text anywhere.
    if (f.routine_id.active && v._id.as_string().find(f.routine_id.text) == std::string::npos) return false;
    if (!in(f.state, v._state)) return false;
    if (!in(f.category, v._category)) return false;
    if (!in(f.type, v._direction)) return false;
    if (!in(f.mode, v._trade_mode)) return false;
    // The active check comes first so that marketRole is computed only when the role filter is on.
    if (f.role.active && !in(f.role, v.marketRole())) return false;
    for (auto const& t : numeric_tests()) {
        auto const& nf = f.numeric[t.stored];
        if (nf.active && !numeric_filter(nf, t.value(v))) return false;
    }
    return true;
}

bool VerticalsDataset::filter(std::shared_ptr<Vertical> record) const { return record && filter(*record); }

void VerticalsDataset::set_record(std::shared_ptr<Vertical> record) {
    if (!record) return;
    bool const passes = filter(*record);
    // find looks only at the exact key, so another vertical in the same millisecond counts as
    // held.
    auto const key = static_cast<std::uint64_t>(record->timestamp());
    auto const it = records.find(key);
    bool const held = it != records.end();
    // New and passing is inserted, held and failing is erased, and neither is ignored. Held and
    // passing keeps the stored pointer; every case but the ignored one recounts from the key.
    if (passes && !held) {
        records.emplace(key, std::move(record));
        ++membership_changes;
    } else if (held && !passes) {
        records.erase(it);  // whichever vertical holds the key
        ++membership_changes;
    } else if (!held) {
        return;
    }
    // A held record offered again may have new values.
    changed_from(key);
}

void VerticalsDataset::remove_record(std::string const& id, std::optional<std::uint64_t> start) {
    auto drop = [this](std::map<std::uint64_t, std::shared_ptr<Vertical>>::iterator it) {
        auto const key = it->first;
        records.erase(it);
        ++membership_changes;
        changed_from(key);
    };
    // With a start key only that slot is tried first. Otherwise, or on a miss, the map is scanned
    // from its oldest key and the first vertical with the id is dropped.
    if (start) {
        // Every held vertical is one of the store's, so none before the store's first of the id
        // has it.
        if (auto const it = records.find(*start); it != records.end() && it->second->_id == id) return drop(it);
    }
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it->second->_id == id) return drop(it);
    }
}

void VerticalsDataset::clear() {
    // An empty map makes the restarted fold complete at once, with the counters at their initial
    // values.
    records.clear();
    ++membership_changes;
    update_counters();
}

void VerticalsDataset::update_counters() {
    // The base mark at key 0 holds empty counters, so every rollback in changed_from finds a mark
    // at or before its key.
    marks_.clear();
    marks_.emplace(0, VerticalsCounters{});
    next_ = 0;
    last_counted_.reset();
    since_mark_ = 0;
    complete_ = false;
    reset_counters();
    count_some();
}

void VerticalsDataset::changed_from(std::uint64_t key) {
    // The fold has not reached this key yet, so the change is picked up when it gets there.
    if (!complete_ && key >= next_) return;  // not counted yet
    // Past every record counted (a new newest one): the fold goes on where it stands.
    if (complete_ && (!last_counted_ || key > *last_counted_)) {
        // Example: with keys 10 and 20 fully counted, a new record at 30 sets next_ to 30 and only
        // that record is counted next.
        next_ = key;
        complete_ = false;
        return;
    }
    // The last mark at or before the key still holds; the ones after it no longer do.
    auto const mark = std::prev(marks_.upper_bound(key));
    static_cast<VerticalsCounters&>(*this) = mark->second;
    next_ = mark->first;
    marks_.erase(std::next(mark), marks_.end());
    since_mark_ = 0;
    last_counted_.reset();
    // last_counted_ becomes the key just before the resume point, or stays empty when nothing
    // precedes it.
    if (next_ > 0) {
        auto const before = records.lower_bound(next_);
        if (before != records.begin()) last_counted_ = std::prev(before)->first;
    }
    complete_ = false;
}

bool VerticalsDataset::count_some(std::size_t limit) {
    if (complete_) return true;
    auto it = records.lower_bound(next_);
    // A limit of 0 means no limit; otherwise each call counts at most limit records and leaves
    // next_ where the next call resumes.
    for (std::size_t n = 0; it != records.end() && (limit == 0 || n < limit); ++it, ++n) {
        // The snapshot is taken before the record is counted, which is what makes a mark at key K
        // cover exactly the records below K.
        if (since_mark_ == mark_every) {
            marks_.insert_or_assign(it->first, static_cast<VerticalsCounters const&>(*this));
            since_mark_ = 0;
        }
        count(*it->second);
        ++since_mark_;
        last_counted_ = it->first;
    }
    if (it != records.end()) {
        next_ = it->first;
        return false;
    }
    // Later calls return at once until changed_from or update_counters clears complete_.
    complete_ = true;
    return true;
}

void VerticalsDataset::reset_counters() { static_cast<VerticalsCounters&>(*this) = VerticalsCounters{}; }

void VerticalsDataset::count(Vertical const& v) {
    std::array<double, numeric_columns> values{};
    bool const filled = is_filled(v);
    // Counters 0 to 3, 5 and 6 count every vertical; counters 4 and 7 count only Filled ones.
    counts[0] += 1;
    counts[1] += 1;
    counts[2] += 1;
    counts[3] += 1;
    counts[4] += filled ? 1 : 0;
    counts[5] += 1;
    counts[6] += 1;
    counts[7] += filled ? 1 : 0;

    // An Empty vertical, for example, adds only to the first five columns, border to delta_plan.
    std::size_t const n = filled ? numeric_columns : first_filled_only;
    for (std::size_t c = 0; c < n; ++c) values[c] = counter_columns[c].value(v);
    for (std::size_t c = 0; c < n; ++c) {
        if (c == delta_fact_column && !std::isfinite(values[c])) continue;
        sums[c] += values[c];
    }
    ++total;
    for (std::size_t c = 0; c < n; ++c) averages[c].push(values[c]);
    for (std::size_t c = 0; c < n; ++c) minimums[c].push(values[c]);
    for (std::size_t c = 0; c < n; ++c) maximums[c].push(values[c]);
}

std::string VerticalsDataset::dump_counters() const {
    namespace t = tagged;
    std::lock_guard lock(mutex_);
    std::string out;
    out.reserve(93 * 16);
    // Counts, sums, total, averages, minimums and maximums go out in that order, each array in
    // counter order.
    for (auto c : counts) t::integer(out, c);
    for (auto s : sums) t::six(out, s);
    t::integer(out, total);
    for (auto const& a : averages) t::six(out, a.value());
    for (auto const& m : minimums) t::six(out, m.value);
    for (auto const& m : maximums) t::six(out, m.value);
    return out;
}

std::string VerticalsDataset::dump_page(std::int64_t first_idx, std::int64_t count) const {
    std::lock_guard lock(mutex_);
    std::string out;
    auto const size = static_cast<std::int64_t>(records.size());
    // An empty map or a non-positive count gives an empty page.
    if (size == 0 || count <= 0) return out;
    // An out-of-range start is clamped: with 10 records, first_idx 12 and count 5 give first 9 and
    // one entry.
    auto const first = std::clamp<std::int64_t>(first_idx, 0, size - 1);
    auto const n = std::min(count, size - first);  // no first + count: it could overflow

    // Walk from the nearer end of the map.
    auto it = records.begin();
    // Map iterators step one node at a time, so starting from the nearer end halves the worst
    // walk; e.g. with 10 records and first 7 it steps back 3 from end().
    if (first <= size / 2) {
        std::advance(it, first);
    } else {
        it = records.end();
        std::advance(it, -(size - first));
    }
    out.reserve(static_cast<std::size_t>(n) * 720);
    // Each entry carries its absolute position first + i, not its place within the page.
    for (std::int64_t i = 0; i < n; ++i, ++it) tagged::page_entry(out, static_cast<std::uint64_t>(first + i), it->second->dump());
    return out;
}

}  // namespace brisq::statistics

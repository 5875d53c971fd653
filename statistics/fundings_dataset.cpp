/*
 * Maintains one client's filtered, funding-time-ordered view of shared Funding records. The
 * constructor binds the fifteen column keys to entries of the public counters and filters maps,
 * and caches their addresses in per-column arrays so that the filter and counter paths index by
 * column number instead of by string. While holding acquire()'s accessor, callers set filters and
 * offer records, which appends passing records or nulls out dropped ones. The accessor's end
 * compacts, sorts, rebuilds the id-to-index map and recounts. page copies a slice under the mutex
 * so that render_page can format it without the lock.
 */
#include "statistics/fundings_dataset.hpp"

#include <algorithm>
#include <limits>

#include "core/exception.hpp"
#include "statistics/filter_json.hpp"
#include "statistics/tagged_text.hpp"

namespace brisq::statistics {

namespace {

struct Column {
    char const* key;
    FieldFilterType type;
    bool full_counter;  // the others push 0.0 and so only count records
};

// Column order: filter tests, counter updates and the counters text.
constexpr Column columns[] = {
    {"no", FieldFilterType::NUMERIC, false},
    {"id", FieldFilterType::TEXT, false},
    {"timestamp", FieldFilterType::DATE, false},
    {"funding_timestamp", FieldFilterType::DATE, false},
    {"letter", FieldFilterType::ENUM, false},
    {"exchange", FieldFilterType::ENUM, false},
    {"ticker", FieldFilterType::TEXT, false},
    {"position_cont", FieldFilterType::NUMERIC, true},
    {"position_usd", FieldFilterType::NUMERIC, true},
    {"usd_rate", FieldFilterType::NUMERIC, true},
    {"funding_cost_ast", FieldFilterType::NUMERIC, true},
    {"funding_cost_usd", FieldFilterType::NUMERIC, true},
    {"funding_rate_src", FieldFilterType::NUMERIC, true},
    {"funding_rate_prf", FieldFilterType::NUMERIC, true},
    {"agg_id", FieldFilterType::TEXT, false},
};
// Keeps the table and column_count in step. The index-based switches below also assume this exact
// column order.
static_assert(std::size(columns) == FundingsDataset::column_count);

// Case 0 is no and cases 7 to 13 are the seven amounts. Column 0 is read here only by filter,
// because update_counters pushes 0.0 for count-only columns.
double numeric_value(std::size_t c, Funding const& f) {
    switch (c) {
        case 0: return static_cast<double>(f._no);
        case 7: return f._position_cont;
        case 8: return f._position_usd;
        case 9: return f._usd_rate;
        case 10: return f._funding_cost_ast;
        case 11: return f._funding_cost_usd;
        case 12: return f._funding_rate_src;
        case 13: return f._funding_rate_prf;
        default: return 0.0;
    }
}

// Column 1 is id and column 6 is ticker; any other column reads agg_id. filter calls this only for
// the TEXT columns 1, 6 and 14.
std::string const& text_value(std::size_t c, Funding const& f) {
    switch (c) {
        case 1: return f._id.as_string();
        case 6: return f._ticker;
        default: return f._agg_id.as_string();
    }
}

// Column 2 is timestamp; column 3, the only other DATE column, is funding_timestamp.
time_point date_value(std::size_t c, Funding const& f) { return c == 2 ? f._timestamp : f._funding_timestamp; }

// Column 4 is letter and column 5 is exchange; both are compared as int32 codes against the
// filter's set.
std::int32_t enum_value(std::size_t c, Funding const& f) {
    return c == 4 ? static_cast<std::int32_t>(f._letter) : static_cast<std::int32_t>(f._exchange);
}

// Counts of 2^63 and above become INT64_MAX. For example, a JSON -1 that read_ms returned as
// 2^64-1 ends up as INT64_MAX.
std::int64_t to_signed_ms(std::uint64_t ms) {
    return ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(ms);
}

}  // namespace

FundingsDataset::FundingsDataset() {
    for (std::size_t c = 0; c < column_count; ++c) {
        // These cached pointers stay valid because std::map nodes do not move on insertion. They
        // require that no column key is ever erased from either map.
        counter_by_column_[c] = &counters[columns[c].key];
        filter_by_column_[c] = &filters.emplace(columns[c].key, FieldFilter(columns[c].type)).first->second;
    }
}

FundingsDataset::Accessor FundingsDataset::acquire() {
    // Marked before blocking on the lock: a misuse of dump() may then go
    // unnoticed while another thread waits, but is never reported falsely.
    holder_ = std::this_thread::get_id();
    return Accessor(&mutex_, this, [](Accessor* a) {
        // Clears the holder mark, then sorts (which compacts and reindexes) and recounts; per the
        // header, this runs before the unlock.
        a->object->holder_ = std::thread::id{};
        a->object->sort();
        a->object->update_counters();
    });
}

void FundingsDataset::set_filter(std::string const& text) {
    namespace fj = filter_json;
    // Parsing precedes the unset loop, so a parse failure leaves the previous filters untouched.
    auto const request = fj::json::parse(text);
    // Every column is unset first, so any column the request omits stops filtering.
    for (auto* f : filter_by_column_) f->unset();

    for (auto const& element : fj::elements(request)) {
        auto const& obj = fj::object(element);
        // A missing col is null and throws here; an unknown name is skipped below without error.
        auto const col = fj::read_string(fj::member(obj, "col"));
        auto const it = filters.find(col);
        if (it == filters.end()) continue;
        auto& filter = it->second;
        auto const& value = fj::member(obj, "value");
        // Every member is read before the filter changes, so an element that
        // throws leaves its column unset.
        switch (filter.type) {
            case FieldFilterType::TEXT: {
                // Only the first entry is used, so ["abc","x"] filters on the substring abc.
                if (!value.is_array() || value.empty()) fj::type_error(col + " value must be an array with a text");
                filter.set_text(fj::read_string(value[0]));
                break;
            }
            case FieldFilterType::NUMERIC: {
                auto const method = fj::read_method(obj);
                filter.set_numeric(method, fj::read_double(value));
                break;
            }
            case FieldFilterType::ENUM: {
                // No "value" is an empty list: the filter passes nothing.
                std::set<std::int32_t> codes;
                if (!value.is_null()) {
                    if (!value.is_array()) fj::type_error(col + " value must be an array of codes");
                    // Each code clamps to the int32 range, and duplicate codes collapse in the
                    // set.
                    for (auto const& v : value) codes.insert(fj::read_int32(v));
                }
                filter.set_enum(codes);
                break;
            }
            case FieldFilterType::DATE: {
                if (!value.is_object()) fj::type_error(col + " value must be an object");
                auto const& range = value.get_ref<fj::json::object_t const&>();
                // Both bounds are read whatever the method, so even gt or eq needs a numeric till;
                // a missing one throws.
                auto const till = fj::read_ms(fj::member(range, "till"));
                auto const from = fj::read_ms(fj::member(range, "from"));
                auto const method = fj::read_method(obj);
                filter.set_date(method, to_signed_ms(from), to_signed_ms(till));
                break;
            }
        }
    }
}

bool FundingsDataset::filter(std::shared_ptr<Funding> const& record) const {
    // A null record never passes.
    if (!record) return false;
    auto const& f = *record;
    for (std::size_t c = 0; c < column_count; ++c) {
        auto const& flt = *filter_by_column_[c];
        // Inactive columns are skipped without reading the record's field.
        if (!flt.active) continue;
        bool pass = true;
        switch (columns[c].type) {
            case FieldFilterType::NUMERIC: pass = flt.numeric_filter(numeric_value(c, f)); break;
            case FieldFilterType::TEXT: pass = flt.text_filter(text_value(c, f)); break;
            case FieldFilterType::DATE: pass = flt.date_filter(date_value(c, f)); break;
            case FieldFilterType::ENUM: pass = flt.enum_filter(enum_value(c, f)); break;
        }
        if (!pass) return false;
    }
    return true;
}

void FundingsDataset::set_record(std::shared_ptr<Funding> const& record) {
    if (!record) return;
    // A held record that still passes stays where it is, even if its fields changed; sort at the
    // accessor's end restores the order. A failing record that is not held is ignored.
    bool const passes = filter(record);
    auto const id = record->_id.as_number();
    bool const held = positions_.count(id) != 0;
    if (passes && !held) {
        // The append index is taken before push_back. records_.size() includes holes, which keep
        // their slots until compact, so the index is the record's true slot.
        positions_.emplace(id, records_.size());
        records_.push_back(record);
    } else if (held && !passes) {
        remove_record(record);
    }
}

void FundingsDataset::remove_record(std::shared_ptr<Funding> const& record) {
    if (!record) return;
    auto const it = positions_.find(record->_id.as_number());
    if (it == positions_.end()) return;
    // Nulling the slot instead of erasing it keeps every other stored index valid without
    // shifting.
    records_[it->second].reset();
    positions_.erase(it);
    // holes_ counts the null slots, so size() and page can subtract them.
    ++holes_;
}

void FundingsDataset::compact() {
    if (holes_ != 0) {
        std::erase(records_, nullptr);
        holes_ = 0;
    }
}

void FundingsDataset::sort() {
    bool const had_holes = holes_ != 0;
    // Compacting comes first because the comparator dereferences every entry.
    compact();
    auto const by_time = [](auto const& a, auto const& b) { return a->_funding_timestamp < b->_funding_timestamp; };
    bool const sorted = std::is_sorted(records_.begin(), records_.end(), by_time);
    // Skipped when the records are already in order, which saves a full stable_sort pass.
    if (!sorted) std::stable_sort(records_.begin(), records_.end(), by_time);
    if (sorted && !had_holes) return;  // nothing moved: the positions still hold
    positions_.clear();
    positions_.reserve(records_.size());
    // Rebuilt from scratch because compaction or reordering shifted the indices.
    for (std::size_t i = 0; i < records_.size(); ++i) positions_.emplace(records_[i]->_id.as_number(), i);
}

void FundingsDataset::update_counters() {
    for (auto* c : counter_by_column_) c->reset();
    for (auto const& r : records_) {
        if (!r) continue;
        for (std::size_t c = 0; c < column_count; ++c)
            counter_by_column_[c]->push(columns[c].full_counter ? numeric_value(c, *r) : 0.0);
    }
}

std::string FundingsDataset::dump_counters() const {
    std::string out;
    // The 36 items come from 8 count-only columns plus 7 amount columns at four items each; 24
    // bytes per item is an estimate.
    out.reserve(36 * 24);
    for (std::size_t c = 0; c < column_count; ++c) counter_by_column_[c]->dump_to(out, !columns[c].full_counter);
    return out;
}

std::string FundingsDataset::dump(std::uint64_t const& first_idx, std::uint64_t const& count) const {
    // Copies the page under the lock, then formats it after page has released the lock.
    return render_page(page(first_idx, count));
}

std::vector<std::pair<std::uint64_t, Funding>> FundingsDataset::page(std::uint64_t const& first_idx,
                                                                     std::uint64_t const& count) const {
    // holder_ is set by acquire and cleared at the accessor's end, so only the thread that took
    // the accessor sees its own id here. std::mutex is not recursive, so this check must come
    // before the lock_guard.
    if (holder_.load() == std::this_thread::get_id())
        throw brisq::exception("Page requested while this thread holds the dataset's accessor",
                               "brisq::statistics::FundingsDataset::dump()");
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::uint64_t, Funding>> out;
    std::uint64_t const size = records_.size() - holes_;
    if (size == 0) return out;
    // A first_idx past the end is lowered to the last record. With 10 records, first_idx 50 gives
    // start 9 and a one-entry page.
    std::uint64_t const start = std::min(first_idx, size - 1);
    // start + count could wrap: a count of -1 read as unsigned means "to the end".
    std::uint64_t const end = (count == 0 || count > size - start) ? size : start + count;
    out.reserve(static_cast<std::size_t>(end - start));

    if (holes_ == 0) {
        // Without holes, positions equal vector indices, so the slice is read directly. Each
        // Funding is copied into the pair, so render_page reads no shared record.
        for (std::uint64_t i = start; i < end; ++i) out.emplace_back(i, *records_[i]);
        return out;
    }
    std::uint64_t i = 0;  // positions count held fundings only
    for (auto const& r : records_) {
        if (!r) continue;
        if (i >= end) break;
        // Positions count only non-null entries, so they match the indices the records will have
        // after compaction.
        if (i >= start) out.emplace_back(i, *r);
        ++i;
    }
    return out;
}

std::string FundingsDataset::render_page(std::vector<std::pair<std::uint64_t, Funding>> const& page) {
    std::string out;
    // An estimated 320 bytes per entry.
    out.reserve(page.size() * 320);
    // Each entry pairs the record's position with that funding's own tagged text.
    for (auto const& [position, funding] : page) tagged::page_entry(out, position, funding.dump());
    return out;
}

}  // namespace brisq::statistics

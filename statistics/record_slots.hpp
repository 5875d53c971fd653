#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Where the statistics store finds a record: its slot (a map record's key, a list record's
// sequence number, kept by its change mark and rising along the list).
namespace brisq::statistics {

// The slots of records by one of their values, so that a look-up by that value visits the
// records that hold it instead of the whole table. Several records may share a value (a leg's
// many junctions); every operation is logarithmic. A look-up still checks the record itself.
class value_index {
public:
    void add(std::uint64_t value, std::uint64_t slot) {
        if (gathering_)
            gathered_.emplace_back(value, slot);
        else
            entries_.emplace(value, slot);
    }
    void remove(std::uint64_t value, std::uint64_t slot) { entries_.erase({value, slot}); }
    void clear() { entries_.clear(); }
    // A load's many adds in a row: gathered, then entered in order, which a large index takes far
    // more cheaply than the same adds one by one. No look-up may fall in between.
    void gather() { gathering_ = true; }
    void settle() {
        std::sort(gathered_.begin(), gathered_.end());
        for (auto const& e : gathered_) entries_.emplace_hint(entries_.end(), e);
        gathered_ = {};
        gathering_ = false;
    }
    // The slots of the value, in slot order (the table's own order).
    std::vector<std::uint64_t> find(std::uint64_t value) const {
        std::vector<std::uint64_t> out;
        for (auto it = entries_.lower_bound({value, 0}); it != entries_.end() && it->first == value; ++it)
            out.push_back(it->second);
        return out;
    }

private:
    std::set<std::pair<std::uint64_t, std::uint64_t>> entries_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gathered_;
    bool gathering_ = false;
};

// Gathers the adds to the indexes for its lifetime (see value_index::gather).
class gathering {
public:
    explicit gathering(std::initializer_list<value_index*> indexes) : indexes_(indexes) {
        for (auto* i : indexes_) i->gather();
    }
    ~gathering() {
        for (auto* i : indexes_) i->settle();
    }
    gathering(gathering const&) = delete;
    gathering& operator=(gathering const&) = delete;

private:
    std::vector<value_index*> indexes_;
};

// The first key from `key` upwards that the map does not hold: a record of a millisecond already
// taken takes the next free one, so that none pushes another out.
template <class M>
std::uint64_t free_key(M const& map, std::uint64_t key) {
    for (auto it = map.lower_bound(key); it != map.end() && it->first == key; ++it) ++key;
    return key;
}

// A text's index value.
inline std::uint64_t text_value(std::string const& text) { return std::hash<std::string>{}(text); }

// The holder of the record in a slot, null when it has left the table.
template <class R>
std::shared_ptr<R> const* holder_of(std::map<std::uint64_t, std::shared_ptr<R>> const& map, std::uint64_t slot) {
    auto const it = map.find(slot);
    return it == map.end() ? nullptr : &it->second;
}
template <class R>
std::shared_ptr<R> const* holder_of(std::vector<std::shared_ptr<R>> const& list, std::uint64_t slot) {
    auto const it = std::lower_bound(list.begin(), list.end(), slot,
                                     [](std::shared_ptr<R> const& r, std::uint64_t s) { return r->_modified.slot() < s; });
    return it != list.end() && (*it)->_modified.slot() == slot ? &*it : nullptr;
}
// And every slot of the table in order, until `visit` answers false.
template <class R, class Visit>
void each_slot(std::map<std::uint64_t, std::shared_ptr<R>> const& map, Visit const& visit) {
    for (auto const& [key, r] : map)
        if (!visit(key)) return;
}
template <class R, class Visit>
void each_slot(std::vector<std::shared_ptr<R>> const& list, Visit const& visit) {
    for (auto const& r : list)
        if (!visit(r->_modified.slot())) return;
}

}  // namespace brisq::statistics

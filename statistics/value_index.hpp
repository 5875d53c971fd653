#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brisq::statistics {

// The slots (map keys or list sequence numbers) of records by one of their values, so that a
// look-up by that value visits the records that hold it instead of the whole table. Several
// records may share a value (a leg's many junctions); every operation is logarithmic. A look-up
// still checks the record itself.
class value_index {
public:
    void add(std::uint64_t value, std::uint64_t slot) { entries_.emplace(value, slot); }
    void remove(std::uint64_t value, std::uint64_t slot) { entries_.erase({value, slot}); }
    void clear() { entries_.clear(); }
    // The slots of the value, in slot order (the table's own order).
    std::vector<std::uint64_t> find(std::uint64_t value) const {
        std::vector<std::uint64_t> out;
        for (auto it = entries_.lower_bound({value, 0}); it != entries_.end() && it->first == value; ++it)
            out.push_back(it->second);
        return out;
    }

private:
    std::set<std::pair<std::uint64_t, std::uint64_t>> entries_;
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

}  // namespace brisq::statistics

#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brisq::statistics {

// The slots (map keys or list sequence numbers) of records by one of their values, so that a
// look-up by that value visits the few records that hold it instead of the whole table. Several
// records may share a value; a look-up still checks the record itself.
class value_index {
public:
    void add(std::uint64_t value, std::uint64_t slot) { slots_.emplace(value, slot); }
    void remove(std::uint64_t value, std::uint64_t slot) {
        auto [first, last] = slots_.equal_range(value);
        for (auto it = first; it != last; ++it)
            if (it->second == slot) {
                slots_.erase(it);
                return;
            }
    }
    void clear() { slots_.clear(); }
    // The slots of the value, in slot order (the table's own order).
    std::vector<std::uint64_t> find(std::uint64_t value) const {
        std::vector<std::uint64_t> out;
        auto [first, last] = slots_.equal_range(value);
        for (auto it = first; it != last; ++it) out.push_back(it->second);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::unordered_multimap<std::uint64_t, std::uint64_t> slots_;
};

// A text's index value.
inline std::uint64_t text_value(std::string const& text) { return std::hash<std::string>{}(text); }

}  // namespace brisq::statistics

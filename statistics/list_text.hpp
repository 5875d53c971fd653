#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace brisq::statistics {

// The dashboard text of one record list, kept as each record's own part, so that announcing the
// list after a change renders only the records that changed since the last announcement and
// copies the others. The owner says which slots changed (a map record's key, a list record's
// sequence number); a part is rendered again the next time the text is asked for. A list bound
// to its first records keeps only theirs.
class list_text {
public:
    // JSON arrays: "[", ",", "", "]"; tagged lists: "", "", "$$", "".
    struct format {
        char const* open;
        char const* separator;
        char const* terminator;
        char const* close;
    };
    // A record's part; none when no record holds the slot any more. It may throw.
    using render = std::function<std::optional<std::string>(std::uint64_t slot)>;
    // Visits the list's slots in order until the visitor answers false.
    using slots = std::function<void(std::function<bool(std::uint64_t)> const&)>;

    // `bound`: the number of first records the list shows; 0 for all of them.
    explicit list_text(format f, int bound = 0) : format_(f), bound_(bound) {}

    void changed(std::uint64_t slot) {
        // Past the last record of a full bound list: not shown.
        if (bound_ > 0 && filled_ && parts_.size() >= static_cast<std::size_t>(bound_) &&
            slot > parts_.rbegin()->first)
            return;
        stale_.insert(slot);
    }
    // Everything is rendered again (after a load or a clear).
    void reset() {
        parts_.clear();
        stale_.clear();
        bytes_ = 0;
        filled_ = false;
    }

    // The list's text. A part that fails to render is tried again next time, and the failure
    // goes to the caller.
    std::string text(render const& render_part, slots const& every_slot) {
        // A bound list that gains or loses a record is taken again from its first records. What
        // the check renders is kept for the pass below.
        std::map<std::uint64_t, std::string> rendered;
        if (bound_ > 0 && filled_)
            for (auto const slot : stale_) {
                auto part = parts_.count(slot) ? render_part(slot) : std::nullopt;
                if (!part) {
                    reset();
                    break;
                }
                rendered.emplace(slot, std::move(*part));
            }
        if (!filled_) {
            // Every shown slot is rendered now; a change noted before, past the bound, is not shown.
            stale_.clear();
            std::size_t n = 0;
            every_slot([&](std::uint64_t slot) {
                stale_.insert(slot);
                return bound_ <= 0 || ++n < static_cast<std::size_t>(bound_);
            });
            filled_ = true;
        }
        while (!stale_.empty()) {
            auto const slot = *stale_.begin();
            auto const kept = rendered.find(slot);
            auto part = kept != rendered.end() ? std::optional<std::string>(std::move(kept->second)) : render_part(slot);
            if (auto const it = parts_.find(slot); it != parts_.end()) {
                bytes_ -= it->second.size();
                parts_.erase(it);
            }
            if (part) {
                bytes_ += part->size();
                parts_.emplace(slot, std::move(*part));
            }
            stale_.erase(stale_.begin());
        }
        std::string out;
        out.reserve(bytes_ + parts_.size() * 2 + 2);
        out += format_.open;
        bool first = true;
        for (auto const& [slot, part] : parts_) {
            if (!first) out += format_.separator;
            first = false;
            out += part;
            out += format_.terminator;
        }
        out += format_.close;
        return out;
    }

private:
    format format_;
    int bound_;
    std::map<std::uint64_t, std::string> parts_;
    std::set<std::uint64_t> stale_;
    std::size_t bytes_ = 0;  // of the parts
    bool filled_ = false;
};

}  // namespace brisq::statistics

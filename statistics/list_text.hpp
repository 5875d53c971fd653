#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brisq::statistics {

// The dashboard text of one record list, kept as each record's own part in blocks of about a
// thousand records, so that announcing the list after a change renders only the records that
// changed and touches only their blocks, whatever the list's length. The owner says which slots
// changed (a map record's key, a list record's sequence number); a part is rendered again the
// next time the list is taken. A list bound to its first records keeps only theirs.
//
// A taken list is a snapshot: the blocks it points to are never changed while it lives (a block
// that changes then is copied first), so another thread may assemble its text while the owner
// goes on. The owner calls every operation under its own lock; a snapshot may end on any
// thread, but before its list does.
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

    // A block holds up to this many records or bytes, and is split when it grows to twice as
    // many: what a change copies stays small, and below the size the allocator maps afresh (and
    // faults in page by page) for each copy.
    static constexpr std::size_t block_records = 1024;
    static constexpr std::size_t block_bytes = 48 * 1024;

private:
    // Each part followed by the terminator and the separator, so the whole text is the blocks'
    // texts in order, less the last separator, between open and close.
    struct block {
        std::vector<std::uint64_t> slots;
        std::vector<std::size_t> ends;  // of each part's entry in `text`
        std::string text;
        std::uint64_t version = 0;  // the number of snapshots taken when it last changed
    };
    // The snapshots in flight, by number; shared with them, as they may end on another thread.
    using spans = std::vector<std::pair<char const*, std::size_t>>;
    struct flights {
        std::mutex mutex;
        std::set<std::uint64_t> numbers;
        // An ended snapshot's array, for the next one: a fresh array as long as the list's
        // blocks is costly to find on a heap that lists made fragmented.
        spans spare;
    };

public:
    class snapshot {
    public:
        snapshot() = default;
        snapshot(snapshot&&) noexcept = default;
        snapshot& operator=(snapshot&& other) noexcept {
            end();
            flights_ = std::move(other.flights_);
            number_ = other.number_;
            blocks_ = std::move(other.blocks_);
            format_ = other.format_;
            bytes_ = other.bytes_;
            empty_ = other.empty_;
            return *this;
        }
        ~snapshot() { end(); }

        // The list's whole text, assembled once.
        std::string text() const {
            std::string out;
            out.reserve(size());
            append_to(out);
            return out;
        }
        std::size_t size() const {
            return std::strlen(format_.open) + bytes_ - (empty_ ? 0 : std::strlen(format_.separator)) +
                   std::strlen(format_.close);
        }
        void append_to(std::string& out) const {
            auto const separator = std::strlen(format_.separator);
            out += format_.open;
            for (auto const& b : blocks_) out.append(b.first, b.second);
            if (!empty_) out.erase(out.size() - separator);
            out += format_.close;
        }

    private:
        friend class list_text;
        void end() {
            if (!flights_) return;
            std::lock_guard lock(flights_->mutex);
            flights_->numbers.erase(number_);
            if (blocks_.capacity() > flights_->spare.capacity()) flights_->spare = std::move(blocks_);
            flights_.reset();
        }
        std::shared_ptr<flights> flights_;
        std::uint64_t number_ = 0;
        // Each block's text as it stood when taken: the owner may append to a block in flight
        // (never moving or changing these bytes), so the snapshot keeps where they are, not the
        // block's string.
        spans blocks_;
        format format_{"", "", "", ""};
        std::size_t bytes_ = 0;
        bool empty_ = true;
    };

    // `bound`: the number of first records the list shows; 0 for all of them.
    explicit list_text(format f, int bound = 0) : format_(f), bound_(bound) {}
    list_text(list_text const&) = delete;
    list_text& operator=(list_text const&) = delete;

    void changed(std::uint64_t slot) {
        // Past the last record of a full bound list: not shown.
        if (bound_ > 0 && filled_ && count_ >= static_cast<std::size_t>(bound_) && slot > last_slot()) return;
        stale_.insert(slot);
    }
    // Everything is rendered again (after a load or a clear).
    void reset() {
        for (auto& b : blocks_) retire(std::move(b));
        blocks_.clear();
        texts_.clear();
        stale_.clear();
        count_ = 0;
        bytes_ = 0;
        filled_ = false;
    }

    // Renders what changed and takes the list as it stands. A part that fails to render is
    // tried again next time, and the failure goes to the caller. Costs the parts rendered, the
    // blocks they fall in, and a pointer per block.
    snapshot take(render const& render_part, slots const& every_slot) {
        refresh(render_part, every_slot);
        snapshot s;
        s.flights_ = flights_;
        s.number_ = taken_;
        {
            std::lock_guard lock(flights_->mutex);
            flights_->numbers.insert(taken_);
            s.blocks_ = std::move(flights_->spare);
        }
        s.blocks_.assign(texts_.begin(), texts_.end());
        s.format_ = format_;
        s.bytes_ = bytes_;
        s.empty_ = count_ == 0;
        newest_in_flight_ = taken_++;
        return s;
    }

    // The list's text at once, on the calling thread.
    std::string text(render const& render_part, slots const& every_slot) {
        return take(render_part, every_slot).text();
    }

    std::size_t size() const { return count_; }

private:
    void refresh(render const& render_part, slots const& every_slot) {
        // A bound list that gains or loses a record is taken again from its first records. What
        // the check renders is kept for the pass below.
        std::map<std::uint64_t, std::string> rendered;
        if (bound_ > 0 && filled_)
            for (auto const slot : stale_) {
                auto part = holds(slot) ? render_part(slot) : std::nullopt;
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
        if (stale_.empty()) return;
        settle_flights();
        while (!stale_.empty()) {
            auto const slot = *stale_.begin();
            auto const kept = rendered.find(slot);
            auto part = kept != rendered.end() ? std::optional<std::string>(std::move(kept->second)) : render_part(slot);
            put(slot, part);
            stale_.erase(stale_.begin());
        }
    }

    std::uint64_t last_slot() const { return blocks_.empty() ? 0 : blocks_.back()->slots.back(); }

    // The block that holds the slot or would take it: the last one starting at or before it.
    std::size_t block_of(std::uint64_t slot) const {
        std::size_t lo = 0, hi = blocks_.size();
        while (hi - lo > 1) {
            auto const mid = (lo + hi) / 2;
            if (blocks_[mid]->slots.front() <= slot)
                lo = mid;
            else
                hi = mid;
        }
        return lo;
    }

    bool holds(std::uint64_t slot) const {
        if (blocks_.empty()) return false;
        auto const& s = blocks_[block_of(slot)]->slots;
        return std::binary_search(s.begin(), s.end(), slot);
    }

    // Puts the slot's part in place, or takes the slot out when there is none, and keeps where
    // each block's bytes are for the next snapshot.
    void put(std::uint64_t slot, std::optional<std::string> const& part) {
        auto const i = place(slot, part);
        if (blocks_.size() != texts_.size()) {
            texts_.clear();
            texts_.reserve(blocks_.size());
            for (auto const& b : blocks_) texts_.emplace_back(b->text.data(), b->text.size());
        } else if (i < blocks_.size()) {
            texts_[i] = {blocks_[i]->text.data(), blocks_[i]->text.size()};
        }
    }

    // The index of the block changed in place, or past the end when none was; a put that adds or
    // removes a block changes their number.
    std::size_t place(std::uint64_t slot, std::optional<std::string> const& part) {
        constexpr auto none = ~std::size_t{0};
        std::string entry;
        if (part) {
            entry.reserve(part->size() + 4);
            entry += *part;
            entry += format_.terminator;
            entry += format_.separator;
        }
        if (blocks_.empty()) {
            if (!part) return none;
            blocks_.push_back(std::make_unique<block>());
            blocks_.back()->version = taken_;
        }
        auto i = block_of(slot);
        // A new last record of a full last block opens a new one.
        if (part && i + 1 == blocks_.size() && !blocks_[i]->slots.empty() &&
            (blocks_[i]->slots.size() >= block_records || blocks_[i]->text.size() >= block_bytes) &&
            slot > blocks_[i]->slots.back()) {
            blocks_.push_back(std::make_unique<block>());
            blocks_.back()->version = taken_;
            ++i;
        }
        auto const& found = blocks_[i]->slots;
        auto const at = static_cast<std::size_t>(std::lower_bound(found.begin(), found.end(), slot) - found.begin());
        bool const held = at < found.size() && found[at] == slot;
        if (!held && !part) return none;
        if (held && part) {
            // A record rendered as it was (an open leg whose price did not move) changes nothing.
            auto const& t = blocks_[i]->text;
            std::size_t const from = at == 0 ? 0 : blocks_[i]->ends[at - 1];
            if (blocks_[i]->ends[at] - from == entry.size() && t.compare(from, entry.size(), entry) == 0) return none;
        }
        // A new last record goes after every byte a snapshot holds: appended in place while the
        // block's string has room, so the block is not copied for it.
        bool const appended = part && !held && at == found.size();
        auto& b = appended && blocks_[i]->text.capacity() - blocks_[i]->text.size() >= entry.size()
                      ? *blocks_[i]
                      : writable(i, entry.size());
        std::size_t const begin = at == 0 ? 0 : b.ends[at - 1];
        std::size_t const old = held ? b.ends[at] - begin : 0;
        b.text.replace(begin, old, entry);
        auto const shift = static_cast<std::ptrdiff_t>(entry.size()) - static_cast<std::ptrdiff_t>(old);
        bytes_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(bytes_) + shift);
        if (held && part) {
            for (auto e = at; e < b.ends.size(); ++e) b.ends[e] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(b.ends[e]) + shift);
        } else if (part) {
            b.slots.insert(b.slots.begin() + static_cast<std::ptrdiff_t>(at), slot);
            b.ends.insert(b.ends.begin() + static_cast<std::ptrdiff_t>(at), begin);
            for (auto e = at; e < b.ends.size(); ++e) b.ends[e] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(b.ends[e]) + shift);
            ++count_;
        } else {
            b.slots.erase(b.slots.begin() + static_cast<std::ptrdiff_t>(at));
            b.ends.erase(b.ends.begin() + static_cast<std::ptrdiff_t>(at));
            for (auto e = at; e < b.ends.size(); ++e) b.ends[e] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(b.ends[e]) + shift);
            --count_;
        }
        if (b.slots.empty()) {
            retire(std::move(blocks_[i]));
            blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (b.slots.size() > 1 && (b.slots.size() >= 2 * block_records || b.text.size() >= 2 * block_bytes)) {
            writable(i, 0);  // an append in place may have left it shared with a snapshot
            split(i);
        }
        return i;
    }

    // The block, copied first if a snapshot in flight may point to it.
    // The copy has room for `extra` more bytes and some appends, so the change that asked for it
    // and the next ones do not move the text again.
    block& writable(std::size_t i, std::size_t extra) {
        auto& b = blocks_[i];
        if (b->version == taken_ || before(newest_in_flight_, b->version)) return *b;
        auto copy = std::make_unique<block>();
        copy->slots.reserve(b->slots.size() + 8);
        copy->slots = b->slots;
        copy->ends.reserve(b->ends.size() + 8);
        copy->ends = b->ends;
        copy->text.reserve(b->text.size() + extra + b->text.size() / 8 + 256);
        copy->text.append(b->text);
        copy->version = taken_;
        retire(std::move(b));
        b = std::move(copy);
        return *b;
    }

    void split(std::size_t i) {
        auto& b = *blocks_[i];
        auto const half = b.slots.size() / 2;
        auto const cut = b.ends[half - 1];
        auto second = std::make_unique<block>();
        second->version = taken_;
        second->slots.assign(b.slots.begin() + static_cast<std::ptrdiff_t>(half), b.slots.end());
        second->text.assign(b.text, cut);
        for (auto e = half; e < b.ends.size(); ++e) second->ends.push_back(b.ends[e] - cut);
        b.slots.resize(half);
        b.ends.resize(half);
        b.text.resize(cut);
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(second));
    }

    // A block leaving the list lives on while a snapshot taken before may still point to it.
    void retire(std::unique_ptr<block> b) {
        if (!b) return;
        if (b->version == taken_ || before(newest_in_flight_, b->version)) return;
        retired_.emplace_back(taken_, std::move(b));
    }

    // Reads which snapshots are in flight and frees the retired blocks none of them can see.
    void settle_flights() {
        std::uint64_t oldest = taken_;
        {
            std::lock_guard lock(flights_->mutex);
            if (flights_->numbers.empty()) {
                newest_in_flight_ = no_flight;
            } else {
                oldest = *flights_->numbers.begin();
                newest_in_flight_ = *flights_->numbers.rbegin();
            }
        }
        // A block retired when `taken_` was r was seen by snapshots before r only.
        std::erase_if(retired_, [&](auto const& r) { return r.first <= oldest; });
    }

    // Below every version: no snapshot in flight.
    static constexpr std::uint64_t no_flight = ~std::uint64_t{0};
    static bool before(std::uint64_t flight, std::uint64_t version) { return flight == no_flight || flight < version; }

    format format_;
    int bound_;
    std::vector<std::unique_ptr<block>> blocks_;
    // Where each block's text is and how long: what a snapshot copies, without visiting the blocks.
    spans texts_;
    std::vector<std::pair<std::uint64_t, std::unique_ptr<block>>> retired_;
    std::set<std::uint64_t> stale_;
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;  // of the blocks' texts
    bool filled_ = false;
    std::uint64_t taken_ = 0;
    std::uint64_t newest_in_flight_ = no_flight;
    std::shared_ptr<flights> flights_ = std::make_shared<flights>();
};

}  // namespace brisq::statistics

/*
 * Keeps each order in one list node that three structures point at: an id multimap, a vector of
 * live nodes sorted by seq, and a multimap of archived nodes keyed by erasure time. Nodes move
 * between live and archive but keep their place in the list, so iteration order stays fixed until
 * erase_due removes a node from all three.
 */
#include "adapters/client_order_list.hpp"

#include <algorithm>
#include <utility>

namespace brisq::adapters {

// The id is copied before the order moves into the entry. seq only grows, so pushing onto live
// keeps it sorted by seq.
void ClientOrderList::append(std::shared_ptr<Order> order) {
    std::string id = order->id;
    auto const seq = next_seq++;
    entries.push_back(Entry{std::move(order), id, seq, false, {}});
    auto const entry = std::prev(entries.end());
    by_id.emplace(std::move(id), entry);
    live.push_back(entry);
}

ClientOrderList::Entries::iterator const* ClientOrderList::first_with(std::string const& id) const {
    // An id is in the list once, unless orders were adopted as they were.
    auto const [from, to] = by_id.equal_range(id);
    Entries::iterator const* first = nullptr;
    // Among duplicate ids the entry with the lowest seq wins; for example, seqs 4 and 9 give 4.
    for (auto it = from; it != to; ++it)
        if (!first || it->second->seq < (*first)->seq) first = &it->second;
    return first;
}

std::shared_ptr<Order> ClientOrderList::find(std::string const& id) {
    auto const* place = first_with(id);
    if (!place) return {};
    auto const entry = *place;
    if (entry->archived) {
        archive.erase(entry->in_archive);
        entry->archived = false;
        // The entry goes back into live just after every entry with a seq at or below its own,
        // which keeps live sorted by seq.
        auto const place_in_live = std::upper_bound(live.begin(), live.end(), entry->seq,
                                                    [](std::uint64_t seq, auto const& e) { return seq < e->seq; });
        live.insert(place_in_live, entry);
    }
    return entry->order;
}

void ClientOrderList::file(Entries::iterator entry, std::chrono::nanoseconds erase_after) {
    entry->archived = true;
    entry->in_archive = archive.emplace(entry->order->updated_ts + erase_after, entry);
}

void ClientOrderList::erase_due(clock::system_time now) {
    while (!archive.empty() && archive.begin()->first <= now) {
        auto const entry = archive.begin()->second;
        // Only the index entry that points at this node is removed, so another order with the same
        // id stays findable.
        auto const [from, to] = by_id.equal_range(entry->id);
        for (auto it = from; it != to; ++it) {
            if (it->second == entry) {
                by_id.erase(it);
                break;
            }
        }
        archive.erase(archive.begin());
        entries.erase(entry);
    }
}

}  // namespace brisq::adapters

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.hpp"
#include "core/order.hpp"

namespace brisq::adapters {

// The adapter client's orders: every order it placed or adopted, in the order they came,
// until the automaton erases them. A client keeps archived orders for a day beside the
// few it is working on, so the list keeps the two apart: an automaton pass visits the
// live orders only, an id is found through an index, and the archived ones wait in the
// order of their erasure time. Nothing here is locked: the client's order-list lock
// guards the whole of it.
//
// An archived order is still an order of the list: it is seen by iteration and found by
// its id. Whoever changes an order finds it first (`find`), and finding an archived order
// brings it back among the live ones, so the next pass sees the change, reports it and
// files the order again with the erasure time its new status time gives.
class ClientOrderList {
    struct Entry {
        std::shared_ptr<Order> order;
        std::string id;     // as appended: the key of the id index
        std::uint64_t seq;  // rank in the list
        bool archived = false;
        std::multimap<clock::system_time, std::list<Entry>::iterator>::iterator in_archive;  // while archived
    };
    using Entries = std::list<Entry>;

public:
    // Walks the orders in the order they came, as shared pointers.
    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = std::shared_ptr<Order>;
        using difference_type = std::ptrdiff_t;
        using pointer = std::shared_ptr<Order> const*;
        using reference = std::shared_ptr<Order> const&;

        const_iterator() = default;
        reference operator*() const { return it->order; }
        pointer operator->() const { return &it->order; }
        const_iterator& operator++() {
            ++it;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(it++); }
        const_iterator& operator--() {
            --it;
            return *this;
        }
        const_iterator operator--(int) { return const_iterator(it--); }
        bool operator==(const_iterator const&) const = default;

    private:
        friend class ClientOrderList;
        explicit const_iterator(Entries::const_iterator i) : it(i) {}
        Entries::const_iterator it;
    };
    using value_type = std::shared_ptr<Order>;
    using size_type = std::size_t;

    ClientOrderList() = default;
    ClientOrderList(ClientOrderList const&) = delete;
    ClientOrderList& operator=(ClientOrderList const&) = delete;

    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    const_iterator begin() const { return const_iterator(entries.begin()); }
    const_iterator end() const { return const_iterator(entries.end()); }
    std::shared_ptr<Order> const& front() const { return entries.front().order; }
    std::shared_ptr<Order> const& back() const { return entries.back().order; }

    // Orders not archived, and archived ones.
    std::size_t live_count() const { return live.size(); }
    std::size_t archived_count() const { return archive.size(); }

    // Appends the order as it is, live; its id is not checked.
    void append(std::shared_ptr<Order> order);

    // The first order with this id in list order, or an empty pointer. `find` hands the
    // order out to be changed, so an archived one becomes live again; `contains` only looks.
    std::shared_ptr<Order> find(std::string const& id);
    bool contains(std::string const& id) const { return by_id.find(id) != by_id.end(); }

    // Visits every live order in list order. An order that the visit leaves archived
    // (status 10) is filed among the archived ones, keyed by `erase_after` past its status
    // time, and no later pass visits it until it is found again.
    template <class Visit>
    void visit_live(std::chrono::nanoseconds erase_after, Visit&& visit) {
        // The live orders stay in place, filed ones drop out behind them; what a throwing
        // visit leaves unvisited stays live, in order.
        std::size_t kept = 0;
        std::size_t i = 0;
        auto close_gap = [&] {
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(kept), live.begin() + static_cast<std::ptrdiff_t>(i));
        };
        try {
            for (; i < live.size(); ++i) {
                auto const entry = live[i];
                visit(entry->order);
                if (entry->order->status == 10)
                    file(entry, erase_after);
                else
                    live[kept++] = entry;
            }
        } catch (...) {
            close_gap();
            throw;
        }
        close_gap();
    }

    // Erases every archived order whose erasure time is at or before `now`; the others
    // keep their places.
    void erase_due(clock::system_time now);

private:
    // The index's place of the first order with this id, or null.
    Entries::iterator const* first_with(std::string const& id) const;
    void file(Entries::iterator entry, std::chrono::nanoseconds erase_after);

    Entries entries;
    std::uint64_t next_seq = 0;
    std::unordered_multimap<std::string, Entries::iterator> by_id;  // ids as they were appended
    std::vector<Entries::iterator> live;                            // in list order
    std::multimap<clock::system_time, Entries::iterator> archive;   // by erasure time
};

}  // namespace brisq::adapters

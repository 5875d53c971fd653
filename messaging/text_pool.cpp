#include "messaging/text_pool.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace brisq::messaging {

namespace {

using clock_type = std::chrono::steady_clock;

struct spare {
    std::string text;
    clock_type::time_point since;
};

struct pool {
    std::mutex mutex;
    std::vector<spare> spares;
};

pool& the_pool() {
    static pool* p = new pool;  // records may end after static destruction has begun
    return *p;
}

// Spares nobody took for a while, moved out to be freed outside the lock.
void drop_idle(pool& p, std::vector<spare>& freed, clock_type::duration idle = text_pool::idle_release) {
    auto const due = clock_type::now() - idle;
    auto const kept = std::partition(p.spares.begin(), p.spares.end(), [&](spare const& s) { return s.since > due; });
    std::move(kept, p.spares.end(), std::back_inserter(freed));
    p.spares.erase(kept, p.spares.end());
}

// The memory the spares hold; the pool's lock held.
std::size_t held_bytes(pool const& p) {
    std::size_t bytes = 0;
    for (auto const& s : p.spares) bytes += s.text.capacity();
    return bytes;
}

// Room for a list that grows by a few records a change: it outgrows its memory rarely.
std::size_t with_room(std::size_t size) { return size + size / 8; }

}  // namespace

namespace text_pool {

std::string take(std::size_t size) {
    std::string out;
    std::vector<spare> freed;  // freed outside the lock
    if (size >= smallest) {
        auto& p = the_pool();
        std::lock_guard lock(p.mutex);
        drop_idle(p, freed);
        // The smallest spare that fits, and not one far too long for the text.
        auto best = p.spares.end();
        for (auto it = p.spares.begin(); it != p.spares.end(); ++it) {
            auto const room = it->text.capacity();
            if (room >= size && room <= 2 * with_room(size) &&
                (best == p.spares.end() || room < best->text.capacity()))
                best = it;
        }
        if (best != p.spares.end()) {
            out = std::move(best->text);
            p.spares.erase(best);
            return out;
        }
    }
    out.reserve(size >= smallest ? with_room(size) : size);
    return out;
}

void give(std::string&& text) {
    if (text.capacity() < smallest) return;
    std::vector<spare> freed;  // freed outside the lock
    {
        auto& p = the_pool();
        std::lock_guard lock(p.mutex);
        drop_idle(p, freed);
        text.clear();
        p.spares.push_back({std::move(text), clock_type::now()});
        // The oldest go first: the newest fit the texts being made now.
        while (p.spares.size() > most_spares || (p.spares.size() > 1 && held_bytes(p) > most_spare_bytes)) {
            auto const oldest = std::min_element(p.spares.begin(), p.spares.end(),
                                                 [](spare const& a, spare const& b) { return a.since < b.since; });
            freed.push_back(std::move(*oldest));
            p.spares.erase(oldest);
        }
    }
}

void release_idle(clock_type::duration idle) {
    std::vector<spare> freed;
    {
        auto& p = the_pool();
        std::lock_guard lock(p.mutex);
        drop_idle(p, freed, idle);
    }
}

std::size_t spares() {
    auto& p = the_pool();
    std::lock_guard lock(p.mutex);
    return p.spares.size();
}

std::size_t spare_bytes() {
    auto& p = the_pool();
    std::lock_guard lock(p.mutex);
    return held_bytes(p);
}

}  // namespace text_pool

std::shared_ptr<raw_event> pooled_record() {
    return std::shared_ptr<raw_event>(new raw_event, [](raw_event* r) {
        text_pool::give(std::move(r->payload));
        delete r;
    });
}

std::shared_ptr<std::string const> pooled_frame(raw_event const& record, std::string const& sender) {
    auto const size = record.frame_size(sender);
    if (size < text_pool::smallest) return std::make_shared<std::string const>(record.dump(sender));
    auto* text = new std::string(text_pool::take(size));
    record.dump_into(*text, sender);
    return std::shared_ptr<std::string const>(text, [](std::string* t) {
        text_pool::give(std::move(*t));
        delete t;
    });
}

}  // namespace brisq::messaging

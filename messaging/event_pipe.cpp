#include "messaging/event_pipe.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/console.hpp"
#include "core/exception.hpp"

namespace brisq::messaging {

namespace {

using record = std::shared_ptr<const raw_event>;
// Copied on write: the dispatch thread calls handlers from a snapshot it took under the
// mutex, so a concurrent subscribe never touches a table being walked.
using table = std::map<mt, std::vector<std::shared_ptr<const handler>>>;

constexpr char const* WHERE = "brisq::messaging::event_pipe::dispatch()";
// The idle wait is bounded as a safety net only; notify wakes the thread at once.
constexpr auto IDLE_WAIT = std::chrono::milliseconds(50);

// Built only when a handler fails: every dispatch passes through call().
std::string handler_label(record const& rec) {
    return "bus handler of type " + std::to_string(static_cast<std::int32_t>(rec->mt));
}

void call(handler const& h, record const& rec) {
    // A handler's failure (typically a malformed payload from a peer) must not end the pipe.
    try {
        h(rec);
    } catch (brisq::exception& e) {
        e.where.push_back(WHERE);
        console::exception(e, handler_label(rec));
    } catch (std::exception const& e) {
        console::exception(e, handler_label(rec) + " in " + WHERE);
    } catch (...) {
        console::error("Unknown exception escaped a " + handler_label(rec), WHERE);
    }
}

void run_list(table const& t, mt type, record const& rec) {
    auto it = t.find(type);
    if (it == t.end()) return;
    for (auto const& h : it->second) call(*h, rec);
}

}  // namespace

struct event_pipe::state {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<record> queue;
    std::shared_ptr<const table> handlers = std::make_shared<const table>();
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    std::mutex join_mutex;

    // The handler table's keys are the subscribed types; the caller holds `mutex`.
    bool subscribed(mt type) const;

    // Holds its own reference to the state: a pipe destroyed from one of its handlers
    // leaves the thread to finish that handler and end.
    static void run(std::shared_ptr<state> s) {
        std::deque<record> batch;
        std::shared_ptr<const table> tbl;
        std::uint64_t gen = 0;
        while (!s->stop.load(std::memory_order_acquire)) {
            {
                std::unique_lock lock(s->mutex);
                if (s->queue.empty())
                    s->wake.wait_for(lock, IDLE_WAIT, [&] { return !s->queue.empty() || s->stop.load(); });
                if (s->stop.load() || s->queue.empty()) continue;
                batch.swap(s->queue);
                tbl = s->handlers;
                gen = s->generation.load(std::memory_order_relaxed);
            }
            while (!batch.empty()) {
                record rec = std::move(batch.front());
                batch.pop_front();
                if (s->generation.load(std::memory_order_acquire) != gen) {
                    std::lock_guard lock(s->mutex);
                    tbl = s->handlers;
                    gen = s->generation.load(std::memory_order_relaxed);
                }
                dispatch(*tbl, rec);
                if (s->stop.load(std::memory_order_acquire)) return;
            }
        }
    }

    // The table is walked in ascending type order: own-type handlers come before the
    // every-type ones for every catalogue number, after them for a number above 0xFFFF.
    static void dispatch(table const& t, record const& rec) {
        mt const type = rec->mt;
        if (type < every_type) {
            run_list(t, type, rec);
            run_list(t, every_type, rec);
        } else if (type == every_type) {
            run_list(t, every_type, rec);
        } else {
            run_list(t, every_type, rec);
            run_list(t, type, rec);
        }
    }
};

event_pipe::event_pipe() : state_(std::make_shared<state>()) {
    state_->thread = std::thread([s = state_] {
        try {
            state::run(s);
        } catch (std::exception const& e) {
            console::exception(e, WHERE);
        } catch (...) {
            console::error("Unknown exception ended a bus pipe", WHERE);
        }
    });
}

event_pipe::~event_pipe() {
    request_stop();
    std::lock_guard lock(state_->join_mutex);
    if (!state_->thread.joinable()) return;
    if (state_->thread.get_id() == std::this_thread::get_id())
        state_->thread.detach();
    else
        state_->thread.join();
}

void event_pipe::subscribe(std::set<mt> types, handler h) {
    auto shared = std::make_shared<const handler>(std::move(h));
    std::lock_guard lock(state_->mutex);
    auto next = std::make_shared<table>(*state_->handlers);
    for (mt t : types) (*next)[t].push_back(shared);
    state_->handlers = std::move(next);
    state_->generation.fetch_add(1, std::memory_order_release);
}

void event_pipe::subscribe(mt type, handler h) { subscribe(std::set<mt>{type}, std::move(h)); }

bool event_pipe::state::subscribed(mt type) const { return handlers->count(type) || handlers->count(every_type); }

bool event_pipe::is_subscribed(mt type) const {
    std::lock_guard lock(state_->mutex);
    return state_->subscribed(type);
}

void event_pipe::notify(std::shared_ptr<const raw_event> rec) {
    bool was_empty;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stop.load(std::memory_order_relaxed)) return;
        was_empty = state_->queue.empty();
        state_->queue.push_back(std::move(rec));
    }
    if (was_empty) state_->wake.notify_one();
}

void event_pipe::offer(std::shared_ptr<const raw_event> const& rec) {
    bool was_empty;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stop.load(std::memory_order_relaxed)) return;
        if (!state_->subscribed(rec->mt)) return;
        was_empty = state_->queue.empty();
        state_->queue.push_back(rec);
    }
    if (was_empty) state_->wake.notify_one();
}

void event_pipe::request_stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop.store(true, std::memory_order_release);
        state_->queue.clear();
    }
    state_->wake.notify_all();
}

void event_pipe::join() {
    // A handler stopping its own pipe cannot wait for itself; the destructor detaches then.
    std::lock_guard lock(state_->join_mutex);
    if (state_->thread.joinable() && state_->thread.get_id() != std::this_thread::get_id()) state_->thread.join();
}

void event_pipe::stop() {
    request_stop();
    join();
}

}  // namespace brisq::messaging

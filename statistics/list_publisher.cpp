#include "statistics/list_publisher.hpp"

#include <algorithm>
#include <memory>

#include "core/console.hpp"
#include "messaging/evloop.hpp"
#include "messaging/text_pool.hpp"

namespace brisq::statistics {

list_publisher::list_publisher() : thread_([this] { run(); }) {}

list_publisher::~list_publisher() { stop(); }

void list_publisher::announce(messaging::mt mt, list_text::snapshot list) {
    job j;
    j.mt = mt;
    j.list.emplace(std::move(list));
    queue(std::move(j));
}

void list_publisher::announce(messaging::mt mt, std::string text) {
    job j;
    j.mt = mt;
    j.text = std::move(text);
    queue(std::move(j));
}

void list_publisher::queue(job j) {
    std::optional<job> given_way;  // ends outside the lock
    {
        std::unique_lock lock(mutex_);
        if (!stopped_) {
            auto const same = std::find_if(waiting_.begin(), waiting_.end(), [&](job const& w) { return w.mt == j.mt; });
            if (same != waiting_.end()) {
                // In its place: sent to the back, the list announced first in every cycle would
                // be the only one published while changes come faster than lists are made.
                given_way.emplace(std::move(*same));
                *same = std::move(j);
            } else {
                waiting_.push_back(std::move(j));
            }
            lock.unlock();
            wake_.notify_one();
            return;
        }
    }
    publish(j);
}

void list_publisher::flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return waiting_.empty() && !busy_; });
}

void list_publisher::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    std::lock_guard joining(join_mutex_);
    if (thread_.joinable()) thread_.join();
}

void list_publisher::run() {
    try {
        publish_until_stopped();
    } catch (std::exception const& e) {
        console::exception(e, "brisq::statistics::list_publisher::run()");
    }
    // Whatever the loop left (it ends with nothing waiting unless it failed) goes out here;
    // announcements from now on go out on their own threads.
    std::deque<job> left;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        left.swap(waiting_);
        busy_ = !left.empty();
    }
    for (auto& j : left) {
        try {
            publish(j);
        } catch (std::exception const& e) {
            console::exception(e, "brisq::statistics::list_publisher::run()");
        }
    }
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    idle_.notify_all();
}

void list_publisher::publish_until_stopped() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A quiet robot hands back the memory its last lists took.
        if (!wake_.wait_for(lock, messaging::text_pool::idle_release, [this] { return stopping_ || !waiting_.empty(); })) {
            lock.unlock();
            messaging::text_pool::release_idle();
            lock.lock();
            continue;
        }
        // Stopping, with everything published: `stopped_` is set under this same hold, so no
        // announcement can come in between and wait for a thread that is gone.
        if (waiting_.empty()) {
            stopped_ = true;
            return;
        }
        auto j = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            publish(j);
        } catch (std::exception const& e) {
            console::exception(e, "brisq::statistics::list_publisher::run()");
        }
        j = {};  // the snapshot ends here, not under the lock
        lock.lock();
        busy_ = false;
        if (waiting_.empty()) idle_.notify_all();
    }
}

void list_publisher::publish(job& j) {
    auto r = messaging::pooled_record();
    r->mt = j.mt;
    if (j.list) {
        r->payload = messaging::text_pool::take(j.list->size());
        j.list->append_to(r->payload);
    } else {
        r->payload = std::move(j.text);
    }
    j.list.reset();
    messaging::evloop::notify(std::move(r));
}

}  // namespace brisq::statistics

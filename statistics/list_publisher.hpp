#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "messaging/raw_event.hpp"
#include "statistics/list_text.hpp"

namespace brisq::statistics {

// Publishes the statistics store's record lists on a thread of its own, so that the thread that
// changed a record pays for the blocks it touched and not for the text of a list as long as the
// history. Each list's text is assembled once, into the string the bus record carries.
//
// Lists go out in the order they were first announced; an announcement still waiting when a
// newer one of the same list comes gives way to it (the newer takes its place in the queue), so
// a dashboard never gets a list's older text after a newer one, always gets the last, and every
// list gets its turn however fast changes come.
//
// Announcements are made under the owner's lock; the publisher's own lock is taken after it
// and nothing else is taken under it. The thread takes no lock of the owner. An announcement
// made while the publisher stops is published by the thread or, once the thread has ended, by
// the announcing thread: none is left waiting.
class list_publisher {
public:
    list_publisher();
    ~list_publisher();
    list_publisher(list_publisher const&) = delete;
    list_publisher& operator=(list_publisher const&) = delete;

    void announce(messaging::mt mt, list_text::snapshot list);
    // A text already made (a list that could not be rendered is announced empty).
    void announce(messaging::mt mt, std::string text);
    // Returns once everything announced before has been published.
    void flush();
    // Publishes what is waiting, then ends the thread; later announcements are published at
    // once on the announcing thread.
    void stop();

private:
    struct job {
        messaging::mt mt{};
        std::optional<list_text::snapshot> list;
        std::string text;
    };
    void queue(job j);
    void run();
    void publish_until_stopped();
    static void publish(job& j);

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<job> waiting_;
    bool busy_ = false;
    bool stopping_ = false;
    // Set by the thread as it ends: announcements are then published on their own threads.
    bool stopped_ = false;
    std::mutex join_mutex_;  // taken before `mutex_`
    std::thread thread_;
};

}  // namespace brisq::statistics

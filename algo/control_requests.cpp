/*
 * Sends control requests on one background thread, posting queued url and body pairs in arrival
 * order. send() appends under the mutex and wakes the worker. The worker releases the lock while
 * it posts, so callers are never held up by the network. stop() marks the queue as closing and
 * waits up to a grace period for the worker to drain it. It then joins the thread, or detaches it
 * if it is still busy. The object and the thread each hold the shared state, so a detached thread
 * keeps working state.
 */
#include "algo/control_requests.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "core/console.hpp"
#include "core/exception.hpp"
#include "core/http.hpp"

namespace brisq::algo {

namespace {
// This tag marks the worker's error log lines.
std::string const WHERE = "brisq::algo::control_requests::worker()";
// An endpoint that does not answer within seconds is not coming; the next request and stop()
// must not wait the library's default minute for it.
constexpr std::chrono::seconds CONTROL_CONNECT_TIMEOUT{2};
// This caps one post at four seconds in all, after at most two seconds of connecting.
constexpr std::chrono::seconds CONTROL_TOTAL_TIMEOUT{4};
}

// stopping is set only by stop() and done only by the worker on exit, both under mtx; wake and
// finished are the two condition variables for these changes.
struct control_requests::state {
    poster post;
    std::mutex mtx;
    std::condition_variable wake;
    std::condition_variable finished;
    std::deque<std::pair<std::string, std::string>> queue;
    bool stopping = false;
    bool done = false;

    // Holds the state by a shared pointer of its own, so a thread left running at stop()
    // still has everything it uses.
    static void run(std::shared_ptr<state> const& s) {
        std::unique_lock lock(s->mtx);
        for (;;) {
            // The predicate covers spurious wakeups: the worker sleeps only while the queue is
            // empty and no stop has been asked for.
            s->wake.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
            // The worker leaves only on an empty queue, so requests queued before stop() are still
            // posted. Example: stop() with two queued requests posts both, then sets done.
            if (s->queue.empty()) break;
            auto request = std::move(s->queue.front());
            s->queue.pop_front();
            // The lock is released for the post, so send() and stop() are not blocked behind a
            // slow endpoint.
            lock.unlock();
            try {
                s->post(request.first, request.second);
            } catch (std::exception const& e) {
                console::exception(e, WHERE);
            } catch (...) {
                console::error("Unknown exception while sending a control request", "ERROR " + WHERE);
            }
            lock.lock();
        }
        // done is set with the lock still held from the loop, which stop()'s wait predicate relies
        // on.
        s->done = true;
        s->finished.notify_all();
    }
};

control_requests::control_requests(poster post) : state_(std::make_shared<state>()) {
    // An empty poster falls back to an HTTP JSON post using the short timeouts above.
    state_->post = post ? std::move(post) : poster([](std::string const& url, std::string const& body) {
        return http::post_json(url, body, CONTROL_CONNECT_TIMEOUT, CONTROL_TOTAL_TIMEOUT);
    });
    // The thread captures its own copy of the shared pointer.
    worker_ = std::thread([s = state_] { state::run(s); });
}

control_requests::~control_requests() { stop(); }

void control_requests::send(std::string url, std::string body) {
    {
        std::lock_guard lock(state_->mtx);
        // After stop(), requests are refused with a warning. url is moved only on the queued path,
        // so the warning still prints it.
        if (!state_->stopping) {
            state_->queue.emplace_back(std::move(url), std::move(body));
            state_->wake.notify_one();
            return;
        }
    }
    console::warning("Control request to " + url + " not sent: the algorithm is stopping",
                     "WARNING brisq::algo::control_requests::send()");
}

void control_requests::stop(std::chrono::milliseconds grace) {
    // A second stop(), including the destructor's after an explicit stop(), returns here.
    if (!worker_.joinable()) return;
    bool finished = false;
    {
        std::unique_lock lock(state_->mtx);
        state_->stopping = true;
        state_->wake.notify_one();
        // The grace period covers draining the whole queue, not just the current post. Example:
        // three queued posts that each hit the four-second cap outlast a grace shorter than twelve
        // seconds.
        finished = state_->finished.wait_for(lock, grace, [&] { return state_->done; });
    }
    if (finished) {
        worker_.join();
    } else {
        console::warning("A control request is still waiting for its endpoint; it is left to end on its own",
                         "WARNING brisq::algo::control_requests::stop()");
        // The detached thread still holds its own pointer to the state, which stays alive until it
        // finishes.
        worker_.detach();
    }
}

}  // namespace brisq::algo

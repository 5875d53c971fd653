#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace brisq::algo {

// Sends the restart and stop requests of the dashboard to the control endpoints, one after
// the other, on a thread of its own, so that a slow or silent endpoint never holds up the
// Cloud's pipe, on which every dashboard command runs.
class control_requests {
public:
    // Posts a JSON body to a URL and returns the answer; http::post_json unless replaced.
    using poster = std::function<std::string(std::string const& url, std::string const& body)>;

    explicit control_requests(poster post = {});
    // stop() with the default grace.
    ~control_requests();
    control_requests(control_requests const&) = delete;
    control_requests& operator=(control_requests const&) = delete;

    // Queues one request; returns at once. Refused (with a console line) once stopping.
    void send(std::string url, std::string body);

    // Sends what is queued and ends the thread. If that takes longer than `grace` (an endpoint
    // that does not answer), the thread is left to finish on its own: it then touches nothing
    // of this object. Idempotent.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    struct state;
    std::shared_ptr<state> state_;
    std::thread worker_;
};

}  // namespace brisq::algo

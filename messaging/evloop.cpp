/*
 * Keeps the process-wide list of pipes and hands each published record to every pipe while holding
 * one mutex, so every pipe sees records in the same order. The static instance(), register_pipe()
 * and notify() all reach the same loop. stop() copies the list, then signals every pipe before
 * joining any of them.
 */
#include "messaging/evloop.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace brisq::messaging {

struct evloop::impl {
    std::mutex mutex;  // held for a whole publication
    std::vector<std::shared_ptr<event_pipe>> pipes;
};

evloop::evloop() : impl_(std::make_unique<impl>()) {}

evloop::~evloop() { stop(); }

evloop& evloop::instance() {
    static evloop loop;
    return loop;
}

std::shared_ptr<event_pipe> evloop::register_pipe() { return instance().add_pipe(); }

void evloop::notify(std::shared_ptr<const raw_event> record) { instance().publish(record); }

std::shared_ptr<event_pipe> evloop::add_pipe() {
    std::lock_guard lock(impl_->mutex);
    auto pipe = std::make_shared<event_pipe>();
    impl_->pipes.push_back(pipe);
    return pipe;
}

// A null record is dropped. Each pipe's own mutex is taken inside the loop's mutex.
void evloop::publish(std::shared_ptr<const raw_event> const& record) {
    if (!record) return;
    std::lock_guard lock(impl_->mutex);
    for (auto const& pipe : impl_->pipes) pipe->offer(record);
}

void evloop::stop() {
    // The copy lets the joins run without the loop mutex, which a handler that publishes would
    // wait on.
    std::vector<std::shared_ptr<event_pipe>> pipes;
    {
        std::lock_guard lock(impl_->mutex);
        pipes = impl_->pipes;
    }
    for (auto const& p : pipes) p->request_stop();
    for (auto const& p : pipes) p->join();
}

}  // namespace brisq::messaging

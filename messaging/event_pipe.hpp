#pragma once

#include <functional>
#include <memory>
#include <set>

#include "messaging/raw_event.hpp"

namespace brisq::messaging {

// A handler gets the shared record read-only: every receiving pipe holds the same one.
using handler = std::function<void(std::shared_ptr<const raw_event> const&)>;

// One subscriber of the bus: a queue of records, a handler table by type number and a
// dispatch thread of its own. Handlers of one pipe run one at a time on that thread,
// own-type handlers before every-type ones, with no lock held; they may publish and
// subscribe. A subscription takes effect from the next record dispatched.
//
// Lock order: the evloop's mutex, then a pipe's mutex. Never the other way round.
class event_pipe {
public:
    event_pipe();
    // Stops and joins the dispatch thread (when destroyed on that thread, it finishes
    // the handler in progress and ends on its own).
    ~event_pipe();
    event_pipe(event_pipe const&) = delete;
    event_pipe& operator=(event_pipe const&) = delete;

    void subscribe(std::set<mt> types, handler h);
    void subscribe(mt type, handler h);
    bool is_subscribed(mt type) const;
    void notify(std::shared_ptr<const raw_event> record);

    // Ends dispatching after the handler in progress and joins the thread; records still
    // queued are dropped and later ones are refused. Idempotent.
    void stop();

private:
    friend class evloop;
    // is_subscribed(record.mt) || is_subscribed(every_type), then notify, in one lock.
    void offer(std::shared_ptr<const raw_event> const& record);
    void request_stop();
    void join();

    struct state;
    std::shared_ptr<state> state_;
};

}  // namespace brisq::messaging

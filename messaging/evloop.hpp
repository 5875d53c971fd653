#pragma once

#include <memory>
#include <set>

#include "messaging/event_pipe.hpp"
#include "messaging/raw_event.hpp"

namespace brisq::messaging {

namespace mtg {
// A dashboard client has connected: 41 is ev_velyx_client_connected; 42 only ever
// arrives from peers.
inline const std::set<mt> user_connected{mt{41}, mt{42}};
}  // namespace mtg

// The process-wide bus. One publication queues the same record into every interested
// pipe under one lock, so any two records reach every pipe in the same order.
class evloop {
public:
    evloop();
    // Stops every pipe first, so no dispatch thread outlives the bus.
    ~evloop();
    evloop(evloop const&) = delete;
    evloop& operator=(evloop const&) = delete;

    static evloop& instance();
    static std::shared_ptr<event_pipe> register_pipe();
    static void notify(std::shared_ptr<const raw_event> record);

    std::shared_ptr<event_pipe> add_pipe();
    void publish(std::shared_ptr<const raw_event> const& record);

    // Ends every pipe's dispatch thread (each finishes its handler in progress) and
    // waits for them. The shutdown calls it before the singletons that handlers use go
    // away; the destructor calls it too.
    void stop();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace brisq::messaging

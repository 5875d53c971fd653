#pragma once

// The server's connections that are not yet admitted: from the accept until a WebSocket peer is
// admitted, or for the whole life of an HTTPS connection (the file server). Anyone who can reach
// the port can open them, so their number is capped and each has a total deadline; what the
// process keeps in reserve (the venues' links, the database, admitted dashboards) is never
// taken by accepting. For ipn's network sources only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brisq::ipn {

class admission_ticket;

class admission {
public:
    // How far a connection has come. At the cap the one closed is the oldest of the earliest
    // stage: a stranger that only opened a connection goes before a peer in its TLS handshake,
    // and that one before a client of the file server or a WebSocket awaiting its admission.
    // None is closed before it has been open for the grace: however fast strangers come, a peer
    // has that long to be read and move on, and new ones wait in the system's backlog meanwhile.
    enum class stage : std::uint8_t { detect, handshake, http, websocket };
    static constexpr std::size_t stages = 4;
    enum class reason : std::uint8_t { deadline, cap };
    // Ends the connection for the reason; called on any thread, with no lock held: it hands the
    // work to the connection's own thread.
    using cut_function = std::function<void(reason)>;
    using clock = std::chrono::steady_clock;

    admission() = default;
    admission(admission const&) = delete;
    admission& operator=(admission const&) = delete;

    // Set before the first connection is accepted.
    void configure(std::size_t limit, clock::duration deadline);
    std::size_t limit() const { return limit_; }
    clock::duration deadline() const { return deadline_; }
    static constexpr clock::duration default_grace = std::chrono::milliseconds(250);

    // Whether a connection may be accepted now.
    bool has_room();
    // What when_room() found: room now; or, at the cap, a place that will come (one closing, or
    // one told to close now), announced through the `accept` kept; or none before `retry_at`,
    // when the oldest has had its grace.
    struct room {
        bool now = false;
        std::optional<clock::time_point> retry_at;
    };
    // At the cap, the one that has come least far and has had its grace is told to close, and
    // `accept` is kept, to run on the thread that releases a place (it must hand the accept to
    // the listener's own thread). One waiter at a time: the listener.
    room when_room(std::function<void()> accept);
    // Forgets a waiting listener (it is stopping).
    void cancel_wait();

    // A connection just accepted: counted from now until its ticket is released.
    std::unique_ptr<admission_ticket> enter();

    // Closes every connection past its deadline; the listener calls it a few times a deadline.
    void sweep(clock::time_point now);

    // Connections counted now (those told to close included, until they have).
    std::size_t count();

    // Where the cap's report goes: the server's warning reporter.
    std::function<void(std::string const&)> report;

private:
    friend class admission_ticket;
    struct entry {
        stage at = stage::detect;
        clock::time_point accepted;
        cut_function cut;
        bool closing = false;
        reason why = reason::deadline;
    };
    using list = std::list<entry>;

    void move(list::iterator it, stage to, cut_function cut);
    void release(list::iterator it);
    // The entry to close at the cap, moved to `closing_`; else when one will have had its grace.
    // The caller holds the lock.
    bool pick_for_cap(clock::time_point now, cut_function& cut, stage& at, clock::duration& waited,
                      std::optional<clock::time_point>& retry_at);

    std::mutex mutex_;
    std::size_t limit_ = 1024;
    clock::duration deadline_ = std::chrono::seconds(30);
    clock::duration grace_ = default_grace;
    // Not yet told to close, by stage, each in the order the connections came to it.
    list stages_[stages];
    // Told to close, counted until they have.
    list closing_;
    std::size_t count_ = 0;
    std::function<void()> waiting_;
    // The cap's report: said at once, then at most once a minute with what was closed meanwhile.
    clock::time_point reported_at_{};
    std::size_t closed_since_report_ = 0;
};

// A connection's place among those not yet admitted; released when the ticket goes or when the
// connection is admitted. Used on the connection's own thread.
class admission_ticket {
public:
    ~admission_ticket();
    admission_ticket(admission_ticket const&) = delete;
    admission_ticket& operator=(admission_ticket const&) = delete;

    // The connection has come to `s`; `cut` ends it from now on. A connection already told to
    // close is told again, through its new owner.
    void enter(admission::stage s, admission::cut_function cut);
    // Admitted: no longer counted, no deadline.
    void admitted();

private:
    friend class admission;
    admission_ticket(admission& registry, admission::list::iterator it) : registry_(&registry), it_(it) {}

    admission* registry_;
    admission::list::iterator it_;
};

}  // namespace brisq::ipn

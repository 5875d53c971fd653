#pragma once

// The server's connections that are not yet admitted: from the accept until a WebSocket peer is
// admitted, or for the whole life of an HTTPS connection (the file server). Anyone who can reach
// the port can open them, so their number is capped, each address has a share of the places, and
// each connection has a total deadline; what the process keeps in reserve (the venues' links, the
// database, admitted dashboards) is never taken by accepting. For ipn's network sources only.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ipn/socket_progress.hpp"

namespace brisq::ipn {

class admission_ticket;

// Where a connection comes from, as the places are shared: an IPv4 address, or an IPv6 /64 (what
// one site is given, so one counts as one). IPv4-mapped IPv6 addresses are IPv4 ones.
class peer_source {
public:
    peer_source() = default;
    static peer_source ipv4(std::uint32_t address);  // host byte order
    static peer_source ipv6(std::array<unsigned char, 16> const& address);

    std::string text() const;
    bool operator==(peer_source const&) const = default;
    std::size_t hash() const;

private:
    std::array<unsigned char, 16> bytes_{};
};

class admission {
public:
    // How far a connection has come. `idle`: an HTTPS connection between two requests, its answers
    // all written and nothing of a next request received.
    enum class stage : std::uint8_t { detect, handshake, http, websocket, idle };
    // Why a connection is closed: past its deadline, to make room for a new one, or as the one
    // holding most when all of them together hold more than their budget.
    enum class reason : std::uint8_t { deadline, cap, budget };
    // Ends the connection for the reason; called on any thread, with no lock held: it hands the
    // work to the connection's own thread. It holds its connection weakly: a copy released under
    // the registry's lock must not end a connection there.
    using cut_function = std::function<void(reason)>;
    using clock = std::chrono::steady_clock;

    admission() = default;
    admission(admission const&) = delete;
    admission& operator=(admission const&) = delete;

    // Set before the first connection is accepted. A share of 0 is a quarter of the limit.
    void configure(std::size_t limit, std::size_t share, clock::duration deadline,
                   std::size_t budget = default_budget);
    std::size_t limit() const { return limit_; }
    std::size_t share() const { return share_; }
    clock::duration deadline() const { return deadline_; }
    std::size_t budget() const { return budget_; }
    static constexpr std::size_t default_budget = 64 * 1024 * 1024;

    // How often the listener sweeps (sweep()); and how long a connection may do nothing (take no
    // byte, send none, move to no further stage) and still count as one that moves. A peer whose
    // round trip is half a second moves at least once a round trip while it opens its connection.
    static constexpr clock::duration look_period = std::chrono::milliseconds(250);
    static constexpr clock::duration still_moving = std::chrono::seconds(1);

    // Whether the listener may accept now: the count (those told to close included, until they
    // have) is under the cap plus the allowance for those told to close, so that the new one, which
    // adds one to it or takes the place of another, keeps it within that bound. When it may not,
    // `wake` is kept, to run on the thread that frees a place once it may (it must hand the accept
    // to the listener's own thread). One waiter at a time: the listener.
    bool may_accept(std::function<void()> wake);
    // Forgets a waiting listener (it is stopping).
    void cancel_wait();

    // What taking a connection in leaves to do once it is in its owner's hands: tell the one closed
    // to make room for it, and say so. What this throws changes nothing of the registry, and the new
    // connection keeps its place: the one not told is told at its deadline.
    class aftermath {
    public:
        void operator()();

    private:
        friend class admission;
        cut_function cut;
        std::string said;
        std::function<void(std::string const&)> const* report = nullptr;
    };
    struct entered {
        // Null when the new one is closed at once, or when the listener did not wait for room
        // (may_accept()): the caller closes it.
        std::unique_ptr<admission_ticket> ticket;
        aftermath then;
    };

    // A connection just accepted from `source` on `socket`: counted from now until its ticket is
    // released. Where its address holds its share, or every place is taken, one connection is
    // closed to make room: the one that has done least of that address (or of the addresses that
    // hold most), the new one included. A throw (an allocation that fails) leaves the registry as
    // it was.
    //
    // Done least: past its deadline before one within it; then an HTTPS connection idle between two
    // requests before any other (a browser opens one again when it needs it, as it would to a
    // server that closes idle keep-alive connections when it runs short); stopped (it has done
    // nothing for `still_moving`) before one that moves; in an earlier stage (nothing sent yet, then
    // the TLS handshake, then an HTTPS connection reading a request or a WebSocket not yet admitted,
    // alike) before a later one; fewer bytes sent and taken before more; the one that moved longest
    // ago first.
    entered enter(peer_source const& source, int socket);

    // Closes every connection past its deadline (those told to close to make room included), and
    // looks at what each has sent and taken since the last look; the listener calls it every
    // `look_period` or more often. A cut that throws is passed on once the others are told, and is
    // tried again at the next sweep. Says, too, how often the listener's wake-up was lost.
    void sweep(clock::time_point now);

    // Connections counted now (those told to close included, until they have).
    std::size_t count();
    // What they hold together now (see admission_ticket::hold()).
    std::size_t held();

    // Where the reports of connections closed to make room go: the server's warning reporter.
    std::function<void(std::string const&)> report;

private:
    friend class admission_ticket;
    struct source_places;
    struct intake;
    struct entry {
        std::uint64_t number = 0;  // in the order of the accepts
        stage at = stage::detect;
        clock::time_point accepted;
        clock::time_point progress_at;  // its last move: accepted, a further stage, bytes either way
        std::uint64_t transferred = 0;  // bytes it has sent and taken, at the last look
        std::uint64_t received = 0;     // of them, those it has taken (read or not), at the last look
        int socket = -1;
        cut_function cut;
        source_places* from = nullptr;  // null once told to close to make room
        std::size_t slot = 0;           // its place in from->members
        std::size_t held = 0;           // what it holds, as it last said
        bool overdue = false;           // told to close at its deadline; counted until it has
        bool closing = false;           // told to close to make room
        bool over_budget = false;       // told to close as the one holding most past the budget
    };
    using list = std::list<entry>;
    struct source_places {
        peer_source source;
        std::vector<list::iterator> members;
    };
    struct source_hash {
        std::size_t operator()(peer_source const& s) const { return s.hash(); }
    };
    using rank = std::tuple<int, int, int, int, std::uint64_t, clock::time_point, clock::time_point>;

    // The steps of enter(), under the lock: who makes room, what is made before the registry
    // changes (all that can throw), and the change itself.
    void choose_room(intake& in, clock::time_point now);
    void prepare(intake& in, clock::time_point now);
    void commit(intake& in, clock::time_point now) noexcept;
    static rank rank_of(entry const& e, clock::time_point now);

    // Without a cut, the owner stays the same.
    void move(list::iterator it, stage to, std::optional<cut_function> cut, std::optional<passed_bytes> seen);
    void hold(list::iterator it, std::size_t bytes);
    void release(list::iterator it) noexcept;
    // The caller holds the lock.
    bool room_to_accept() const { return open_.size() + closing_.size() < limit_ + closing_allowance_; }
    static bool live(entry const& e) { return !e.closing && !e.over_budget; }
    // What has passed on its socket, seen now: true when it has moved since the last look.
    static bool look(entry& e, passed_bytes const& seen, clock::time_point now) noexcept;
    void leave_source(list::iterator it) noexcept;
    // A report said at once, then at most once a minute with how many were closed meanwhile.
    struct report_pace {
        clock::time_point at{};
        std::size_t since = 0;
        bool due(clock::time_point now) const;
        // ", N closed <what> since the last report", when any were.
        std::string meanwhile(char const* what) const;
        // The report was made (`said`), or its connection was closed unsaid.
        void count(clock::time_point now, bool said) noexcept;
    };
    // The report of a connection closed to make room, or past the budget, when due; empty when not.
    // Changes nothing: the pace counts it once it is sure to be made.
    std::string closed_report(clock::time_point now, peer_source const& from, bool newcomer, entry const* closed,
                              bool for_share) const;
    std::string budget_report(clock::time_point now, entry const& closed) const;

    std::mutex mutex_;
    std::size_t limit_ = 1024;
    std::size_t share_ = 256;
    // How many beyond the limit may be counted while the listener goes on accepting: those told to
    // close to make room, each of which has closed its socket or is about to, so the descriptors this
    // takes beyond the limit are few and short-lived.
    std::size_t closing_allowance_ = 64;
    clock::duration deadline_ = std::chrono::seconds(30);
    std::size_t budget_ = default_budget;
    list open_;
    list closing_;
    std::unordered_map<peer_source, source_places, source_hash> sources_;
    std::uint64_t numbered_ = 0;
    // What all hold, and what those not yet told to close hold: the budget counts the second.
    std::size_t held_ = 0;
    std::size_t held_live_ = 0;
    std::function<void()> waiting_;
    // Wake-ups of the listener that threw (a place's release cannot pass a throw on); the sweep,
    // which looks for room itself, says so.
    std::size_t lost_wakes_ = 0;
    report_pace room_pace_;
    report_pace budget_pace_;
};

// A connection's place among those not yet admitted; released when the ticket goes or when the
// connection is admitted. Used on the connection's own thread, but for hold(), which its owner may
// call from any thread under a lock of its own that admitted() is called under too.
class admission_ticket {
public:
    ~admission_ticket();
    admission_ticket(admission_ticket const&) = delete;
    admission_ticket& operator=(admission_ticket const&) = delete;

    // The connection has come to `s`; `cut` ends it from now on. A connection already told to
    // close is told again, through its new owner.
    void enter(admission::stage s, admission::cut_function cut);
    // The same owner has come to `s`: an HTTPS connection idle between two requests, or one whose
    // next request has begun to arrive. A byte from its peer ends its idleness as soon as the
    // registry sees it, before the connection has read it.
    void enter(admission::stage s);
    // What the connection holds now for its peer (answers, texts waiting): counted in the budget of
    // all connections not yet admitted. Past the budget the one holding most is told to close.
    void hold(std::size_t bytes);
    // Admitted: no longer counted, no deadline.
    void admitted();

private:
    friend class admission;
    // Bound to its registry once its place is taken.
    admission_ticket(admission::list::iterator it, int socket) : it_(it), socket_(socket) {}

    admission* registry_ = nullptr;
    admission::list::iterator it_;
    int socket_;
};

}  // namespace brisq::ipn

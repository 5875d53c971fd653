#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/enums.hpp"
#include "core/instance_configuration.hpp"
#include "core/uid.hpp"
#include "ipn/raw_event.hpp"

namespace brisq::messaging {
class event_pipe;
class raw_event;
enum mt : std::int32_t;
}  // namespace brisq::messaging

namespace brisq::ipn {

class Server;
class ServerWebSocketSession;
class admission;

// An HTTP request as the request handlers see it. Header names compare case-insensitively.
struct HttpRequest {
    std::string method;  // "GET", "POST", ... as sent
    std::string target;
    unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool keep_alive = true;

    // The value of the first header of that name; empty when there is none.
    std::string header(std::string_view name) const;
};

// A body made piece by piece while it is written, for an answer too large to hold whole. Its
// size is known before the first piece and goes out as the Content-Length.
struct HttpBodyStream {
    std::uint64_t size = 0;
    // Appends the next piece to `piece` (given empty); returns false with the last one. The
    // pieces together must be `size` bytes, or the connection is dropped.
    std::function<bool(std::string& piece)> next;
};

struct HttpResponse {
    unsigned status = 200;
    unsigned version = 11;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool keep_alive = true;
    // Set by a handler whose answer is costly to make: called, on the connection's io thread, only
    // once the answers before it on the connection are written, so that requests pipelined on one
    // connection never hold more than one such answer at a time. It may change the status, the
    // headers and `body` (not keep_alive), and returns the body's pieces, or nothing to send `body`.
    std::function<std::optional<HttpBodyStream>(HttpResponse&)> deferred;
    // What `deferred` keeps until it is called (what it captured: a path, the request's target), in
    // bytes. It counts with the body in what the connection holds while the answer waits.
    std::size_t deferred_holds = 0;

    // Replaces every header of that name.
    void set(std::string const& name, std::string const& value);
    std::string header(std::string_view name) const;
};

// A GET handler fills the response and returns true when it serves the request, false to
// let the next one try. The POST handler always serves.
using HttpGetRequestHandler = std::function<bool(HttpRequest&, HttpResponse&)>;
using HttpPostRequestHandler = std::function<void(HttpRequest&, HttpResponse&)>;

struct ServerSubscription {
    std::uint16_t topic = 0;
    std::function<void(Server*, ServerWebSocketSession*, std::shared_ptr<RawEvent> const&)> handler;
};

// One WebSocket peer of the server. Reading, writing and the handshake run on the
// connection's own io thread, one handler at a time; send() may be called from any thread.
// What waits for the peer counts by the texts' sizes; a text taken for writing no longer waits.
// Once admitted, the session is closed when more than `Server::outbound_queue_limit` waits and the
// peer has taken nothing for `Server::outbound_stall_time` (it does not read: what it took is what
// it acknowledged, however the writes are cut), when more than `Server::outbound_queue_ceiling`
// waits besides the longest text (it reads far slower than it is sent), or when it holds most as
// the admitted sessions together pass `Server::outbound_total_limit`. Texts broadcast with a
// conflation key do not count: a newer one of the same key takes the place of one that waits
// (see Server::broadcast). Before its admission, what waits for it counts in the budget of the
// connections not yet admitted (`Server::unadmitted_total_limit`), and it is not read while more
// than a few KiB wait.
class ServerWebSocketSession : public std::enable_shared_from_this<ServerWebSocketSession> {
public:
    ~ServerWebSocketSession();
    ServerWebSocketSession(ServerWebSocketSession const&) = delete;
    ServerWebSocketSession& operator=(ServerWebSocketSession const&) = delete;

    // Queue one text message for this peer; returns at once.
    void send(std::string text);
    void send(std::shared_ptr<std::string const> text);
    void send(std::shared_ptr<RawEvent> const& frame);

    Server& server;
    brisq::uid const session_uid;
    // What waits for this peer and the rest of a text being written to it, in bytes; read from any
    // thread.
    std::size_t held_bytes() const;

    // The fields below change on the session's thread while a peer's frame is handled;
    // hooks and subscriber handlers run there and may read them.
    int peer_application = 0;
    std::string peer_id;
    std::string peer_version;
    brisq::uid peer_uid{std::uint64_t{0}};
    std::string user;
    std::atomic<bool> authenticated;

    // The stream and its write queue, and the operations on them; private to the
    // server's network sources.
    struct connection;
    struct ops;

private:
    friend class Server;
    ServerWebSocketSession(Server& server, std::unique_ptr<connection> conn);
    // The caller holds the server's gate open.
    void post_text(std::shared_ptr<std::string const> text, std::uint32_t conflation_key = 0);
    // The text is only read while the call lasts.
    void handle_message(std::string_view text);
    // The peer is admitted: it no longer counts among the connections not yet admitted, and its
    // messages may be as long as the incoming limit.
    void admitted();
    // Read from any thread.
    bool counts_as_admitted() const;

    std::unique_ptr<connection> conn_;
};

// The core's one listening endpoint: TLS 1.3 only, HTTPS and WebSocket on one port.
//
// Locks: `gate_` (shared by senders, exclusive only while the io context is torn down),
// then `sessions_mutex_`; a session's queue lock is taken under the gate alone, never
// together with `sessions_mutex_`. `subscriptions_mutex_` and `get_handlers_mutex_` are never held
// together with either while user code runs, except the subscription lock, which is held
// while one frame's subscribers run. The lock of the connections not yet admitted is taken alone,
// or under a session's queue lock.
//
// Destructors: a WebSocket session's takes `sessions_mutex_` (it leaves the set), and a
// connection not yet admitted (a detector, an HTTPS session, a WebSocket not logged in) takes
// the admission's lock as it gives its place back. No strong reference to a session or a
// connection is therefore ever released while either is held: walks of the set take references
// only of the sessions they keep and release them after the lock (take_sessions()), and what
// the admission keeps of a connection holds it weakly. A last release under the gate, held
// shared, is safe (the socket closes on a live io context), as is one under the subscription lock.
class Server {
public:
    static const std::string MIME_TYPE_HTML;
    static const std::string MIME_TYPE_JAVASCRIPT;
    static const std::string MIME_TYPE_CSS;
    static const std::string MIME_TYPE_SVG;
    static const std::string MIME_TYPE_PNG;
    static const std::string MIME_TYPE_JSON;
    static const std::string MIME_TYPE_CSV;
    static const std::string MIME_TYPE_PLAIN;

    Server(brisq::application application, std::uint16_t port,
           std::shared_ptr<brisq::InstanceConfiguration> configuration);
    ~Server();
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    // Set these before run(); they are only read afterwards.
    std::string certificate_chain_file;
    std::string private_key_file;
    std::string verify_file;
    std::map<std::string, std::string> users;
    std::string listen_address = "0.0.0.0";

    // What the texts waiting for one WebSocket session may cost in memory: their characters
    // and what holding each in the queue takes. A dashboard's whole start-up (every field
    // re-sent, journal and statistics pages) costs well under 1 MiB and its live feed some kB
    // a second, so past 8 MiB a peer that has taken nothing for the stall time has stopped
    // reading: its session is closed and the warning reporter says why. A peer that takes what
    // is written to it is not closed for a burst of long texts (a relayed record of up to the
    // incoming limit, a page of any size).
    static constexpr std::size_t default_outbound_queue_limit = 8 * 1024 * 1024;
    std::size_t outbound_queue_limit = default_outbound_queue_limit;
    // How long a session's peer may take nothing (no byte of what is written acknowledged) before
    // a queue over the bound closes it; the session looks four times a stall time. A peer that
    // takes any bytes steadily is never closed by it, however slow its link.
    static constexpr std::chrono::milliseconds default_outbound_stall_time{10'000};
    std::chrono::milliseconds outbound_stall_time = default_outbound_stall_time;
    // What may wait for a session that reads, but slower than it is sent, besides its longest
    // waiting text: room for two relayed records of the incoming limit behind a third.
    static constexpr std::size_t default_outbound_queue_ceiling = 32 * 1024 * 1024;
    std::size_t outbound_queue_ceiling = default_outbound_queue_ceiling;
    // A WebSocket peer from which nothing has come for half this time is sent a ping; one that
    // has not answered by the end of it is closed. Pings pass between the frames of a long text.
    static constexpr std::chrono::milliseconds default_websocket_idle_timeout{300'000};
    std::chrono::milliseconds websocket_idle_timeout = default_websocket_idle_timeout;
    // Largest message a peer may send: the WebSocket stream's own default.
    static constexpr std::size_t default_incoming_message_limit = 16 * 1024 * 1024;
    std::size_t incoming_message_limit = default_incoming_message_limit;
    // Largest message before the peer is admitted. What it may send then (its handshakes, its
    // ready) takes a few hundred bytes, and its other frames are dropped; at the full limit the
    // connections of the cap could make the core hold gigabytes in messages never finished.
    static constexpr std::size_t default_unadmitted_message_limit = 64 * 1024;
    std::size_t unadmitted_message_limit = default_unadmitted_message_limit;
    // How long an HTTPS connection may take for one request (its head and body, from the moment
    // the server waits for it), for its TLS handshake or shut-down, and how long an answer may
    // go without the peer taking any byte of it before the connection is closed. An answer of any
    // size reaches a peer that keeps reading.
    static constexpr std::chrono::milliseconds default_network_deadline{30000};
    std::chrono::milliseconds network_deadline = default_network_deadline;
    // What the admitted WebSocket sessions hold together: what waits for each and the rest of a
    // text being written to it (a text shared by several counts for each). Past it the admitted
    // session that holds most is closed. Room for a few sessions at their ceiling; far past what
    // dashboards that read ever hold. Connections not yet admitted have a budget of their own below,
    // so what they hold never closes a dashboard.
    static constexpr std::size_t default_outbound_total_limit = 256 * 1024 * 1024;
    std::size_t outbound_total_limit = default_outbound_total_limit;
    // What the connections not yet admitted hold together for their peers: an HTTPS connection its
    // answer (it reads a request only once the answer before is written) with what its making keeps,
    // and of a file the piece in hand; a WebSocket not logged in what waits for it. Each holds little
    // by itself; past this the one holding most is closed.
    static constexpr std::size_t default_unadmitted_total_limit = 64 * 1024 * 1024;
    std::size_t unadmitted_total_limit = default_unadmitted_total_limit;

    // Connections not yet admitted: anyone who can reach the port opens them (before TLS, an
    // HTTPS connection of the file server, a WebSocket before its IPN admission). At most this
    // many are open at once; 0 takes the descriptors the process may still open when the server
    // starts, less `descriptor_reserve`, and at most `default_unadmitted_ceiling`. The listener
    // accepts as fast as connections come: at the cap the new one takes the place of the one that
    // has done least of the address that holds most (see `unadmitted_share`), or is closed at once.
    // Accepting never takes the reserve.
    std::size_t unadmitted_limit = 0;
    // How many of those places one address (an IPv4 address, an IPv6 /64) may hold; a new one from
    // an address that holds its share takes the place of the one of them that has done least, or is
    // closed at once. 0 is a quarter of the cap: strangers from a few addresses leave room for a
    // dashboard from any other.
    std::size_t unadmitted_share = 0;
    // Kept for what the process needs besides strangers: the venues' links, the database, the
    // log, admitted dashboards.
    static constexpr std::size_t descriptor_reserve = 256;
    static constexpr std::size_t default_unadmitted_ceiling = 1024;
    // From the accept to the admission, in total. A connection of the file server is never
    // admitted: past this it answers what it has read and closes.
    static constexpr std::chrono::milliseconds default_admission_deadline{30000};
    std::chrono::milliseconds admission_deadline = default_admission_deadline;

    void run();
    void stop();

    bool is_running() const { return running_; }
    bool is_listening() const { return listening_; }
    // The port actually bound (the given one, or the one the system chose for port 0);
    // 0 until the listener is bound.
    std::uint16_t bound_port() const { return bound_port_; }
    // The cap on connections not yet admitted in force and each address's share of it (0 until the
    // server listens), and how many are open now.
    std::size_t unadmitted_cap() const { return unadmitted_cap_; }
    std::size_t address_share() const { return unadmitted_share_; }
    std::size_t unadmitted_count();
    // What the admitted sessions hold together now, as bounded by `outbound_total_limit` (each in
    // steps of 64 KiB).
    std::size_t outbound_total() const { return outbound_total_.load(std::memory_order_relaxed); }
    // What the connections not yet admitted hold together now, as bounded by `unadmitted_total_limit`.
    std::size_t unadmitted_held();

    // Handlers may be added while requests are served.
    void add_http_get_request_handler(HttpGetRequestHandler handler);
    // Set before run().
    void set_http_post_request_handler(HttpPostRequestHandler handler);

    HttpResponse handle_request(HttpRequest& request);
    static std::string const& get_mime_type(std::string_view path);
    static void construct_bad_request_http_response(HttpRequest const& request, HttpResponse& response,
                                                    std::string const& message);
    static void construct_not_found_http_response(HttpRequest const& request, HttpResponse& response);

    // Queue one text to every authenticated session; all of them share one copy.
    void broadcast(std::string const& text);
    void broadcast(std::string&& text);
    void broadcast(std::shared_ptr<std::string const> text);
    void broadcast(std::shared_ptr<RawEvent> const& frame);

    // A text that holds the whole of a state, so that a newer one makes an older one useless:
    // where the older one still waits in a session's queue (not yet taken for writing), the
    // newer one takes its place there. Each key thus keeps its turn in the queue: a slow peer
    // receives every key's texts in turn rather than the first key's over and over, never an
    // older text of a key after a newer one, and always the newest last; its queue holds at
    // most one text of each key. A keyed text may so go out before texts without key broadcast
    // after its older one (a whole state overtaking events is harmless); texts without key keep
    // their order among themselves. Keyed texts are few and shared by every session, so they do
    // not count against the bounds. Key 0 is no key: the text is never dropped.
    //
    // Every text sent (here and by ServerWebSocketSession::send) leaves as valid UTF-8: one
    // that is not (bytes stored before they were checked) goes as a copy with each ill-formed
    // sequence replaced by U+FFFD, since a browser closes a connection that sends it such a text.
    using conflation_key = std::uint32_t;
    void broadcast(std::shared_ptr<std::string const> text, conflation_key key);
    // The bus types whose records the relay broadcasts with their type as conflation key: the
    // statistics lists, each announced whole on every change.
    static bool conflated(messaging::mt type);

    // A handler must not call subscribe(): the subscription lock is held while it runs.
    void subscribe(std::uint16_t topic, decltype(ServerSubscription::handler) handler);
    void subscribe(std::vector<std::uint16_t> const& topics, decltype(ServerSubscription::handler) handler);

    // Fill the hook lists before run().
    void hook_on_client_connected(std::function<void(Server&, ServerWebSocketSession&)> hook);
    void hook_on_client_disconnected(std::function<void(Server&, ServerWebSocketSession&, std::string const&)> hook);

    void session_join(std::shared_ptr<ServerWebSocketSession> const& session);
    void session_leave(ServerWebSocketSession* session);
    std::size_t session_count();

    // Names a topic the caller intends to broadcast; nothing else.
    void register_event(std::uint16_t topic);

    // Where the servers of the process say why they closed a peer (one that stopped reading):
    // the console until a reporter is set. The journal sets itself once it takes records;
    // an empty reporter restores the console. Callable from any thread.
    using warning_reporter = std::function<void(std::string const& text)>;
    static void set_warning_reporter(warning_reporter reporter);
    static void report_warning(std::string const& text);

    brisq::application application() const { return application_; }
    std::shared_ptr<brisq::InstanceConfiguration> const& configuration() const { return configuration_; }

    // Parts of the server that its network sources reach; not for other callers.
    struct internals;

private:
    friend class ServerWebSocketSession;
    friend struct internals;

    void socket_thread();
    void relay(std::shared_ptr<messaging::raw_event const> const& record);
    void authenticate(ServerWebSocketSession& session, std::string const& user, std::string const& password);
    void dispatch(ServerWebSocketSession* session, std::shared_ptr<RawEvent> const& frame);
    void client_connected(ServerWebSocketSession& session);
    void client_disconnected(ServerWebSocketSession& session, std::string const& reason);
    // The admitted session whose peer is sent most and has taken least of it; null when there is none.
    std::shared_ptr<ServerWebSocketSession> holding_most();
    // Appends a strong reference to each session in the set that `keep` keeps; see the locks above.
    template <class Keep>
    void take_sessions(std::vector<std::shared_ptr<ServerWebSocketSession>>& into, Keep keep);

    brisq::application const application_;
    std::uint16_t const port_;
    std::shared_ptr<brisq::InstanceConfiguration> const configuration_;
    std::uint8_t const io_threads_ = 8;
    std::unique_ptr<admission> const admission_;
    std::atomic<std::size_t> unadmitted_cap_{0};
    std::atomic<std::size_t> unadmitted_share_{0};
    std::atomic<std::size_t> outbound_total_{0};

    std::shared_ptr<messaging::event_pipe> pipe_;
    std::atomic<bool> running_{false};
    std::atomic<bool> listening_{false};
    std::atomic<std::uint16_t> bound_port_{0};
    std::thread socket_thread_;
    std::mutex control_mutex_;  // run() and stop()
    std::mutex run_mutex_;
    std::condition_variable run_cv_;

    // Senders hold it shared while they post to the io context; the socket thread takes
    // it exclusively to close it before the io context goes away.
    std::shared_mutex gate_;
    bool gate_open_ = false;

    std::mutex sessions_mutex_;
    std::unordered_map<ServerWebSocketSession*, std::weak_ptr<ServerWebSocketSession>> sessions_;
    // Tests only, the set's lock held: the first runs as a walk of the set looks at a session,
    // before it decides whether to keep it; the second with each reference the walk takes.
    std::function<void(std::weak_ptr<ServerWebSocketSession> const&)> looked_probe_;
    std::function<void(std::shared_ptr<ServerWebSocketSession> const&)> taken_probe_;
    friend struct server_probe;

    std::mutex subscriptions_mutex_;
    std::vector<ServerSubscription> subscriptions_;
    std::vector<std::function<void(Server&, ServerWebSocketSession&)>> on_client_connected_callbacks_;
    std::vector<std::function<void(Server&, ServerWebSocketSession&, std::string const&)>>
        on_client_disconnected_callbacks_;

    std::mutex get_handlers_mutex_;
    std::vector<HttpGetRequestHandler> http_get_request_handlers_;
    HttpPostRequestHandler http_post_request_handler_;
};

}  // namespace brisq::ipn

// One WebSocket peer: the accept, the six opening frames, the read loop and the write queue.
#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "core/clock.hpp"
#include "core/console.hpp"
#include "core/exception.hpp"
#include "core/utf8.hpp"
#include "core/version.hpp"
#include "ipn/connection_failure.hpp"
#include "ipn/erased_handler.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server_beast.hpp"
#include "ipn/socket_progress.hpp"
#include "messaging/events.hpp"

namespace brisq::ipn {

namespace websocket = beast::websocket;

namespace {

// Texts are written many to one write of up to one TLS record's worth of bytes: a burst costs
// one encryption and one system call per record, not per text, and the peer decrypts each
// record as soon as the one write that carries it has arrived.
constexpr std::size_t batch_bytes = 16 * 1024;
// A longer text goes as one message in frames of at most this many bytes, one frame a write:
// the stream's pings, pongs and closing frame pass between them, so a peer reading a text of
// hundreds of MB keeps its link alive, and each frame the peer takes is progress.
constexpr std::size_t frame_bytes = 64 * 1024;
// What the system may hold of a session's frames that it has not yet sent. Left to itself it holds
// up to 4 MiB: a peer on a slow link would meet a ping only after all of it, and a write would
// complete only once half of it had gone, so a peer that reads steadily would seem to stand still
// for seconds. Past this much the rest waits in the session's own queue, where control frames go
// ahead of it and each frame the peer takes completes a write. Much less costs a fast peer CPU.
constexpr int unsent_low_water = 1024 * 1024;
// Room the read buffer keeps between messages; a longer message's room is given back.
constexpr std::size_t read_buffer_keep = 64 * 1024;
// A queue that held more than this gives its memory back to the system once it is freed.
constexpr std::size_t trim_after_bytes = 1024 * 1024;
// A peer not yet admitted is sent only the answers to its own messages (its handshakes): while more
// than this waits for it, it is not read, so a peer that asks without reading holds no more.
constexpr std::size_t unadmitted_waiting_limit = 16 * 1024;

// What one queued text counts against the bounds: its characters, and what holding it takes
// (its slot in the queue, the shared copy's control block and string object, the allocators'
// headers). By its size, not its string's capacity: a pooled text may have room for twice
// its size, which the pool holds whether or not the text waits.
std::size_t queued_cost(std::string const& text) {
    constexpr std::size_t holding = 24 + 16 + sizeof(std::string) + 16 + 16;
    return text.size() + holding;
}

// Header of one unmasked frame of a text message: the first (opcode text) or a continuation,
// `last` on the one that ends the message. A server's frames carry no mask, so the same bytes
// serve every peer.
std::size_t put_frame_header(char* out, std::size_t size, bool first, bool last) {
    out[0] = static_cast<char>((last ? 0x80 : 0x00) | (first ? 0x01 : 0x00));
    if (size < 126) {
        out[1] = static_cast<char>(size);
        return 2;
    }
    if (size <= 0xFFFF) {
        out[1] = 126;
        out[2] = static_cast<char>(size >> 8);
        out[3] = static_cast<char>(size);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<char>(static_cast<std::uint64_t>(size) >> (56 - 8 * i));
    return 10;
}

// Gives the pages of freed memory back to the system where the allocator keeps them.
void return_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace

// Named, not anonymous: the session's connection, which has linkage, holds one.
namespace session_layer {

// The TLS stream as the WebSocket stream sees it. The session writes its data frames itself,
// many to one write; the WebSocket stream writes only control frames (the handshake answer,
// pongs, the closing frame, keep-alive pings). Each write has the stream to itself: one that
// comes while another is on its way waits, so frames never interleave on the wire. Once a write
// has failed nothing more is written: the system reports a broken connection once, so a later
// write on the socket would wait for a readiness that never comes (a peer that sent its closing
// frame and then went would be held until a time-out). Used on the connection's thread only.
class frame_layer {
public:
    using next_layer_type = server_tls_stream;
    using executor_type = next_layer_type::executor_type;

    // Made on the executor of the stream it is to carry, before the stream moves in: whatever may
    // fail to allocate around it is in place by then (see adopt()).
    explicit frame_layer(executor_type executor) : turns_(std::make_shared<turns>(std::move(executor))) {}

    void adopt(server_tls_stream&& stream) noexcept { next_.emplace(std::move(stream)); }

    executor_type get_executor() noexcept { return turns_->executor; }
    next_layer_type& next_layer() noexcept { return *next_; }
    next_layer_type const& next_layer() const noexcept { return *next_; }

    using io_handler = erased_handler<beast::error_code, std::size_t>;

    template <class Buffers, class Handler>
    auto async_read_some(Buffers const& buffers, Handler&& handler) {
        return net::async_initiate<Handler, void(beast::error_code, std::size_t)>(
            [this](auto h, Buffers const& b) {
                read(first_buffer<net::mutable_buffer>(b), io_handler(std::move(h), get_executor()));
            },
            handler, buffers);
    }

    // A control frame of the WebSocket stream, written whole.
    template <class Buffers, class Handler>
    auto async_write_some(Buffers const& buffers, Handler&& handler) {
        return net::async_initiate<Handler, void(beast::error_code, std::size_t)>(
            [this](auto h, Buffers const& b) {
                // Control frames are short: a copy keeps what lies under this layer to one type.
                std::string frame(net::buffer_size(b), '\0');
                net::buffer_copy(net::buffer(frame), b);
                io_handler handler(std::move(h), get_executor());
                if (turns_->failed)
                    fail_now(*turns_, std::move(handler));
                else if (turns_->busy)
                    turns_->waiting.emplace(waiting_write{std::move(frame), std::move(handler)});
                else
                    write_control(std::move(frame), std::move(handler));
            },
            handler, buffers);
    }

    template <class TeardownHandler>
    void async_teardown(beast::role_type role, TeardownHandler&& handler) {
        closing();
        erased_handler<beast::error_code> h(std::forward<TeardownHandler>(handler), get_executor());
        if (!turns_->failed) return teardown(role, std::move(h));
        net::post(turns_->executor, [h = std::move(h), ec = turns_->failed]() mutable { h(ec); });
    }

    enum class turn { take, wait, closed };
    // The session's data: `take` when it may write now (it calls data_done() once written);
    // `wait` when a control frame is on its way, and `resume` runs once it is written;
    // `closed` once the connection is closing.
    turn take_for_data() {
        if (turns_->closing || turns_->failed) return turn::closed;
        if (turns_->busy) {
            turns_->data_waiting = true;
            return turn::wait;
        }
        turns_->busy = true;
        return turn::take;
    }
    // A data write has completed; a control frame that waited goes now.
    void data_done() {
        turns_->busy = turns_->closing;
        if (turns_->waiting) {
            auto w = std::move(*turns_->waiting);
            turns_->waiting.reset();
            write_control(std::move(w.frame), std::move(w.handler));
        }
    }
    // A data write has failed.
    void data_failed(beast::error_code ec) { broken(turns_, ec); }
    void on_resume(std::function<void()> resume) { turns_->resume = std::move(resume); }
    // Told once, the first time a write fails: the session then closes the socket, so that
    // whatever waits on it (a read, a closing handshake) ends now.
    void on_failure(std::function<void(beast::error_code)> failure) { turns_->failure = std::move(failure); }
    // What owns this layer: a control frame's write holds it until the write completes, since the
    // write goes on through the stream after the session's own reading has ended it.
    void owned_by(std::weak_ptr<void> owner) { turns_->owner = std::move(owner); }
    // The closing frame is written and the TLS stream is being shut down: no data after it. A
    // write chain that waited for the closing frame goes on, to find the connection closed and
    // refuse what comes, rather than keep queueing for the rest of the shut-down.
    void closing() {
        turns_->busy = turns_->closing = true;
        if (std::exchange(turns_->data_waiting, false) && turns_->resume) net::post(get_executor(), turns_->resume);
    }

private:
    struct waiting_write {
        std::string frame;
        io_handler handler;
    };
    // Shared with the completions, which may run after the stream has gone (a keep-alive
    // ping on its way when the connection ended).
    struct turns {
        explicit turns(executor_type ex) : executor(std::move(ex)) {}
        executor_type executor;
        beast::error_code failed;  // the first write that failed
        bool busy = false;
        bool closing = false;
        bool data_waiting = false;
        std::optional<waiting_write> waiting;
        std::function<void()> resume;
        std::function<void(beast::error_code)> failure;
        std::weak_ptr<void> owner;
    };

    // Completes a control frame's write with the failure that came before it, as a write does.
    static void fail_now(turns& t, io_handler handler) {
        net::post(t.executor, [handler = std::move(handler), ec = t.failed]() mutable { handler(ec, 0); });
    }

    static void broken(std::shared_ptr<turns> const& t, beast::error_code ec) {
        if (t->failed) return;
        t->failed = ec;
        if (t->waiting) {
            auto w = std::move(*t->waiting);
            t->waiting.reset();
            fail_now(*t, std::move(w.handler));
        }
        if (t->failure) t->failure(ec);
    }

    void read(net::mutable_buffer buffer, io_handler handler) { next_->async_read_some(buffer, std::move(handler)); }

    void write_control(std::string frame, io_handler handler) {
        turns_->busy = true;
        auto text = std::make_shared<std::string>(std::move(frame));
        auto const buffer = net::buffer(*text);
        net::async_write(*next_, buffer,
                         [t = turns_, owner = turns_->owner.lock(), text = std::move(text),
                          handler = std::move(handler)](beast::error_code ec,
                                                                                             std::size_t n) mutable {
                             t->busy = t->closing;
                             if (ec) broken(t, ec);
                             std::move(handler)(ec, n);
                             if (!t->busy && std::exchange(t->data_waiting, false) && t->resume) t->resume();
                         });
    }

    void teardown(beast::role_type role, erased_handler<beast::error_code> handler) {
        ipn::async_teardown(role, *next_, std::move(handler));
    }

    std::optional<next_layer_type> next_;
    std::shared_ptr<turns> turns_;
};

// The WebSocket stream tears down the TLS stream under it once the closing frames are
// exchanged; from then on the session writes nothing.
template <class TeardownHandler>
void async_teardown(beast::role_type role, frame_layer& layer, TeardownHandler&& handler) {
    layer.async_teardown(role, std::forward<TeardownHandler>(handler));
}

inline void teardown(beast::role_type role, frame_layer& layer, beast::error_code& ec) {
    layer.closing();
    ipn::teardown(role, layer.next_layer(), ec);
}

}  // namespace session_layer

using session_layer::frame_layer;

struct ServerWebSocketSession::connection {
    // Without its stream and its place yet: take() gives it both.
    connection(frame_layer::executor_type const& executor, Server& server)
        : ws(executor),
          context(static_cast<net::io_context&>(net::query(ws.get_executor(), net::execution::context))),
          limits{server.outbound_queue_limit, server.outbound_queue_ceiling,
                 std::chrono::duration_cast<brisq::clock::steady_time::duration>(server.outbound_stall_time),
                 server.outbound_total_limit},
          share(Server::internals::outbound_total_of(server)),
          watch_timer(context),
          closing_time(server.network_deadline),
          close_timer(context) {}

    void take(server_tls_stream&& stream, std::unique_ptr<admission_ticket>&& place) noexcept {
        ws.next_layer().adopt(std::move(stream));
        ticket = std::move(place);
    }

    ~connection() {
        // Not yet admitted, it gives back its place only once its socket is closed.
        if (ticket) {
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().close(ignored);
        }
        queue.clear();
        batch.clear();
        current.reset();
        out = std::string();
        if (!held_much) return;
        // The last owner may be a thread that broadcasts (the relay, the journal's writer): a
        // trim takes tens of milliseconds on a large heap, so it runs on the connection's thread.
        if (context.get_executor().running_in_this_thread())
            return_freed_memory();
        else
            net::post(context, [] { return_freed_memory(); });
    }

    // One text waiting for the peer. A keyed text is replaced, in place, by a newer text of its key.
    struct waiting {
        std::shared_ptr<std::string const> text;
        Server::conflation_key key = 0;
    };

    enum class verdict { take, stalled, over_ceiling, over_total };

    // Whether a text that costs `cost` may join what waits; the queue's lock held. Any text is
    // taken by a session whose writing goes on, up to the ceiling on what waits besides the
    // longest text: no single text, however long and however it races with the writing, trips it.
    verdict admit(std::size_t cost) const {
        std::size_t const total = waiting_cost + cost;
        if (total <= limits.bound && total <= limits.ceiling) return verdict::take;
        if (total > limits.ceiling) {
            std::size_t longest = cost > limits.bound ? cost : 0;
            for (auto const c : long_costs) longest = std::max(longest, c);
            if (total - longest > limits.ceiling) return verdict::over_ceiling;
        }
        if (stalled(total, brisq::clock::steady_now())) return verdict::stalled;
        return verdict::take;
    }

    // More than the bound waits, and the peer has taken nothing for the stall time.
    bool stalled(std::size_t waiting, brisq::clock::steady_time now) const {
        return waiting > limits.bound && now - progress_at >= limits.stall_time;
    }

    // Counts a text without key in or out of what waits; the queue's lock held.
    void count_in(std::size_t cost) {
        waiting_cost += cost;
        if (cost > limits.bound) long_costs.push_back(cost);
        show_held();
    }
    void count_out(std::size_t cost) {
        waiting_cost -= cost;
        show_held();
        if (cost <= limits.bound) return;
        if (auto const it = std::find(long_costs.begin(), long_costs.end(), cost); it != long_costs.end())
            long_costs.erase(it);
    }
    // What the session holds (what waits, and the rest of the text being written): before its
    // admission in the budget of the connections not yet admitted, after it in the bound on all
    // admitted sessions together, told to the server's total in steps, so that texts passing
    // through an idle session's queue touch nothing shared. The queue's lock held.
    void show_held() {
        std::size_t const now = waiting_cost + current_rest;
        held.store(now, std::memory_order_relaxed);
        if (admitted.load(std::memory_order_relaxed))
            share.show(now);
        else if (ticket)
            ticket->hold(now);
    }

    // Empties the queue into `into` (to be released outside the lock), forgetting its counts.
    void drain(std::deque<waiting>& into) {
        into.swap(queue);
        queue.clear();
        keyed.clear();
        long_costs.clear();
        waiting_cost = 0;
        show_held();
    }

    // Takes the keyed text out of the index of waiting keyed texts.
    void forget_keyed(waiting const& w) {
        std::erase_if(keyed, [&](auto const& k) { return k.second == &w; });
    }

    struct bounds {
        std::size_t bound;
        std::size_t ceiling;
        brisq::clock::steady_time::duration stall_time;
        std::size_t total;  // for every session together
    };

    websocket::stream<frame_layer, false> ws;
    // The one io context, and so the one thread, that runs every handler of the connection.
    net::io_context& context;
    beast::flat_buffer buffer;
    bounds const limits;

    // Texts waiting for the peer, from any thread. The cost of a text without key counts from
    // the moment it is handed over until it is taken for writing, so the bounds hold whichever
    // thread sends and a text being written is not counted.
    std::mutex queue_mutex;
    std::deque<waiting> queue;
    // Where the waiting text of each key stands in the queue (a deque keeps its elements in
    // place while it grows at the back and shrinks at the front); at most one per key.
    std::vector<std::pair<Server::conflation_key, waiting*>> keyed;
    std::size_t waiting_cost = 0;
    // The costs of the waiting texts over the bound: few, since the ceiling is a few bounds.
    std::vector<std::size_t> long_costs;
    // When the peer was last seen taking what is written to it: a write completed, a write chain
    // started on an idle session, or the bytes it has acknowledged grew since the last look. The
    // bound cuts only a session whose peer has taken nothing for the stall time.
    brisq::clock::steady_time progress_at{};
    bool writing = false;    // a write chain runs or is posted; it ends when nothing is left to write
    bool refusing = false;   // past a bound or after a failed write: no text is taken
    bool held_much = false;  // the queue once held more than trim_after_bytes
    // Admitted: counted with the dashboards, no longer among the connections not yet admitted.
    // Set under the queue's lock; any thread reads it.
    std::atomic<bool> admitted{false};
    // What the session holds, as show_held() last found it; any thread reads it.
    std::atomic<std::size_t> held{0};
    std::size_t current_rest = 0;  // of the text being written
    // Its part of what every session holds together (the server's).
    total_share share;

    // While a write is under way, a few looks a stall time at what the peer has acknowledged
    // (the system counts it, however the writes are cut): a slow link that takes its bytes
    // steadily shows progress although a write completes only once much of it has gone.
    // Connection's thread only.
    net::steady_timer watch_timer;
    bool watching = false;
    acknowledged_bytes acked;

    // Once the peer's closing frame is in, the closing handshake and the TLS shut-down behind it
    // must be over within this time: a peer that closes and then reads nothing would otherwise
    // keep the connection until the stream's next idle look, minutes away.
    std::chrono::steady_clock::duration const closing_time;
    net::steady_timer close_timer;

    // The connection's place among those not yet admitted; released at the admission.
    std::unique_ptr<admission_ticket> ticket;

    // Touched on the connection's thread only: the batch being written, as the texts it took
    // (released once copied) and their frames one after another; a text whose frame does not
    // fit in the batch ends it and is written from where it lies, a frame of at most
    // frame_bytes a write, from `current_done` on.
    std::vector<std::shared_ptr<std::string const>> batch;
    std::string out;
    std::shared_ptr<std::string const> current;
    std::size_t current_done = 0;
    std::size_t piece = 0;  // bytes of `current` in the write under way
    bool write_failed = false;
    // Not read while more waits for it than a peer not yet admitted may have (see read_next()).
    bool read_paused = false;
    // Set once a message could not be handled: later messages are read only to keep the
    // connection's close and time-out detection going, and are not handled.
    bool handling_stopped = false;
    connection_end end;
    // Why this side closed the connection; empty when it did not.
    std::string close_reason;
};

struct ServerWebSocketSession::ops {
    using session_ptr = std::shared_ptr<ServerWebSocketSession>;

    static void create(Server& server, server_tls_stream&& stream, http_request_message const& request,
                       std::unique_ptr<admission_ticket>&& ticket) {
        // Whatever may throw comes first. The stream and the ticket move last and together: a throw
        // before leaves both with the giver, which closes the socket before it gives the place back;
        // one after (in accept()) leaves both with the session, which does the same.
        auto conn = std::make_unique<connection>(stream.get_executor(), server);
        session_ptr session(new ServerWebSocketSession(server, std::move(conn)));
        session->conn_->take(std::move(stream), std::move(ticket));
#if defined(TCP_NOTSENT_LOWAT)
        // Not essential: without it a slow peer's pings and progress come later.
        auto& socket = beast::get_lowest_layer(session->conn_->ws).socket();
        ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent_low_water,
                     sizeof unsent_low_water);
#endif
        accept(session, request);
    }

    static void accept(session_ptr const& self, http_request_message const& request) {
        auto& ws = self->conn_->ws;
        self->conn_->ticket->enter(admission::stage::websocket, cut_on_thread(self, ws.get_executor(), &cut_unadmitted));
        ws.next_layer().owned_by(self);
        ws.next_layer().on_resume([weak = std::weak_ptr<ServerWebSocketSession>(self)] {
            if (auto s = weak.lock()) do_write(s);
        });
        ws.next_layer().on_failure([weak = std::weak_ptr<ServerWebSocketSession>(self)](beast::error_code ec) {
            if (auto s = weak.lock()) {
                broken(*s->conn_, ec);
                resume_reading(s);
            }
        });
        auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeout.idle_timeout = self->server.websocket_idle_timeout;
        ws.set_option(timeout);
        ws.set_option(websocket::stream_base::decorator(
            [header = Server::internals::server_header()](websocket::response_type& response) {
                response.set(http::field::server, header);
            }));
        ws.text(true);
        ws.read_message_max(self->server.unadmitted_message_limit);
        ws.control_callback([weak = std::weak_ptr<ServerWebSocketSession>(self)](websocket::frame_type kind,
                                                                                 beast::string_view) {
            if (kind != websocket::frame_type::close) return;
            if (auto s = weak.lock()) closing_begun(s);
        });
        ws.async_accept(request, [self](beast::error_code ec) { on_accept(self, ec); });
    }

    static void closing_begun(session_ptr const& self) {
        auto& conn = *self->conn_;
        conn.close_timer.expires_after(conn.closing_time);
        conn.close_timer.async_wait([weak = std::weak_ptr<ServerWebSocketSession>(self)](beast::error_code ec) {
            auto const s = weak.lock();
            if (ec || !s) return;
            auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(s->conn_->closing_time).count();
            cut_now(*s->conn_, "Closing handshake not finished within " + std::to_string(ms) + " ms");
        });
    }

    // A write failed: the connection is broken and nothing more can be written. Its socket is closed
    // now, so that the read, or a closing handshake waiting behind that write, ends at once; the
    // disconnected hooks hear the write's error, as they would a read's.
    static void broken(connection& conn, beast::error_code const& ec) {
        conn.write_failed = true;
        if (conn.close_reason.empty()) conn.close_reason = "Error " + std::to_string(ec.value()) + ": " + ec.message();
        beast::error_code ignored;
        beast::get_lowest_layer(conn.ws).socket().close(ignored);
    }

    // Ends the connection at once; the disconnected hooks hear why, unless a reason was given before.
    static void cut_now(connection& conn, std::string why) {
        if (conn.close_reason.empty()) conn.close_reason = std::move(why);
        conn.end.end();
        beast::error_code ignored;
        beast::get_lowest_layer(conn.ws).socket().close(ignored);
    }

    static void on_accept(session_ptr const& self, beast::error_code ec) {
        if (ec) return failed(self, ec, "on_accept");  // never joined: nothing to undo
        auto& server = self->server;
        auto const& cfg = *server.configuration();
        auto const version = brisq::version::as_string();
        // Queued before the session joins the set, so no broadcast can overtake them.
        self->send(ev::IPN_Handshake(static_cast<int>(server.application()), cfg.id, version, "", "").raw_event());
        self->send(ev::IPN_UnitID(cfg.unit_id).raw_event());
        self->send(ev::IPN_DeviceName(cfg.device).raw_event());
        self->send(ev::IPN_OSName(cfg.os).raw_event());
        self->send(ev::IPN_Comment(cfg.comment).raw_event());
        messaging::ev_ipn_handshake bus_handshake(version, cfg.id, cfg.device, cfg.os, cfg.comment, cfg.unit_id);
        bus_handshake.sender = cfg.id;
        self->send(bus_handshake.raw_event()->dump());
        server.session_join(self);
        // With no user list every peer is admitted as it comes.
        if (self->authenticated) self->admitted();
        do_read(self);
    }

    // Not admitted within the deadline, or closed to make room for new connections: the
    // connection is cut, and the disconnected hooks hear why.
    static void cut_unadmitted(session_ptr const& self, admission::reason why) {
        auto& conn = *self->conn_;
        if (!conn.ticket || conn.end.ended()) return;  // admitted meanwhile, or already over
        auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(self->server.admission_deadline).count();
        switch (why) {
            case admission::reason::deadline: cut_now(conn, "Not admitted within " + std::to_string(ms) + " ms"); break;
            case admission::reason::cap: cut_now(conn, "Closed unadmitted to make room for new connections"); break;
            case admission::reason::budget:
                cut_now(conn, "Closed unadmitted: the connections not yet admitted held more than their budget of " +
                                  std::to_string(self->server.unadmitted_total_limit) +
                                  " bytes together, and it held the most");
                break;
        }
        resume_reading(self);
    }

    // The next message, unless the peer is not yet admitted and more waits for it than it may have:
    // then reading waits until it has taken that (on_write()) or is admitted. A connection that has
    // ended reads on, to fail at once.
    static void read_next(session_ptr const& self) {
        auto& conn = *self->conn_;
        if (!conn.admitted.load(std::memory_order_relaxed) && !conn.end.ended() && !conn.write_failed &&
            waiting_over_unadmitted_limit(conn)) {
            conn.read_paused = true;
            return;
        }
        do_read(self);
    }

    static bool waiting_over_unadmitted_limit(connection& conn) {
        std::lock_guard lock(conn.queue_mutex);
        return conn.waiting_cost + conn.current_rest > unadmitted_waiting_limit;
    }

    // Reading goes on where it waited; on the connection's thread. A connection cut meanwhile reads
    // too: the read fails at once, and the disconnected hooks hear why.
    static void resume_reading(session_ptr const& self) {
        if (std::exchange(self->conn_->read_paused, false)) read_next(self);
    }

    static void do_read(session_ptr const& self) {
        self->conn_->ws.async_read(self->conn_->buffer,
                                   [self](beast::error_code ec, std::size_t) { on_read(self, ec); });
    }

    // The first failure or end of the connection is reported, unless it is an ordinary end or
    // this side closed the connection; what fails after it is not.
    static void failed(session_ptr const& self, beast::error_code const& ec, char const* step) {
        self->conn_->end.failed(ec, std::string("brisq::ipn::ServerWebSocketSession::") + step + "()", [&] {
            return "Session " + self->session_uid.as_string() + describe_peer(*self);
        });
    }

    static std::string describe_peer(ServerWebSocketSession const& s) {
        std::string out;
        if (!s.peer_id.empty()) out += ", peer " + s.peer_id;
        if (!s.user.empty()) out += ", user " + s.user;
        return out;
    }

    static void on_read(session_ptr const& self, beast::error_code ec) {
        auto& conn = *self->conn_;
        if (ec) failed(self, ec, "on_read");
        if (ec && conn.handling_stopped) return;
        if (ec) {
            std::string const reason = !conn.close_reason.empty()         ? conn.close_reason
                                       : ec == websocket::error::closed ? std::string()
                                                                         : "Error " + std::to_string(ec.value()) +
                                                                               ": " + ec.message();
            try {
                Server::internals::client_disconnected(self->server, *self, reason);
            } catch (std::exception const& e) {
                brisq::console::exception(e, "brisq::ipn::ServerWebSocketSession::on_read()");
            }
            return;
        }
        auto& buffer = conn.buffer;
        // The message is read where it lies: a flat buffer holds it in one piece, and nothing
        // reads into the buffer again before the next read, after the message is handled.
        auto const data = buffer.data();
        std::string_view const text(static_cast<char const*>(data.data()), data.size());
        if (!conn.handling_stopped && conn.ws.got_binary() && !brisq::utf8::valid(text)) {
            // The stream checks only text frames. What is not UTF-8 would reach the bus, the
            // database and every dashboard, whose browsers close a link that sends it: the frame
            // is dropped whole, and the peer's link and later frames are kept.
            brisq::console::warning("IPN Client " + self->session_uid.as_string() + describe_peer(*self) +
                                        " sent a binary frame that is not valid UTF-8: refused",
                                    "WARNING");
        } else if (!conn.handling_stopped) {
            // A message that cannot be handled ends the handling of this peer's messages,
            // nothing more: the session stays, receives broadcasts and ends with its connection.
            try {
                self->handle_message(text);
            } catch (brisq::exception& e) {
                conn.handling_stopped = true;
                e.where.push_back("brisq::ipn::ServerWebSocketSession::on_read()");
                brisq::console::exception(e, "");
            } catch (std::exception const& e) {
                conn.handling_stopped = true;
                brisq::console::exception(e, "brisq::ipn::ServerWebSocketSession::on_read()");
            }
        }
        buffer.consume(buffer.size());
        // One large message must not keep its room for the rest of the session.
        if (buffer.capacity() > read_buffer_keep) buffer.shrink_to_fit();
        read_next(self);
    }

    // The peer has stopped reading (more than the bound waits and it has taken nothing for the
    // stall time), reads far slower than it is sent (past the ceiling), or holds most when what
    // waits for every session together passes its bound. Its connection is cut at once (a
    // closing handshake would wait behind the texts it does not read), and the server's reporter
    // (the journal, once it runs) says which session went and why.
    static void over_limit(session_ptr const& self, connection::verdict why, std::size_t held = 0) {
        auto& conn = *self->conn_;
        if (conn.end.ended() || !conn.close_reason.empty()) return;
        std::string what, limit, reason;
        switch (why) {
            case connection::verdict::stalled: {
                limit = std::to_string(conn.limits.bound);
                auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(conn.limits.stall_time).count();
                what = "it does not read (it has taken nothing for " + std::to_string(ms) +
                       " ms), and what waits for it passed " + limit + " bytes";
                reason = "Outbound queue over its bound of " + limit + " bytes";
                break;
            }
            case connection::verdict::over_ceiling:
                limit = std::to_string(conn.limits.ceiling);
                what = "it reads far slower than it is sent, and what waits for it passed " + limit + " bytes";
                reason = "Outbound queue over its ceiling of " + limit + " bytes";
                break;
            default:
                limit = std::to_string(conn.limits.total);
                what = "what waits for all sessions together passed " + limit + " bytes, and it held the most (" +
                       std::to_string(held) + " bytes)";
                reason = "Outbound queues of all sessions over their bound of " + limit + " bytes";
                break;
        }
        conn.write_failed = true;
        cut_now(conn, std::move(reason));
        resume_reading(self);
        Server::report_warning("IPN Client " + self->session_uid.as_string() + describe_peer(*self) +
                               " is disconnected: " + what);
    }

    // What waits for every session together passed its bound: the session that holds most gives
    // its texts back at once, on this thread, and is cut on its own. False when that freed nothing:
    // there was none, or it was already refusing texts and so on its way out.
    static bool over_total(Server& server) {
        auto const victim = Server::internals::holding_most(server);
        if (!victim) return false;
        auto& conn = *victim->conn_;
        std::deque<connection::waiting> dropped;  // released outside the lock
        std::size_t held = 0;
        {
            std::lock_guard lock(conn.queue_mutex);
            if (conn.refusing) return false;  // another sender got it first
            conn.refusing = true;
            held = conn.waiting_cost;
            conn.drain(dropped);
        }
        dropped.clear();
        net::post(conn.ws.get_executor(),
                  [victim, held] { over_limit(victim, connection::verdict::over_total, held); });
        return true;
    }

    // A few looks a stall time, while the session writes: progress is what the peer took.
    static void watch(session_ptr const& self) {
        auto& conn = *self->conn_;
        if (conn.watching) return;
        conn.watching = true;
        conn.acked.start(beast::get_lowest_layer(conn.ws).socket().native_handle());
        arm_watch(self);
    }

    static void arm_watch(session_ptr const& self) {
        auto& conn = *self->conn_;
        conn.watch_timer.expires_after(std::max<brisq::clock::steady_time::duration>(conn.limits.stall_time / 4,
                                                                                    std::chrono::milliseconds(1)));
        conn.watch_timer.async_wait([weak = std::weak_ptr<ServerWebSocketSession>(self)](beast::error_code ec) {
            if (auto s = weak.lock()) on_watch(s, ec);
        });
    }

    static void on_watch(session_ptr const& self, beast::error_code ec) {
        auto& conn = *self->conn_;
        if (ec || conn.write_failed || conn.end.ended()) {
            conn.watching = false;
            return;
        }
        bool const took = conn.acked.grew(beast::get_lowest_layer(conn.ws).socket().native_handle());
        std::deque<connection::waiting> dropped;  // released outside the lock
        {
            std::lock_guard lock(conn.queue_mutex);
            auto const now = brisq::clock::steady_now();
            if (took) conn.progress_at = now;
            if (!conn.writing) {
                conn.watching = false;
                return;
            }
            // A peer that has stopped reading is cut without waiting for a next text to find it.
            if (!conn.refusing && conn.stalled(conn.waiting_cost, now)) {
                conn.refusing = true;
                conn.drain(dropped);
            }
        }
        if (!dropped.empty()) {
            conn.watching = false;
            dropped.clear();
            return over_limit(self, connection::verdict::stalled);
        }
        arm_watch(self);
    }

    // Completes one batch and starts the next, as a continuation of the queue's write chain.
    struct write_done {
        session_ptr self;
        void operator()(beast::error_code ec, std::size_t) const { on_write(self, ec); }
        friend bool asio_handler_is_continuation(write_done*) { return true; }
    };

    // Writes the next frame of the text under way, or takes what the queue holds, up to a batch,
    // and writes it as one run of frames.
    static void do_write(session_ptr const& self) {
        auto& conn = *self->conn_;
        auto& layer = conn.ws.next_layer();
        auto const turn = layer.take_for_data();
        if (turn == frame_layer::turn::wait) return;  // resumed once the control frame is written
        std::deque<connection::waiting> dropped;  // released outside the lock
        {
            std::lock_guard lock(conn.queue_mutex);
            // No data frame follows a failed write or the closing frame.
            bool const over = conn.write_failed || turn == frame_layer::turn::closed || !conn.ws.is_open();
            conn.progress_at = brisq::clock::steady_now();
            std::size_t bytes = 0;
            // What is left to write of a long text: the one under way, or one taken now.
            std::size_t rest = conn.current ? conn.current->size() - conn.current_done : 0;
            while (!over && !conn.current && !conn.queue.empty()) {
                auto& w = conn.queue.front();
                std::size_t const size = w.text->size() + 10;
                if (!conn.batch.empty() && bytes + size > batch_bytes) break;
                bytes += size;
                if (size > batch_bytes) rest = w.text->size();
                if (w.key != 0)
                    conn.forget_keyed(w);
                else
                    conn.count_out(queued_cost(*w.text));
                conn.batch.push_back(std::move(w.text));
                conn.queue.pop_front();
                if (bytes > batch_bytes) break;
            }
            if (over || (conn.batch.empty() && !conn.current)) {
                conn.writing = false;
                conn.refusing = conn.refusing || over;
                if (over) conn.drain(dropped);
                conn.current.reset();
                conn.current_rest = 0;
                conn.show_held();
                if (turn == frame_layer::turn::take) layer.data_done();
                return;
            }
            conn.current_rest = rest;
            conn.show_held();
        }
        conn.out.clear();
        for (auto& text : conn.batch) {
            if (text->size() + 10 > batch_bytes) {
                // The last of its batch: its frames are written from where it lies.
                conn.current = std::move(text);
                conn.current_done = 0;
                break;
            }
            char header[10];
            conn.out.append(header, put_frame_header(header, text->size(), true, true));
            conn.out.append(*text);
        }
        conn.batch.clear();
        watch(self);
        if (!conn.current) {
            conn.piece = 0;
            return net::async_write(layer.next_layer(), net::buffer(conn.out), write_done{self});
        }
        // The write is frame_bytes in all where the text is long enough (a header of four bytes
        // for such a frame), and its first batch_bytes go in one buffer: the TLS stream writes
        // records of batch_bytes, and a short buffer before a long one, or a short rest of one,
        // as a record of its own.
        auto const& text = *conn.current;
        std::size_t const n = std::min(frame_bytes - 4 - conn.out.size(), text.size() - conn.current_done);
        char header[10];
        bool const first = conn.current_done == 0, last = conn.current_done + n == text.size();
        conn.out.append(header, put_frame_header(header, n, first, last));
        std::size_t const head = std::min(n, batch_bytes - std::min(batch_bytes, conn.out.size()));
        conn.out.append(text, conn.current_done, head);
        conn.piece = n;
        net::async_write(layer.next_layer(),
                         beast::buffers_cat(net::buffer(conn.out),
                                            net::buffer(text.data() + conn.current_done + head, n - head)),
                         write_done{self});
    }

    static void on_write(session_ptr const& self, beast::error_code ec) {
        auto& conn = *self->conn_;
        if (ec) {
            // The session ends when its reading fails, which closing the socket brings at once;
            // until then it takes no more texts.
            failed(self, ec, "on_write");
            conn.ws.next_layer().data_failed(ec);
        } else if (conn.current && (conn.current_done += conn.piece) == conn.current->size()) {
            conn.current.reset();
        }
        conn.ws.next_layer().data_done();
        do_write(self);
        if (conn.read_paused && (conn.write_failed || !waiting_over_unadmitted_limit(conn))) resume_reading(self);
    }
};

ServerWebSocketSession::ServerWebSocketSession(Server& server_, std::unique_ptr<connection> conn)
    : server(server_), authenticated(server_.users.empty()), conn_(std::move(conn)) {}

ServerWebSocketSession::~ServerWebSocketSession() { server.session_leave(this); }

void ServerWebSocketSession::post_text(std::shared_ptr<std::string const> text, std::uint32_t key) {
    auto self = weak_from_this().lock();
    if (!self) return;  // being destroyed
    auto& conn = *conn_;
    std::size_t const cost = key == 0 ? queued_cost(*text) : 0;
    bool start = false;
    auto verdict = connection::verdict::take;
    std::deque<connection::waiting> dropped;
    std::shared_ptr<std::string const> replaced;  // released outside the lock
    {
        std::lock_guard lock(conn.queue_mutex);
        if (conn.refusing) return;
        // A session with nothing to write has not stalled: its writing starts now.
        if (!conn.writing) conn.progress_at = brisq::clock::steady_now();
        if (key == 0) verdict = conn.admit(cost);
        if (verdict != connection::verdict::take) {
            conn.refusing = true;
            conn.drain(dropped);
        } else {
            conn.held_much = conn.held_much || conn.waiting_cost + cost > trim_after_bytes ||
                             (key != 0 && text->size() > trim_after_bytes);
            auto const found = key == 0 ? conn.keyed.end()
                                        : std::find_if(conn.keyed.begin(), conn.keyed.end(),
                                                       [&](auto const& k) { return k.first == key; });
            if (found != conn.keyed.end()) {
                // In the older one's place: the key keeps its turn, so a slow peer gets every
                // key in turn and not the first announced over and over.
                replaced = std::exchange(found->second->text, std::move(text));
            } else {
                conn.queue.push_back(connection::waiting{std::move(text), key});
                if (key != 0)
                    conn.keyed.emplace_back(key, &conn.queue.back());
                else
                    conn.count_in(cost);
            }
            start = !std::exchange(conn.writing, true);
        }
    }
    if (verdict != connection::verdict::take) {
        // The connection's end gives the freed memory back, on its own thread, not the sender's.
        dropped.clear();
        net::post(conn.ws.get_executor(), [self = std::move(self), verdict] { ops::over_limit(self, verdict); });
        return;
    }
    // The bound on the admitted sessions together is theirs alone: one not yet admitted adds
    // nothing to it.
    if (key == 0 && conn.admitted.load(std::memory_order_relaxed) && conn.share.total() > conn.limits.total)
        ops::over_total(server);
    if (start) {
        // From the connection's own thread (a subscriber answering, the opening frames) the
        // write starts at once; from any other thread it is handed over.
        if (conn.context.get_executor().running_in_this_thread())
            ops::do_write(self);
        else
            net::post(conn.ws.get_executor(), [self = std::move(self)] { ops::do_write(self); });
    }
}

std::size_t ServerWebSocketSession::held_bytes() const { return conn_->held.load(std::memory_order_relaxed); }

void ServerWebSocketSession::admitted() {
    // On the connection's thread, where the ticket lives, between two reads. What it holds moves
    // from the budget of those not yet admitted to the dashboards' bound at once, under the queue's
    // lock, which senders take to count.
    auto& conn = *conn_;
    std::unique_ptr<admission_ticket> place;  // given back outside the lock
    {
        std::lock_guard lock(conn.queue_mutex);
        place = std::move(conn.ticket);
        conn.admitted.store(true, std::memory_order_relaxed);
        conn.show_held();
    }
    place.reset();
    conn.ws.read_message_max(server.incoming_message_limit);
    // Reading may have waited for it to take what waited for it.
    ops::resume_reading(shared_from_this());
}

bool ServerWebSocketSession::counts_as_admitted() const { return conn_->admitted.load(std::memory_order_relaxed); }

void run_websocket_session(Server& server, server_tls_stream&& stream, http_request_message&& request,
                           std::unique_ptr<admission_ticket>&& ticket) {
    ServerWebSocketSession::ops::create(server, std::move(stream), request, std::move(ticket));
}

}  // namespace brisq::ipn

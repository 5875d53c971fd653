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
#include <boost/beast/websocket/ssl.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/console.hpp"
#include "core/exception.hpp"
#include "core/version.hpp"
#include "ipn/connection_failure.hpp"
#include "ipn/erased_handler.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server_beast.hpp"
#include "messaging/events.hpp"

namespace brisq::ipn {

namespace websocket = beast::websocket;

namespace {

// Texts are written many to one write of up to one TLS record's worth of bytes: a burst costs
// one encryption and one system call per record, not per text, and the peer decrypts each
// record as soon as the one write that carries it has arrived.
constexpr std::size_t batch_bytes = 16 * 1024;
// Room the read buffer keeps between messages; a longer message's room is given back.
constexpr std::size_t read_buffer_keep = 64 * 1024;
// A queue that held more than this gives its memory back to the system once it is freed.
constexpr std::size_t trim_after_bytes = 1024 * 1024;

// What one queued text holds in memory: its slot in the queue, the shared copy's control
// block and string object with the allocator's header, and the characters with theirs.
std::size_t queued_cost(std::string const& text) {
    constexpr std::size_t slot = sizeof(std::shared_ptr<std::string const>);
    constexpr std::size_t shared_object = 16 + sizeof(std::string) + 16;
    std::size_t const characters = text.capacity() > std::string().capacity() ? text.capacity() + 1 + 16 : 0;
    return slot + shared_object + characters;
}

// Header of one unmasked text frame that holds a whole message. A server's frames carry no
// mask, so the same bytes serve every peer.
std::size_t put_text_frame_header(char* out, std::size_t size) {
    out[0] = static_cast<char>(0x81);  // FIN, text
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
// comes while another is on its way waits, so frames never interleave on the wire. Used on
// the connection's thread only.
class frame_layer {
public:
    using next_layer_type = server_tls_stream;
    using executor_type = next_layer_type::executor_type;

    explicit frame_layer(server_tls_stream&& stream) : next_(std::move(stream)) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    next_layer_type& next_layer() noexcept { return next_; }
    next_layer_type const& next_layer() const noexcept { return next_; }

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
                if (turns_->busy)
                    turns_->waiting.emplace(waiting_write{std::move(frame), std::move(handler)});
                else
                    write_control(std::move(frame), std::move(handler));
            },
            handler, buffers);
    }

    template <class TeardownHandler>
    void async_teardown(beast::role_type role, TeardownHandler&& handler) {
        closing();
        teardown(role, erased_handler<beast::error_code>(std::forward<TeardownHandler>(handler), get_executor()));
    }

    enum class turn { take, wait, closed };
    // The session's data: `take` when it may write now (it calls data_done() once written);
    // `wait` when a control frame is on its way, and `resume` runs once it is written;
    // `closed` once the connection is closing.
    turn take_for_data() {
        if (turns_->closing) return turn::closed;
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
    void on_resume(std::function<void()> resume) { turns_->resume = std::move(resume); }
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
        bool busy = false;
        bool closing = false;
        bool data_waiting = false;
        std::optional<waiting_write> waiting;
        std::function<void()> resume;
    };

    void read(net::mutable_buffer buffer, io_handler handler) { next_.async_read_some(buffer, std::move(handler)); }

    void write_control(std::string frame, io_handler handler) {
        turns_->busy = true;
        auto text = std::make_shared<std::string>(std::move(frame));
        auto const buffer = net::buffer(*text);
        net::async_write(next_, buffer,
                         [t = turns_, text = std::move(text), handler = std::move(handler)](beast::error_code ec,
                                                                                             std::size_t n) mutable {
                             t->busy = t->closing;
                             std::move(handler)(ec, n);
                             if (!t->busy && std::exchange(t->data_waiting, false) && t->resume) t->resume();
                         });
    }

    void teardown(beast::role_type role, erased_handler<beast::error_code> handler) {
        boost::beast::async_teardown(role, next_, std::move(handler));
    }

    next_layer_type next_;
    std::shared_ptr<turns> turns_ = std::make_shared<turns>();
};

// The WebSocket stream tears down the TLS stream under it once the closing frames are
// exchanged; from then on the session writes nothing.
template <class TeardownHandler>
void async_teardown(beast::role_type role, frame_layer& layer, TeardownHandler&& handler) {
    layer.async_teardown(role, std::forward<TeardownHandler>(handler));
}

inline void teardown(beast::role_type role, frame_layer& layer, beast::error_code& ec) {
    layer.closing();
    boost::beast::teardown(role, layer.next_layer(), ec);
}

}  // namespace session_layer

using session_layer::frame_layer;

struct ServerWebSocketSession::connection {
    connection(server_tls_stream&& stream, std::size_t limit)
        : ws(std::move(stream)),
          context(static_cast<net::io_context&>(net::query(ws.get_executor(), net::execution::context))),
          queue_limit(limit) {}

    ~connection() {
        queue.clear();
        batch.clear();
        large.reset();
        out = std::string();
        if (!held_much) return;
        // The last owner may be a thread that broadcasts (the relay, the journal's writer): a
        // trim takes tens of milliseconds on a large heap, so it runs on the connection's thread.
        if (context.get_executor().running_in_this_thread())
            return_freed_memory();
        else
            net::post(context, [] { return_freed_memory(); });
    }

    // One text waiting for the peer. A keyed text is emptied, in place, when a newer text of
    // its key replaces it; the emptied slot is skipped when the queue is taken.
    struct waiting {
        std::shared_ptr<std::string const> text;
        Server::conflation_key key = 0;
    };

    // Empties the queue into `into` (to be released outside the lock), forgetting its counts.
    void drain(std::deque<waiting>& into) {
        into.swap(queue);
        queue.clear();
        keyed.clear();
        emptied = 0;
        queued_cost = 0;
    }

    // Takes the keyed text out of the index of waiting keyed texts.
    void forget_keyed(waiting const& w) {
        std::erase_if(keyed, [&](auto const& k) { return k.second == &w; });
    }

    // Drops the emptied slots once they are most of the queue, and indexes the keyed texts anew.
    void compact() {
        if (emptied < 64 || emptied * 2 < queue.size()) return;
        std::erase_if(queue, [](waiting const& w) { return !w.text; });
        emptied = 0;
        keyed.clear();
        for (auto& w : queue)
            if (w.key != 0) keyed.emplace_back(w.key, &w);
    }

    websocket::stream<frame_layer, false> ws;
    // The one io context, and so the one thread, that runs every handler of the connection.
    net::io_context& context;
    beast::flat_buffer buffer;
    std::size_t const queue_limit;

    // Texts waiting for the peer, from any thread. The cost of a text without key counts from
    // the moment it is handed over until it is taken for writing, so the bound holds whichever
    // thread sends and a text being written is not counted.
    std::mutex queue_mutex;
    std::deque<waiting> queue;
    // Where the waiting text of each key stands in the queue (a deque keeps its elements in
    // place while it grows at the back and shrinks at the front); at most one per key.
    std::vector<std::pair<Server::conflation_key, waiting*>> keyed;
    std::size_t emptied = 0;  // slots of replaced keyed texts still in the queue
    std::size_t queued_cost = 0;
    bool writing = false;    // a write chain runs or is posted; it ends when the queue is empty
    bool refusing = false;   // past the bound or after a failed write: no text is taken
    bool held_much = false;  // the queue once held more than trim_after_bytes

    // Touched on the connection's thread only: the batch being written, as the texts it took
    // (released once copied) and their frames one after another, with a text too long to copy
    // written from where it lies.
    std::vector<std::shared_ptr<std::string const>> batch;
    std::string out;
    std::shared_ptr<std::string const> large;
    bool write_failed = false;
    // Set once a message could not be handled: later messages are read only to keep the
    // connection's close and time-out detection going, and are not handled.
    bool handling_stopped = false;
    connection_end end;
    // Why this side closed the connection; empty when it did not.
    std::string close_reason;
};

struct ServerWebSocketSession::ops {
    using session_ptr = std::shared_ptr<ServerWebSocketSession>;

    static void create(Server& server, server_tls_stream&& stream, http_request_message const& request) {
        auto conn = std::make_unique<connection>(std::move(stream), server.outbound_queue_limit);
        session_ptr session(new ServerWebSocketSession(server, std::move(conn)));
        accept(session, request);
    }

    static void accept(session_ptr const& self, http_request_message const& request) {
        auto& ws = self->conn_->ws;
        ws.next_layer().on_resume([weak = std::weak_ptr<ServerWebSocketSession>(self)] {
            if (auto s = weak.lock()) do_write(s);
        });
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.set_option(websocket::stream_base::decorator(
            [header = Server::internals::server_header()](websocket::response_type& response) {
                response.set(http::field::server, header);
            }));
        ws.text(true);
        ws.read_message_max(self->server.incoming_message_limit);
        ws.async_accept(request, [self](beast::error_code ec) { on_accept(self, ec); });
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
        do_read(self);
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
        if (!conn.handling_stopped) {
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
        do_read(self);
    }

    // The peer has left more than the bound unread: it has stopped reading. Its connection is
    // cut at once (a closing handshake would wait behind the texts it does not read), and the
    // server's reporter (the journal, once it runs) says which session went and why.
    static void over_limit(session_ptr const& self) {
        auto& conn = *self->conn_;
        if (conn.end.ended() || !conn.close_reason.empty()) return;
        auto const limit = std::to_string(conn.queue_limit);
        conn.close_reason = "Outbound queue over its bound of " + limit + " bytes";
        conn.end.end();
        Server::report_warning("IPN Client " + self->session_uid.as_string() + describe_peer(*self) +
                               " is disconnected: it does not read, and what waits for it passed " + limit +
                               " bytes");
        conn.write_failed = true;
        beast::error_code ignored;
        beast::get_lowest_layer(conn.ws).socket().close(ignored);
    }

    // Completes one batch and starts the next, as a continuation of the queue's write chain.
    struct write_done {
        session_ptr self;
        void operator()(beast::error_code ec, std::size_t) const { on_write(self, ec); }
        friend bool asio_handler_is_continuation(write_done*) { return true; }
    };

    // Takes what the queue holds, up to a batch, and writes it as one run of frames.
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
            std::size_t bytes = 0;
            while (!over && !conn.queue.empty()) {
                auto& w = conn.queue.front();
                if (!w.text) {  // replaced by a newer text of its key
                    conn.queue.pop_front();
                    --conn.emptied;
                    continue;
                }
                std::size_t const size = w.text->size() + 10;
                if (!conn.batch.empty() && bytes + size > batch_bytes) break;
                bytes += size;
                if (w.key != 0)
                    conn.forget_keyed(w);
                else
                    conn.queued_cost -= queued_cost(*w.text);
                conn.batch.push_back(std::move(w.text));
                conn.queue.pop_front();
                if (bytes > batch_bytes) break;
            }
            if (over || conn.batch.empty()) {
                conn.writing = false;
                conn.refusing = conn.refusing || over;
                if (over) conn.drain(dropped);
                if (turn == frame_layer::turn::take) layer.data_done();
                return;
            }
        }
        conn.out.clear();
        for (auto& text : conn.batch) {
            char header[10];
            conn.out.append(header, put_text_frame_header(header, text->size()));
            if (text->size() > batch_bytes)
                conn.large = std::move(text);  // the last of its batch: written from where it lies
            else
                conn.out.append(*text);
        }
        conn.batch.clear();
        // One buffer where it can be: the TLS stream copies a sequence of several small ones
        // into one of its own first.
        if (conn.large)
            net::async_write(layer.next_layer(), beast::buffers_cat(net::buffer(conn.out), net::buffer(*conn.large)),
                             write_done{self});
        else
            net::async_write(layer.next_layer(), net::buffer(conn.out), write_done{self});
    }

    static void on_write(session_ptr const& self, beast::error_code ec) {
        auto& conn = *self->conn_;
        conn.large.reset();
        if (ec) {
            // The session ends when its reading fails; until then it takes no more texts.
            failed(self, ec, "on_write");
            conn.write_failed = true;
        }
        conn.ws.next_layer().data_done();
        do_write(self);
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
    bool start = false, over = false;
    std::deque<connection::waiting> dropped;
    std::shared_ptr<std::string const> replaced;  // released outside the lock
    {
        std::lock_guard lock(conn.queue_mutex);
        if (conn.refusing) return;
        // The bound is on a backlog: one text alone, however long (up to the incoming limit, which
        // is above the bound), is always taken, or one long relayed record would close every session.
        if (key == 0 && conn.queued_cost != 0 && conn.queued_cost + cost > conn.queue_limit) {
            conn.refusing = over = true;
            conn.drain(dropped);
        } else {
            conn.held_much = conn.held_much || conn.queued_cost + cost > trim_after_bytes ||
                             (key != 0 && text->size() > trim_after_bytes);
            conn.queued_cost += cost;
            conn.queue.push_back(connection::waiting{std::move(text), key});
            if (key != 0) {
                // Dropped and appended rather than replaced in place: what the peer receives keeps
                // the order of the broadcasts, lists and other events alike.
                auto const found = std::find_if(conn.keyed.begin(), conn.keyed.end(),
                                                [&](auto const& k) { return k.first == key; });
                if (found != conn.keyed.end()) {
                    replaced = std::move(found->second->text);
                    ++conn.emptied;
                    found->second = &conn.queue.back();
                } else {
                    conn.keyed.emplace_back(key, &conn.queue.back());
                }
                conn.compact();
            }
            start = !std::exchange(conn.writing, true);
        }
    }
    if (over) {
        // The connection's end gives the freed memory back, on its own thread, not the sender's.
        dropped.clear();
        net::post(conn.ws.get_executor(), [self = std::move(self)] { ops::over_limit(self); });
    } else if (start) {
        // From the connection's own thread (a subscriber answering, the opening frames) the
        // write starts at once; from any other thread it is handed over.
        if (conn.context.get_executor().running_in_this_thread())
            ops::do_write(self);
        else
            net::post(conn.ws.get_executor(), [self = std::move(self)] { ops::do_write(self); });
    }
}

void run_websocket_session(Server& server, server_tls_stream&& stream, http_request_message&& request) {
    ServerWebSocketSession::ops::create(server, std::move(stream), request);
}

}  // namespace brisq::ipn

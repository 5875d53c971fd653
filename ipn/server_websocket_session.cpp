// One WebSocket peer: the accept, the six opening frames, the read loop and the write queue.
#include <atomic>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/console.hpp"
#include "core/exception.hpp"
#include "core/version.hpp"
#include "ipn/connection_failure.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server_beast.hpp"
#include "messaging/events.hpp"

namespace brisq::ipn {

namespace websocket = beast::websocket;

struct ServerWebSocketSession::connection {
    connection(server_tls_stream&& stream, std::size_t limit)
        : ws(std::move(stream)),
          context(static_cast<net::io_context&>(net::query(ws.get_executor(), net::execution::context))),
          queue_limit(limit) {}

    websocket::stream<server_tls_stream> ws;
    // The one io context, and so the one thread, that runs every handler of the connection.
    net::io_context& context;
    beast::flat_buffer buffer;
    std::size_t const queue_limit;
    // Bytes of the texts handed to the session and not yet written, counted from the moment
    // a text is handed over, so that the bound holds whichever thread sends.
    std::atomic<std::size_t> queued_bytes{0};
    // Texts sent from other threads wait here until one posted flush moves them all to the
    // write queue: a burst costs one hand-over to the connection's thread, not one per text.
    std::mutex pending_mutex;
    std::vector<std::shared_ptr<std::string const>> pending;
    bool flush_posted = false;
    bool over_limit = false;  // set once; no text is taken afterwards
    // Touched on the connection's thread only; the front text is being written.
    std::deque<std::shared_ptr<std::string const>> write_queue;
    bool write_failed = false;
    // Set once a message could not be handled: later messages are read only to keep the
    // connection's close and time-out detection going, and are not handled.
    bool handling_stopped = false;
    // Set by the first failure or end of the connection: whatever fails after it is its echo.
    bool ended = false;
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
        enqueue(self, ev::IPN_Handshake(static_cast<int>(server.application()), cfg.id, version, "", "")
                          .raw_event()
                          ->dump());
        enqueue(self, ev::IPN_UnitID(cfg.unit_id).raw_event()->dump());
        enqueue(self, ev::IPN_DeviceName(cfg.device).raw_event()->dump());
        enqueue(self, ev::IPN_OSName(cfg.os).raw_event()->dump());
        enqueue(self, ev::IPN_Comment(cfg.comment).raw_event()->dump());
        messaging::ev_ipn_handshake bus_handshake(version, cfg.id, cfg.device, cfg.os, cfg.comment, cfg.unit_id);
        bus_handshake.sender = cfg.id;
        enqueue(self, bus_handshake.raw_event()->dump());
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
        auto& conn = *self->conn_;
        if (std::exchange(conn.ended, true) || !conn.close_reason.empty() || is_ordinary_end(ec)) return;
        report_failure(ec, std::string("brisq::ipn::ServerWebSocketSession::") + step + "()",
                       "Session " + self->session_uid.as_string() + describe_peer(*self));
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
        do_read(self);
    }

    static void flush(session_ptr const& self) {
        auto& conn = *self->conn_;
        std::vector<std::shared_ptr<std::string const>> texts;
        {
            std::lock_guard lock(conn.pending_mutex);
            texts.swap(conn.pending);
            conn.flush_posted = false;
        }
        for (auto& text : texts) enqueue(self, std::move(text));
    }

    // Texts reach it counted in queued_bytes.
    static void enqueue(session_ptr const& self, std::shared_ptr<std::string const> text) {
        auto& conn = *self->conn_;
        if (conn.write_failed) return;
        conn.write_queue.push_back(std::move(text));
        if (conn.write_queue.size() == 1) do_write(self);
    }

    static void enqueue(session_ptr const& self, std::string text) {
        self->conn_->queued_bytes += text.size();
        enqueue(self, std::make_shared<std::string const>(std::move(text)));
    }

    // The peer has left more than the bound unread: it has stopped reading. Its connection is
    // cut at once (a closing handshake would wait behind the texts it does not read), and the
    // journal says which session went and why.
    static void over_limit(session_ptr const& self) {
        auto& conn = *self->conn_;
        if (conn.ended || !conn.close_reason.empty()) return;
        auto const limit = std::to_string(conn.queue_limit);
        conn.close_reason = "Outbound queue over its bound of " + limit + " bytes";
        std::string const line = "IPN Client " + self->session_uid.as_string() + describe_peer(*self) +
                                 " is disconnected: it does not read, and what waits for it passed " + limit + " bytes";
        Server::report_warning(line);
        conn.write_failed = true;
        // The front text stays until its write completes, with an error, once the socket is closed.
        if (conn.write_queue.size() > 1) conn.write_queue.erase(conn.write_queue.begin() + 1, conn.write_queue.end());
        beast::get_lowest_layer(conn.ws).close();
    }

    // Completes one queued write and starts the next, as a continuation of the queue's write chain.
    struct write_done {
        session_ptr self;
        void operator()(beast::error_code ec, std::size_t) const { on_write(self, ec); }
        friend bool asio_handler_is_continuation(write_done*) { return true; }
    };

    static void do_write(session_ptr const& self) {
        auto& conn = *self->conn_;
        auto const& front = conn.write_queue.front();
        conn.ws.async_write(net::buffer(*front), write_done{self});
    }

    static void on_write(session_ptr const& self, beast::error_code ec) {
        auto& conn = *self->conn_;
        if (ec) {
            // The session ends when its reading fails; until then it takes no more texts.
            failed(self, ec, "on_write");
            conn.write_failed = true;
            conn.write_queue.clear();
            return;
        }
        conn.queued_bytes -= conn.write_queue.front()->size();
        conn.write_queue.pop_front();
        if (!conn.write_queue.empty()) do_write(self);
    }
};

ServerWebSocketSession::ServerWebSocketSession(Server& server_, std::unique_ptr<connection> conn)
    : server(server_), authenticated(server_.users.empty()), conn_(std::move(conn)) {}

ServerWebSocketSession::~ServerWebSocketSession() { server.session_leave(this); }

void ServerWebSocketSession::post_text(std::shared_ptr<std::string const> text) {
    auto self = weak_from_this().lock();
    if (!self) return;  // being destroyed
    auto& conn = *conn_;
    bool post = false, direct = false, over = false;
    {
        std::lock_guard lock(conn.pending_mutex);
        if (conn.over_limit) return;
        if (conn.queued_bytes.fetch_add(text->size()) + text->size() > conn.queue_limit) {
            conn.over_limit = over = true;
            conn.pending.clear();
        } else if (conn.pending.empty() && conn.context.get_executor().running_in_this_thread()) {
            // Sent from the connection's own thread (a subscriber answering, a broadcast from a
            // handler) with nothing waiting ahead of it: no hand-over is needed.
            direct = true;
        } else {
            conn.pending.push_back(std::move(text));
            post = !std::exchange(conn.flush_posted, true);
        }
    }
    if (direct) ops::enqueue(self, std::move(text));
    if (over) net::post(conn.ws.get_executor(), [self = std::move(self)] { ops::over_limit(self); });
    if (post) net::post(conn.ws.get_executor(), [self = std::move(self)] { ops::flush(self); });
}

void run_websocket_session(Server& server, server_tls_stream&& stream, http_request_message&& request) {
    ServerWebSocketSession::ops::create(server, std::move(stream), request);
}

}  // namespace brisq::ipn

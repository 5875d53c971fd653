// One WebSocket peer: the accept, the six opening frames, the read loop and the write queue.
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/console.hpp"
#include "core/exception.hpp"
#include "core/version.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server_beast.hpp"
#include "messaging/events.hpp"

namespace brisq::ipn {

namespace websocket = beast::websocket;

struct ServerWebSocketSession::connection {
    explicit connection(server_tls_stream&& stream) : ws(std::move(stream)) {}

    websocket::stream<server_tls_stream> ws;
    beast::flat_buffer buffer;
    // Texts sent from any thread wait here until one posted flush moves them all to the
    // write queue: a burst costs one hand-over to the strand, not one per text.
    std::mutex pending_mutex;
    std::vector<std::shared_ptr<std::string const>> pending;
    bool flush_posted = false;
    // Touched on the connection's strand only; the front text is being written.
    std::deque<std::shared_ptr<std::string const>> write_queue;
    bool write_failed = false;
    // Set once a message could not be handled: later messages are read only to keep the
    // connection's close and time-out detection going, and are not handled.
    bool handling_stopped = false;
};

struct ServerWebSocketSession::ops {
    using session_ptr = std::shared_ptr<ServerWebSocketSession>;

    static void create(Server& server, server_tls_stream&& stream, http_request_message const& request) {
        auto conn = std::make_unique<connection>(std::move(stream));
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
        ws.async_accept(request, [self](beast::error_code ec) { on_accept(self, ec); });
    }

    static void on_accept(session_ptr const& self, beast::error_code ec) {
        if (ec) return;  // never joined: nothing to undo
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

    static void on_read(session_ptr const& self, beast::error_code ec) {
        auto& conn = *self->conn_;
        if (ec && conn.handling_stopped) return;
        if (ec) {
            std::string const reason =
                ec == websocket::error::closed ? std::string() : "Error " + std::to_string(ec.value()) + ": " + ec.message();
            try {
                Server::internals::client_disconnected(self->server, *self, reason);
            } catch (std::exception const& e) {
                brisq::console::exception(e, "brisq::ipn::ServerWebSocketSession::on_read()");
            }
            return;
        }
        auto& buffer = conn.buffer;
        std::string const text = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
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

    static void enqueue(session_ptr const& self, std::shared_ptr<std::string const> text) {
        auto& conn = *self->conn_;
        if (conn.write_failed) return;
        conn.write_queue.push_back(std::move(text));
        if (conn.write_queue.size() == 1) do_write(self);
    }

    static void enqueue(session_ptr const& self, std::string text) {
        enqueue(self, std::make_shared<std::string const>(std::move(text)));
    }

    // Completes one queued write and starts the next. It declares itself a continuation of
    // the queue's write chain, so a write that completes at once is finished on the same io
    // thread instead of waking another one: with several io threads, that hand-over per
    // message otherwise costs more than the write.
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
            conn.write_failed = true;
            conn.write_queue.clear();
            return;
        }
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
    bool post = false;
    {
        std::lock_guard lock(conn_->pending_mutex);
        conn_->pending.push_back(std::move(text));
        post = !std::exchange(conn_->flush_posted, true);
    }
    if (post) net::post(conn_->ws.get_executor(), [self = std::move(self)] { ops::flush(self); });
}

void run_websocket_session(Server& server, server_tls_stream&& stream, http_request_message&& request) {
    ServerWebSocketSession::ops::create(server, std::move(stream), request);
}

}  // namespace brisq::ipn

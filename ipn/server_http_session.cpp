// One HTTPS connection: TLS handshake, pipelined requests, responses in request order,
// and the hand-over of a WebSocket upgrade.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/beast/websocket/rfc6455.hpp>

#include "core/console.hpp"
#include "core/exception.hpp"
#include "ipn/server_beast.hpp"
#include "ipn/socket_progress.hpp"

namespace brisq::ipn {

namespace {

HttpRequest to_request(http_request_message&& message) {
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.version = message.version();
    request.keep_alive = message.keep_alive();
    for (auto const& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = std::move(message.body());
    return request;
}

// A body whose pieces are made as the serializer asks for them: one piece is held at a time.
struct streamed_body {
    using value_type = HttpBodyStream;

    static std::uint64_t size(value_type const& body) { return body.size; }

    class writer {
    public:
        using const_buffers_type = net::const_buffer;

        template <bool isRequest, class Fields>
        writer(http::header<isRequest, Fields> const&, value_type const& body) : body_(body), left_(body.size) {}

        void init(beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            bool more = !done_;
            piece_.clear();
            while (more && piece_.empty()) {
                try {
                    more = body_.next(piece_);
                } catch (std::exception const& e) {
                    brisq::console::exception(e, "brisq::ipn::ServerHTTPSession::do_write()");
                    ec = beast::errc::make_error_code(beast::errc::io_error);
                    return boost::none;
                }
            }
            done_ = !more;
            // The Content-Length is gone out: a body of another size would leave the peer lost.
            if (piece_.size() > left_ || (done_ && piece_.size() != left_)) {
                ec = beast::errc::make_error_code(beast::errc::message_size);
                return boost::none;
            }
            left_ -= piece_.size();
            if (piece_.empty()) return boost::none;
            return std::make_pair(const_buffers_type(piece_.data(), piece_.size()), more);
        }

    private:
        value_type const& body_;
        std::uint64_t left_;
        bool done_ = false;
        std::string piece_;
    };
};

template <class Body>
http::message_generator to_message(HttpResponse&& response, typename Body::value_type&& body) {
    http::response<Body> message{static_cast<http::status>(response.status), response.version};
    for (auto const& [name, value] : response.headers) message.insert(name, value);
    message.body() = std::move(body);
    message.keep_alive(response.keep_alive);
    message.prepare_payload();
    return http::message_generator(std::move(message));
}

// The head alone, with the Content-Length of the body that does not follow.
http::message_generator to_head(HttpResponse&& response, std::uint64_t length) {
    http::response<http::empty_body> message{static_cast<http::status>(response.status), response.version};
    for (auto const& [name, value] : response.headers) message.insert(name, value);
    message.keep_alive(response.keep_alive);
    message.content_length(length);
    return http::message_generator(std::move(message));
}

// What a waiting answer holds until it is written: its body and head, what its deferred maker keeps
// (a path, the request's target: a connection's 32 waiting requests may keep a quarter of a MiB),
// and the answer itself.
std::size_t answer_cost(HttpResponse const& response) {
    std::size_t cost = sizeof(HttpResponse) + response.body.size();
    for (auto const& [name, value] : response.headers) cost += name.size() + value.size();
    if (response.deferred) cost += response.deferred_holds;
    return cost;
}

// An answer of the server's own that ends the connection once written.
HttpResponse closing_response(unsigned status, unsigned version, std::string body) {
    HttpResponse response;
    response.status = status;
    response.version = version;
    response.keep_alive = false;
    response.set("Server", Server::internals::server_header());
    response.set("Content-Type", Server::MIME_TYPE_HTML);
    response.body = std::move(body);
    return response;
}

// A peer that resets the connection while it opens or closes has only cut it short, as one
// that closes it does.
bool is_cut(beast::error_code const& ec) { return is_ordinary_end(ec) || ec == net::error::connection_reset; }

bool is_data_after_close(beast::error_code const& ec) {
    return ec.category() == net::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_APPLICATION_DATA_AFTER_CLOSE_NOTIFY;
}

std::string describe(tcp::socket const& socket) {
    beast::error_code ec;
    auto const peer = socket.remote_endpoint(ec);
    return ec ? std::string("(peer unknown)") : peer.address().to_string() + ":" + std::to_string(peer.port());
}

}  // namespace

ServerHTTPSession::ServerHTTPSession(Server& server, beast::tcp_stream&& stream, ssl::context& ctx,
                                     beast::flat_buffer&& buffer, std::unique_ptr<admission_ticket>&& ticket)
    : server_(server),
      stream_(std::move(stream), ctx),
      deadline_(server.network_deadline),
      buffer_(std::move(buffer)),
      request_timer_(beast::get_lowest_layer(stream_).get_executor()),
      progress_timer_(beast::get_lowest_layer(stream_).get_executor()),
      peer_(describe(beast::get_lowest_layer(stream_).socket())),
      ticket_(std::move(ticket)) {}

void ServerHTTPSession::run() {
    ticket_->enter(admission::stage::handshake, cut_on_thread(shared_from_this(), stream_.get_executor()));
    beast::get_lowest_layer(stream_).expires_after(deadline_);
    // The detector has already read the start of the client's hello.
    stream_.async_handshake(ssl::stream_base::server, buffer_.data(),
                            beast::bind_front_handler(&ServerHTTPSession::on_handshake, shared_from_this()));
}

void ServerHTTPSession::failed(beast::error_code const& ec, char const* step) {
    end_.failed(ec, std::string("brisq::ipn::ServerHTTPSession::") + step + "()",
                [&] { return "HTTPS session " + peer_; });
}

ServerHTTPSession::~ServerHTTPSession() {
    // Before the ticket goes.
    close_socket();
}

void ServerHTTPSession::close_socket() {
    // The stream goes to a WebSocket session together with the ticket, or stays here with it,
    // however the hand-over ended: without the ticket there is no stream left to close.
    if (!ticket_) return;
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
}

void ServerHTTPSession::cut(admission::reason why) {
    if (!ticket_) return;  // upgraded: the WebSocket session ends it
    if (why == admission::reason::deadline && handshake_done_ && (writing_ || answer_)) {
        // A file server's connection is never admitted: past the deadline it reads no further
        // request and closes once the answers it owes are out.
        close_when_written_ = true;
        read_done_ = true;
        return;
    }
    closed_here_ = true;
    close_socket();
}

void ServerHTTPSession::on_handshake(beast::error_code ec, std::size_t bytes_used) {
    if (closed_here_) return end_.end();
    if (ec) {
        // Anyone can open a connection and drop it: only a handshake that fails is news.
        if (is_cut(ec)) return end_.end();
        return failed(ec, "on_handshake");
    }
    handshake_done_ = true;
    ticket_->enter(admission::stage::http, cut_on_thread(shared_from_this(), stream_.get_executor()));
    // From here on the session keeps its own clocks: a request's, and an answer's progress.
    beast::get_lowest_layer(stream_).expires_never();
    buffer_.consume(bytes_used);
    do_read();
}

void ServerHTTPSession::do_read() {
    if (read_done_ || reading_) return;
    parser_.emplace();
    parser_->body_limit(body_limit);
    parser_->header_limit(header_limit);
    reading_ = true;
    // A request read while answers are still written gets its clock once they are all out: until
    // then the peer may be busy taking them.
    if (!writing_ && !answer_) start_request_clock();
    read_some();
}

// The whole request (its head and its body) must arrive within the deadline: a peer that
// trickles it byte by byte is cut as one that sends nothing.
void ServerHTTPSession::start_request_clock() {
    request_clock_ = true;
    auto const turn = ++request_turn_;
    request_timer_.expires_after(deadline_);
    // The clocks hold the session weakly: a session that has ended goes at once, not at its next tick.
    request_timer_.async_wait([weak = weak_from_this(), turn](beast::error_code ec) {
        auto const self = weak.lock();
        if (ec || !self || turn != self->request_turn_ || !self->reading_) return;
        self->request_cut_ = true;
        self->close_socket();
    });
    // Nothing of it has come, after an answer: the connection waits idle between two requests.
    if (answered_ && buffer_.size() == 0 && !parser_->got_some() && ticket_) {
        idle_ = true;
        ticket_->enter(admission::stage::idle);
    }
}

void ServerHTTPSession::end_idle() {
    if (std::exchange(idle_, false) && ticket_) ticket_->enter(admission::stage::http);
}

void ServerHTTPSession::stop_request_clock() {
    if (!std::exchange(request_clock_, false)) return;
    ++request_turn_;
    request_timer_.cancel();
}

void ServerHTTPSession::read_some() {
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->end_idle();
        if (!ec && !self->request_cut_ && !self->closed_here_ && !self->parser_->is_done()) return self->read_some();
        self->on_read(ec);
    });
}

void ServerHTTPSession::on_read(beast::error_code ec) {
    reading_ = false;
    // A stream that failed under a read is read no further, whatever the answers still to write.
    if (ec) read_done_ = true;
    stop_request_clock();
    if (closed_here_) return end_.end();
    if (request_cut_) {
        // A connection kept open for a next request that never came: nothing to report.
        if (buffer_.size() == 0 && !parser_->got_some()) return end_.end();
        return failed(beast::error::timeout, "on_read");
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
        // The peer closed its side, between requests or within one: what the shut-down meets is
        // its echo. The answers it asked for before still go out.
        end_.end();
        read_done_ = true;
        shutdown_when_written_ = true;
        if (!writing_) on_written_all();
        return;
    }
    if (ec == http::error::body_limit) return refuse_oversized_body();
    if (ec == http::error::header_limit)
        return refuse_request(431, "Request header over " + std::to_string(header_limit) + " bytes");
    // A request the parser refuses: the bytes after it cannot be told apart, so it is the last.
    if (ec && ec.category() == http::make_error_code(http::error::bad_method).category())
        return refuse_request(400, "Malformed request");
    // The socket closed under a write that made no progress (a peer that takes nothing): the
    // write's failure says why.
    if (ec == net::error::operation_aborted && writing_) return;
    if (ec) return failed(ec, "on_read");

    if (beast::websocket::is_upgrade(parser_->get())) {
        // The stream goes to the WebSocket session once the answers before the upgrade are written.
        read_done_ = true;
        upgrade_.emplace(parser_->release());
        if (!writing_) upgrade();
        return;
    }

    bool const head = head_asked();
    auto request = to_request(parser_->release());
    HttpResponse response;
    try {
        response = server_.handle_request(request);
    } catch (std::exception const& e) {
        // A handler's failure answers this request only; the server goes on.
        brisq::console::exception(e, "brisq::ipn::ServerHTTPSession::on_read()");
        response = closing_response(500, request.version, "Internal server error");
    }
    if (close_when_written_) response.keep_alive = false;
    queue_write(std::move(response), head);
}

// A response to a HEAD has no content, whatever its Content-Length says: a peer that keeps the
// connection reads the next answer right after the head.
bool ServerHTTPSession::head_asked() const {
    return parser_ && parser_->is_header_done() && parser_->get().method() == http::verb::head;
}

void ServerHTTPSession::refuse_request(unsigned status, std::string const& text) {
    brisq::console::log("[ipn::ServerHTTPSession::on_read()] HTTPS session " + peer_ + ": " + text + ", answered " +
                        std::to_string(status));
    unsigned const version = parser_->is_header_done() ? parser_->get().version() : 11;
    buffer_.consume(buffer_.size());
    queue_write(closing_response(status, version, text), head_asked());
}

// The answer closes the connection. Before it, the rest of a body of known and moderate length
// is read and dropped: a TLS peer still sending when the connection closes would get a reset
// in place of the answer.
void ServerHTTPSession::refuse_oversized_body() {
    brisq::console::log("[ipn::ServerHTTPSession::on_read()] HTTPS session " + peer_ + ": request body over " +
                        std::to_string(body_limit) + " bytes, answered 413");
    read_done_ = true;
    auto const length = parser_->content_length();
    std::uint64_t const buffered = buffer_.size();
    buffer_.consume(buffer_.size());
    if (length && *length > buffered && *length - buffered <= discard_limit)
        return discard_body(*length - buffered, parser_->get().version());
    answer_oversized_body(parser_->get().version());
}

// The rest of the refused body is still the request's: it arrives within the request's time, also
// while answers before the refusal are still written.
void ServerHTTPSession::discard_body(std::uint64_t left, unsigned version) {
    if (left == 0) {
        stop_request_clock();
        return answer_oversized_body(version);
    }
    reading_ = true;
    if (!request_clock_) start_request_clock();
    stream_.async_read_some(buffer_.prepare(static_cast<std::size_t>(std::min<std::uint64_t>(left, 16 * 1024))),
                            [self = shared_from_this(), left, version](beast::error_code ec, std::size_t n) {
                                self->reading_ = false;
                                if (self->closed_here_) return self->end_.end();
                                if (self->request_cut_) ec = beast::error::timeout;
                                if (ec) return self->failed(ec, "on_read");
                                self->discard_body(left - n, version);
                            });
}

void ServerHTTPSession::answer_oversized_body(unsigned version) {
    queue_write(closing_response(413, version, "Request body over " + std::to_string(body_limit) + " bytes"),
                head_asked());
}

void ServerHTTPSession::queue_write(HttpResponse&& response, bool head) {
    // Whatever comes after an answer that ends the connection goes unread.
    if (!response.keep_alive) read_done_ = true;
    // Nothing is read while an answer waits: this is the only one.
    std::size_t const cost = answer_cost(response);
    answer_.emplace(queued_answer{std::move(response), cost, head});
    show_held();
    if (!writing_ && !closed_here_) do_write();
}

// What the answer holds counts in the budget of the connections not yet admitted, which this one
// never is: past the budget the one of them holding most is closed (cut()).
void ServerHTTPSession::show_held() {
    if (ticket_) ticket_->hold((answer_ ? answer_->cost : 0) + piece_bytes_);
}

void ServerHTTPSession::do_write() {
    auto& [response, cost, head] = *answer_;
    bool const keep_alive = response.keep_alive;
    std::optional<HttpBodyStream> stream;
    if (auto const make = std::move(response.deferred)) {
        response.deferred = nullptr;
        try {
            stream = make(response);
        } catch (std::exception const& e) {
            brisq::console::exception(e, "brisq::ipn::ServerHTTPSession::do_write()");
            // Reading may have gone on behind this answer: it keeps the connection as it was to.
            response = closing_response(500, response.version, "Internal server error");
            stream.reset();
        }
        response.keep_alive = keep_alive;
        // What it made of its body now counts in place of what it kept to make it.
        cost = answer_cost(response);
        show_held();
    }
    streaming_ = stream.has_value() && !head;
    if (head)
        message_.emplace(to_head(std::move(response), stream ? stream->size : response.body.size()));
    else
        message_.emplace(stream ? to_message<streamed_body>(std::move(response), std::move(*stream))
                                : to_message<http::string_body>(std::move(response), std::move(response.body)));
    writing_ = true;
    // Each answer gives the peer the whole deadline to start taking it.
    progress_at_ = std::chrono::steady_clock::now();
    write_some(keep_alive);
}

// An answer is written a piece at a time: one piece is made and held at a time, whatever the
// answer's size.
void ServerHTTPSession::write_some(bool keep_alive) {
    beast::error_code ec;
    auto const buffers = message_->prepare(ec);
    if (ec) {
        // Always completed from the loop, as a write is: the caller may go on to read.
        return net::post(stream_.get_executor(), [self = shared_from_this(), keep_alive, ec] {
            self->on_write(keep_alive, ec);
        });
    }
    if (streaming_) {
        // The piece of a streamed body in hand: the one part of it held at a time.
        piece_bytes_ = net::buffer_size(buffers);
        show_held();
        if (closed_here_) {
            return net::post(stream_.get_executor(), [self = shared_from_this(), keep_alive] {
                self->on_write(keep_alive, net::error::operation_aborted);
            });
        }
    }
    watch_progress();
    stream_.async_write_some(buffers, [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t n) {
        if (ec) return self->on_write(keep_alive, ec);
        // The system took the piece: there was room, so the peer had taken what came before.
        self->progress_at_ = std::chrono::steady_clock::now();
        self->message_->consume(n);
        if (self->message_->is_done()) return self->on_write(keep_alive, ec);
        self->write_some(keep_alive);
    });
}

// While an answer is written, the session looks a few times a deadline at what the peer has
// acknowledged: a slow link that takes its bytes steadily is never cut, however long a piece
// waits for room; a peer that takes nothing for the deadline is.
void ServerHTTPSession::watch_progress() {
    if (watching_) return;
    acked_.start(beast::get_lowest_layer(stream_).socket().native_handle());
    arm_progress_watch();
}

void ServerHTTPSession::arm_progress_watch() {
    watching_ = true;
    progress_timer_.expires_after(std::max<std::chrono::steady_clock::duration>(deadline_ / 4, std::chrono::milliseconds(1)));
    progress_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
        if (auto self = weak.lock()) self->on_progress_tick(ec);
    });
}

void ServerHTTPSession::on_progress_tick(beast::error_code ec) {
    watching_ = false;
    if (ec || !writing_) return;
    auto const now = std::chrono::steady_clock::now();
    if (acked_.grew(beast::get_lowest_layer(stream_).socket().native_handle())) progress_at_ = now;
    if (now - progress_at_ >= deadline_) {
        write_cut_ = true;
        return close_socket();
    }
    arm_progress_watch();
}

void ServerHTTPSession::on_write(bool keep_alive, beast::error_code ec) {
    writing_ = false;
    message_.reset();
    piece_bytes_ = 0;
    if (ec) {
        if (write_cut_) ec = beast::error::timeout;  // the peer took nothing for the deadline
        if (closed_here_)
            end_.end();
        else
            failed(ec, "on_write");
        // A read may still wait on the connection: it ends with the socket.
        return close_socket();
    }
    // Nothing is read after an answer that ends the connection: the shut-down is the only
    // operation left on the stream.
    if (!keep_alive) return close_when_written_ ? close_past_deadline() : do_shutdown();
    answered_ = true;
    answer_.reset();
    show_held();
    do_read();
    on_written_all();
}

void ServerHTTPSession::on_written_all() {
    if (reading_ && !request_clock_) start_request_clock();
    if (upgrade_) return upgrade();
    if (close_when_written_) return close_past_deadline();
    if (shutdown_when_written_) do_shutdown();
}

// Past its admission deadline, the answers it was owed are out: it closes now, without waiting for
// the peer's answer to a TLS close that may never come; a request that had begun to arrive is cut
// with it.
void ServerHTTPSession::close_past_deadline() {
    closed_here_ = true;
    close_socket();
}

void ServerHTTPSession::upgrade() {
    request_timer_.cancel();
    progress_timer_.cancel();
    auto request = std::move(*upgrade_);
    upgrade_.reset();
    // Should it throw before it takes them, the stream and the ticket are both still here.
    run_websocket_session(server_, release_stream(), std::move(request), std::move(ticket_));
}

void ServerHTTPSession::do_shutdown() {
    beast::get_lowest_layer(stream_).expires_after(deadline_);
    stream_.async_shutdown([self = shared_from_this()](beast::error_code ec) {
        // A peer that was still sending (the rest of a refused request, requests after a closing
        // one) has only not heard the close yet.
        if (!ec || is_cut(ec) || is_data_after_close(ec)) return self->end_.end();
        self->failed(ec, "on_shutdown");
    });
}

}  // namespace brisq::ipn

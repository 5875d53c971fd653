// One HTTPS connection: TLS handshake, pipelined requests, responses in request order,
// and the hand-over of a WebSocket upgrade.
#include <boost/beast/websocket/rfc6455.hpp>

#include "core/console.hpp"
#include "core/exception.hpp"
#include "ipn/server_beast.hpp"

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

http::message_generator to_message(HttpResponse&& response) {
    http::response<http::string_body> message{static_cast<http::status>(response.status), response.version};
    for (auto const& [name, value] : response.headers) message.insert(name, value);
    message.body() = std::move(response.body);
    message.keep_alive(response.keep_alive);
    message.prepare_payload();
    return http::message_generator(std::move(message));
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

std::string describe(tcp::socket const& socket) {
    beast::error_code ec;
    auto const peer = socket.remote_endpoint(ec);
    return ec ? std::string("(peer unknown)") : peer.address().to_string() + ":" + std::to_string(peer.port());
}

}  // namespace

ServerHTTPSession::ServerHTTPSession(Server& server, beast::tcp_stream&& stream, ssl::context& ctx,
                                     beast::flat_buffer&& buffer)
    : server_(server),
      stream_(std::move(stream), ctx),
      buffer_(std::move(buffer)),
      peer_(describe(beast::get_lowest_layer(stream_).socket())) {}

void ServerHTTPSession::run() {
    beast::get_lowest_layer(stream_).expires_after(network_deadline);
    // The detector has already read the start of the client's hello.
    stream_.async_handshake(ssl::stream_base::server, buffer_.data(),
                            beast::bind_front_handler(&ServerHTTPSession::on_handshake, shared_from_this()));
}

void ServerHTTPSession::failed(beast::error_code const& ec, char const* step) {
    end_.failed(ec, std::string("brisq::ipn::ServerHTTPSession::") + step + "()",
                [&] { return "HTTPS session " + peer_; });
}

void ServerHTTPSession::on_handshake(beast::error_code ec, std::size_t bytes_used) {
    if (ec) {
        // Anyone can open a connection and drop it: only a handshake that fails is news.
        if (is_cut(ec)) return end_.end();
        return failed(ec, "on_handshake");
    }
    buffer_.consume(bytes_used);
    do_read();
}

void ServerHTTPSession::do_read() {
    parser_.emplace();
    parser_->body_limit(body_limit);
    beast::get_lowest_layer(stream_).expires_after(network_deadline);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&ServerHTTPSession::on_read, shared_from_this()));
}

void ServerHTTPSession::on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream) {
        end_.end();  // the peer closed its side: what the shut-down meets is its echo
        return do_shutdown();
    }
    if (ec == http::error::body_limit) return refuse_oversized_body();
    // A connection kept open for a next request that never came is closed by the deadline.
    if (ec == beast::error::timeout && buffer_.size() == 0 && !parser_->got_some()) return end_.end();
    if (ec) return failed(ec, "on_read");  // time-out within a request, or a malformed one

    if (beast::websocket::is_upgrade(parser_->get())) {
        beast::get_lowest_layer(stream_).expires_never();
        run_websocket_session(server_, release_stream(), parser_->release());
        return;
    }

    auto request = to_request(parser_->release());
    HttpResponse response;
    try {
        response = server_.handle_request(request);
    } catch (std::exception const& e) {
        // A handler's failure answers this request only; the server goes on.
        brisq::console::exception(e, "brisq::ipn::ServerHTTPSession::on_read()");
        response = closing_response(500, request.version, "Internal server error");
    }
    queue_write(to_message(std::move(response)));
    if (response_queue_.size() < queue_limit) do_read();
}

// The answer closes the connection. Before it, the rest of a body of known and moderate length
// is read and dropped: a TLS peer still sending when the connection closes would get a reset
// in place of the answer.
void ServerHTTPSession::refuse_oversized_body() {
    brisq::console::log("[ipn::ServerHTTPSession::on_read()] HTTPS session " + peer_ + ": request body over " +
                        std::to_string(body_limit) + " bytes, answered 413");
    auto const length = parser_->content_length();
    std::uint64_t const buffered = buffer_.size();
    buffer_.consume(buffer_.size());
    if (length && *length > buffered && *length - buffered <= discard_limit)
        return discard_body(*length - buffered, parser_->get().version());
    answer_oversized_body(parser_->get().version());
}

void ServerHTTPSession::discard_body(std::uint64_t left, unsigned version) {
    if (left == 0) return answer_oversized_body(version);
    beast::get_lowest_layer(stream_).expires_after(network_deadline);
    stream_.async_read_some(buffer_.prepare(static_cast<std::size_t>(std::min<std::uint64_t>(left, 16 * 1024))),
                            [self = shared_from_this(), left, version](beast::error_code ec, std::size_t n) {
                                if (ec) return self->failed(ec, "on_read");
                                self->discard_body(left - n, version);
                            });
}

void ServerHTTPSession::answer_oversized_body(unsigned version) {
    queue_write(to_message(
        closing_response(413, version, "Request body over " + std::to_string(body_limit) + " bytes")));
}

void ServerHTTPSession::queue_write(http::message_generator response) {
    response_queue_.push(std::move(response));
    if (response_queue_.size() == 1) do_write();
}

void ServerHTTPSession::do_write() {
    if (response_queue_.empty()) return;
    bool const keep_alive = response_queue_.front().keep_alive();
    beast::async_write(stream_, std::move(response_queue_.front()),
                       beast::bind_front_handler(&ServerHTTPSession::on_write, shared_from_this(), keep_alive));
}

void ServerHTTPSession::on_write(bool keep_alive, beast::error_code ec, std::size_t) {
    if (ec) return failed(ec, "on_write");
    if (!keep_alive) return do_shutdown();
    bool const was_full = response_queue_.size() == queue_limit;
    response_queue_.pop();
    if (was_full) do_read();
    do_write();
}

void ServerHTTPSession::do_shutdown() {
    beast::get_lowest_layer(stream_).expires_after(network_deadline);
    stream_.async_shutdown([self = shared_from_this()](beast::error_code ec) {
        if (!ec || is_cut(ec)) return self->end_.end();
        self->failed(ec, "on_shutdown");
    });
}

}  // namespace brisq::ipn

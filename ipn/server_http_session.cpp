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

}  // namespace

ServerHTTPSession::ServerHTTPSession(Server& server, beast::tcp_stream&& stream, ssl::context& ctx,
                                     beast::flat_buffer&& buffer)
    : server_(server), stream_(std::move(stream), ctx), buffer_(std::move(buffer)) {}

void ServerHTTPSession::run() {
    beast::get_lowest_layer(stream_).expires_after(network_deadline);
    // The detector has already read the start of the client's hello.
    stream_.async_handshake(ssl::stream_base::server, buffer_.data(),
                            beast::bind_front_handler(&ServerHTTPSession::on_handshake, shared_from_this()));
}

void ServerHTTPSession::on_handshake(beast::error_code ec, std::size_t bytes_used) {
    if (ec) {
        brisq::console::exception(brisq::exception(ec.message() + ec.to_string(), ""),
                                  "brisq::ipn::ServerHTTPSession::on_handshake()");
        return;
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
    if (ec == http::error::end_of_stream) return do_shutdown();
    if (ec) return;  // time-out, oversized or malformed request: drop without an answer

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
        response = HttpResponse{};
        response.version = request.version;
        response.keep_alive = false;
        response.set("Server", Server::internals::server_header());
        response.status = 500;
        response.set("Content-Type", Server::MIME_TYPE_HTML);
        response.body = "Internal server error";
    }
    queue_write(to_message(std::move(response)));
    if (response_queue_.size() < queue_limit) do_read();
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
    if (ec) return;
    if (!keep_alive) return do_shutdown();
    bool const was_full = response_queue_.size() == queue_limit;
    response_queue_.pop();
    if (was_full) do_read();
    do_write();
}

void ServerHTTPSession::do_shutdown() {
    beast::get_lowest_layer(stream_).expires_after(network_deadline);
    stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
}

}  // namespace brisq::ipn

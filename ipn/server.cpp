// The server object, its request router, subscriptions, hooks, broadcasts and the
// handling of one WebSocket message. The network code lives in server_listener.cpp,
// server_http_session.cpp and server_websocket_session.cpp.
#include "ipn/server.hpp"

#include <algorithm>
#include <cctype>

#include "core/console.hpp"
#include "core/exception.hpp"
#include "core/reporter_slot.hpp"
#include "core/utf8.hpp"
#include "core/version.hpp"
#include "ipn/admission.hpp"
#include "ipn/event.hpp"
#include "ipn/handshake.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"
#include "messaging/raw_event.hpp"
#include "messaging/text_pool.hpp"

namespace brisq::ipn {

const std::string Server::MIME_TYPE_HTML = "text/html";
const std::string Server::MIME_TYPE_JAVASCRIPT = "text/javascript";
const std::string Server::MIME_TYPE_CSS = "text/css";
const std::string Server::MIME_TYPE_SVG = "image/svg+xml";
const std::string Server::MIME_TYPE_PNG = "image/png";
const std::string Server::MIME_TYPE_JSON = "application/json";
const std::string Server::MIME_TYPE_CSV = "text/csv";
const std::string Server::MIME_TYPE_PLAIN = "text/plain";

namespace {

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string find_header(std::vector<std::pair<std::string, std::string>> const& headers, std::string_view name) {
    for (auto const& [n, v] : headers)
        if (same_name(n, name)) return v;
    return {};
}

// Runs over the whole of the longer text whatever the contents, so the time taken does
// not tell how much of a guess was right.
bool constant_time_equal(std::string const& a, std::string const& b) {
    std::size_t const n = std::max(a.size(), b.size());
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char const x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char const y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

std::string quoted(std::string const& text) { return "\"" + text + "\""; }

reporter_slot<void(std::string const&)> reporter;

}  // namespace

std::string HttpRequest::header(std::string_view name) const { return find_header(headers, name); }
std::string HttpResponse::header(std::string_view name) const { return find_header(headers, name); }

void HttpResponse::set(std::string const& name, std::string const& value) {
    std::erase_if(headers, [&](auto const& h) { return same_name(h.first, name); });
    headers.emplace_back(name, value);
}

Server::Server(brisq::application application, std::uint16_t port,
               std::shared_ptr<brisq::InstanceConfiguration> configuration)
    : application_(application),
      port_(port),
      configuration_(configuration ? std::move(configuration) : std::make_shared<brisq::InstanceConfiguration>()),
      admission_(std::make_unique<admission>()) {}

Server::~Server() {
    try {
        if (running_) stop();
        // The pipe outlives nothing of ours: its thread ends before the members go.
        if (pipe_) pipe_->stop();
    } catch (std::exception const& e) {
        brisq::console::exception(e, "brisq::ipn::Server::~Server()");
    }
}

void Server::run() {
    std::lock_guard control(control_mutex_);
    if (running_) return;
    {
        std::lock_guard lock(run_mutex_);
        running_ = true;
    }
    listening_ = false;
    if (application_ == brisq::application::CORE && users.empty())
        brisq::console::warning("IPN Endpoint user list is empty: every peer is admitted without authentication",
                                "WARNING");
    if (!pipe_) {
        pipe_ = messaging::evloop::register_pipe();
        pipe_->subscribe(messaging::mt::every_type,
                         [this](std::shared_ptr<messaging::raw_event const> const& record) { relay(record); });
    }
    socket_thread_ = std::thread([this] { socket_thread(); });
}

void Server::stop() {
    std::lock_guard control(control_mutex_);
    if (!running_) {
        brisq::console::log("[ipn::Server::stop()] Ignoring command to stop because we're not running");
        return;
    }
    brisq::console::log("[ipn::Server::stop()] Stopping IPN Server...");
    {
        std::lock_guard lock(run_mutex_);
        running_ = false;
        listening_ = false;
    }
    run_cv_.notify_all();
    if (socket_thread_.joinable()) socket_thread_.join();
    socket_thread_ = std::thread();
    brisq::console::log("[ipn::Server::stop()] IPN Server stopped");
}

void Server::add_http_get_request_handler(HttpGetRequestHandler handler) {
    std::lock_guard lock(get_handlers_mutex_);
    http_get_request_handlers_.push_back(std::move(handler));
}

void Server::set_http_post_request_handler(HttpPostRequestHandler handler) {
    std::lock_guard lock(get_handlers_mutex_);
    http_post_request_handler_ = std::move(handler);
}

HttpResponse Server::handle_request(HttpRequest& request) {
    HttpResponse response;
    response.status = 200;
    response.version = request.version;
    response.set("Server", "Brisq IPN Server version " + brisq::version::as_string());
    response.keep_alive = request.keep_alive;

    auto const& target = request.target;
    if (target.empty() || target.front() != '/' || target.find("..") != std::string::npos) {
        construct_bad_request_http_response(request, response, "Illegal request target");
        return response;
    }

    if (request.method == "OPTIONS") {
        response.set("Access-Control-Allow-Origin", "*");
        response.set("Access-Control-Allow-Headers", "*");
        response.set("Access-Control-Allow-Methods", "*");
    } else if (request.method == "GET") {
        response.set("Access-Control-Allow-Origin", "*");
        std::vector<HttpGetRequestHandler> handlers;
        {
            std::lock_guard lock(get_handlers_mutex_);
            handlers = http_get_request_handlers_;
        }
        if (handlers.empty()) {
            construct_bad_request_http_response(request, response, "HTTP GET request handler is not available");
        } else if (std::none_of(handlers.begin(), handlers.end(), [&](auto& h) { return h(request, response); })) {
            construct_not_found_http_response(request, response);
        }
    } else if (request.method == "POST") {
        response.set("Access-Control-Allow-Origin", "*");
        HttpPostRequestHandler handler;
        {
            std::lock_guard lock(get_handlers_mutex_);
            handler = http_post_request_handler_;
        }
        if (handler)
            handler(request, response);
        else
            construct_bad_request_http_response(request, response, "HTTP POST request handler is not available");
    } else {
        construct_bad_request_http_response(request, response, "Unsupported HTTP Method");
    }
    return response;
}

std::string const& Server::get_mime_type(std::string_view path) {
    auto const dot = path.rfind('.');
    auto const slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) return MIME_TYPE_PLAIN;
    auto const ext = path.substr(dot);
    if (ext == ".html") return MIME_TYPE_HTML;
    if (ext == ".js") return MIME_TYPE_JAVASCRIPT;
    if (ext == ".css") return MIME_TYPE_CSS;
    if (ext == ".svg") return MIME_TYPE_SVG;
    if (ext == ".png") return MIME_TYPE_PNG;
    if (ext == ".json") return MIME_TYPE_JSON;
    if (ext == ".csv") return MIME_TYPE_CSV;
    return MIME_TYPE_PLAIN;
}

void Server::construct_bad_request_http_response(HttpRequest const&, HttpResponse& response,
                                                 std::string const& message) {
    response.status = 400;
    response.set("Content-Type", MIME_TYPE_HTML);
    response.body = message;
}

void Server::construct_not_found_http_response(HttpRequest const& request, HttpResponse& response) {
    response.status = 404;
    response.set("Content-Type", MIME_TYPE_HTML);
    response.body = "File " + request.target + " is not found on this server";
}

void Server::broadcast(std::shared_ptr<RawEvent> const& frame) { broadcast(frame->dump()); }

void Server::broadcast(std::string const& text) { broadcast(std::make_shared<std::string const>(text)); }

void Server::broadcast(std::string&& text) { broadcast(std::make_shared<std::string const>(std::move(text))); }

void Server::broadcast(std::shared_ptr<std::string const> text) { broadcast(std::move(text), 0); }

bool Server::conflated(messaging::mt type) {
    for (auto const list : {messaging::ev_broadcast_stats_trades_list::MT, messaging::ev_broadcast_stats_orders_list::MT,
                            messaging::ev_broadcast_stats_horizontals_list::MT,
                            messaging::ev_broadcast_stats_iterations_list::MT,
                            messaging::ev_broadcast_stats_agg_fundings_list::MT,
                            messaging::ev_broadcast_stats_oh_junctions_list::MT})
        if (type == list) return true;
    return false;
}

void Server::broadcast(std::shared_ptr<std::string const> text, conflation_key key) {
    std::shared_lock gate(gate_);
    if (!gate_open_) return;
    // The list is kept per thread, so a broadcast allocates nothing once it has grown.
    thread_local std::vector<std::shared_ptr<ServerWebSocketSession>> targets;
    // Emptied however this ends, a throw included, and still under the gate: a last release closes
    // its socket on a live io context, and no session waits in the list for the next broadcast.
    struct emptied {
        std::vector<std::shared_ptr<ServerWebSocketSession>>& list;
        ~emptied() { list.clear(); }
    } const empty_at_end{targets};
    take_sessions(targets, [](ServerWebSocketSession const& s) { return s.authenticated.load(); });
    // A browser closes a connection whose text frame holds invalid UTF-8, so bytes stored before
    // they were checked go out repaired; checked once for every session, and only when someone
    // receives it.
    if (!targets.empty()) text = brisq::utf8::repaired(std::move(text));
    for (auto const& s : targets) s->post_text(text, key);
}

void Server::subscribe(std::uint16_t topic, decltype(ServerSubscription::handler) handler) {
    std::lock_guard lock(subscriptions_mutex_);
    subscriptions_.push_back(ServerSubscription{topic, std::move(handler)});
}

void Server::subscribe(std::vector<std::uint16_t> const& topics, decltype(ServerSubscription::handler) handler) {
    std::lock_guard lock(subscriptions_mutex_);
    for (auto const topic : topics) subscriptions_.push_back(ServerSubscription{topic, handler});
}

void Server::hook_on_client_connected(std::function<void(Server&, ServerWebSocketSession&)> hook) {
    on_client_connected_callbacks_.push_back(std::move(hook));
}

void Server::hook_on_client_disconnected(
    std::function<void(Server&, ServerWebSocketSession&, std::string const&)> hook) {
    on_client_disconnected_callbacks_.push_back(std::move(hook));
}

void Server::session_join(std::shared_ptr<ServerWebSocketSession> const& session) {
    std::lock_guard lock(sessions_mutex_);
    sessions_[session.get()] = session;
}

void Server::session_leave(ServerWebSocketSession* session) {
    std::lock_guard lock(sessions_mutex_);
    sessions_.erase(session);
}

template <class Keep>
void Server::take_sessions(std::vector<std::shared_ptr<ServerWebSocketSession>>& into, Keep keep) {
    std::lock_guard lock(sessions_mutex_);
    // Room first: a push that throws would release the reference it was given under the lock.
    into.reserve(into.size() + sessions_.size());
    for (auto const& [raw, weak] : sessions_) {
        // A session in the set is alive, or waits on this lock to leave it with its members whole;
        // one left out is never owned here, so it cannot be released here.
        if (looked_probe_) looked_probe_(weak);
        if (!keep(*raw)) continue;
        if (auto s = weak.lock()) {
            if (taken_probe_) taken_probe_(s);
            into.push_back(std::move(s));
        }
    }
}

std::size_t Server::session_count() {
    std::lock_guard lock(sessions_mutex_);
    return sessions_.size();
}

std::size_t Server::unadmitted_count() { return admission_->count(); }

std::size_t Server::unadmitted_held() { return admission_->held(); }

std::shared_ptr<ServerWebSocketSession> Server::holding_most() {
    std::weak_ptr<ServerWebSocketSession> most;
    {
        std::lock_guard lock(sessions_mutex_);
        std::size_t held = 0;
        // A session in the set is alive, or waits on this lock to leave it with its members whole.
        for (auto const& [raw, weak] : sessions_)
            if (auto const h = raw->held_bytes(); h > held && raw->counts_as_admitted()) {
                held = h;
                most = weak;
            }
    }
    // Taken outside the lock: a last owner's release leaves the set from the destructor.
    return most.lock();
}

void Server::register_event(std::uint16_t) {}

void Server::set_warning_reporter(warning_reporter r) { reporter.set(std::move(r)); }

void Server::report_warning(std::string const& text) {
    reporter.report([&] { brisq::console::warning(text, "WARNING"); }, text);
}

void Server::relay(std::shared_ptr<messaging::raw_event const> const& record) {
    // With no session there is nobody to make a frame for.
    if (!listening_ || session_count() == 0) return;
    // The record is shared with the other pipes' threads and stays as it is; its frame, with the
    // instance id for an empty sender, is the one copy of its payload that every session shares.
    auto text = messaging::pooled_frame(*record, record->sender.empty() ? configuration_->id : record->sender);
    broadcast(std::move(text), conflated(record->mt) ? static_cast<conflation_key>(record->mt) : 0);
}

void Server::authenticate(ServerWebSocketSession& session, std::string const& user, std::string const& password) {
    auto const uid = session.session_uid.as_string();
    if (application_ != brisq::application::CORE) {
        session.authenticated = true;
        return;
    }
    // The peer's own word on what program it is proves nothing, so with a user list every
    // peer shows credentials.
    if (users.empty()) {
        session.authenticated = true;
        brisq::console::log("IPN Client " + uid + " skipped authentication because IPN Endpoint user list is empty");
        return;
    }
    auto const found = users.find(user);
    // An unknown user still costs one comparison, against the password itself.
    bool const match = constant_time_equal(found != users.end() ? found->second : password, password);
    if (found != users.end() && match) {
        session.user = user;
        session.authenticated = true;
        brisq::console::log("IPN Client " + uid + " authenticated as " + quoted(user));
    } else {
        session.user.clear();
        session.authenticated = false;
        brisq::console::log("IPN Client " + uid + " FAILED authentication as " + quoted(user));
    }
}

void Server::dispatch(ServerWebSocketSession* session, std::shared_ptr<RawEvent> const& frame) {
    std::lock_guard lock(subscriptions_mutex_);
    for (auto const& s : subscriptions_)
        if (s.topic == frame->topic && s.handler) s.handler(this, session, frame);
}

void Server::client_connected(ServerWebSocketSession& session) {
    for (auto const& hook : on_client_connected_callbacks_)
        if (hook) hook(*this, session);
}

void Server::client_disconnected(ServerWebSocketSession& session, std::string const& reason) {
    for (auto const& hook : on_client_disconnected_callbacks_)
        if (hook) hook(*this, session, reason);
}

void ServerWebSocketSession::send(std::string text) { send(std::make_shared<std::string const>(std::move(text))); }

void ServerWebSocketSession::send(std::shared_ptr<RawEvent> const& frame) { send(frame->dump()); }

void ServerWebSocketSession::send(std::shared_ptr<std::string const> text) {
    std::shared_lock gate(server.gate_);
    if (!server.gate_open_) return;
    post_text(brisq::utf8::repaired(std::move(text)));
}

void ServerWebSocketSession::handle_message(std::string_view text) {
    if (text.empty()) return;
    if (text.front() == RawEvent::prefix) {
        auto const frame = std::make_shared<RawEvent>(text);
        if (frame->topic == ev::IPN_Handshake::TOPIC) {
            ev::IPN_Handshake const handshake(frame);
            peer_application = handshake.application;
            peer_id = handshake.id;
            peer_version = handshake.version;
            server.authenticate(*this, handshake.user, handshake.password);
            if (authenticated) {
                admitted();
                send(ev::IPN_Ready().raw_event());
            }
        }
        // A peer's ready makes every module send its whole state to every dashboard: only an
        // admitted peer may ask for that.
        if (frame->topic == ev::IPN_Ready::TOPIC) {
            if (authenticated) server.client_connected(*this);
        } else if (authenticated) {
            server.dispatch(this, frame);
        }
        return;
    }
    if (text.front() == '#') {
        // The bus record's parser takes a whole string: these frames keep their one copy here.
        auto const record = std::make_shared<messaging::raw_event>(std::string(text), session_uid.as_string());
        switch (static_cast<int>(record->mt)) {
            case 1: {
                // Refuses a list of fewer than five items.
                messaging::ev_ipn_handshake const handshake(record);
                peer_uid = brisq::uid(handshake.id);
                brisq::console::log("IPN Client " + session_uid.as_string() + " reported version " +
                                    quoted(handshake.version) + " and identified as instance " + quoted(handshake.id));
                messaging::ev_ipn_ready ready;
                ready.sender = server.configuration()->id;
                send(ready.raw_event()->dump());
                return;
            }
            case 5:
            case 6:
                return;
            default:
                if (authenticated) messaging::evloop::notify(record);
                return;
        }
    }
}

}  // namespace brisq::ipn

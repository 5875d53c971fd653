/*
 * Runs the core's IPN client: run() starts a supervisor thread that reconnects the WebSocket
 * whenever it is down, checking about once a second or at once when stop() wakes it. The
 * transport's callbacks, on its io thread, set the connected and operative flags, carry on the
 * handshake and route received texts. Frames starting with RawEvent's prefix either update the
 * server's values under server_mutex or go to the subscribers of their topic through a
 * copy-on-write snapshot; texts starting with '#' go to the in-process event loop, tagged with the
 * server's id and unit id. Hooks and handlers run with no lock held, and what they throw is
 * reported and swallowed. Threads are joined by stop(false), wait_until_stopped(), join_threads()
 * or the destructor.
 */
#include "ipn/client.hpp"

#include <chrono>

#include "core/console.hpp"
#include "core/exception.hpp"
#include "core/version.hpp"
#include "ipn/handshake.hpp"
#include "messaging/evloop.hpp"
#include "messaging/raw_event.hpp"

namespace brisq::ipn {

namespace {
// The longest wait between two supervisor passes; stop() cuts it short through the condition
// variable.
constexpr auto supervisor_period = std::chrono::seconds(1);

// Reports an exception that a handler or hook let escape; the calling thread goes on.
void report(std::exception const& e, std::string const& where, std::string const& context) {
    // A brisq::exception keeps its own chain of places: a copy gets this place appended, since the
    // caught one is const. Any other exception is wrapped with its what() and this place.
    if (auto const* own = dynamic_cast<brisq::exception const*>(&e)) {
        brisq::exception copy(*own);
        copy.where.push_back(where);
        console::exception(copy, context);
    } else {
        console::exception(brisq::exception(e.what(), where), context);
    }
}
}  // namespace

// Only stores the settings; nothing connects until run().
Client::Client(brisq::application const& application_, std::string const& name_, std::string const& host_,
               int const& port_, std::string const& id_, std::string const& user_, std::string const& password_)
    : name(name_),
      application(application_),
      user(user_),
      password(password_),
      id(id_),
      host(host_),
      port(port_) {}

// The destructor must not throw, so anything from stopping or joining is reported here instead.
Client::~Client() {
    try {
        stop(false);
        join_threads();
    } catch (std::exception const& e) {
        report(e, "brisq::ipn::Client::~Client()", "");
    }
}

std::string Client::address() const {
    // An IPv6 literal needs its brackets inside a URL.
    bool const ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    return "https://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

std::string Client::stop_prefix() const { return "[brisq::ipn::Client[" + name + "]::stop()] "; }

void Client::run() {
    // A second run() while running does nothing.
    if (running.load()) return;
    if (host.empty() || port <= 0 || port > 65535) {
        console::error("Invalid IPN host or port, IPN Client [" + name + "] disabled", "ERROR");
        return;
    }
    // Threads of an earlier run stopped asynchronously may still be finishing.
    join_threads();
    // Each callback captures this; they are set before the supervisor starts, so its first connect
    // already uses them.
    wss.on_opened_callback = [this](WebSocketClient*) { wss_connection_opened(); };
    wss.on_closed_callback = [this](WebSocketClient*, std::string const&) { wss_connection_closed(); };
    wss.on_message_callback = [this](WebSocketClient*, std::string_view text) { wss_message(text); };
    // Set before the thread exists, so the supervisor's loop condition holds at its first check.
    running = true;
    std::lock_guard lock(threads_mutex);
    supervisor_thread = std::thread([this] { supervisor_body(); });
}

void Client::supervisor_body() {
    std::string last_error;
    while (running.load()) {
        try {
            // Only a disconnected transport is touched; the address is set again on every attempt.
            if (wss.is_disconnected()) {
                wss.wait_for_ready();
                wss.set_server_address(address());
                wss.connect();
            }
            // A pass that succeeds forgets the last error, so the same error coming back after a
            // recovery is said again.
            last_error.clear();
        } catch (std::exception const& e) {
            // Said once, not every second while it lasts.
            if (last_error != e.what()) {
                last_error = e.what();
                console::error(std::string(e.what()) + "\r" + address(), "ERROR brisq::ipn::Client::supervisor()");
            }
        }
        std::unique_lock lock(supervisor_mutex);
        // The predicate is checked under supervisor_mutex, and stop() takes that mutex before
        // notifying, so a stop between the loop check and this wait is not missed.
        supervisor_wakeup.wait_for(lock, supervisor_period, [this] { return !running.load(); });
    }
}

void Client::dispatch(std::shared_ptr<RawEvent> const& frame) {
    // Only the pointer is copied under the lock; a handler that subscribes swaps in a new vector
    // and leaves this snapshot intact.
    std::shared_ptr<std::vector<ClientSubscription> const> subs;
    {
        std::lock_guard lock(subscriptions_mutex);
        subs = subscriptions;
    }
    for (auto const& s : *subs) {
        // Every matching subscription gets the frame, in the order they were made; a topic
        // subscribed twice is handled twice.
        if (s.topic != frame->topic) continue;
        // A handler that cannot decode its frame must not end the dispatching.
        try {
            s.handler(this, frame);
        } catch (std::exception const& e) {
            report(e, "brisq::ipn::Client::dispatch()", "IPN Client " + name + ", topic " + std::to_string(frame->topic));
        }
    }
}

void Client::stop(bool async) {
    bool expected = true;
    // Only the caller that turns running from true to false goes on; any other stop(), concurrent
    // or later, returns at once.
    if (!running.compare_exchange_strong(expected, false)) return;
    console::log(stop_prefix() + "Stopping IPN client...");
    // Wake every thread so it sees the cleared flag now, not at its next time-out.
    { std::lock_guard lock(supervisor_mutex); }
    supervisor_wakeup.notify_all();
    console::log(stop_prefix() + "Awaiting WebSocket thread to finish...");
    wss.disconnect("Client is stopping");
    // With async the joining is left to wait_until_stopped(), join_threads() or the destructor.
    if (!async) wait_until_stopped();
    console::log(stop_prefix() + "IPN client stopped");
}

void Client::wait_until_stopped() {
    // threads_mutex keeps this join apart from run() starting a new supervisor.
    std::lock_guard lock(threads_mutex);
    if (supervisor_thread.joinable()) supervisor_thread.join();
    // No connection attempt can start any more: end the one that may be in progress.
    wss.shutdown();
}

void Client::join_threads() {
    std::lock_guard lock(threads_mutex);
    if (supervisor_thread.joinable()) supervisor_thread.join();
    wss.shutdown();
}

void Client::subscribe(std::uint16_t topic, Handler handler) {
    {
        std::lock_guard lock(subscriptions_mutex);
        // Copy-on-write: a new vector built from the current one replaces it, so snapshots held by
        // dispatch() stay valid.
        auto next = std::make_shared<std::vector<ClientSubscription>>(*subscriptions);
        next->emplace_back(topic, std::move(handler));
        subscriptions = std::move(next);
    }
    // Announced to the server only when connected at the time of the call; otherwise only recorded
    // here.
    if (connected.load()) send(ev::IPN_Subscribe(topic).raw_event());
}

void Client::subscribe(std::set<std::uint16_t> const& topics, Handler handler) {
    // An empty set adds no subscription and sends nothing; each topic gets its own copy of the
    // handler.
    std::vector<std::int32_t> announced;
    {
        std::lock_guard lock(subscriptions_mutex);
        auto next = std::make_shared<std::vector<ClientSubscription>>(*subscriptions);
        for (auto topic : topics) {
            next->emplace_back(topic, handler);
            announced.push_back(topic);
        }
        subscriptions = std::move(next);
    }
    if (connected.load() && !announced.empty()) send(ev::IPN_Subscribe(std::move(announced)).raw_event());
}

void Client::notify(std::shared_ptr<RawEvent> const& frame) {
    // Unlike send(), this checks the client's connected flag; a null frame is dropped.
    if (!connected.load() || !frame) return;
    // The transport hands the text to its io thread, which writes texts in the order given.
    wss.send(std::make_shared<std::string const>(frame->dump()));
}

void Client::send(std::string const& text) { wss.send(text); }

void Client::send(std::shared_ptr<RawEvent> const& frame) {
    if (frame) wss.send(std::make_shared<std::string const>(frame->dump()));
}

void Client::hook_on_connected_callback(Hook hook) {
    std::lock_guard lock(hooks_mutex);
    on_connected_callbacks.push_back(std::move(hook));
}

void Client::hook_on_disconnected_callback(Hook hook) {
    std::lock_guard lock(hooks_mutex);
    on_disconnected_callbacks.push_back(std::move(hook));
}

void Client::hook_on_operative_callback(Hook hook) {
    std::lock_guard lock(hooks_mutex);
    on_operative_callbacks.push_back(std::move(hook));
}

void Client::hook_on_inoperative_callback(Hook hook) {
    std::lock_guard lock(hooks_mutex);
    on_inoperative_callbacks.push_back(std::move(hook));
}

// Copied under hooks_mutex, so a hook may register another hook without deadlocking or
// invalidating this loop.
void Client::run_hooks(std::vector<Hook> const& hooks, std::string const& kind) {
    std::vector<Hook> copy;
    {
        std::lock_guard lock(hooks_mutex);
        copy = hooks;
    }
    for (auto const& hook : copy) {
        try {
            hook(this);
        } catch (std::exception const& e) {
            report(e, "brisq::ipn::Client::set_" + kind + "()", "IPN Client " + name);
        }
    }
}

void Client::set_connected(bool value) {
    // exchange() returns the old value: setting the same value again runs no hooks, so hooks fire
    // once for each change.
    if (connected.exchange(value) == value) return;
    if (value) {
        run_hooks(on_connected_callbacks, "connected");
        return;
    }
    {
        std::lock_guard lock(server_mutex);
        server_application = 0;
        server_id.clear();
        server_version.clear();
    }
    run_hooks(on_disconnected_callbacks, "connected");
}

void Client::set_operative(bool value) {
    if (operative.exchange(value) == value) return;
    run_hooks(value ? on_operative_callbacks : on_inoperative_callbacks, "operative");
}

void Client::wss_connection_opened() {
    // Connected first, so the hooks run before the handshake with application, id, version, user
    // and password goes out.
    set_connected(true);
    console::log("IPN Client " + name + " is connected to " + host + ":" + std::to_string(port));
    send(ev::IPN_Handshake(static_cast<int>(application), id, brisq::version::as_string(), user, password)
             .raw_event());
}

void Client::wss_connection_closed() {
    console::log("IPN Client " + name + " is disconnected from " + host + ":" + std::to_string(port));
    // Operative is cleared before connected, so inoperative hooks run before disconnected ones.
    set_operative(false);
    set_connected(false);
}

void Client::wss_message(std::string_view text) {
    // Texts starting with neither the frame prefix nor '#' are ignored, as is an empty one.
    if (text.empty()) return;
    if (text.front() == RawEvent::prefix) {
        // A frame that does not parse throws out of the transport's loop, which reports
        // it and ends the connection; the supervisor then connects again.
        auto frame = std::make_shared<RawEvent>(text);
        switch (frame->topic) {
            // The server's handshake is stored and answered with IPN_Ready; the server's own
            // IPN_Ready then makes the client operative.
            case ev::IPN_Handshake::TOPIC: {
                ev::IPN_Handshake const handshake(frame);
                console::log("IPN Server " + host + ":" + std::to_string(port) + " reported verion \"" +
                             handshake.version + "\" and identified as instance \"" + handshake.id + "\"");
                {
                    std::lock_guard lock(server_mutex);
                    server_application = handshake.application;
                    server_id = handshake.id;
                    server_version = handshake.version;
                }
                send(ev::IPN_Ready().raw_event());
                break;
            }
            case ev::IPN_Ready::TOPIC:
                set_operative(true);
                break;
            case ev::IPN_UnitID::TOPIC: {
                ev::IPN_UnitID const unit(frame);
                std::lock_guard lock(server_mutex);
                server_unit_id = unit.value;
                break;
            }
            case ev::IPN_DeviceName::TOPIC: {
                ev::IPN_DeviceName const device(frame);
                std::lock_guard lock(server_mutex);
                server_device = device.value;
                break;
            }
            case ev::IPN_OSName::TOPIC: {
                ev::IPN_OSName const os(frame);
                std::lock_guard lock(server_mutex);
                server_os = os.value;
                break;
            }
            case ev::IPN_Comment::TOPIC: {
                ev::IPN_Comment const comment(frame);
                std::lock_guard lock(server_mutex);
                server_comment = comment.value;
                break;
            }
            default:
                // Handled here, on the connection's thread: handing each frame to another thread
                // cost two wake-ups a frame and buffered without bound behind a slow handler,
                // where reading no further lets TCP hold the adapter back.
                if (running.load()) dispatch(frame);
        }
        return;
    }
    if (text.front() == '#') {
        std::string origin;
        std::int32_t unit_id = 0;
        {
            // Copied under the lock so that the record is built and published without it.
            std::lock_guard lock(server_mutex);
            origin = server_id;
            unit_id = server_unit_id;
        }
        // The whole text, '#' included, goes into the record, with the server's id as its origin.
        auto record = std::make_shared<messaging::raw_event>(std::string(text), origin);
        record->peer_host = host;
        record->peer_port = port;
        record->peer_unit_id = unit_id;
        messaging::evloop::notify(std::move(record));
    }
}

std::string Client::get_server_id() const {
    // The io thread writes these values, so each getter returns a copy taken under server_mutex.
    std::lock_guard lock(server_mutex);
    return server_id;
}

std::string Client::get_server_version() const {
    std::lock_guard lock(server_mutex);
    return server_version;
}

std::int32_t Client::get_server_application() const {
    std::lock_guard lock(server_mutex);
    return server_application;
}

std::int32_t Client::get_server_unit_id() const {
    std::lock_guard lock(server_mutex);
    return server_unit_id;
}

std::string Client::get_server_device() const {
    std::lock_guard lock(server_mutex);
    return server_device;
}

std::string Client::get_server_os() const {
    std::lock_guard lock(server_mutex);
    return server_os;
}

std::string Client::get_server_comment() const {
    std::lock_guard lock(server_mutex);
    return server_comment;
}

}  // namespace brisq::ipn

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/enums.hpp"
#include "ipn/raw_event.hpp"
#include "ipn/websocket_client.hpp"

namespace brisq::ipn {

class Client;

struct ClientSubscription {
    std::uint16_t topic;
    std::function<void(Client*, std::shared_ptr<RawEvent> const&)> handler;

    ClientSubscription(std::uint16_t topic_, std::function<void(Client*, std::shared_ptr<RawEvent> const&)> handler_)
        : topic(topic_), handler(std::move(handler_)) {}
};

// The core's IPN connection to one exchange adapter: keeps the WebSocket up (a new
// attempt about every second while it is down), plays the client's side of the IPN
// handshake, hands received frames to the subscribers of their topic, sends frames through
// the transport's io thread, and publishes the adapter's bus frames on the in-process bus.
//
// Threads: the supervisor is started by run() and joined by stop(false) /
// wait_until_stopped() / the destructor; the transport's io thread runs the subscribers'
// handlers (one frame at a time, in arrival order), the handshake replies, the bus
// publishing and the four kinds of hooks. Hooks and handlers run with no lock of the client
// held; they must not call stop() or wait_until_stopped(), and while one runs the
// connection reads nothing (TCP then holds the adapter back).
//
// No two of its own locks are held together; threads_mutex is held while the threads are
// joined and the transport is shut down (which takes the transport's locks).
class Client {
public:
    using Hook = std::function<void(Client*)>;
    using Handler = std::function<void(Client*, std::shared_ptr<RawEvent> const&)>;

    Client(brisq::application const& application, std::string const& name, std::string const& host,
           int const& port, std::string const& id, std::string const& user, std::string const& password);
    // Stops the client and joins every thread it started, the transport's included.
    ~Client();
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    void run();
    void stop(bool async);
    void wait_until_stopped();

    void subscribe(std::uint16_t topic, Handler handler);
    void subscribe(std::set<std::uint16_t> const& topics, Handler handler);

    // Queues the frame for sending while connected; drops it otherwise. Frames go out in the
    // order of the calls.
    void notify(std::shared_ptr<RawEvent> const& frame);
    // Straight to the transport, whatever the client's own connected flag says.
    void send(std::string const& text);
    void send(std::shared_ptr<RawEvent> const& frame);

    void hook_on_connected_callback(Hook hook);
    void hook_on_disconnected_callback(Hook hook);
    void hook_on_operative_callback(Hook hook);
    void hook_on_inoperative_callback(Hook hook);

    bool is_running() const { return running.load(); }
    bool is_connected() const { return connected.load(); }
    bool is_operative() const { return operative.load(); }
    std::string const& get_name() const { return name; }
    std::string get_server_id() const;
    std::string get_server_version() const;
    std::int32_t get_server_application() const;
    std::int32_t get_server_unit_id() const;
    std::string get_server_device() const;
    std::string get_server_os() const;
    std::string get_server_comment() const;

    void set_connected(bool value);
    void set_operative(bool value);

    // The transport's callbacks, on its io thread.
    void wss_connection_opened();
    void wss_connection_closed();
    void wss_message(std::string_view text);

private:
    void supervisor_body();
    void dispatch(std::shared_ptr<RawEvent> const& frame);
    void join_threads();
    void run_hooks(std::vector<Hook> const& hooks, std::string const& kind);
    std::string address() const;
    std::string stop_prefix() const;

    std::string const name;
    brisq::application const application;
    std::string const user;
    std::string const password;
    std::string const id;
    std::atomic<bool> running{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> operative{false};
    std::string const host;
    std::int32_t const port;

    mutable std::mutex server_mutex;  // the server's handshake values below
    std::int32_t server_application = 0;
    std::string server_id;
    std::string server_version;
    std::int32_t server_unit_id = 0;
    std::string server_device;
    std::string server_os;
    std::string server_comment;

    WebSocketClient wss{""};

    // Handlers run on a snapshot of the list, so a handler may subscribe and no lock is
    // held while it runs; a new subscription applies from the next frame.
    std::mutex subscriptions_mutex;
    std::shared_ptr<std::vector<ClientSubscription> const> subscriptions =
        std::make_shared<std::vector<ClientSubscription> const>();


    std::mutex hooks_mutex;
    std::vector<Hook> on_connected_callbacks;
    std::vector<Hook> on_disconnected_callbacks;
    std::vector<Hook> on_operative_callbacks;
    std::vector<Hook> on_inoperative_callbacks;

    std::mutex supervisor_mutex;
    std::condition_variable supervisor_wakeup;

    std::mutex threads_mutex;  // the thread handles below
    std::thread supervisor_thread;
};

}  // namespace brisq::ipn

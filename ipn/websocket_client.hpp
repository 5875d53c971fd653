#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brisq::ipn {

// One TLS 1.3 WebSocket connection to one server, opened, closed and opened again for
// the life of the object. It moves whole text messages; the owner decides when to
// connect again. Each connection attempt runs on an io thread of its own.
//
// No two of its locks are ever held together. The callbacks run on the io thread with
// no lock held; they must not call connect(), wait_for_ready() or shutdown(), which
// wait for that very thread.
class WebSocketClient {
public:
    enum class State : std::uint32_t { idle = 1, connecting = 2, connected = 3, disconnecting = 4 };

    class Session;

    explicit WebSocketClient(std::string const& address);
    // Ends the connection (gracefully when it is open) and joins every thread it started.
    ~WebSocketClient();
    WebSocketClient(WebSocketClient const&) = delete;
    WebSocketClient& operator=(WebSocketClient const&) = delete;

    // Throws the URL parser's error for an address that is not a URI reference.
    // Call only while no connection runs (is_ready()).
    void set_server_address(std::string const& address);

    // A connection on which nothing (no message, no control frame, no byte of a message still
    // arriving) has been received for this long is cut; 5 s unless changed. Tests shorten it.
    // Call only while no connection runs (is_ready()).
    void set_idle_timeout(std::chrono::milliseconds timeout);

    // Throws what making the attempt throws (no descriptor, no memory, no thread left); the
    // client is then idle again, ready for the next try.
    void connect();
    void disconnect(std::string const& reason);
    void reconnect(std::chrono::nanoseconds delay, std::string const& reason);
    // Like disconnect, but also aborts an attempt that is still resolving, connecting or
    // shaking hands; returns once the io thread has ended. Safe to call in any state.
    void shutdown();

    bool is_ready() const;
    void wait_for_ready();
    bool is_disconnected() const;

    // A text that is not valid UTF-8 goes out repaired: each ill-formed sequence as U+FFFD.
    void send(std::string const& text);
    void send(std::shared_ptr<std::string const> const& text);
    void notify_message(std::string_view text);

    State get_state() const { return state.load(); }
    std::string get_host() const { return host; }
    std::string get_path() const { return path; }
    std::string get_port() const { return port; }
    std::string get_close_reason() const;

    std::function<void(WebSocketClient*)> on_opened_callback;
    std::function<void(WebSocketClient*, std::string const&)> on_closed_callback;
    // The text lives in the connection's read buffer until the callback returns. A binary message
    // comes as a text too when it is valid UTF-8; one that is not is dropped with a console line.
    std::function<void(WebSocketClient*, std::string_view)> on_message_callback;

private:
    struct Context;  // TLS context and the current connection's io loop

    void io_thread_body();
    void set_close_reason_if_empty(std::string const& reason);
    void set_close_reason(std::string const& reason);
    std::string address_text() const;

    std::unique_ptr<Context> context;

    mutable std::mutex session_mutex;  // guards `session` and the io loop it runs on
    std::shared_ptr<Session> session;

    std::thread io_thread;
    std::atomic<bool> io_running{false};
    mutable std::mutex ready_mutex;
    std::condition_variable ready_cv;

    mutable std::mutex close_reason_mutex;
    std::string close_reason;

    std::string host;
    std::string path;
    std::string port;
    bool host_is_name = false;  // server name indication only for a registered name
    bool host_is_ipv6 = false;
    std::chrono::milliseconds idle_timeout;

    std::atomic<State> state{State::idle};

    std::mutex reconnect_mutex;
    std::vector<std::thread> reconnect_threads;
    std::atomic<bool> destroying{false};
};

}  // namespace brisq::ipn

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brisq::test {

// A peer of the IPN server as the dashboard is: a TLS 1.3 WebSocket on 127.0.0.1 that
// keeps every text message it reads, in order. Its io runs on a thread of its own.
class dashboard_client {
public:
    // Connects and completes the WebSocket handshake; throws std::runtime_error when that
    // does not succeed within the deadline. With on_message set, messages go there
    // (on the client's thread) instead of being kept. A receive buffer above 0 is set on the
    // socket before it connects: the kernel then holds little of what the client has not read.
    // With `from` set, the connection comes from that loopback address.
    explicit dashboard_client(std::uint16_t port, std::function<void(std::string const&)> on_message = {},
                              std::chrono::milliseconds deadline = std::chrono::seconds(10),
                              int receive_buffer_bytes = 0, std::string const& from = {});
    ~dashboard_client();
    dashboard_client(dashboard_client const&) = delete;
    dashboard_client& operator=(dashboard_client const&) = delete;

    // The "Server" header of the server's handshake response.
    std::string handshake_server_header() const;

    // Queues one text message; returns at once.
    void send(std::string text);

    std::vector<std::string> messages() const;
    std::size_t message_count() const;
    // True once at least n messages have arrived.
    bool wait_for_messages(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    // True once a message that begins with `prefix` has arrived.
    bool wait_for_message_starting(std::string const& prefix,
                                   std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

    // Reads no more messages once the one being read now has arrived, so that what the server
    // sends piles up in the kernel's buffers: a dashboard that has stopped reading.
    void stop_reading();
    // Reads again after stop_reading(); returns at once.
    void resume_reading();
    // After stop_reading(), reads n more messages and then holds again; returns at once.
    void read_more(std::size_t n);
    // Cuts the TCP connection without a WebSocket close or a TLS close_notify.
    void cut();
    // Cuts it with a reset, as a peer that vanishes: what it has not read is dropped.
    void reset();

    // True once reading has ended (closed by either side, or failed).
    bool closed() const;
    // Sends a normal WebSocket close and waits, within the deadline, for the end.
    void close(std::chrono::milliseconds deadline = std::chrono::seconds(10));

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// What a raw exchange over one connection brought back.
struct raw_exchange_result {
    bool connected = false;          // TCP connect (and TLS handshake, for TLS) succeeded
    std::string handshake_error;     // TLS handshake error text, empty on success
    std::string received;            // every byte read until the server closed or the deadline
    bool closed_by_server = false;   // the server ended the connection (end of stream, reset)
};

// Sends the bytes over TLS (the given protocol version, TLS1_3_VERSION or TLS1_2_VERSION)
// and reads until the server closes the connection or the deadline passes.
raw_exchange_result tls_exchange(std::uint16_t port, std::string const& bytes, int tls_version,
                                 std::chrono::milliseconds deadline = std::chrono::seconds(10));

// The same over plain TCP.
raw_exchange_result plain_exchange(std::uint16_t port, std::string const& bytes,
                                   std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace brisq::test

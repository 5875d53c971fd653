#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brisq::test {

// Strangers on a TLS port of 127.0.0.1: connections from chosen loopback addresses that each do
// one thing and no more, each opened again shortly after the server has closed it. Their io runs on
// a thread of the crowd's own until it is stopped.
class stranger_crowd {
public:
    enum class kind {
        idle,           // a TCP connection that sends nothing
        hello_stop,     // the first bytes of a TLS client hello, then nothing
        trickle_head,   // TLS, then a request head a byte at a time, never finished
        trickle_body,   // TLS, a POST head, then its body a byte at a time, never finished
        upgrade_idle,   // TLS and a WebSocket upgrade, then nothing: it never logs in
        upgrade_message,  // upgraded, then `message_bytes` of a text message it never finishes
        slow_download,  // TLS, one GET of `target`, whose answer is read at `rate` bytes a second
        pipelined_get,  // TLS, `requests` GETs of `target` at once, and nothing read: only a
                        // write that fails tells it the server has closed
        flood,          // a TCP connect and a reset, over and over
    };
    struct options {
        kind what = kind::idle;
        std::uint16_t port = 0;
        std::size_t count = 64;  // connections at once
        // The source addresses, taken in turn.
        std::vector<std::string> from = {"127.0.0.2"};
        std::chrono::milliseconds pace{200};  // between trickled bytes
        std::size_t rate = 4096;              // slow_download, bytes a second
        std::string target = "/big";          // slow_download, pipelined_get
        std::size_t requests = 32;            // pipelined_get
        // pipelined_get: each head padded to this many bytes, request line to the empty line
        // included, by a query string on the target; 0 for no padding.
        std::size_t head_bytes = 0;
        // Set on the socket before it connects when above 0 (slow_download takes 4096 anyway), so
        // that what a stranger does not read waits in the server.
        int receive_buffer = 0;
        // Set on the socket before it connects when above 0: the largest segment it announces. The
        // server's system then keeps for it what it keeps for a peer on such a link (for one on
        // loopback, segments of 64 KiB, megabytes), and the rest of what it does not read waits in
        // the server.
        int max_segment = 0;
        std::size_t message_bytes = 15 * 1024 * 1024;  // upgrade_message
        std::chrono::milliseconds reopen_after{10};
    };

    explicit stranger_crowd(options o);
    // Closes every connection.
    ~stranger_crowd();
    stranger_crowd(stranger_crowd const&) = delete;
    stranger_crowd& operator=(stranger_crowd const&) = delete;

    // Closes every connection and returns once they are closed.
    void stop();

    // Connections made (TCP) since the start.
    std::size_t opened() const;
    // Connections the server closed (before or after TLS) since the start.
    std::size_t closed_by_server() const;
    // Connections that are now where their kind stops (TLS done, upgraded, the answer arriving;
    // for idle and hello_stop, connected).
    std::size_t holding() const;
    std::size_t failures() const;
    std::string first_failure() const;

private:
    struct impl;
    std::shared_ptr<impl> impl_;
};

// "127.0.0.<first>" and the `count - 1` addresses after it (on into 127.0.1.0 and beyond).
std::vector<std::string> loopback_addresses(int first, int count);

}  // namespace brisq::test

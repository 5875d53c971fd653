#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct ssl_session_st;

namespace brisq::test {

// A TLS 1.3 client of a server on 127.0.0.1 whose calls return when done, for tests that pace
// their reading. Its receive buffer is small, so that while it reads nothing, what the server
// sends waits in the server. Every call gives up at its deadline; the connection then counts as
// ended with the text "timeout".
class tls_client {
public:
    // Connects and completes the TLS handshake; throws std::runtime_error when that fails.
    // With `offered` set, the client offers that session of an earlier connection for resumption.
    explicit tls_client(std::uint16_t port, int receive_buffer = 16 * 1024,
                        std::chrono::milliseconds deadline = std::chrono::seconds(30),
                        std::shared_ptr<ssl_session_st> offered = nullptr);
    ~tls_client();
    tls_client(tls_client const&) = delete;
    tls_client& operator=(tls_client const&) = delete;

    // Writes all the bytes; false when the connection ended first.
    bool write(std::string const& bytes);
    // Ends the TCP stream's sending side without a TLS close_notify, as a peer that drops.
    void end_writing();
    // Shuts the TCP connection down both ways and closes it, without a TLS close_notify.
    void cut();
    // Closes it with a reset, as a peer that vanishes.
    void reset();
    // At most `most` bytes, at least one unless the connection has ended; empty once it has.
    std::string read_some(std::size_t most = 64 * 1024);
    // The same, into a buffer of the client's own that the next call reuses: reading much
    // allocates nothing.
    std::string_view read_view(std::size_t most = 64 * 1024);
    // Exactly n bytes, or fewer when the connection ends first.
    std::string read_exactly(std::size_t n);
    // An HTTP head: up to and including the empty line that ends it (what came first if the
    // connection ended before it).
    std::string read_head();

    bool ended() const;
    // How reading ended: empty while it has not, "close_notify" when the server closed the TLS
    // stream in order, else the error's text.
    std::string end_reason() const;

    // Sends a TLS 1.3 KeyUpdate, asking for one of the server's own or not; false when the
    // connection has ended.
    bool key_update(bool requested);
    // What the server has sent of the TLS handshake's messages after the handshake, as read so far:
    // its KeyUpdates and its session tickets.
    std::size_t key_updates_read() const;
    std::size_t tickets_read() const;
    // The session as it stands now, to offer on another connection; whether this one resumed one.
    std::shared_ptr<ssl_session_st> session() const;
    bool resumed() const;

    // What the server has sent that waits unread in this side's system.
    std::size_t unread() const;

    // True when the server runs in this process and its end of this connection has no room to
    // write: whatever it writes next waits until this side reads.
    bool server_waits_for_room() const;

    // What this side has sent that the server's system has not yet taken in (unsent or not yet
    // acknowledged), in bytes: how far a peer's writing runs ahead of the server's reading once the
    // server's buffers are full.
    std::size_t unacknowledged() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace brisq::test

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/ipn/tls_client.hpp"

namespace brisq::test {

// A WebSocket peer written frame by frame over TLS, for what a browser's stream keeps from a
// test: sending binary frames, seeing each frame of a message and the pings between them,
// reading at a pace of its own, and leaving in any way a peer leaves.
class frame_peer {
public:
    struct frame {
        int opcode = 0;
        bool fin = false;
        std::string payload;
    };

    explicit frame_peer(std::uint16_t port, int receive_buffer = 16 * 1024);

    bool upgraded() const { return upgraded_; }

    // One whole frame, masked as a client's must be.
    bool send(int opcode, std::string const& payload);

    // The next frame; nothing once the connection has ended.
    std::optional<frame> read();

    // The next text message whole, answering pings on the way; nothing once the connection has ended.
    std::optional<std::string> read_text();

    // Logs in as a dashboard does: its handshake with these credentials, then its ready.
    bool log_in(std::string const& user, std::string const& password);
    // Reads and drops the next `bytes` bytes of the link, frames or not; false when it ends first.
    bool take(std::size_t bytes);

    // The connection under the frames: raw reads, and its ends.
    tls_client& link() { return tls_; }

private:
    tls_client tls_;
    bool upgraded_ = false;
};

}  // namespace brisq::test

#pragma once

#include <cstdint>
#include <optional>

namespace brisq::ipn {

// How many bytes of what was sent on this TCP socket its peer has acknowledged: what the peer
// has taken, however the writes above were cut into pieces. Nothing when the system cannot say
// (the socket is closed, or the kernel is too old to count).
std::optional<std::uint64_t> bytes_acked(int socket) noexcept;
// What has passed on this TCP socket each way: the bytes its peer has acknowledged and those it
// has received from the peer (read or not). Nothing when the system cannot say.
struct passed_bytes {
    std::uint64_t acked = 0;
    std::uint64_t received = 0;
    std::uint64_t total() const noexcept { return acked + received; }
};
std::optional<passed_bytes> bytes_passed(int socket) noexcept;

// What a socket's peer had acknowledged at the last look.
class acknowledged_bytes {
public:
    // Counts from what the peer has acknowledged now.
    void start(int socket) noexcept {
        if (auto const now = bytes_acked(socket)) seen_ = *now;
    }
    // Whether the peer has acknowledged more since the last look.
    bool grew(int socket) noexcept {
        auto const now = bytes_acked(socket);
        if (!now || *now == seen_) return false;
        seen_ = *now;
        return true;
    }

private:
    std::uint64_t seen_ = 0;
};

}  // namespace brisq::ipn

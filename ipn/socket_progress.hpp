#pragma once

#include <cstdint>
#include <optional>

namespace brisq::ipn {

// How many bytes of what was sent on this TCP socket its peer has acknowledged: what the peer
// has taken, however the writes above were cut into pieces. Nothing when the system cannot say
// (the socket is closed, or the kernel is too old to count).
std::optional<std::uint64_t> bytes_acked(int socket) noexcept;

}  // namespace brisq::ipn

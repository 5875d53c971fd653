#include "ipn/socket_progress.hpp"

// The kernel's own structure: the C library's copy stops before the byte counters.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace brisq::ipn {

std::optional<std::uint64_t> bytes_acked(int socket) noexcept {
    ::tcp_info info{};
    ::socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    if (size < offsetof(::tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return std::nullopt;
    return info.tcpi_bytes_acked;
}

}  // namespace brisq::ipn

#include "ipn/socket_progress.hpp"

// The kernel's own structure: the C library's copy stops before the byte counters.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace brisq::ipn {

namespace {

// The kernel's counters, where it has them all.
std::optional<::tcp_info> counters(int socket) noexcept {
    if (socket < 0) return std::nullopt;
    ::tcp_info info{};
    ::socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    if (size < offsetof(::tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return std::nullopt;
    return info;
}

}  // namespace

std::optional<std::uint64_t> bytes_acked(int socket) noexcept {
    auto const info = counters(socket);
    if (!info) return std::nullopt;
    return info->tcpi_bytes_acked;
}

std::optional<passed_bytes> bytes_passed(int socket) noexcept {
    auto const info = counters(socket);
    if (!info) return std::nullopt;
    return passed_bytes{info->tcpi_bytes_acked, info->tcpi_bytes_received};
}

}  // namespace brisq::ipn

#include "tests/support/ipn/frame_peer.hpp"

#include <algorithm>

#include "ipn/handshake.hpp"

namespace brisq::test {

frame_peer::frame_peer(std::uint16_t port, int receive_buffer) : tls_(port, receive_buffer) {
    tls_.write(
        "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    upgraded_ = tls_.read_head().rfind("HTTP/1.1 101 ", 0) == 0;
}

bool frame_peer::send(int opcode, std::string const& payload) {
    std::string out(1, static_cast<char>(0x80 | opcode));
    auto const n = payload.size();
    if (n < 126) {
        out += static_cast<char>(0x80 | n);
    } else {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    }
    char const mask[4] = {0x12, 0x34, 0x56, 0x78};
    out.append(mask, 4);
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
    return tls_.write(out);
}

bool frame_peer::log_in(std::string const& user, std::string const& password) {
    return send(1, ipn::ev::IPN_Handshake(4, "dash0001", "1", user, password).raw_event()->dump()) &&
           send(1, ipn::ev::IPN_Ready().raw_event()->dump());
}

bool frame_peer::take(std::size_t bytes) {
    for (std::size_t got = 0; got < bytes;) {
        auto const piece = tls_.read_view(std::min<std::size_t>(bytes - got, 64 * 1024));
        if (piece.empty()) return false;
        got += piece.size();
    }
    return true;
}

std::optional<frame_peer::frame> frame_peer::read() {
    auto const start = tls_.read_exactly(2);
    if (start.size() < 2) return std::nullopt;
    frame f;
    f.fin = (static_cast<unsigned char>(start[0]) & 0x80) != 0;
    f.opcode = static_cast<unsigned char>(start[0]) & 0x0F;
    std::size_t length = static_cast<unsigned char>(start[1]) & 0x7F;
    if (length >= 126) {
        auto const bytes = length == 126 ? 2u : 8u;
        auto const l = tls_.read_exactly(bytes);
        if (l.size() < bytes) return std::nullopt;
        length = 0;
        for (char const c : l) length = (length << 8) | static_cast<unsigned char>(c);
    }
    f.payload = tls_.read_exactly(length);
    if (f.payload.size() < length) return std::nullopt;
    return f;
}

std::optional<std::string> frame_peer::read_text() {
    std::string text;
    while (auto f = read()) {
        if (f->opcode == 9) {
            send(10, f->payload);
            continue;
        }
        if (f->opcode == 8) return std::nullopt;
        text += f->payload;
        if (f->fin) return text;
    }
    return std::nullopt;
}

}  // namespace brisq::test

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace brisq::test {

// A far link on loopback: it listens on 127.0.0.1 and joins each connection to a port of
// 127.0.0.1, from the loopback address `from`, and every byte that passes, either way, arrives
// `one_way` after it was sent. The joined connection opens as the peer's first bytes arrive, as a
// far peer's connection comes in with them: a peer that sends nothing never reaches the port. What
// it has not yet passed on it holds, whatever the amount. Its io runs on a thread of its own.
class delay_relay {
public:
    delay_relay(std::uint16_t to_port, std::chrono::milliseconds one_way, std::string const& from = "127.0.0.1");
    // Closes every connection.
    ~delay_relay();
    delay_relay(delay_relay const&) = delete;
    delay_relay& operator=(delay_relay const&) = delete;

    // Where the far peers connect.
    std::uint16_t port() const;

private:
    struct impl;
    std::shared_ptr<impl> impl_;
};

}  // namespace brisq::test

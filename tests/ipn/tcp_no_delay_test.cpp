// Every connection the core opens or accepts carries TCP_NODELAY. The sockets are found among
// this process's own descriptors (the server and the peers all run in the test process) and
// asked with getsockopt.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "ipn/websocket_client.hpp"
#include "tests/ipn/server_fixture.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"

using brisq::test::dashboard_client;
using brisq::test::server_fixture;
using brisq::test::SimulatedAdapter;
using brisq::test::wait_until;

namespace {

std::optional<std::uint16_t> port_of(int fd, bool peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    int const rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                        : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0) return std::nullopt;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in const&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6 const&>(address).sin6_port);
    return std::nullopt;
}

// TCP_NODELAY of every connected TCP socket of this process whose own port (or, with `peer`,
// whose peer's port) is the given one.
std::vector<int> no_delay_of_connections(std::uint16_t port, bool peer) {
    std::vector<int> flags;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (std::exception const&) {
            continue;
        }
        int type = 0, listening = 0, no_delay = 0;
        socklen_t size = sizeof(int);
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) continue;
        size = sizeof(int);
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening) continue;
        if (port_of(fd, peer) != port) continue;
        size = sizeof(int);
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size) != 0) continue;
        flags.push_back(no_delay);
    }
    return flags;
}

}  // namespace

class TcpNoDelay : public server_fixture {};

TEST_F(TcpNoDelay, OnEveryConnectionTheServerAccepts) {
    make_server();
    auto const port = start();
    dashboard_client websocket(port);
    ASSERT_TRUE(websocket.wait_for_messages(6));
    // Set at the accept, before anything is known of the peer, so HTTPS connections have it too.
    auto const flags = no_delay_of_connections(port, false);
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_NE(flags.front(), 0);
}

TEST_F(TcpNoDelay, OnTheConnectionTheClientOpens) {
    SimulatedAdapter::Options o;
    o.chain_file = cert.chain_file();
    o.key_file = cert.key_file();
    o.mode = SimulatedAdapter::Mode::silent;
    SimulatedAdapter adapter(o);
    brisq::ipn::WebSocketClient client("https://127.0.0.1:" + std::to_string(adapter.port()) + "/");
    client.connect();
    ASSERT_TRUE(wait_until([&] { return client.get_state() == brisq::ipn::WebSocketClient::State::connected; }));
    auto const flags = no_delay_of_connections(adapter.port(), true);
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_NE(flags.front(), 0);
    client.shutdown();
}

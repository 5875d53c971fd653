// What a peer sends the dashboard port after its TLS handshake, read by the HTTPS session and,
// after an upgrade, by the WebSocket session of a real server on 127.0.0.1; the peer then drops
// its sending side and reads until the server ends the connection. Whatever it sent, the server
// must end it, and hold no session, unadmitted connection or descriptor of it afterwards.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/instance_configuration.hpp"
#include "ipn/server.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/descriptor_baseline.hpp"
#include "tests/support/ipn/quiet_console.hpp"
#include "tests/support/ipn/tls_client.hpp"
#include "tests/support/wait.hpp"

namespace {

// Pipes do not count: the fuzzer keeps pipes to the symbolizer it starts when it first names a
// function, and the server makes none.
bool counts(std::string const& target) { return target.rfind("pipe:", 0) != 0; }

struct port {
    brisq::test::certificate cert;
    std::unique_ptr<brisq::ipn::Server> server;
    std::uint16_t number = 0;
    std::optional<brisq::test::descriptor_baseline> descriptors;  // held with the server idle

    port() {
        auto configuration = std::make_shared<brisq::InstanceConfiguration>();
        configuration->id = "core01";
        server = std::make_unique<brisq::ipn::Server>(brisq::application::CORE, 0, configuration);
        server->listen_address = "127.0.0.1";
        server->certificate_chain_file = cert.chain_file();
        server->private_key_file = cert.key_file();
        // Short, so a request or a frame left unfinished still ends within the run's time-out.
        server->network_deadline = std::chrono::seconds(2);
        server->admission_deadline = std::chrono::seconds(3);
        server->add_http_get_request_handler([](brisq::ipn::HttpRequest& req, brisq::ipn::HttpResponse& res) {
            if (req.target != "/hello") return false;
            res.body = "hi";
            return true;
        });
        server->set_http_post_request_handler([](brisq::ipn::HttpRequest& req, brisq::ipn::HttpResponse& res) {
            res.body = "got " + std::to_string(req.body.size());
        });
        server->run();
        if (!brisq::test::wait_until([&] { return server->is_listening() && server->bound_port() != 0; })) std::abort();
        number = server->bound_port();
        // A first connection, so that what the server makes once is there before counting.
        brisq::test::tls_client(number).end_writing();
        if (!brisq::test::wait_until([&] { return idle(); })) std::abort();
        // Idle is not closed: the warm-up connection's socket may still be open for a while.
        brisq::test::descriptor_baseline::options o;
        o.counts = counts;
        descriptors.emplace(o);
        if (!descriptors->settled()) {
            std::fprintf(stderr, "the descriptors never settled: %s\n", descriptors->left().c_str());
            std::abort();
        }
    }

    bool idle() { return server->session_count() == 0 && server->unadmitted_count() == 0; }
};

port& the_port() {
    static brisq::test::quiet_console quiet;
    // Left to the end of the process: its threads may outlive main's statics.
    static port* p = new port;
    return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    auto& p = the_port();
    {
        brisq::test::tls_client peer(p.number, 1 << 20, std::chrono::seconds(8));
        peer.write(std::string(reinterpret_cast<char const*>(data), size));
        peer.end_writing();
        while (!peer.read_view().empty()) {
        }
        if (peer.end_reason() == "timeout") {
            std::fprintf(stderr,
                         "the server did not end a connection whose peer stopped sending: %zu sessions, %zu "
                         "unadmitted\n",
                         p.server->session_count(), p.server->unadmitted_count());
            std::abort();
        }
    }
    if (!brisq::test::wait_until([&] { return p.idle() && p.descriptors->back(); })) {
        std::fprintf(stderr, "left open: %zu sessions, %zu unadmitted, %s\n", p.server->session_count(),
                     p.server->unadmitted_count(), p.descriptors->left().c_str());
        std::abort();
    }
    return 0;
}

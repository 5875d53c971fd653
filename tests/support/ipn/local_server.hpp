#pragma once

#include <memory>
#include <stdexcept>

#include "core/instance_configuration.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {

// The core's web server for instance `id` on 127.0.0.1 with a certificate made at test time, on a
// port the system picks; not yet running.
inline std::unique_ptr<ipn::Server> loopback_server(certificate const& cert, std::string const& id = "core01") {
    auto configuration = std::make_shared<InstanceConfiguration>();
    configuration->id = id;
    auto server = std::make_unique<ipn::Server>(application::CORE, 0, configuration);
    server->listen_address = "127.0.0.1";
    server->certificate_chain_file = cert.chain_file();
    server->private_key_file = cert.key_file();
    return server;
}

// The core's web server on 127.0.0.1 with a certificate made at test time, wired as the entry
// point wires it: a dashboard that is ready is announced on the bus (the store then re-announces
// its lists). Throws when the server does not listen.
struct local_server {
    std::unique_ptr<ipn::Server> server;

    explicit local_server(certificate const& cert) : server(loopback_server(cert)) {
        server->hook_on_client_connected([](ipn::Server&, ipn::ServerWebSocketSession&) {
            messaging::evloop::notify(messaging::ev_velyx_client_connected().raw_event());
        });
        server->run();
        if (!wait_until([&] { return server->is_listening() && server->bound_port() != 0; }))
            throw std::runtime_error("the server did not listen");
    }
    ~local_server() { server->stop(); }
    local_server(local_server const&) = delete;
    local_server& operator=(local_server const&) = delete;

    ipn::Server* operator->() const { return server.get(); }
};

}  // namespace brisq::test

#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/instance_configuration.hpp"
#include "core/version.hpp"
#include "ipn/server.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {

// A core's server on 127.0.0.1 with a throw-away certificate, on a port the system picks.
class server_fixture : public ::testing::Test {
protected:
    static std::string const FS;
    static std::string const US;

    // Built once per fixture by an immediately invoked lambda and shared with every server
    // make_server creates.
    std::shared_ptr<brisq::InstanceConfiguration> configuration = [] {
        auto c = std::make_shared<brisq::InstanceConfiguration>();
        c->id = "core01";
        c->device = "dev";
        c->os = "linux";
        c->comment = "note";
        c->unit_id = 7;
        return c;
    }();
    console_capture console;
    certificate cert;
    std::unique_ptr<brisq::ipn::Server> server;

    // Replacing the pointer destroys any earlier server, so a test looping over cases can make a
    // fresh one each time.
    brisq::ipn::Server& make_server(std::map<std::string, std::string> users = {}) {
        server = std::make_unique<brisq::ipn::Server>(brisq::application::CORE, 0, configuration);
        server->listen_address = "127.0.0.1";
        server->certificate_chain_file = cert.chain_file();
        server->private_key_file = cert.key_file();
        server->users = std::move(users);
        return *server;
    }

    // Keeps what the disconnected hook tells: the session's uid and the reason, in order.
    void record_disconnects(brisq::ipn::Server& s) {
        // Entries are appended in the order the hook is called, under the mutex that
        // disconnected() also takes.
        s.hook_on_client_disconnected(
            [this](brisq::ipn::Server&, brisq::ipn::ServerWebSocketSession& session, std::string const& reason) {
                std::lock_guard lock(disconnects_mutex_);
                disconnects_.emplace_back(session.session_uid.as_string(), reason);
            });
    }
    // Returns a copy, so callers iterate without holding the lock while the hook may still append.
    std::vector<std::pair<std::string, std::string>> disconnected() {
        std::lock_guard lock(disconnects_mutex_);
        return disconnects_;
    }
    std::vector<std::string> disconnect_reasons() {
        std::vector<std::string> reasons;
        for (auto& [uid, reason] : disconnected()) reasons.push_back(reason);
        return reasons;
    }

    // Needs make_server first, since it dereferences server; if the wait times out, the failure is
    // recorded and bound_port() is returned anyway.
    std::uint16_t start() {
        server->run();
        EXPECT_TRUE(wait_until([&] { return server->is_listening() && server->bound_port() != 0; }));
        return server->bound_port();
    }

    // The null check makes repeat calls harmless: tests that call TearDown inside a loop are torn
    // down again by the framework.
    void TearDown() override {
        if (server) server->stop();
        server.reset();
    }

    static std::string server_header() { return "Brisq IPN Server version " + brisq::version::as_string(); }

private:
    std::mutex disconnects_mutex_;
    std::vector<std::pair<std::string, std::string>> disconnects_;
};

inline std::string const server_fixture::FS = "\x1C";
inline std::string const server_fixture::US = "\x1F";

}  // namespace brisq::test

#pragma once

// A client of the core linked over TLS on 127.0.0.1 to a simulated adapter of its own, for the
// module tests that need a real adapter connection (module_harness::linked_client).

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "adapters/client.hpp"
#include "core/enums.hpp"
#include "core/hook_list.hpp"
#include "core/instance_configuration.hpp"
#include "ipn/raw_event.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/adapter_script.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {

// A client linked over TLS on 127.0.0.1 to a simulated adapter of its own.
class adapter_link {
public:
    static certificate& cert() {
        static certificate c;
        return c;
    }

    explicit adapter_link(Letter letter, std::string const& id = "SimAdptr") {
        SimulatedAdapter::Options options;
        options.chain_file = cert().chain_file();
        options.key_file = cert().key_file();
        options.id = id;
        adapter = std::make_unique<SimulatedAdapter>(options);
        auto configuration = std::make_shared<InstanceConfiguration>();
        configuration->id = "core01";
        configuration->address = "127.0.0.1";
        client = std::make_unique<adapters::Client>(application::CORE, "127.0.0.1", adapter->port(), configuration,
                                                    letter, 7.0, "user", "secret");
        connection = client->hook_on_connected([n = links](adapters::Client*) { ++*n; });
    }
    ~adapter_link() {
        connection.remove();
        client.reset();
        adapter.reset();
    }

    // Runs the client and waits until the adapter has said it is ready.
    void start() {
        auto const before = links->load();
        client->run();
        EXPECT_TRUE(wait_until([&] { return links->load() > before; }));
    }

    // The adapter reports its exchange connection up or down, as it does after ready.
    void set_operative(bool on) {
        adapter->send("@30595" + std::string(1, ipn::RawEvent::separator) + (on ? "1" : "0"));
        EXPECT_TRUE(wait_until([&] { return client->is_operative() == on; }));
    }

    // Typed frames from the adapter, and what the core sent it.
    AdapterScript script() const { return AdapterScript(*adapter); }

    // Returns once every frame the adapter sent before has been handled by the client.
    void sync() {
        std::string const marker = "sync-" + std::to_string(++syncs);
        script().send<ipn::adapters::Broadcast_CoreID>(marker);
        EXPECT_TRUE(wait_until([&] { return client->get_core_id() == marker; }));
    }

    std::unique_ptr<SimulatedAdapter> adapter;
    std::unique_ptr<adapters::Client> client;

private:
    std::shared_ptr<std::atomic<int>> links = std::make_shared<std::atomic<int>>(0);
    hook_handle connection;
    int syncs = 0;
};

}  // namespace brisq::test

// bq-demo-dashboard: the main job's trader at the dashboard. Connects to the core as a dashboard
// does (TLS WebSocket, handshake), sends the given commands in order, waits until the core
// broadcasts the frame given by --until (the sign that it has read them), closes and exits.
// The core keeps what the commands set in its registry, as it does for the browser's.
//   bq-demo-dashboard --port N --until MT=PAYLOAD [--wait-s S] MT PAYLOAD [MT PAYLOAD ...]
// PAYLOAD is the command's payload as the bus carries it, "|" standing for the item separator.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipn/handshake.hpp"
#include "messaging/raw_event.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/wait.hpp"

int main(int argc, char** argv) {
    using namespace brisq;
    std::uint16_t port = 0;
    std::chrono::seconds wait{60};
    std::vector<std::pair<int, std::string>> commands;
    std::string until;
    try {
        for (int i = 1; i + 1 < argc; i += 2) {
            std::string const key = argv[i];
            if (key == "--port")
                port = static_cast<std::uint16_t>(std::stoi(argv[i + 1]));
            else if (key == "--until")
                until = argv[i + 1];
            else if (key == "--wait-s")
                wait = std::chrono::seconds(std::stoi(argv[i + 1]));
            else
                commands.emplace_back(std::stoi(key), argv[i + 1]);
        }
    } catch (std::exception const&) {
        port = 0;
    }
    auto const split = until.find('=');
    if (port == 0 || commands.empty() || split == std::string::npos) {
        std::cerr << "usage: " << argv[0] << " --port N --until MT=PAYLOAD [--wait-s S] MT PAYLOAD [MT PAYLOAD ...]\n";
        return 2;
    }
    int until_mt = 0;
    try {
        until_mt = std::stoi(until.substr(0, split));
    } catch (std::exception const&) {
        std::cerr << "bq-demo-dashboard: --until needs MT=PAYLOAD\n";
        return 2;
    }
    std::string const until_payload = until.substr(split + 1);

    // The core opens its port some time after it starts: tried again five times a second.
    std::unique_ptr<test::dashboard_client> client;
    auto const give_up = std::chrono::steady_clock::now() + wait;
    while (!client && std::chrono::steady_clock::now() < give_up) {
        try {
            client = std::make_unique<test::dashboard_client>(port);
        } catch (std::exception const&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    if (!client) {
        std::cerr << "bq-demo-dashboard: the core's port " << port << " did not open\n";
        return 1;
    }
    std::string const ready = ipn::ev::IPN_Ready().raw_event()->dump();
    client->send(ipn::ev::IPN_Handshake(4, "demo0001", "1", "", "").raw_event()->dump());
    bool const handshaken = client->wait_for_message_starting(ready, wait);
    if (!handshaken) {
        std::cerr << "bq-demo-dashboard: the core did not complete the handshake\n";
        return 1;
    }
    client->send(ready);
    for (auto& [mt, payload] : commands) {
        for (auto& c : payload)
            if (c == '|') c = '\x1f';
        messaging::raw_event e;
        e.mt = messaging::mt{mt};
        e.payload = payload;
        client->send(e.dump());
    }
    bool const confirmed = test::wait_until(
        [&] {
            for (auto const& m : client->messages()) {
                if (m.empty() || m[0] != '#') continue;
                try {
                    messaging::raw_event const e(m, "");
                    if (static_cast<int>(e.mt) == until_mt && e.payload == until_payload) return true;
                } catch (std::exception const&) {
                    continue;  // not a bus frame: not the one awaited
                }
            }
            return false;
        },
        wait);
    client->close();
    if (!confirmed) {
        std::cerr << "bq-demo-dashboard: the core did not confirm the settings (" << until << ")\n";
        return 1;
    }
    std::cout << "[demo dashboard] " << commands.size() << " settings sent to the core" << std::endl;
    return 0;
}

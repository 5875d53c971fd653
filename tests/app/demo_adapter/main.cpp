// bq-demo-adapter: a simulated adapter for the main job's demo. Like a real adapter it reports
// its exchange operative once the core has handed over its settings.
//   bq-demo-adapter --port N --cert CHAIN.pem --key KEY.pem --id ID
// Runs until SIGINT or SIGTERM.
#include <csignal>
#include <iostream>
#include <map>
#include <string>

#include "ipn/adapter_value_messages.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    if (!args.count("--port") || !args.count("--cert") || !args.count("--key")) {
        std::cerr << "usage: " << argv[0] << " --port N --cert CHAIN.pem --key KEY.pem [--id ID]\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        brisq::test::SimulatedAdapter::Options options;
        options.port = static_cast<std::uint16_t>(std::stoi(args["--port"]));
        options.chain_file = args["--cert"];
        options.key_file = args["--key"];
        if (args.count("--id")) options.id = args["--id"];
        brisq::test::SimulatedAdapter adapter(options);
        adapter.on_frame(brisq::ipn::adapters::Set_CoreID::topic, [](brisq::test::SimulatedAdapter& a, auto const&) {
            a.send(std::string("@") + std::to_string(brisq::ipn::adapters::Broadcast_ExchangeOperative::topic) +
                   brisq::ipn::RawEvent::separator + "1");
        });
        std::cout << "demo adapter " << options.id << " listening on port " << adapter.port() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
    } catch (std::exception const& e) {
        std::cerr << "bq-demo-adapter: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

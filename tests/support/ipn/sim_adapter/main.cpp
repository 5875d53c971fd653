// sim-adapter: one simulated exchange adapter as a process, for demos and manual runs.
//   sim-adapter --port 9101 --cert fullchain.pem --key privkey.pem [--id SimAdptA] [--unit 7]
//               [--bind 127.0.0.1] [--mode normal|no_ready|silent]
// Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "tests/support/ipn/simulated_adapter.hpp"

namespace {

int usage(char const* self) {
    std::cerr << "usage: " << self
              << " --port N --cert CHAIN.pem --key KEY.pem [--id ID] [--unit N] [--bind ADDRESS]"
                 " [--mode normal|no_ready|silent]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string const key = argv[i];
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) return usage(argv[0]);
        args[key.substr(2)] = argv[++i];
    }
    if (!args.count("port") || !args.count("cert") || !args.count("key")) return usage(argv[0]);

    brisq::test::SimulatedAdapter::Options o;
    try {
        int const port = std::stoi(args["port"]);
        if (port <= 0 || port > 65535) return usage(argv[0]);
        o.port = static_cast<std::uint16_t>(port);
        if (args.count("unit")) o.unit_id = std::stoi(args["unit"]);
    } catch (std::exception const&) {
        return usage(argv[0]);
    }
    o.chain_file = args["cert"];
    o.key_file = args["key"];
    if (args.count("id")) o.id = args["id"];
    if (args.count("bind")) o.bind_address = args["bind"];
    std::string const mode = args.count("mode") ? args["mode"] : "normal";
    if (mode == "normal") o.mode = brisq::test::SimulatedAdapter::Mode::normal;
    else if (mode == "no_ready") o.mode = brisq::test::SimulatedAdapter::Mode::no_ready;
    else if (mode == "silent") o.mode = brisq::test::SimulatedAdapter::Mode::silent;
    else return usage(argv[0]);

    // Wait for the signal synchronously: block it in every thread, then sigwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        brisq::test::SimulatedAdapter adapter(o);
        std::cout << "sim-adapter " << o.id << " listening on " << o.bind_address << ":" << adapter.port()
                  << std::endl;
        int received = 0;
        sigwait(&signals, &received);
        std::cout << "sim-adapter " << o.id << " stopping" << std::endl;
    } catch (std::exception const& e) {
        std::cerr << "sim-adapter: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
